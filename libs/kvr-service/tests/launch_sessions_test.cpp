/*
 * Checks the registry that names launch sessions, claims versions for a launch and tracks running
 * games. Ids join a millisecond time to a counter, and the tests freeze the clock or race threads
 * to show that ids do not repeat. A guard claims one version id until it is released or destroyed,
 * and a claim on a taken id comes back empty. Sessions are registered under a session id, can be
 * found by version id, and stay listed after a stop request until they are removed.
 */
#include "kvr/service/launch_sessions.hpp"

#include <latch>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kvr_service::launch {
namespace {

// Copies of a stop source share one state, so a test that passes its own source can see later
// whether the registry asked that session to stop.
LaunchSession session_of(std::string version, std::stop_source token = {}) {
  return LaunchSession{std::move(version), "/usr/lib/jvm/java-17/bin/java", std::chrono::steady_clock::now(),
                       std::move(token), 17};
}

TEST(LaunchSessionIds, CounterKeepsIdsApartWithinOneMillisecond) {
  // The injected clock stands still, so only the counter can tell the two ids apart.
  LaunchSessionRegistry frozen([] { return std::uint64_t{1700000000123}; });
  EXPECT_EQ(frozen.create_launch_session_id(), "game-1700000000123-0");
  EXPECT_EQ(frozen.create_launch_session_id(), "game-1700000000123-1");

  LaunchSessionRegistry registry;
  constexpr int kThreads = 32, kEach = 200;
  std::vector<std::vector<std::string>> made(kThreads);
  std::latch go(kThreads);
  {
    // Leaving this scope joins the threads, so the lists are complete before they are merged. Each
    // thread appends to its own list, which is why `made` has no lock.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) made[t].push_back(registry.create_launch_session_id());
      });
    }
  }
  // A set drops duplicates: 32 threads with 200 ids each must leave 6400 entries, and one
  // collision would leave fewer.
  std::set<std::string> unique;
  for (const auto& list : made) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), std::size_t{kThreads * kEach});
  EXPECT_TRUE(unique.begin()->starts_with("game-"));
}

TEST(VersionLaunchGuards, ThirtyTwoThreadsOnOneIdGetExactlyOneGuard) {
  LaunchSessionRegistry registry;
  constexpr int kThreads = 32;
  std::latch go(kThreads);
  std::latch decided(kThreads);
  std::atomic<int> granted{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        auto guard = registry.begin_version_launch("1.20.1");
        if (guard) ++granted;
        // Every thread holds what it got until all have tried.
        decided.arrive_and_wait();
      });
    }
  }
  EXPECT_EQ(granted.load(), 1);
  // Every guard is gone: the version can be prepared again.
  EXPECT_TRUE(registry.begin_version_launch("1.20.1").has_value());
}

TEST(VersionLaunchGuards, ReleaseOnEveryWayOutAndOutlivingTheRegistry) {
  std::optional<VersionLaunchGuard> kept;
  {
    LaunchSessionRegistry registry;
    auto first = registry.begin_version_launch("a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(registry.begin_version_launch("a"));
    EXPECT_TRUE(registry.begin_version_launch("b"));  // another version is independent
    VersionLaunchGuard moved = std::move(*first);
    // Destroys the moved-from guard while `moved` still holds the claim on "a".
    first.reset();
    EXPECT_FALSE(registry.begin_version_launch("a")) << "a moved-from guard released the id";
    moved.release();
    EXPECT_TRUE(registry.begin_version_launch("a"));
    // Carries this guard out of the scope, so the registry is destroyed before it.
    kept = registry.begin_version_launch("c");
  }
  kept.reset();  // the set it refers to lives as long as the guard
}

TEST(LaunchSessionRegistryTest, StopFindsBySessionIdThenVersionIdAndOnlyCancels) {
  LaunchSessionRegistry registry;
  std::stop_source a, b;
  registry.register_launch_session("game-1-0", session_of("1.20.1", a));
  registry.register_launch_session("game-1-1", session_of("game-1-0", b));  // a version named like a session

  EXPECT_EQ(registry.find_session_by_version("1.20.1"), "game-1-0");
  EXPECT_EQ(registry.find_session_by_version("1.20"), std::nullopt);

  EXPECT_EQ(registry.find_launch_session("nothing"), std::nullopt);
  EXPECT_FALSE(a.stop_requested());
  EXPECT_FALSE(b.stop_requested());

  // This lookup also requests the stop. No session is called "1.20.1", so the match comes from the
  // version id, and only that session's source is triggered.
  EXPECT_EQ(registry.find_launch_session("1.20.1"), "game-1-0");
  EXPECT_TRUE(a.stop_requested());
  EXPECT_FALSE(b.stop_requested());

  // Still listed, as running, until its monitor removes it.
  auto listed = registry.snapshot_launch_sessions();
  ASSERT_EQ(listed.size(), 2U);
  for (const auto& s : listed) {
    EXPECT_EQ(s.phase, kvr_launch::LaunchPhase::Running);
    EXPECT_EQ(s.message, "游戏运行中");
    EXPECT_EQ(s.exit_code, std::nullopt);
    EXPECT_EQ(s.java_path, "/usr/lib/jvm/java-17/bin/java");
    EXPECT_EQ(s.java_major, 17U);
  }

  registry.remove_launch_session("game-1-0");
  registry.remove_launch_session("game-1-0");  // twice is harmless
  EXPECT_EQ(registry.find_session_by_version("1.20.1"), std::nullopt);
  ASSERT_EQ(registry.snapshot_launch_sessions().size(), 1U);
  // Removal goes by session id alone: the session left over has the version id "game-1-0", the
  // same text that was just removed.
  EXPECT_EQ(registry.snapshot_launch_sessions()[0].version_id, "game-1-0");
}

TEST(LaunchSessionRegistryTest, SnapshotMeasuresFromRegistrationAndSameIdReplaces) {
  LaunchSessionRegistry registry;
  LaunchSession old = session_of("x");
  // Moving the start back gives a known lower bound for the duration without sleeping in the test.
  old.started = std::chrono::steady_clock::now() - std::chrono::milliseconds(1500);
  registry.register_launch_session("game-9-0", old);
  auto listed = registry.snapshot_launch_sessions();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_GE(listed[0].duration_ms, 1500U);
  EXPECT_LT(listed[0].duration_ms, 60000U);

  registry.register_launch_session("game-9-0", session_of("y"));
  listed = registry.snapshot_launch_sessions();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].version_id, "y");
  // The replacement brings its own start time, so the duration drops below the 1500 ms of the old
  // entry.
  EXPECT_LT(listed[0].duration_ms, 1500U);
}

}  // namespace
}  // namespace kvr_service::launch
