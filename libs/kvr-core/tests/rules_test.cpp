// Rule evaluation over tables of rule lists and contexts, for this machine and for the Windows
// profile the game's own examples are written for.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <kvr/core/rules.hpp>

namespace {

// Counts allocations made on this thread while a probe is armed.
thread_local bool g_counting = false;
// Per thread, so that work on other threads cannot disturb a count.
thread_local std::size_t g_allocations = 0;

// Counts from construction to destruction. Probes must not nest: an inner one would reset the
// outer one's count and stop its counting when it ends.
struct AllocationProbe {
  AllocationProbe() { g_allocations = 0, g_counting = true; }
  ~AllocationProbe() { g_counting = false; }
  std::size_t count() const { return g_allocations; }
};

}  // namespace

// Every unaligned form is replaced together, so that each allocation is freed by its own kind.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  // malloc(0) may return null, which would look like a lack of memory, so an empty request asks
  // for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Goes through the single-object form, so an array is counted once.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_counting) ++g_allocations;
  // This form reports failure by returning null instead of throwing.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
// Every form of new above takes its memory from malloc, so every form of delete can hand it to
// free, and the sized ones may ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace kvr_core;

// A refused list marks the test as failed but does not stop it. The empty list returned then
// allows everything, so later mismatches may only follow from that first failure.
std::vector<Rule> rules_of(const char* text) {
  auto value = nlohmann::json::parse(text);
  auto rules = rule_list_from_value(value);
  EXPECT_TRUE(rules.has_value()) << text;
  return rules ? *rules : std::vector<Rule>{};
}

// Takes the context by value, so the caller's copy keeps its flags and calls can be nested.
RuleContext with_flag(RuleContext context, const char* flag, bool value) {
  context.features.insert_or_assign(flag, value);
  return context;
}

TEST(Rules, ContextsComeFromTheProfile) {
  const RuleContext linux_context = current_rule_context();
  // Holds only where the tests run on 64-bit x86 Linux. The version stays empty in both contexts,
  // which the version rows below rely on.
  EXPECT_EQ(linux_context, (RuleContext{"linux", "", "x86_64", {}}));
  EXPECT_EQ(rule_context_for(kWindowsProfile), (RuleContext{"windows", "", "x86_64", {}}));
}

TEST(Rules, LastMatchingRuleDecides) {
  const RuleContext linux_context = current_rule_context();
  const RuleContext windows = rule_context_for(kWindowsProfile);
  const RuleContext demo = with_flag(windows, "is_demo_user", true);
  struct Row {
    const char* rules;
    bool on_linux;
    bool on_windows;
    bool on_windows_demo;
  };
  // An empty list allows, but a list in which no rule matches denies. Among matching rules the
  // last one wins: allow followed by disallow for windows denies on Windows, and the same two in
  // reverse order allow. A pattern such as ^10\. does not match the empty version, so its rule is
  // passed over. A flag the context lacks counts as false, so a rule asking for is_demo_user false
  // matches on Linux.
  const Row table[] = {
      {"[]", true, true, true},
      {R"([{"action":"allow"}])", true, true, true},
      {R"([{"action":"disallow"}])", false, false, false},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", true, false, false},
      {R"([{"action":"disallow","os":{"name":"windows"}},{"action":"allow"}])", true, true, true},
      {R"([{"action":"allow","os":{"name":"WINDOWS"}}])", false, true, true},
      {R"([{"action":"allow","os":{"name":"Linux"}}])", true, false, false},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false, false},
      {R"([{"action":"allow","os":{"arch":"X86_64"}}])", true, true, true},
      {R"([{"action":"allow","os":{}}])", true, true, true},
      {R"([{"action":"allow","os":{"name":null,"version":null,"arch":null}}])", true, true, true},
      {R"([{"action":"allow","os":{"version":""}}])", true, true, true},
      {R"([{"action":"allow","os":{"version":"^10\\."}}])", false, false, false},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows","version":"^10\\."}}])", true, true, true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, false, true},
      {R"([{"action":"allow","features":{"is_demo_user":false}}])", true, true, false},
      {R"([{"action":"allow","features":{}}])", true, true, true},
      {R"([{"action":"allow","features":{"is_demo_user":true,"has_custom_resolution":true}}])", false, false, false},
      // Only A-Z fold: the Turkish dotted capital does not become "i".
      {"[{\"action\":\"allow\",\"os\":{\"name\":\"L\xC4\xB0NUX\"}}]", false, false, false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.rules);
    const std::vector<Rule> rules = rules_of(row.rules);
    EXPECT_EQ(rules_allow(rules, linux_context), row.on_linux);
    EXPECT_EQ(rules_allow(rules, windows), row.on_windows);
    EXPECT_EQ(rules_allow(rules, demo), row.on_windows_demo);
  }
  // An absent list allows, just as an empty one does.
  EXPECT_TRUE(rules_allow(std::optional<std::vector<Rule>>{}, linux_context));
}

TEST(Rules, EvaluationAllocatesNothing) {
  const std::vector<Rule> rules = rules_of(
      R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx","version":"^10\\.","arch":"x86"}},
          {"action":"allow","features":{"has_custom_resolution":true,"is_demo_user":false}}])");
  // The second name is too long for a string's inline storage, so copying it during a lookup would
  // show up as an allocation.
  const RuleContext context = with_flag(with_flag(current_rule_context(), "has_custom_resolution", true), "a_longer_feature_name_than_fits_inline", true);
  bool allowed = false;
  std::size_t allocations = 0;
  {
    AllocationProbe probe;
    // Each result feeds the next one, so every call has a use.
    for (int i = 0; i < 100; ++i) allowed = rules_allow(rules, context) != allowed;
    // Read into a local while the probe lives, so that the assertion after the block adds nothing
    // to the count.
    allocations = probe.count();
  }
  EXPECT_EQ(allocations, 0u);
  // The probe itself sees allocations, so a zero above means something.
  {
    AllocationProbe probe;
    auto copy = std::make_unique<RuleContext>(context);
    EXPECT_GT(probe.count(), 0u);
  }
}

TEST(Rules, WrittenValuesLeaveOutAbsentFieldsAndReadBack) {
  Rule bare{RuleAction::Disallow, std::nullopt, std::nullopt};
  EXPECT_EQ(rule_to_value(bare), nlohmann::json::parse(R"({"action":"disallow"})"));
  // The feature map is present but empty. It is written as {} and has to read back as present,
  // distinct from the absent map of the bare rule.
  Rule full{RuleAction::Allow, OsRule{"linux", std::nullopt, "x86_64"}, TextMap<bool>{}};
  EXPECT_EQ(rule_to_value(full), nlohmann::json::parse(R"({"action":"allow","os":{"name":"linux","arch":"x86_64"},"features":{}})"));
  for (const Rule& rule : {bare, full}) EXPECT_EQ(rule_from_value(rule_to_value(rule)), rule);
  // An empty os stays present.
  Rule empty_os{RuleAction::Allow, OsRule{}, std::nullopt};
  EXPECT_EQ(rule_to_value(empty_os), nlohmann::json::parse(R"({"action":"allow","os":{}})"));
  EXPECT_EQ(rule_from_value(rule_to_value(empty_os)), empty_os);
}

}  // namespace
