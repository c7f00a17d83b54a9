// Self-update: the check, the download, the hand-over to the helper, the cancel, the status and
// the skip.
#include <array>
#include <chrono>
#include <system_error>
#include <thread>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/service/update.hpp"

namespace kvr_desktop {

namespace up = kvr_service::update;

namespace {

// Shared by check, download and skip, so that the three give the page the same shape: the status
// as JSON text, or the error.
Answer status_answer(const kvr_core::Result<up::UpdateStatus>& r) {
  return r ? ok_text(up::update_status_json_text(*r)) : fail(r.error());
}

// Progress and result take two ways: each status the service reports goes out as an update-state
// event, while the final one becomes the command's answer. The parameters are values because the
// coroutine outlives the call that started it.
Task check_task(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, bool automatic) {
  Emitter emit = make_emitter(std::move(app), kUpdateStateEvent);
  up::StatusEmitter on_status = [emit](const up::UpdateStatus& s) { emit(up::update_status_json_text(s)); };
  auto result = co_await state->update->check(automatic, std::move(on_status));
  co_return status_answer(result);
}

// Reports the way check_task does, under the same event, so the page can follow a check and a
// download with one listener.
Task download_task(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app) {
  Emitter emit = make_emitter(std::move(app), kUpdateStateEvent);
  up::StatusEmitter on_status = [emit](const up::UpdateStatus& s) { emit(up::update_status_json_text(s)); };
  auto result = co_await state->update->download(std::move(on_status));
  co_return status_answer(result);
}

// The helper waits for this process to end before it touches the program.
constexpr std::chrono::milliseconds kExitDelay{300};

// The wait runs on a detached thread so that the command can still return its answer during those
// 300 ms. The thread's copy of the pointer keeps the handle alive, and DesktopApp::exit does
// nothing if the shell was detached meanwhile.
void exit_after_delay(std::shared_ptr<AppHandle> app) {
  try {
    std::thread([app] {
      std::this_thread::sleep_for(kExitDelay);
      app->exit(0);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the helper is already waiting, so end now rather than never.
    app->exit(0);
  }
}

Task apply_task(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app) {
  auto result = co_await state->update->apply();
  // A failed apply returns before the exit is scheduled, so the program keeps running and the page
  // gets the error.
  if (!result) co_return fail(result.error());
  exit_after_delay(std::move(app));
  co_return ok_null();
}

constexpr std::array kUpdateTable{
    async_command("update_check",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(automatic, opt<bool>(c, "auto"));
                    // A call without "auto" counts as one made by the user.
                    return check_task(state, app, automatic.value_or(false));
                  }),
    async_command("update_download",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return download_task(state, app);
                  }),
    async_command("update_apply",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return apply_task(state, app);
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
                   // ok_text takes finished JSON text, hence the literal words in place of a bool.
                   return ok_text(state->update->cancel() ? "true" : "false");
                 }),
};

}  // namespace

std::span<const Command> update_commands() { return kUpdateTable; }

// Run this after state.sources is set, since its raw pointer is taken here. The service also keeps
// the address of state.settings, so the AppState that owns it must not move afterwards.
void build_update_services(AppState& state) {
  up::UpdateServiceParts parts;
  parts.settings = &state.settings;
  parts.sources = state.sources.get();
  // The signing key comes from the build only; nothing at run time can replace it.
  parts.trust = up::built_in_update_trust(state.endpoints.update_manifest);
  parts.download = download_parts(state).engine;
  state.update = std::make_unique<up::UpdateService>(std::move(parts));
}

}  // namespace kvr_desktop
