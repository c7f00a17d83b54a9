#pragma once
// Text checks used until the shared ones land.

#include <string_view>

namespace kvr_core::shim {
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;
[[nodiscard]] bool is_white_space(char32_t c) noexcept;
[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;
[[nodiscard]] inline bool is_blank(std::string_view text) noexcept { return trim_white_space(text).empty(); }
}  // namespace kvr_core::shim

namespace kvr_core {
using shim::is_blank;
using shim::is_valid_utf8;
using shim::is_white_space;
using shim::trim_white_space;
}  // namespace kvr_core
