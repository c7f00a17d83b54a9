#include "kvr/service/install_service.hpp"

#include <kvr/service/install_download.hpp>
#include <kvr/service/install_engine.hpp>
#include <kvr/service/versions.hpp>

namespace kvr_service::install {

InstallService::InstallService(InstallServiceParts parts) : parts_(std::move(parts)) {
  access_.install.dirs = parts_.dirs;
  access_.install.manifest.cache = parts_.cache;
  access_.install.manifest.fetch = blocking_metadata_fetch(parts_.sources, *parts_.runtime);
  access_.install.manifest.manifest_url = parts_.sources.endpoints->version_metadata + std::string(versions::kManifestPath);
  access_.install.manifest.installed_ids = [dirs = parts_.dirs] { return versions::installed_version_ids(dirs); };
  access_.install.asset_objects_base = parts_.sources.endpoints->asset_objects;
  access_.registry = parts_.registry;
  access_.start_download = plan_download_start(parts_.sources, [this] {
    const kvr_core::Config config = parts_.read_config ? parts_.read_config() : kvr_core::default_config();
    const auto choice = sources::read_download_source_settings(parts_.sources);
    return kvr_download::JobContext{parts_.download,
                                    parts_.registry,
                                    config.download,
                                    prefers_official_source(choice)};
  });
}

kvr_core::Result<std::string> InstallService::version_list(bool force) {
  auto view = versions::load_version_manifest(access_.install.manifest, force);
  if (!view) return std::unexpected(std::move(view.error()));
  return versions::version_list_view_json_text(*view);
}

kvr_core::Result<std::string> InstallService::install_preview(std::string_view version_id,
                                                              const std::optional<LoaderRef>& loader) {
  auto preview = install::install_preview(access_.install, version_id, loader);
  if (!preview) return std::unexpected(std::move(preview.error()));
  return install_preview_json_text(*preview);
}

kvr_core::Result<std::string> InstallService::install_start(std::string_view version_id,
                                                            const std::optional<LoaderRef>& loader, ProgressSink sink) {
  auto started = loader ? starts_.start_loader_install(access_, version_id, *loader, sink)
                        : starts_.start_version_install(access_, version_id, sink);
  if (!started) return std::unexpected(std::move(started.error()));
  return kvr_download::task_progress_json_text(*started);
}

std::string InstallService::install_tasks() const { return kvr_download::task_list_json_text(parts_.registry->list()); }
bool InstallService::install_cancel(std::string_view task_id) { return parts_.registry->cancel(task_id); }
bool InstallService::install_forget(std::string_view task_id) { return parts_.registry->forget(task_id); }

}  // namespace kvr_service::install
