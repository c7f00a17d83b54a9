#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kvr/core/app_error.hpp"

namespace kvr_core::platform {

// The whole file. Only an error of the not-found kind means the file is missing.
[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path);

// The program's own small files (config.toml, instance.toml, pending.json) are never larger than
// this; a bigger one is damaged or foreign and is refused unread rather than held in memory.
inline constexpr std::uint64_t kProgramFileLimit = std::uint64_t{16} << 20;

// The whole file when it holds at most `limit` bytes; a longer one is an error (never read whole,
// also when its size is not known beforehand, as for a pipe).
[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit);

// Renames a file that exists but cannot be used to "<name>.broken-<ms>" beside it, so that
// writing a fresh one does not destroy it. An existing name is never replaced: the next free
// millisecond is taken instead. Returns the new path.
[[nodiscard]] IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path, std::int64_t now_ms);
[[nodiscard]] IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace kvr_core::platform
