#pragma once
// SHA-1 digests of files on disk.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_download {

inline constexpr std::size_t kDigestBufferBytes = 65536;

[[nodiscard]] std::string hex_lower(std::span<const unsigned char> bytes);
// Blocking: the whole file in 64 KiB reads.
[[nodiscard]] std::expected<std::string, kvr_core::IoError> sha1_file_blocking(const std::filesystem::path& path);
// Same length and equal ignoring ASCII letter case.
[[nodiscard]] bool digest_text_matches(std::string_view actual, std::string_view expected) noexcept;

}  // namespace kvr_download
