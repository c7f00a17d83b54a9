#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "kvr/core/app_error.hpp"

namespace kvr_core::platform {

// The whole file. Only an error of the not-found kind means the file is missing.
[[nodiscard]] IoResult<std::string> read_file(const std::filesystem::path& path);

// Renames a file that exists but cannot be used to "<name>.broken-<ms>" beside it, so that
// writing a fresh one does not destroy it. An existing name is never replaced: the next free
// millisecond is taken instead. Returns the new path.
[[nodiscard]] IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path, std::int64_t now_ms);
[[nodiscard]] IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace kvr_core::platform
