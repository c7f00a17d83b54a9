/*
 * Validates UTF-8 and trims Unicode white space through a private decoder that reports a malformed
 * sequence as length 0. Trimming goes forward from the start, then backward from the end, and
 * stops at the first character that is malformed or not white space. The result is a view into the
 * caller's text, so that text must outlive it.
 */
#include "text_shim.hpp"

namespace kvr_core::shim {

// ---------------------------------------------------------------------------------------------
// Text helpers

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes one well-formed UTF-8 sequence at `i`; returns its length, or 0 when malformed.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) { out = b0; return 1; }
  std::size_t len = 0;
  char32_t cp = 0;
  // Smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is rejected at
  // the end as an overlong form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The loop checks just the 10xxxxxx pattern of later bytes, so overlong forms, surrogates and
  // values past U+10FFFF are caught here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// Length of the White_Space character ending at `end` (exclusive), or 0.
std::size_t trailing_space_len(std::string_view s, std::size_t end) noexcept {
  // Needs end > 0, which the loop in trim_white_space ensures with end > begin.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  char32_t c = 0;
  // Comparing the length with the distance to `end` refuses stray continuation bytes: for 20 80
  // the space decodes to length 1, not 2, and nothing is trimmed.
  if (decode_utf8(s, start, c) == end - start && is_white_space(c)) return end - start;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  char32_t c = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t n = decode_utf8(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = trailing_space_len(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace kvr_core::shim
