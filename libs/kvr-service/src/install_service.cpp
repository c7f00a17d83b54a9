/*
 * Fits the supplied parts together into the access records that plain, loader and Forge-like
 * installs take, then offers those operations with JSON text as their result. The constructor
 * fills the plain install record first, copies it into the loader record, and hands that to the
 * Forge-like record, so its assignments depend on their order. The coroutine methods await the
 * matching free function or the start bookkeeping, pass an error on, and serialize a value.
 * Listing, cancelling and forgetting tasks use the same registry that goes into each download's
 * job context.
 */
#include "kvr/service/install_service.hpp"

#include <kvr/service/install_download.hpp>
#include <kvr/service/install_engine.hpp>
#include <kvr/core/runtime.hpp>
#include <kvr/service/forgelike_install.hpp>
#include <kvr/service/versions.hpp>

namespace kvr_service::install {

// The parameter is emptied by the move, so the body reads `parts_`. `sources.endpoints` is
// dereferenced here without a test and must be set.
InstallService::InstallService(InstallServiceParts parts) : parts_(std::move(parts)) {
  access_.install.dirs = parts_.dirs;
  access_.install.manifest.cache = parts_.cache;
  access_.install.manifest.fetch = metadata_fetch(parts_.sources);
  access_.install.manifest.fetch_official = official_metadata_fetch(parts_.sources);
  access_.install.manifest.manifest_url = parts_.sources.endpoints->version_metadata + std::string(versions::kManifestPath);
  // Owns a copy of the directories and looks the ids up on each call, so the answer is not frozen
  // at construction.
  access_.install.manifest.installed_ids = [dirs = parts_.dirs] { return versions::installed_version_ids(dirs); };
  access_.install.asset_objects_base = parts_.sources.endpoints->asset_objects;
  access_.registry = parts_.registry;
  auto loaders = std::make_shared<loader::LoaderAccess>();
  // This is a copy: a field of `access_.install` set after this line would not reach the loader
  // code.
  loaders->install = access_.install;
  const auto& endpoints = *parts_.sources.endpoints;
  // The NeoForged releases repository lives below its host's root.
  loaders->bases = {endpoints.forge_maven, endpoints.neoforge_maven + "/releases", endpoints.fabric_meta};
  loaders->fetch_binary = binary_fetch(parts_.sources);
  // A null pool stands for a service built without a runtime. Otherwise the pointer is borrowed,
  // so the runtime has to outlive its users.
  loaders->blocking = parts_.runtime ? &parts_.runtime->blocking_pool() : nullptr;
  access_.loaders = loaders;


  // Holds copies, not the service: a loader install's job may outlive the service's own frame.
  auto job_context = [download = parts_.download, registry = parts_.registry, read_config = parts_.read_config,
                      sources = parts_.sources] {
    // Evaluated for each job, so a changed config or download source applies to the next download
    // without rebuilding the service. With no reader supplied, the default config is used.
    const kvr_core::Config config = read_config ? read_config() : kvr_core::default_config();
    const auto choice = sources::read_download_source_settings(sources);
    return kvr_download::JobContext{download, registry, config.download, prefers_official_source(choice)};
  };
  access_.start_download = plan_download_start(parts_.sources, job_context);
  auto forgelike = std::make_shared<forgelike_install::ForgelikeAccess>();
  forgelike->loaders = loaders;
  forgelike->runtime = parts_.runtime;
  forgelike->registry = parts_.registry;
  forgelike->job_context = job_context;
  forgelike->endpoints = parts_.sources.endpoints;
  forgelike->download_sources = [sources = parts_.sources] { return sources::read_download_source_settings(sources); };
  forgelike->java = parts_.java;
  forgelike->read_config = parts_.read_config;
  forgelike->installer_limit = parts_.installer_limit;
  // Differs from `start_download` in that the caller chooses the parent and the task id. The
  // source settings are again read at call time.
  forgelike->start_download_as = [sources = parts_.sources, job_context](const InstallPlan& plan, const std::string& parent,
                                                                          const std::string& task_id,
                                                                          const ProgressSink& sink) {
    return start_install_download(job_context(), *sources.endpoints, sources::read_download_source_settings(sources), plan,
                                  sink, parent, task_id);
  };
  access_.forgelike = std::move(forgelike);
}

boost::asio::awaitable<kvr_core::Result<std::string>> InstallService::version_list(bool force) {
  auto view = co_await versions::load_version_manifest(access_.install.manifest, force);
  if (!view) co_return std::unexpected(std::move(view.error()));
  co_return versions::version_list_view_json_text(*view);
}

boost::asio::awaitable<kvr_core::Result<std::string>> InstallService::install_preview(std::string version_id,
                                                                                      std::optional<LoaderRef> loader) {
  auto preview = co_await install::install_preview(access_.install, version_id, loader, access_.loaders.get());
  if (!preview) co_return std::unexpected(std::move(preview.error()));
  co_return install_preview_json_text(*preview);
}

namespace {
// Takes the result by const reference, so the error is copied out and not moved.
kvr_core::Result<std::string> started_json(const kvr_core::Result<TaskProgress>& started) {
  if (!started) return std::unexpected(started.error());
  return kvr_download::task_progress_json_text(*started);
}
}  // namespace

boost::asio::awaitable<kvr_core::Result<std::string>> InstallService::install_start(std::string version_id,
                                                                                    std::optional<LoaderRef> loader,
                                                                                    ProgressSink sink) {
  // The arguments are held by value in this coroutine's frame. The start code below keeps
  // references to `sink` and `access_`, which stay valid because this frame waits for it to
  // finish; the service itself must live that long too.
  if (loader) {
    auto started = co_await starts_.start_loader_install(access_, version_id, *loader, sink);
    co_return started_json(started);
  }
  auto started = co_await starts_.start_version_install(access_, version_id, sink);
  co_return started_json(started);
}

boost::asio::awaitable<kvr_core::Result<std::string>> InstallService::loader_versions(std::string kind,
                                                                                     std::optional<std::string> game) {
  // The pointer needs no test, since the constructor sets it unconditionally.
  auto list = co_await loader::list_loader_versions(*access_.loaders, std::move(kind), std::move(game));
  if (!list) co_return std::unexpected(std::move(list.error()));
  co_return kvr_loader::loader_version_list_json_text(*list);
}

std::string InstallService::install_tasks() const { return kvr_download::task_list_json_text(parts_.registry->list()); }
bool InstallService::install_cancel(std::string_view task_id) { return parts_.registry->cancel(task_id); }
bool InstallService::install_forget(std::string_view task_id) { return parts_.registry->forget(task_id); }

}  // namespace kvr_service::install
