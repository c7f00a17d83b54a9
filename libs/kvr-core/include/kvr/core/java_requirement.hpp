#pragma once
// Which Java major versions a game version runs on, worked out from its id and the major that
// its version JSON names, without any table of versions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvr_core {

struct JavaRequirement {
  std::uint32_t min = 8;
  std::optional<std::uint32_t> max;  // none: no upper bound

  [[nodiscard]] bool fits(std::uint32_t major) const noexcept { return major >= min && (!max || major <= *max); }
  friend bool operator==(const JavaRequirement&, const JavaRequirement&) = default;
};

// From the id's leading "1.<minor>.<patch>" (cut before the first '_' or '-'); anything else
// needs Java 8 or newer. A `majorVersion` other than 0 raises the minimum and never the maximum,
// so it may leave a range that no Java fits.
[[nodiscard]] JavaRequirement java_requirement_for_version(std::string_view version_id,
                                                           std::optional<std::uint32_t> major_version);

// "需要 Java 8", "需要 Java 8 ~ 16", "需要 Java 17 或更高".
[[nodiscard]] std::string java_requirement_text(const JavaRequirement& requirement);

}  // namespace kvr_core
