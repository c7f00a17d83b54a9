#include "kvr/core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kvr_core {
namespace {

struct Decoded {
  char32_t c;
  std::size_t len;
};

// The well-formed character starting at `i`, if any.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = b(i);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t c;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; min = 0x10000; }
  else return std::nullopt;
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t bk = b(i + k);
    if ((bk & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (bk & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, len};
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto d = decode_at(text, i);
    if (!d) return i;
    i += d->len;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) noexcept { return !first_invalid_utf8(text).has_value(); }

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
    const auto d = decode_at(text, start);
    if (!d || !is_white_space(d->c)) break;
    start += d->len;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back over continuation bytes to the start of the last character (at most 4 bytes).
    std::size_t lead = end - 1;
    while (lead > start && end - lead < 4 && (static_cast<std::uint8_t>(text[lead]) & 0xC0) == 0x80) --lead;
    const auto d = decode_at(text, lead);
    if (!d || lead + d->len != end || !is_white_space(d->c)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

}  // namespace kvr_core
