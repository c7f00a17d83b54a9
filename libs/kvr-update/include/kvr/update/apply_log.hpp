#pragma once
// The update road's own log file, written where ordinary logging does not run (the start-up
// check, the helper process): one "[ms] text" line per entry, appended and never trimmed.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "kvr/core/paths.hpp"

namespace kvr_update {

// <per-user cache root>/update/apply.log
[[nodiscard]] std::filesystem::path apply_log_path(const kvr_core::RootInputs& in);
[[nodiscard]] std::filesystem::path apply_log_path();

// "[" milliseconds since the epoch (0 before it) "] " text "\n".
[[nodiscard]] std::string apply_log_entry(std::string_view text, std::chrono::system_clock::time_point at);

// Adds one entry to the file at `path`; every failure only loses that entry. The folder is
// created private (0700), the file 0600, and a link in the file's place is not followed.
void append_apply_log_to(const std::filesystem::path& path, std::string_view text);
void append_apply_log(std::string_view text);

}  // namespace kvr_update
