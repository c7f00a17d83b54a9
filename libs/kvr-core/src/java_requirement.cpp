/*
 * Works out which Java versions a game version id calls for and words that range for display. The
 * id's dotted numbers pick a fixed range, a major version given by the caller may then raise its
 * lower bound, and the text function prints min with the optional max.
 */
#include "kvr/core/java_requirement.hpp"

#include <fmt/format.h>

#include "kvr/core/text.hpp"

namespace kvr_core {
namespace {

// Digits only, one optional leading '+', within 32 bits.
std::optional<std::uint32_t> read_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value stays below 43 billion and cannot wrap, however long the
    // text is.
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The dotted part `index` of `text`, none past the last one.
std::optional<std::string_view> dotted_part(std::string_view text, std::size_t index) noexcept {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
  const auto dot = text.find('.', start);
  return text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
}

// "1.20.5-pre1" is cut to "1.20.5", giving minor 20 and patch 5, hence 21 with no maximum. An id
// whose first part is not 1, such as "24w14a", gets 8 with no maximum. A missing or unreadable
// minor counts as 0 and ends at exactly 8.
JavaRequirement base_range(std::string_view id) {
  const std::string_view prefix = trim_white_space(id.substr(0, id.find_first_of("_-")));
  const auto first = dotted_part(prefix, 0);
  if (!first || read_u32(*first) != 1U) return {8, std::nullopt};
  const auto minor_part = dotted_part(prefix, 1);
  const std::uint32_t minor = minor_part ? read_u32(*minor_part).value_or(0) : 0;
  const auto patch_part = dotted_part(prefix, 2);
  const bool patch5 = patch_part && read_u32(*patch_part).value_or(0) >= 5;
  if (minor > 20 || (minor == 20 && patch5)) return {21, std::nullopt};
  if (minor >= 18) return {17, std::nullopt};
  if (minor == 17) return {16, std::nullopt};
  if (minor >= 13) return {8, 16};
  return {8, 8};
}

}  // namespace

JavaRequirement java_requirement_for_version(std::string_view version_id, std::optional<std::uint32_t> major_version) {
  JavaRequirement out = base_range(version_id);
  // The given major version can only raise min, and zero is treated like no value.
  if (major_version && *major_version != 0 && *major_version > out.min) out.min = *major_version;
  return out;
}

std::string java_requirement_text(const JavaRequirement& requirement) {
  if (!requirement.max) return fmt::format("需要 Java {} 或更高", requirement.min);
  if (*requirement.max == requirement.min) return fmt::format("需要 Java {}", requirement.min);
  return fmt::format("需要 Java {} ~ {}", requirement.min, *requirement.max);
}

}  // namespace kvr_core
