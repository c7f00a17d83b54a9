/*
 * Decides whether a list of rules allows something on a given platform. A context built from a
 * platform profile supplies the system name, version and architecture, and can carry feature
 * flags; rules are matched against it in list order to settle the answer. The JSON functions at
 * the end only forward to the shared codecs.
 */
#include <kvr/core/rules.hpp>

#include "kvr/core/version_codecs.hpp"

namespace kvr_core {
namespace {

// Same bytes once A-Z are folded to a-z on both sides; no other folding.
bool equal_ascii_ci(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool rule_matches(const Rule& rule, const RuleContext& context) noexcept {
  // All conditions present must hold, and an absent one matches anything, so a rule with neither
  // os nor features applies everywhere.
  if (rule.os) {
    const OsRule& os = *rule.os;
    if (os.name && !equal_ascii_ci(*os.name, context.os_name)) return false;
    if (os.arch && !equal_ascii_ci(*os.arch, context.arch)) return false;
    if (os.version && *os.version != context.os_version) return false;
  }
  if (rule.features) {
    for (const auto& [name, wanted] : *rule.features) {
      const auto found = context.features.find(std::string_view(name));
      // A feature missing from the context counts as false, so a rule that wants false matches it.
      const bool have = found != context.features.end() && found->second;
      if (have != wanted) return false;
    }
  }
  return true;
}

}  // namespace

RuleContext rule_context_for(const PlatformProfile& profile) {
  // Features start empty, so a rule that wants one to be true does not match until the caller adds
  // it.
  return RuleContext{std::string(profile.rule_os_name), std::string(profile.rule_os_version),
                     std::string(profile.rule_arch), {}};
}

RuleContext current_rule_context() { return rule_context_for(current_platform_profile()); }

bool rules_allow(std::span<const Rule> rules, const RuleContext& context) noexcept {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules)
    if (rule_matches(rule, context)) allowed = rule.action == RuleAction::Allow;
  return allowed;
}

bool rules_allow(const std::optional<std::vector<Rule>>& rules, const RuleContext& context) noexcept {
  if (!rules) return true;
  return rules_allow(std::span<const Rule>(*rules), context);
}

nlohmann::json rule_to_value(const Rule& rule) { return json::to_value(rule); }
json::JsonResult<Rule> rule_from_value(const nlohmann::json& value) { return json::from_value<Rule>(value); }
json::JsonResult<std::vector<Rule>> rule_list_from_value(const nlohmann::json& value) {
  return json::from_value<std::vector<Rule>>(value);
}

}  // namespace kvr_core
