/*
 * Checks validate_version_id from both sides: names it accepts, and names it refuses with one
 * fixed, non-retryable validation error that quotes the input.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvr/core/version_id.hpp"

namespace {

TEST(VersionId, AcceptsPlainNames) {
  for (std::string id : {"1.20.1", "My Pack", " .. ", "生存", "a..b", "fabric-loader-0.15.11-1.20.1"})
    EXPECT_TRUE(kvr_core::validate_version_id(id).has_value()) << id;
}

TEST(VersionId, RefusesWhatCouldLeaveItsFolder) {
  // ".." is refused while " .. " passes above, so dot names are matched untrimmed. The explicit
  // length keeps the text after the NUL.
  const std::string refused[] = {"",      "   ",    "\u3000", ".",      "..",       "a/b",   "a\\b",
                                 "C:x",   "/abs",   "ab\tc",  "x\x7f",  "x\u0085y", "x\x1b[31m",
                                 std::string("a\0b", 3)};
  for (const auto& id : refused) {
    auto r = kvr_core::validate_version_id(id);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_EQ(r.error().title, "版本名不合法");
    EXPECT_EQ(r.error().message, "「" + id + "」不是一个版本目录名");
    EXPECT_FALSE(r.error().hint.has_value());
    EXPECT_FALSE(r.error().retryable);
  }
}

}  // namespace
