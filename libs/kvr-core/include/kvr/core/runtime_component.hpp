#pragma once
// What the program knows of Mojang's Java runtime components: the Java major each name stands
// for, which component serves a requirement, and how a component is shown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <kvr/core/java_requirement.hpp>

namespace kvr_core {

struct RuntimeComponentChoice {
  std::string_view name;  // one of the fixed component names
  std::uint32_t major = 0;
  friend bool operator==(const RuntimeComponentChoice&, const RuntimeComponentChoice&) = default;
};

// Exact, case-sensitive names only.
[[nodiscard]] std::optional<std::uint32_t> runtime_component_major(std::string_view name) noexcept;

// The first major from `min` (at most 17 of them, never past `max`) for which a component of
// exactly that major exists, with that component.
[[nodiscard]] std::optional<RuntimeComponentChoice> select_runtime_component(const JavaRequirement& requirement) noexcept;

// "Java 17（java-runtime-gamma）"; a name without a known major as it is.
[[nodiscard]] std::string runtime_component_label(std::string_view name);

}  // namespace kvr_core
