#pragma once
// Base64 in its canonical form only: every character from the alphabet, padding exactly as the
// variant requires, unused low bits zero, nothing else around it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr_core {

enum class Base64Variant : std::uint8_t { Standard, StandardUnpadded, UrlSafe, UrlSafeUnpadded };

[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                                     Base64Variant variant = Base64Variant::Standard);
[[nodiscard]] std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Variant variant = Base64Variant::Standard);

}  // namespace kvr_core
