/*
 * Maps Java runtime component names to major versions and picks a component for a Java
 * requirement. The selection walks upward from the lowest accepted major, and takes a candidate
 * only when the table gives it exactly that major.
 */
#include "kvr/core/runtime_component.hpp"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace kvr_core {
namespace {

// A name offered by candidates_for but absent here has no major and can never be chosen.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kComponents{{
    {"jre-legacy", 8},
    {"java-runtime-alpha", 16},
    {"java-runtime-beta", 17},
    {"java-runtime-gamma", 17},
    {"java-runtime-gamma-snapshot", 17},
    {"java-runtime-delta", 21},
    {"java-runtime-epsilon", 25},
}};

// The names tried for one major, in order; the snapshot build is never offered.
std::array<std::string_view, 2> candidates_for(std::uint32_t major) noexcept {
  if (major <= 8) return {"jre-legacy", {}};
  if (major <= 16) return {"java-runtime-alpha", {}};
  if (major <= 20) return {"java-runtime-gamma", "java-runtime-beta"};
  if (major <= 24) return {"java-runtime-delta", {}};
  return {"java-runtime-epsilon", "java-runtime-delta"};
}

}  // namespace

std::optional<std::uint32_t> runtime_component_major(std::string_view name) noexcept {
  for (const auto& [known, major] : kComponents)
    if (known == name) return major;
  return std::nullopt;
}

std::optional<RuntimeComponentChoice> select_runtime_component(const JavaRequirement& requirement) noexcept {
  constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
  // The search covers at most 17 majors, and the clamp keeps the addition from wrapping near the
  // top of the range.
  const std::uint32_t last = requirement.min > kTop - 16 ? kTop : requirement.min + 16;
  for (std::uint32_t i = requirement.min;; ++i) {
    if (requirement.max && i > *requirement.max) break;
    // With min 18, majors 18 to 20 offer only components of major 17, so 21 is the first match; a
    // max of 20 gives no choice.
    for (std::string_view candidate : candidates_for(i))
      if (!candidate.empty() && runtime_component_major(candidate) == i) return RuntimeComponentChoice{candidate, i};
    if (i == last) break;
  }
  return std::nullopt;
}

std::string runtime_component_label(std::string_view name) {
  if (auto major = runtime_component_major(name)) return fmt::format("Java {}（{}）", *major, name);
  return std::string(name);
}

}  // namespace kvr_core
