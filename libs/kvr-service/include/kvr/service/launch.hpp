#pragma once
// Launching an installed version: the preparation that turns a version id into a command line,
// a game folder and a Java, and the launch command around it that guards against double
// launches, reports each phase on the launch events, starts the game and hands it to its monitor.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/core/runtime_fwd.hpp"
#include "kvr/download/task.hpp"
#include "kvr/launch/arguments.hpp"
#include "kvr/launch/events.hpp"
#include "kvr/launch/monitor.hpp"
#include "kvr/service/authlib_accounts.hpp"
#include "kvr/service/launch_sessions.hpp"

namespace kvr_service::java {
struct JavaAccess;
}
namespace kvr_service::accounts {
class AuthlibInjector;
}

namespace kvr_service::launch {

inline constexpr std::string_view kTarget = "kvr_service::launch";

// The prefetched server description goes on the command line only up to this size.
inline constexpr std::size_t kPrefetchLimit = 64 * 1024;

struct PreparedLaunch {
  kvr_launch::LaunchCommand command;
  std::filesystem::path game_dir;
  std::filesystem::path java_path;
  std::uint32_t java_major = 0;
  // What must never show in a log line or a game line: the access token of a server account.
  std::vector<std::string> secrets;
};

// What a launch takes of the application; every pointer outlives the launch command (the
// session's monitor keeps only the registry and the event sink).
struct LaunchAccess {
  kvr_core::DataDirs dirs;
  kvr_core::Runtime* runtime = nullptr;
  // A copy of the settings, taken under their read lock.
  std::function<kvr_core::Config()> read_config;
  const java::JavaAccess* java = nullptr;
  accounts::AuthServerAccess auth;  // the account store and the reactor of the server requests
  std::shared_ptr<accounts::AuthlibInjector> authlib;
  std::shared_ptr<LaunchSessionRegistry> sessions;
  kvr_launch::MonitorTimings monitor;
  std::function<std::uint32_t()> auto_memory_mb;  // the machine's automatic heap size when empty
};

// The steps one after another; the first that cannot go on ends the preparation with its error.
// `progress` only serves a Java runtime download.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<PreparedLaunch>> prepare_launch(const LaunchAccess& access,
                                                                                      std::string version_id,
                                                                                      kvr_download::ProgressSink progress);

// "launch_start": the status of the started game (phase preparing, with its Java), or the
// error that the page also got as the failed status. A refused launch sends no event.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<kvr_launch::LaunchStatus>> launch_game(
    LaunchAccess access, std::string version_id, kvr_launch::EmitLaunchEvent emit,
    kvr_download::ProgressSink progress);

// "launch_stop": true when a session with this id, else of this version, was asked to stop.
[[nodiscard]] bool stop_launch_session(LaunchSessionRegistry& sessions, std::string_view target);

}  // namespace kvr_service::launch
