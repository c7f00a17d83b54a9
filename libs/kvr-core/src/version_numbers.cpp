/*
 * Reads Minecraft version numbers out of version ids, including ids that carry loader names and
 * versions. One pair of functions looks for a "1.x" number anywhere in the id, the other two read
 * numbers whose first part is itself the wanted value. Numbers that do not fit 32 bits are treated
 * as absent.
 */
#include "kvr/core/version_numbers.hpp"

#include <cstddef>
#include <limits>

namespace kvr_core {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A non-empty run of digits, optionally after one "+", whose value fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the run is.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::size_t digit_run(std::string_view text, std::size_t from) noexcept {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - from;
}

}  // namespace

std::optional<MinorPatch> mc_version_minor_patch_after_one(std::string_view id) noexcept {
  for (std::size_t i = 0; i + 2 < id.size(); ++i) {
    if (id[i] != '1' || id[i + 1] != '.') continue;
    // Skips a "1." that is part of a longer number, as in "0.1.5" or "11.2". In
    // "fabric-loader-0.15.11-1.20.4" the match is therefore 1.20.4, giving minor 20 and patch 4.
    if (i > 0 && (id[i - 1] == '.' || is_digit(id[i - 1]))) continue;
    const std::size_t run = digit_run(id, i + 2);
    if (run == 0) continue;
    // The first place that qualifies decides, even when its number overflows.
    const auto minor = parse_u32(id.substr(i + 2, run));
    if (!minor) return std::nullopt;
    MinorPatch out{*minor, std::nullopt};
    const std::size_t after = i + 2 + run;
    if (after + 1 < id.size() && id[after] == '.') {
      const std::size_t patch_run = digit_run(id, after + 1);
      // A patch that is missing or too large stays empty, and the minor is still returned.
      if (patch_run > 0) out.patch = parse_u32(id.substr(after + 1, patch_run));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> mc_version_minor_after_one(std::string_view id) noexcept {
  if (auto found = mc_version_minor_patch_after_one(id)) return found->minor;
  return std::nullopt;
}

// The dot is required: "26.1" gives 26, but "26" and "24w14a" give nothing.
std::optional<std::uint32_t> mc_version_leading_number(std::string_view id) noexcept {
  const std::size_t run = digit_run(id, 0);
  if (run == 0 || run >= id.size() || id[run] != '.') return std::nullopt;
  return parse_u32(id.substr(0, run));
}

std::optional<std::uint32_t> mc_version_dashed_part_number(std::string_view id) noexcept {
  std::size_t start = 0;
  while (start <= id.size()) {
    std::size_t end = id.find_first_of("-_ ", start);
    if (end == std::string_view::npos) end = id.size();
    const std::string_view part = id.substr(start, end - start);
    const std::size_t dot = part.find('.');
    if (dot != std::string_view::npos) {
      const std::string_view rest = part.substr(dot + 1);
      const auto first = parse_u32(part.substr(0, dot));
      const auto second = parse_u32(rest.substr(0, rest.find('.')));
      if (first && second && *first >= 20) return first;
    }
    // After the last part this is id.size() + 1, which ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace kvr_core
