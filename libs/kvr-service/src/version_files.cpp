/*
 * Answers path and clock questions for the rest of the service with plain stat calls instead of
 * exceptions. A failed stat, for whatever reason, reads as "no" or as time 0, so callers cannot
 * tell a missing file from an unreadable one.
 */
#include "version_files.hpp"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "kvr/core/text.hpp"

namespace kvr_service::detail {

bool is_directory(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entry_exists(const std::filesystem::path& path) noexcept {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::uint64_t modified_ms(const std::filesystem::path& path) noexcept {
  struct stat st {};
  // Times before 1970 are cut off here because the cast to unsigned below would turn them into
  // huge values.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000U + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000U;
}

std::uint64_t now_unix_ms() noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string display_path(const std::filesystem::path& path) {
  return kvr_core::replace_invalid_utf8_bytes(path.native());
}

std::string file_uri(const std::filesystem::path& absolute) {
  std::string out = "file://";
  // Reading bytes as unsigned keeps those above 0x7F at two hex digits: a space becomes %20 and é
  // becomes %C3%A9.
  for (unsigned char c : absolute.native()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace kvr_service::detail
