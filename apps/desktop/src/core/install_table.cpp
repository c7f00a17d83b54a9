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

// Lends out a plain pointer, ownership stays with the state. While state.install is empty the
// caller gets the not-built error instead, so the handlers below test this before they start a
// task that dereferences the service.
kvr_core::Result<install::InstallService*> install_service(const AppState& state) {
  if (state.install) return state.install.get();
  return std::unexpected(not_built_error("版本列表与安装", "install"));
}

// The shared pointer lives in the coroutine frame, so the state and its install service stay alive
// across the co_await after the handler has returned. state->install is used without a test here;
// the handler must have checked it.
Task version_list(std::shared_ptr<AppState> state, bool force) {
  co_return answer_text(co_await state->install->version_list(force));
}

Task preview(std::shared_ptr<AppState> state, std::string version_id, std::optional<install::LoaderRef> loader) {
  co_return answer_text(co_await state->install->install_preview(std::move(version_id), std::move(loader)));
}

// The sink is moved on into the service, and through its emitter it co-owns the app handle for as
// long as the service keeps it.
Task start(std::shared_ptr<AppState> state, std::string version_id, std::optional<install::LoaderRef> loader,
           install::ProgressSink sink) {
  co_return answer_text(co_await state->install->install_start(std::move(version_id), std::move(loader), std::move(sink)));
}

constexpr std::array kInstall{
    async_command("version_list",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(force, opt<bool>(c, "force"));
                    if (auto service = install_service(*state); !service) return fail(service.error());
                    // An empty force counts as false.
                    return version_list(state, force.value_or(false));
                  }),
    async_command("install_preview",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(version_id, req<Text>(c, "versionId"));
                    KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
                    if (auto service = install_service(*state); !service) return fail(service.error());
                    return preview(state, version_id, loader);
                  }),
    async_command("install_start",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(version_id, req<Text>(c, "versionId"));
                    KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
                    if (auto service = install_service(*state); !service) return fail(service.error());
                    // Every snapshot of the task goes to the page as its own record text.
                    install::ProgressSink sink = [emit = make_emitter(app, kDownloadProgressEvent)](
                                                     kvr_download::TaskProgress p) {
                      emit(kvr_download::task_progress_json_text(p));
                    };
                    return start(state, version_id, loader, std::move(sink));
                  }),
};

}  // namespace

std::span<const Command> install_commands() { return kInstall; }

// Fills state.install; until it has run, the commands above answer the not-built error.
// state.sources must be set by then because it is dereferenced. The cache, the runtime and the
// Java lookup all refer into the state, so the service must not be used after the state is gone or
// moved to another address.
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
  // The Java service may be built after this one; it is looked up when an installer needs it.
  parts.java = [&state]() -> const kvr_service::java::JavaAccess* { return state.java.get(); };
  // Stored last, once the parts are complete: a non-empty pointer is what the handlers take as
  // "built".
  state.install = std::make_unique<install::InstallService>(std::move(parts));
}

}  // namespace kvr_desktop
