/*
 * Decodes UTF-8 one step at a time and builds validation, repair and white space trimming on that
 * step. The callers walk a string by adding the length of each step to their offset, so a step is
 * at least one byte long even when it fails. The two repair functions differ in how many
 * replacement characters they write for a damaged sequence.
 */
#include "kvr/core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvr_core {
// Needs i < s.size(), as the lead byte is read unchecked. On failure the length covers the bytes
// that were still acceptable: E2 82 41 gives length 2, leaving 41 to be decoded on its own.
Utf8Step decode_utf8(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  if (b0 < 0x80) return {b0, 1, true};
  // Well-formed sequences (lead byte, then the range of the second byte; later bytes 80..BF).
  std::size_t len;
  char32_t c;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; c = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    // The narrowed second byte shuts out overlong forms (after E0 and F0), surrogates (after ED)
    // and values above U+10FFFF (after F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const std::uint8_t bk = b(i + k);
    if (bk < lo || bk > hi) return {0, k, false};
    lo = 0x80;
    hi = 0xBF;
    // Each later byte adds six bits: E4 B8 AD goes from 4 to 0x138 to U+4E2D.
    c = (c << 6) | (bk & 0x3F);
  }
  return {c, len, true};
}

std::string replace_invalid_utf8_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step d = decode_utf8(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
      i += d.length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves one byte whatever d.length says, so E2 82 41 becomes two replacement characters and
      // "A"; decode_utf8_lossy writes just one before the "A".
      ++i;
    }
  }
  return out;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step d = decode_utf8(text, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) noexcept { return !first_invalid_utf8(text).has_value(); }

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step d = decode_utf8(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += d.length;
  }
  return out;
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020:
    case 0x0085: case 0x00A0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8Step d = decode_utf8(text, start);
    if (!d.valid || !is_white_space(d.code_point)) break;
    start += d.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last character (at most 4 bytes).
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    const Utf8Step d = decode_utf8(text, lead);
    // The character must end exactly at `end`; a stray continuation byte after a space would
    // otherwise be trimmed along with it.
    if (!d.valid || lead + d.length != end || !is_white_space(d.code_point)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace kvr_core
