/*
 * Runs a shell command in place of the game and follows its session from registration to removal.
 * The session is registered first, then the process is started and handed to the monitor
 * coroutine, which reports log lines and the final status through a sink. The sink records each
 * event and, on a status, how many sessions the registry still lists. Once the coroutine's future
 * is ready, the test checks the events and the emptied registry.
 */
#include "kvr/service/launch_monitor.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"

namespace kvr_service::launch {
namespace {

using namespace std::chrono_literals;

// The final status is the session's last event, sent while the session is still listed; then
// the session is gone and the version can be launched again.
TEST(LaunchSessionMonitor, FinalStatusThenRemoval) {
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{2, 1}};
  auto registry = std::make_shared<LaunchSessionRegistry>();
  const std::string id = registry->create_launch_session_id();
  std::stop_source token;
  registry->register_launch_session(id, LaunchSession{"1.12.2", "/bin/sh", std::chrono::steady_clock::now(), token, 8});

  kvr_launch::GameStart start;
  start.program = "/bin/sh";
  // The main class and game arguments are used as plain arguments here, so the process amounts to
  // `/bin/sh -c "echo hi; exit 3"`: one line of output and a non-zero exit.
  start.command.main_class = "-c";
  start.command.game_args = {"echo hi; exit 3"};
  start.working_dir = std::filesystem::temp_directory_path();
  auto process = kvr_launch::start_game_process(runtime, start);
  ASSERT_TRUE(process.has_value());

  // The sink is called from the runtime's threads while the test thread reads the results, so both
  // sides take this lock.
  std::mutex lock;
  std::vector<kvr_launch::LaunchEvent> events;
  std::size_t listed_at_end = 0;
  kvr_launch::EmitLaunchEvent sink = [&](const kvr_launch::LaunchEvent& e) {
    std::lock_guard hold(lock);
    if (std::holds_alternative<kvr_launch::LaunchStatus>(e.value)) listed_at_end = registry->snapshot_launch_sessions().size();
    events.push_back(e);
  };
  auto done = boost::asio::co_spawn(
      runtime.make_task_executor(),
      monitor_game_session(registry, std::move(*process), kvr_launch::SessionFacts{id, "1.12.2", "/bin/sh", 8}, token.get_token(), sink),
      boost::asio::use_future);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  // Rethrows an exception that ended the coroutine, which waiting alone would not show.
  done.get();

  std::lock_guard hold(lock);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<kvr_launch::LaunchLog>(events[0].value).text, "hi");
  const auto& end = std::get<kvr_launch::LaunchStatus>(events[1].value);
  // No stop was requested through the token, so exit code 3 counts as a failure.
  EXPECT_EQ(end.phase, kvr_launch::LaunchPhase::Failed);
  EXPECT_EQ(end.message, "游戏异常退出（退出码 3）");
  EXPECT_EQ(end.exit_code, 3);
  EXPECT_EQ(end.session_id, id);
  EXPECT_EQ(listed_at_end, 1U);
  EXPECT_TRUE(registry->snapshot_launch_sessions().empty());
  EXPECT_EQ(registry->find_session_by_version("1.12.2"), std::nullopt);
}

}  // namespace
}  // namespace kvr_service::launch
