#pragma once
// Unicode White_Space trimming for ids and settings texts.

#include <string_view>

namespace kvr_core {

[[nodiscard]] std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace kvr_core
