#pragma once
// The monitor task of one game session: watches the game to its end, then logs the end, sends
// the final status and removes the session, in that order.

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/launch/monitor.hpp"
#include "kvr/service/launch_sessions.hpp"

namespace kvr_service::launch {

// Runs on a strand of the runtime, detached from the launch that started it; keeps the
// registry alive until the session is removed.
[[nodiscard]] boost::asio::awaitable<void> monitor_game_session(std::shared_ptr<LaunchSessionRegistry> registry,
                                                                kvr_launch::GameProcess process,
                                                                kvr_launch::SessionFacts facts,
                                                                std::stop_token stop,
                                                                kvr_launch::EmitLaunchEvent emit,
                                                                kvr_launch::MonitorTimings timings = {},
                                                                std::vector<std::string> secrets = {});

}  // namespace kvr_service::launch
