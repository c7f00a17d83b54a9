#pragma once
// Numbers pulled out of free-form version ids, so that rules about old and new game versions
// also hold for ids that loaders and users make up ("fabric-loader-0.16.0-26.1", "neoforge-21.1.77").

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvr_core {

// The number after a "1." that starts a version: 20 for "1.20.1", 7 for "b1.7.3".
[[nodiscard]] std::optional<std::uint32_t> mc_version_minor_after_one(std::string_view id) noexcept;
// The same number and the one after it: minor 19 and patch 3 for "1.19.3-rc1". The patch is
// absent when no "." and digit follow the minor number, or when it does not fit 32 bits.
struct MinorPatch {
  std::uint32_t minor = 0;
  std::optional<std::uint32_t> patch;
  friend bool operator==(const MinorPatch&, const MinorPatch&) = default;
};
[[nodiscard]] std::optional<MinorPatch> mc_version_minor_patch_after_one(std::string_view id) noexcept;
// The number before the first "." when the id starts with it: 26 for "26.1".
[[nodiscard]] std::optional<std::uint32_t> mc_version_leading_number(std::string_view id) noexcept;
// The first number of 20 or more that starts a dotted part between "-", "_" or " ": 21 for "neoforge-21.1.77".
[[nodiscard]] std::optional<std::uint32_t> mc_version_dashed_part_number(std::string_view id) noexcept;

}  // namespace kvr_core
