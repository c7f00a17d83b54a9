#include "kvr/launch/monitor.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "game_support.hpp"

namespace kvr_launch {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

GameStart java_game(std::vector<std::string> properties) {
  GameStart s;
  s.program = KVR_TEST_JAVA;
  s.command = fake_game(std::move(properties));
  s.working_dir = std::filesystem::temp_directory_path();
  return s;
}

TEST(ReadyLine, NeedsAllThreeWordsOrTheAnimationLine) {
  EXPECT_TRUE(is_game_ready_line("[Render thread/INFO]: Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas"));
  EXPECT_TRUE(is_game_ready_line("-atlas textures Created"));
  EXPECT_TRUE(is_game_ready_line("Found animation info for: x"));
  EXPECT_FALSE(is_game_ready_line("Created: 256x256x0 minecraft:-atlas"));
  EXPECT_FALSE(is_game_ready_line("created textures-atlas"));
  EXPECT_FALSE(is_game_ready_line(""));
}

// Line endings, an empty line, bytes that are not UTF-8 and a last line without LF, per pipe.
TEST(GameSessionMonitor, OutputLinesArriveWithTheirTexts) {
  Watch watch;
  const LaunchStatus end = watch.run(java_game({"-Dfake.mode=lines"}));
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(log_texts(watch.log.events(), "stdout"),
            (Strings{"crlf", "crcrlf", "in\rside", "", "bad " + r + r + " end", r + r + r + r, "cr only\r中文", "no final lf"}));
  EXPECT_EQ(log_texts(watch.log.events(), "stderr"), (Strings{"err one", "err two"}));
  EXPECT_EQ(end.phase, LaunchPhase::Exited);
  EXPECT_EQ(end.message, "游戏已正常退出");
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(end.java_path, std::nullopt);
  EXPECT_EQ(end.java_major, std::nullopt);
  EXPECT_FALSE(has_running(watch.log.events()));  // ended within the deadline without a ready line
}

TEST(GameSessionMonitor, EveryLineOfAFloodArrivesBeforeTheEnd) {
  Watch watch;
  const LaunchStatus end = watch.run(java_game({"-Dfake.mode=flood", "-Dfake.count=20000", "-Dfake.exit=0"}));
  EXPECT_EQ(end.phase, LaunchPhase::Exited);
  const Strings lines = log_texts(watch.log.events(), "stdout");
  ASSERT_EQ(lines.size(), 20000U);
  for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], "line " + std::to_string(i));
}

// The ready line brings "running" once, just before its own log; exit 3 is a failure.
TEST(GameSessionMonitor, ReadyLineReportsRunningOnceThenExitCodeThree) {
  Watch watch;
  const LaunchStatus end = watch.run(java_game({"-Dfake.mode=ready", "-Dfake.exit=3"}));
  const auto events = watch.log.events();
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<LaunchStatus>(&e.value)) {
      EXPECT_EQ(s->message, "游戏运行中");
      EXPECT_EQ(s->java_path, std::string(KVR_TEST_JAVA));
      EXPECT_EQ(s->java_major, 17U);
      EXPECT_EQ(s->exit_code, std::nullopt);
      order.push_back("<running>");
    } else {
      order.push_back(std::get<LaunchLog>(e.value).text);
    }
  }
  EXPECT_EQ(order, (Strings{"boot", "<running>", "Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas",
                            "after ready", "Found animation info for: minecraft:textures/block/water_still.png",
                            "Created: 256x256x0 minecraft:-atlas without the third word"}));
  EXPECT_EQ(end.phase, LaunchPhase::Failed);
  EXPECT_EQ(end.message, "游戏异常退出（退出码 3）");
  EXPECT_EQ(end.exit_code, 3);
  EXPECT_EQ(end.session_id, "game-1-0");
  EXPECT_EQ(end.version_id, "1.20.1");
}

