#pragma once
// Watches one started game until it ends: forwards its lines, reports "running" once, ends it on
// a stop request, and works out the final status.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/launch/events.hpp"
#include "kvr/launch/process.hpp"

namespace kvr_launch {

inline constexpr std::string_view kRunningMessage = "游戏运行中";
inline constexpr std::string_view kCancelledMessage = "游戏已关闭";

struct SessionFacts {
  std::string session_id;
  std::string version_id;
  std::string java_path;  // as displayed text
  std::uint32_t java_major = 0;
};

struct MonitorTimings {
  // Without a ready line the game counts as running this long after the monitor started.
  std::chrono::steady_clock::duration ready_after = std::chrono::seconds(60);
  // After the game has ended its last lines are still read for at most this long, in case a
  // child of the game holds the pipes open.
  std::chrono::steady_clock::duration drain_limit = std::chrono::seconds(2);
};

// "Created", "textures" and "-atlas" anywhere in the line, or "Found animation info".
[[nodiscard]] bool is_game_ready_line(std::string_view text) noexcept;

// Runs until the process has ended and its output is read (or the drain limit passed); sends
// the game's lines (secrets masked) and the running status through `emit`, and returns the final
// status without sending it. Must run on a strand: it takes its executor for its own waits.
[[nodiscard]] boost::asio::awaitable<LaunchStatus> watch_game_session(GameProcess process, SessionFacts facts,
                                                                      std::stop_token stop,
                                                                      EmitLaunchEvent emit, MonitorTimings timings,
                                                                      std::vector<std::string> secrets);

}  // namespace kvr_launch
