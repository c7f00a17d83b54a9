// Self-update: the check, the status and the skip. Download, apply and cancel are not built yet:
// they read their arguments and answer `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/service/update.hpp"

namespace kvr_desktop {

namespace up = kvr_service::update;

namespace {

constexpr std::string_view kUpdate = "自动更新";

Answer status_answer(const kvr_core::Result<up::UpdateStatus>& r) {
  return r ? ok_text(up::update_status_json_text(*r)) : fail(r.error());
}

Task check_task(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool automatic) {
  Emitter emit = make_emitter(std::move(app), kUpdateStateEvent);
  up::StatusEmitter on_status = [emit](const up::UpdateStatus& s) { emit(up::update_status_json_text(s)); };
  auto result = co_await state->update->check(automatic, std::move(on_status));
  co_return status_answer(result);
}

constexpr std::array kUpdateTable{
    async_command("update_check",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(automatic, opt<bool>(c, "auto"));
                    return check_task(state, app, automatic.value_or(false));
                  }),
    async_command("update_download",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return not_built(c, kUpdate);
                  }),
    async_command("update_apply",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return not_built(c, kUpdate);
                  }),
    sync_command("update_status",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return ok_text(up::update_status_json_text(state->update->status()));
                 }),
    sync_command("update_skip",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version, req<Text>(c, "version"));
                   return status_answer(state->update->skip(version));
                 }),
    sync_command("update_cancel",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kUpdate);
                 }),
};

}  // namespace

std::span<const Command> update_commands() { return kUpdateTable; }

void build_update_services(AppState& state) {
  up::UpdateServiceParts parts;
  parts.settings = &state.settings;
  parts.sources = state.sources.get();
  // The signing key comes from the build only; nothing at run time can replace it.
  parts.trust = up::built_in_update_trust(state.endpoints.update_manifest);
  state.update = std::make_unique<up::UpdateService>(std::move(parts));
}

}  // namespace kvr_desktop
