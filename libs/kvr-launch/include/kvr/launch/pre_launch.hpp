#pragma once
// The user's own command that runs before the game: given to `/bin/sh -c` exactly as stored,
// in the game folder, with standard input from /dev/null and the launcher's output, environment
// and process group. Running the user's text through the shell is the point of the setting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/runtime_fwd.hpp"

namespace kvr_launch {

inline constexpr std::string_view kPreLaunchContext = "执行启动前命令";

// With `wait`, the command's exit code once it has ended (128 + the signal for a signalled
// end), however long that takes; without, none as soon as it has started, and the runtime
// collects it whenever it ends. A start or wait that fails is a file error "执行启动前命令".
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::optional<std::int32_t>>> run_pre_launch_command(
    kvr_core::Runtime& runtime, std::string command, std::filesystem::path working_dir, bool wait);

}  // namespace kvr_launch
