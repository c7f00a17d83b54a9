// The download tasks of the registry and the speed test of the download sources.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/service/sources.hpp"

namespace kvr_desktop {

namespace {

// The state is taken by value so that the coroutine frame owns a reference: the command's lambda
// has returned long before the awaited test ends, and a reference parameter would dangle.
Task source_test(std::shared_ptr<AppState> state) {
  auto result = co_await kvr_service::sources::download_source_test(*state->sources);
  if (!result) co_return fail(result.error());
  co_return ok_text(kvr_service::sources::source_test_result_json(*result));
}

// The source test has to await its result and is asynchronous; the three commands on the task
// registry answer within the call.
constexpr std::array kTasks{
    async_command("download_source_test",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return source_test(state);
                  }),
    sync_command("install_tasks",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return ok_text(kvr_download::task_list_json_text(state->tasks.list()));
                 }),
    sync_command("install_cancel",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(task_id, req<Text>(c, "taskId"));
                   // The registry's return value goes to the page as JSON, so the caller learns
                   // the outcome without asking for the list again.
                   return ok_json(state->tasks.cancel(task_id));
                 }),
    sync_command("install_forget",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(task_id, req<Text>(c, "taskId"));
                   return ok_json(state->tasks.forget(task_id));
                 }),
};

}  // namespace

std::span<const Command> tasks_commands() { return kTasks; }

}  // namespace kvr_desktop
