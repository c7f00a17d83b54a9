/*
 * Follows the choice of a Java runtime in its two steps: a version id, with an optional named
 * major, becomes a range of Java majors, and that range selects a runtime component. A range is a
 * minimum and an optional maximum, where no maximum means open upwards. The tests also cover the
 * text shown for a range, the check of one major against it, and the lookup of a component's major
 * and label by name.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

#include "kvr/core/java_requirement.hpp"
#include "kvr/core/runtime_component.hpp"

namespace {

using kvr_core::java_requirement_for_version;
using kvr_core::java_requirement_text;
using kvr_core::JavaRequirement;
using kvr_core::select_runtime_component;

constexpr auto none = std::nullopt;

// The id sets the range, and a named major can then only raise the minimum: "1.20.1" with 8 stays
// at 17, and 0 changes nothing.
TEST(JavaRequirement, RangesFromTheIdAndTheNamedMajor) {
  struct Case {
    std::string_view id;
    std::optional<std::uint32_t> major;
    JavaRequirement expected;
  };
  // Parts are compared as numbers, so "1.20.10" lies above "1.20.5" and needs 21, though as text
  // it would sort below. Ids that do not start with major 1 get 8 with no upper limit. Those that
  // do, but whose minor number is absent, unreadable or too large, as in "1.99999999999", are
  // treated like the oldest releases and get exactly 8.
  const Case cases[] = {
      {"1.21", none, {21, none}}, {"1.21.4", none, {21, none}}, {"1.20.5", none, {21, none}},
      {"1.20.6", none, {21, none}}, {"1.20.10", none, {21, none}}, {"1.21-pre1", none, {21, none}},
      {"1.20.5-rc1", none, {21, none}},
      {"1.20", none, {17, none}}, {"1.20.4", none, {17, none}}, {"1.20.1-forge-47.2.0", none, {17, none}},
      {"1.19.4", none, {17, none}}, {"1.18", none, {17, none}}, {"1.18.2", none, {17, none}},
      {"1.17", none, {16, none}}, {"1.17.1", none, {16, none}},
      {"1.16.5", none, {8, 16}}, {"1.13", none, {8, 16}}, {"1.13.2", none, {8, 16}},
      {"1.12.2", none, {8, 8}}, {"1.8.9", none, {8, 8}}, {"1.7.10", none, {8, 8}}, {"1", none, {8, 8}},
      {"1.x", none, {8, 8}}, {"+1.+18", none, {17, none}}, {" 1.18 ", none, {17, none}},
      // A space inside the cut prefix spoils the minor number.
      {"1.14 Pre-Release 1", none, {8, 8}},
      {"24w14a", none, {8, none}}, {"23w31a", none, {8, none}}, {"neoforge-20.4.237", none, {8, none}},
      {"fabric-loader-0.15.11-1.20.1", none, {8, none}}, {"b1.7.3", none, {8, none}},
      {"rd-132211", none, {8, none}}, {"2.0", none, {8, none}}, {"", none, {8, none}},
      {"1.99999999999", none, {8, 8}},
      {"24w14a", 21, {21, none}}, {"1.16.5", 8, {8, 16}}, {"1.17", 16, {16, none}}, {"1.20.1", 0, {17, none}},
      {"1.20.1", 8, {17, none}},
      // The maximum never moves, so this range fits no Java at all.
      {"1.16.5", 17, {17, 16}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(java_requirement_for_version(c.id, c.major), c.expected) << c.id << " / " << c.major.value_or(0);
}

TEST(JavaRequirement, TextsAndFit) {
  // Equal bounds are shown as one number.
  EXPECT_EQ(java_requirement_text({8, 8}), "需要 Java 8");
  EXPECT_EQ(java_requirement_text({8, 16}), "需要 Java 8 ~ 16");
  EXPECT_EQ(java_requirement_text({17, none}), "需要 Java 17 或更高");
  // An inverted range is still printed as it stands, though `fits` below refuses both of its ends.
  EXPECT_EQ(java_requirement_text({17, 16}), "需要 Java 17 ~ 16");
  EXPECT_TRUE((JavaRequirement{8, 16}.fits(16)));
  EXPECT_FALSE((JavaRequirement{8, 16}.fits(17)));
  EXPECT_FALSE((JavaRequirement{17, 16}.fits(16)));
  EXPECT_FALSE((JavaRequirement{17, 16}.fits(17)));
}

TEST(RuntimeComponents, ChoiceForARequirement) {
  struct Case {
    JavaRequirement requirement;
    std::optional<std::string_view> name;
    std::uint32_t major;
  };
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  // The lowest offered major inside the range wins. {9, none} passes over 8 and takes 16; {9, 15}
  // finds nothing, because 8 is too low and 16 too high. {18, 20} falls between 17 and 21 in the
  // same way. In rows without a name the major is a filler and is not compared.
  const Case cases[] = {
      {{8, 8}, "jre-legacy", 8}, {{8, 16}, "jre-legacy", 8}, {{8, none}, "jre-legacy", 8},
      {{9, none}, "java-runtime-alpha", 16}, {{16, none}, "java-runtime-alpha", 16},
      {{9, 16}, "java-runtime-alpha", 16}, {{9, 15}, none, 0}, {{10, 12}, none, 0},
      {{17, none}, "java-runtime-gamma", 17}, {{18, none}, "java-runtime-delta", 21},
      {{21, none}, "java-runtime-delta", 21}, {{18, 20}, none, 0},
      {{22, none}, "java-runtime-epsilon", 25}, {{25, none}, "java-runtime-epsilon", 25},
      {{26, none}, none, 0}, {{17, 16}, none, 0},
      // No wrap-around near the top of the range.
      {{top - 3, none}, none, 0}, {{top, none}, none, 0},
  };
  for (const auto& c : cases) {
    const auto choice = select_runtime_component(c.requirement);
    // Has to stop the test on a mismatch, since the lines below read both optionals.
    ASSERT_EQ(choice.has_value(), c.name.has_value()) << c.requirement.min;
    if (choice) {
      EXPECT_EQ(choice->name, *c.name) << c.requirement.min;
      EXPECT_EQ(choice->major, c.major) << c.requirement.min;
    }
  }
}

TEST(RuntimeComponents, MajorsAndLabels) {
  EXPECT_EQ(kvr_core::runtime_component_major("java-runtime-gamma-snapshot"), 17U);
  EXPECT_EQ(kvr_core::runtime_component_major("jre-legacy"), 8U);
  // Names are matched exactly: other letter case or a trailing space finds nothing.
  EXPECT_EQ(kvr_core::runtime_component_major("Java-Runtime-Gamma"), std::nullopt);
  EXPECT_EQ(kvr_core::runtime_component_major("java-runtime-gamma "), std::nullopt);
  EXPECT_EQ(kvr_core::runtime_component_label("java-runtime-delta"), "Java 21（java-runtime-delta）");
  EXPECT_EQ(kvr_core::runtime_component_label("java-runtime-gamma"), "Java 17（java-runtime-gamma）");
  // A name with no known major is its own label.
  EXPECT_EQ(kvr_core::runtime_component_label("minecraft-java-exe"), "minecraft-java-exe");
}

}  // namespace
