/*
 * Runs processes under the session monitor and records what it reports. The free functions build
 * start commands and filter recorded events; Watch starts the process on its own Runtime, runs the
 * monitor on a strand and returns the final status, directly or through a future. Meanwhile events
 * reach the EventLog through its sink, and a mutex guards the list shared by the monitor and the
 * waiting test.
 */
#pragma once
// A real runtime and an event log for tests that run real processes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "kvr/launch/monitor.hpp"
#include "kvr/launch/process.hpp"
#include "kvr/core/runtime.hpp"
#include "launch_test_support.hpp"

namespace kvr_launch::testing_support {

using kvr_launch_testing::TempDir;

// Every event a sink received, in order; waits are bounded so a fault fails instead of hanging.
class EventLog {
 public:
  // The returned function holds a pointer to this log, so the log must outlive every call to it.
  EmitLaunchEvent sink() {
    return [this](const LaunchEvent& e) {
      std::lock_guard lock(lock_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // The condition runs with the lock held, so it must use the list it is given: calling events()
  // from inside it would lock the same mutex twice. Returns false if the condition still fails
  // when the limit is reached.
  bool wait_for(const std::function<bool(const std::vector<LaunchEvent>&)>& done,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }
  [[nodiscard]] std::vector<LaunchEvent> events() const {
    std::lock_guard lock(lock_);
    // Returns a copy, so the caller can go through it while further events arrive.
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LaunchEvent> events_;
};

// Looks at the whole history, so it stays true after the session has moved on to a later phase.
inline bool has_running(const std::vector<LaunchEvent>& events) {
  for (const auto& e : events)
    if (const auto* s = std::get_if<LaunchStatus>(&e.value); s && s->phase == LaunchPhase::Running) return true;
  return false;
}

// The texts of the log events of one stream.
inline std::vector<std::string> log_texts(const std::vector<LaunchEvent>& events, std::string_view stream) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (const auto* l = std::get_if<LaunchLog>(&e.value); l && l->stream == stream) out.push_back(l->text);
  return out;
}

// Fixed facts, the same whatever program is really started.
inline SessionFacts test_facts() { return SessionFacts{"game-1-0", "1.20.1", KVR_TEST_JAVA, 17}; }

// The fake game with its behaviour chosen by system properties.
inline LaunchCommand fake_game(std::vector<std::string> properties, std::vector<std::string> game_args = {}) {
  LaunchCommand c;
  c.jvm_args = std::move(properties);
  c.jvm_args.emplace_back("-cp");
  c.jvm_args.emplace_back(KVR_FAKE_GAME_JAR);
  c.main_class = "FakeGame";
  c.game_args = std::move(game_args);
  return c;
}

// A program run as `program main_class game_args...`, for the tests that need no JVM.
inline GameStart plain_program(std::filesystem::path program, std::string first, std::vector<std::string> rest,
                               std::filesystem::path dir = std::filesystem::temp_directory_path()) {
  // No JVM arguments are set, which leaves main_class as the first argument.
  GameStart s;
  s.program = std::move(program);
  s.command.main_class = std::move(first);
  s.command.game_args = std::move(rest);
  s.working_dir = std::move(dir);
  return s;
}

// The running session writes to log through its sink, so wait for the future from start() before a
// Watch goes out of scope.
struct Watch {
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{2, 1}};
  EventLog log;
  std::stop_source cancel;

  // Returns at once, leaving the test free to wait on log or request a stop through cancel. An
  // exception thrown in the session comes out of the future's get().
  std::future<LaunchStatus> start(GameProcess process, MonitorTimings timings = {},
                                  std::vector<std::string> secrets = {}) {
    auto strand = runtime.make_task_executor();
    return boost::asio::co_spawn(strand,
                                 watch_game_session(std::move(process), test_facts(), cancel.get_token(), log.sink(), timings,
                                                    std::move(secrets)),
                                 boost::asio::use_future);
  }

  // Starts `start` and watches it to its end.
  LaunchStatus run(const GameStart& start, MonitorTimings timings = {}, std::vector<std::string> secrets = {}) {
    // gtest's ASSERT macros cannot be used in a function that returns a value, so a failed start
    // is recorded with EXPECT and then left by hand with an empty status.
    auto process = start_game_process(runtime, start);
    EXPECT_TRUE(process.has_value()) << (process ? "" : process.error().message);
    if (!process) return {};
    auto done = this->start(std::move(*process), timings, std::move(secrets));
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the monitor did not end";
      return {};
    }
    return done.get();
  }
};

}  // namespace kvr_launch::testing_support
