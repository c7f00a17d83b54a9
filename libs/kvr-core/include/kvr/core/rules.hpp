#pragma once
// Rules that make libraries and launch arguments depend on the system and on launch features.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <kvr/core/json.hpp>
#include <kvr/core/platform_profile.hpp>
#include <kvr/core/text_map.hpp>

namespace kvr_core {

enum class RuleAction : std::uint8_t { Allow, Disallow };

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> arch;
  friend bool operator==(const OsRule&, const OsRule&) = default;
};

struct Rule {
  RuleAction action = RuleAction::Allow;
  std::optional<OsRule> os;
  std::optional<TextMap<bool>> features;
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct RuleContext {
  std::string os_name;
  std::string os_version;
  std::string arch;
  TextMap<bool> features;  // a missing flag counts as false
  friend bool operator==(const RuleContext&, const RuleContext&) = default;
};

// The context a profile describes, without feature flags.
[[nodiscard]] RuleContext rule_context_for(const PlatformProfile& profile);
// This machine's context; callers that need feature flags add them to the result.
[[nodiscard]] RuleContext current_rule_context();

// True when the item holding `rules` applies: an absent or empty list allows, otherwise the
// last matching rule decides and no match refuses. Allocates nothing.
[[nodiscard]] bool rules_allow(std::span<const Rule> rules, const RuleContext& context) noexcept;
[[nodiscard]] bool rules_allow(const std::optional<std::vector<Rule>>& rules, const RuleContext& context) noexcept;
[[nodiscard]] inline bool rules_allow(const std::vector<Rule>& rules, const RuleContext& context) noexcept {
  return rules_allow(std::span<const Rule>(rules), context);
}

// The cache road. Absent fields of a rule are left out of the written value.
[[nodiscard]] nlohmann::json rule_to_value(const Rule& rule);
[[nodiscard]] json::JsonResult<Rule> rule_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<std::vector<Rule>> rule_list_from_value(const nlohmann::json& value);

}  // namespace kvr_core
