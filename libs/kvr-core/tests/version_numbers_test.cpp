/*
 * Checks the functions that pull numbers out of version ids, which may carry loader names,
 * suffixes or free text. The tables fix where a number may start, what must follow it and what
 * happens when it does not fit in 32 bits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "kvr/core/version_numbers.hpp"

namespace {

using kvr_core::mc_version_dashed_part_number;
using kvr_core::mc_version_leading_number;
using kvr_core::mc_version_minor_after_one;

struct Case {
  std::string_view id;
  std::optional<std::uint32_t> expected;
};

TEST(VersionNumbers, MinorAfterOne) {
  // The 1 must not follow a digit or a dot, so "21.1.3" gives nothing, though a letter before it
  // is fine, as in "b1.7.3". "1.x" has no digits after the dot, so the search moves on to 1.12.
  const Case cases[] = {
      {"1.20.1", 20}, {"1.7.10", 7}, {"1.8", 8}, {"1.0", 0}, {"fabric-loader-0.15.11-1.20.1", 20},
      {"21.1.3", std::nullopt}, {"11.2", std::nullopt}, {"abc1.", std::nullopt}, {"b1.7.3", 7},
      {"1.", std::nullopt}, {"", std::nullopt}, {"1.x-1.12", 12},
      // The first qualifying place decides even when its number overflows.
      {"1.99999999999-1.2", std::nullopt}, {"1.4294967295", 4294967295U},
  };
  for (const auto& c : cases) EXPECT_EQ(mc_version_minor_after_one(c.id), c.expected) << c.id;
}

TEST(VersionNumbers, MinorAndPatchAfterOne) {
  using kvr_core::MinorPatch;
  struct PatchCase {
    std::string_view id;
    std::optional<MinorPatch> expected;
  };
  // An overflowing patch loses only the patch, while an overflowing minor loses the whole result.
  const PatchCase cases[] = {
      {"1.19.3", MinorPatch{19, 3}}, {"1.19.3-rc1", MinorPatch{19, 3}}, {"1.19", MinorPatch{19, std::nullopt}},
      {"1.19.", MinorPatch{19, std::nullopt}}, {"1.19.x", MinorPatch{19, std::nullopt}},
      {"fabric-loader-0.14.21-1.19.4", MinorPatch{19, 4}}, {"1.20.99999999999", MinorPatch{20, std::nullopt}},
      {"neoforge-21.1.77", std::nullopt}, {"1.99999999999.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kvr_core::mc_version_minor_patch_after_one(c.id), c.expected) << c.id;
}

TEST(VersionNumbers, LeadingNumber) {
  // The number must open the text and be followed by a dot, so "7" gives nothing but "0." gives 0.
  const Case cases[] = {
      {"26.1", 26}, {"1.20.1", 1}, {"24w14a", std::nullopt}, {".5", std::nullopt},
      {"99999999999.1", std::nullopt}, {"7", std::nullopt}, {"", std::nullopt}, {"0.", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(mc_version_leading_number(c.id), c.expected) << c.id;
}

TEST(VersionNumbers, DashedPartNumber) {
  // Small numbers are passed over: 19.2.1 gives nothing and 0.16.0 yields to 26.1, while 20 is
  // accepted. An overflowing part is skipped here, so 22 is found.
  const Case cases[] = {
      {"neoforge-21.1.77", 21}, {"20.4.80-beta", 20}, {"forge-47.2.0", 47}, {"19.2.1", std::nullopt},
      {"neoforge-21", std::nullopt}, {"21.x", std::nullopt}, {"My Pack 21.1", 21},
      {"fabric-loader-0.16.0-26.1", 26}, {"a_+21.+3", 21}, {"+.1-20.-", std::nullopt},
      {"--", std::nullopt}, {"99999999999.1-22.1", 22},
  };
  for (const auto& c : cases) EXPECT_EQ(mc_version_dashed_part_number(c.id), c.expected) << c.id;
}

}  // namespace
