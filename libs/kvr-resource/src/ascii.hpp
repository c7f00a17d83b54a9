/*
 * Lower-cases and compares text by the letters A to Z alone, whatever the C locale is. Bytes of
 * multi-byte UTF-8 characters stay unchanged, and the string forms both rest on the
 * single-character one.
 */
#pragma once

#include <string>
#include <string_view>

namespace kvr_resource::detail {

[[nodiscard]] constexpr char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

[[nodiscard]] constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace kvr_resource::detail