// Without a ready line the deadline brings "running"; a stop then ends the whole group.
TEST(GameSessionMonitor, DeadlineBringsRunningAndStopCancels) {
  Watch watch;
  auto process = start_game_process(watch.runtime, java_game({"-Dfake.mode=wait"}));
  ASSERT_TRUE(process.has_value());
  MonitorTimings timings;
  timings.ready_after = 300ms;
  auto done = watch.start(std::move(*process), timings);
  ASSERT_TRUE(watch.log.wait_for(has_running));
  const auto events = watch.log.events();
  const auto& running = std::get<LaunchStatus>(std::find_if(events.begin(), events.end(), [](const auto& e) {
                                                 return std::holds_alternative<LaunchStatus>(e.value);
                                               })->value);
  EXPECT_GE(running.duration_ms, 300U);
  EXPECT_EQ(running.java_path, std::string(KVR_TEST_JAVA));

  watch.cancel.request_stop();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  const LaunchStatus end = done.get();
  EXPECT_EQ(end.phase, LaunchPhase::Cancelled);
  EXPECT_EQ(end.message, "游戏已关闭");
  EXPECT_EQ(end.exit_code, 128 + SIGKILL);
  EXPECT_GE(end.duration_ms, running.duration_ms);
  int runnings = 0;
  for (const auto& e : watch.log.events()) runnings += std::holds_alternative<LaunchStatus>(e.value);
  EXPECT_EQ(runnings, 1);
}

// A stop that came before the monitor first looked ends the game at once.
TEST(GameSessionMonitor, StopBeforeTheFirstRound) {
  Watch watch;
  watch.cancel.request_stop();
  const LaunchStatus end = watch.run(plain_program("/bin/sleep", "30", {}));
  EXPECT_EQ(end.phase, LaunchPhase::Cancelled);
  EXPECT_EQ(end.exit_code, 128 + SIGKILL);
}

// A game that ends on a signal is a failure named after it; its lines are masked for secrets.
TEST(GameSessionMonitor, SignalledGameAndMaskedToken) {
  Watch watch;
  const LaunchStatus end =
      watch.run(plain_program("/bin/sh", "-c", {"echo 'Session ID is token:SECRET-123:uuid'; kill -SEGV $$"}), {},
                {"SECRET-123"});
  EXPECT_EQ(log_texts(watch.log.events(), "stdout"), Strings{"Session ID is token:***:uuid"});
  EXPECT_EQ(end.phase, LaunchPhase::Failed);
  EXPECT_EQ(end.exit_code, 128 + SIGSEGV);
  EXPECT_EQ(end.message, "游戏异常退出（被信号 SIGSEGV 终止，退出码 139）");
}

// A child of the game keeps the pipes open after the game has gone: the last lines still come,
// and the end is reported once the drain limit has passed.
TEST(GameSessionMonitor, DrainIsBoundedWhenAChildHoldsThePipes) {
  Watch watch;
  auto process = start_game_process(watch.runtime, java_game({"-Dfake.mode=orphan"}));
  ASSERT_TRUE(process.has_value());
  const pid_t group = static_cast<pid_t>(*process->pid());
  MonitorTimings timings;
  timings.drain_limit = 300ms;
  auto done = watch.start(std::move(*process), timings);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  const LaunchStatus end = done.get();
  ::kill(-group, SIGKILL);  // the child that still sleeps
  EXPECT_EQ(end.phase, LaunchPhase::Exited);
  EXPECT_EQ(log_texts(watch.log.events(), "stdout"), Strings{"bye"});
}

// A sink that throws changes nothing: the session still ends normally.
TEST(GameSessionMonitor, FailingDeliveryIsIgnored) {
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{2, 1}};
  auto process = start_game_process(runtime, plain_program("/bin/sh", "-c", {"echo one; echo two; exit 0"}));
  ASSERT_TRUE(process.has_value());
  EmitLaunchEvent failing = [](const LaunchEvent&) { throw std::runtime_error("page gone"); };
  auto done = boost::asio::co_spawn(runtime.make_task_executor(),
                                    watch_game_session(std::move(*process), test_facts(), {}, failing, {}, {}),
                                    boost::asio::use_future);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(done.get().phase, LaunchPhase::Exited);
}

}  // namespace
}  // namespace kvr_launch
