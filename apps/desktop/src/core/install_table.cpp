// The version list and the installation of game versions, and the install service in the state.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "interim.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/service/install_service.hpp"

namespace kvr_desktop {

namespace {

namespace install = kvr_service::install;

kvr_core::Result<install::InstallService*> install_service(const AppState& state) {
  if (state.install) return state.install.get();
  return std::unexpected(not_built_error("版本列表与安装", "install"));
}

constexpr std::array kInstall{
    blocking_command("version_list",
                     [](const Call& c) {
                       KVR_STATE(state);
                       KVR_ARG(force, opt<bool>(c, "force"));
                       auto service = install_service(*state);
                       if (!service) return fail(service.error());
                       return answer_text((*service)->version_list(force.value_or(false)));
                     }),
    blocking_command("install_preview",
                     [](const Call& c) {
                       KVR_STATE(state);
                       KVR_ARG(version_id, req<Text>(c, "versionId"));
                       KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
                       auto service = install_service(*state);
                       if (!service) return fail(service.error());
                       return answer_text((*service)->install_preview(version_id, loader));
                     }),
    blocking_command("install_start",
                     [](const Call& c) {
                       auto app = c.app();
                       KVR_STATE(state);
                       KVR_ARG(version_id, req<Text>(c, "versionId"));
                       KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
                       auto service = install_service(*state);
                       if (!service) return fail(service.error());
                       // Every snapshot of the task goes to the page as its own record text.
                       kvr_service::install::ProgressSink sink = [emit = make_emitter(app, kDownloadProgressEvent)](
                                                                     kvr_download::TaskProgress p) {
                         emit(kvr_download::task_progress_json_text(p));
                       };
                       return answer_text((*service)->install_start(version_id, loader, std::move(sink)));
                     }),
};

}  // namespace

std::span<const Command> install_commands() { return kInstall; }

void build_install_services(AppState& state) {
  auto shared = download_parts(state);
  install::InstallServiceParts parts;
  parts.dirs = state.dirs;
  parts.cache = &state.metadata_cache;
  parts.runtime = &state.runtime();
  parts.sources = *state.sources;
  parts.download = std::move(shared.engine);
  parts.registry = std::move(shared.registry);
  parts.read_config = std::move(shared.read_config);
  state.install = std::make_unique<install::InstallService>(std::move(parts));
}

}  // namespace kvr_desktop
