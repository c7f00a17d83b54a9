/*
 * Trims Unicode white space from both ends of UTF-8 text and returns a view into the caller's
 * buffer, so the result lives no longer than that buffer. Both ends decode one code point at a
 * time and stop at the first that is malformed or not white space, which leaves broken bytes in
 * place.
 */
#include "kvr/core/white_space.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace kvr_core {
namespace {

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one well-formed UTF-8 sequence starting at `i`; none for a malformed one.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return std::pair{char32_t{b0}, std::size_t{1}};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // The shift leaves just the payload bits of the lead byte. For E3 80 80, len is 3, the mask is
  // 0x0F and c starts as 3; two continuation bytes then shift it to 0x3000, the ideographic space.
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  return std::pair{c, len};
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) noexcept {
  // Needs end > 0, which the caller's loop condition guarantees.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto cp = decode_at(text, begin);
    if (!cp || !is_white_space(cp->first)) break;
    begin += cp->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const auto cp = decode_at(text, start);
    // The length test catches stray continuation bytes: for 20 80 the step back lands on the
    // space, whose one byte ends before `end`, so the 80 stays.
    if (!cp || start + cp->second != end || !is_white_space(cp->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kvr_core
