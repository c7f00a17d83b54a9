#pragma once
// Small file-system questions the installed-version services ask again and again.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kvr_service::detail {

// Links followed.
[[nodiscard]] bool is_directory(const std::filesystem::path& path) noexcept;
[[nodiscard]] bool is_regular_file(const std::filesystem::path& path) noexcept;
// Anything at all under that name, a dangling link included.
[[nodiscard]] bool entry_exists(const std::filesystem::path& path) noexcept;
// Last-write time (links followed) in milliseconds since the epoch; 0 when unknown or earlier.
[[nodiscard]] std::uint64_t modified_ms(const std::filesystem::path& path) noexcept;
[[nodiscard]] std::uint64_t now_unix_ms() noexcept;
// The path as text for the page and messages; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);
// "file://" and the absolute path, percent-encoded.
[[nodiscard]] std::string file_uri(const std::filesystem::path& absolute);

}  // namespace kvr_service::detail
