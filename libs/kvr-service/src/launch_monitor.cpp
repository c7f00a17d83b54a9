/*
 * Awaits one running game until it ends, logs the result, passes it to the emit callback, then
 * drops the session from the shared registry. The coroutine holds its own shared_ptr to the
 * registry, so the registry outlives the wait.
 */
#include "kvr/service/launch_monitor.hpp"

#include "kvr/core/logging.hpp"

namespace kvr_service::launch {

boost::asio::awaitable<void> monitor_game_session(std::shared_ptr<LaunchSessionRegistry> registry,
                                                  kvr_launch::GameProcess process, kvr_launch::SessionFacts facts,
                                                  std::stop_token stop, kvr_launch::EmitLaunchEvent emit,
                                                  kvr_launch::MonitorTimings timings,
                                                  std::vector<std::string> secrets) {
  // Both ids are copied out here because facts is moved into the watcher below, yet they are
  // needed once the game has ended.
  const std::string session_id = facts.session_id;
  const std::string version_id = facts.version_id;
  // Made before it is awaited: g++ 12 mishandles temporaries inside a co_await expression.
  auto watching = kvr_launch::watch_game_session(std::move(process), std::move(facts), std::move(stop), emit, timings,
                                                 std::move(secrets));
  kvr_launch::LaunchStatus end = co_await std::move(watching);
  KVR_DEBUG("kvr_service::launch", "游戏会话结束")
      .with("version", version_id)
      .with("phase", kvr_launch::launch_phase_log_name(end.phase))
      .with("duration_ms", end.duration_ms);
  if (emit) {
    try {
      // Moves end away, so the log line has to read it first.
      emit(kvr_launch::LaunchEvent{std::move(end)});
    } catch (...) {
      // A failed delivery never keeps the session registered.
    }
  }
  registry->remove_launch_session(session_id);
}

}  // namespace kvr_service::launch
