#pragma once
// Bodies become text only when they are well-formed UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include "kvr/core/text.hpp"

namespace kvr_service::detail {

// The decoder's description of the first invalid byte sequence, when there is one.
[[nodiscard]] inline std::optional<std::string> utf8_failure(std::string_view body) {
  const auto at = kvr_core::first_invalid_utf8(body);
  if (!at) return std::nullopt;
  return "invalid utf-8 sequence from index " + std::to_string(*at);
}

}  // namespace kvr_service::detail
