#pragma once
// Text checks shared by every reader of outside input.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kvr_core {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
// Byte offset where `text` stops being well-formed UTF-8; none when all of it is.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text) noexcept;

// Characters with the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// `text` without White_Space characters at either end. Bytes that do not form a well-formed
// character are never removed.
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

// True when nothing is left after trimming.
[[nodiscard]] inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }

}  // namespace kvr_core
