#pragma once
// Text checks shared by every reader of outside input.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvr_core {

// One step of the UTF-8 decoder every reader and writer of text uses.
struct Utf8Step {
  char32_t code_point = 0;  // the character when `valid`
  std::size_t length = 1;   // bytes taken; for an ill-formed piece its maximal part, at least one
  bool valid = false;
};
// The character at byte `index` (< text.size()): well-formed means no overlong forms, no
// surrogates, nothing above U+10FFFF.
[[nodiscard]] Utf8Step decode_utf8(std::string_view text, std::size_t index) noexcept;

// `text` with every byte that does not start a well-formed character (and is not inside one)
// replaced by U+FFFD, one replacement a byte: how paths that are not UTF-8 are shown.
[[nodiscard]] std::string replace_invalid_utf8_bytes(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
// Byte offset where `text` stops being well-formed UTF-8; none when all of it is.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept;

// `bytes` as UTF-8 with each maximal invalid piece (the longest start of a well-formed
// character, or one stray byte) replaced by one U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);

// Characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// `text` without White_Space characters at either end. Bytes that do not form a well-formed
// character are never removed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// True when nothing is left after trimming.
[[nodiscard]] inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace kvr_core
