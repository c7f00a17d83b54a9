#pragma once
// Takes the launcher out of a downloaded update package and proves it is the one the manifest
// describes. Runs on the calling thread; streams, never holds the entry in memory.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_update {

// A declared size may exceed the expected one by this much; the copy stops one byte later.
inline constexpr std::uint64_t kDeclaredSizeSlack = 4096;

// The first entry (central-directory order) whose last name component equals `name` (ASCII case
// ignored) is written to `target` (mode 0755), then checked with verify_update_file. A target
// that fails the length or digest check is removed.
[[nodiscard]] kvr_core::VoidResult extract_update_package(const std::filesystem::path& package,
                                                          const std::filesystem::path& target, std::string_view name,
                                                          std::uint64_t expected_size,
                                                          std::string_view expected_sha256);

}  // namespace kvr_update
