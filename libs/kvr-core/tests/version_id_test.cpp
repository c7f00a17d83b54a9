#include <gtest/gtest.h>

#include <kvr/core/version_id.hpp>

namespace {

TEST(VersionId, FolderNameRule) {
  for (const char* good : {"1.20.1", "1.20.1-forge-47.1.0", " .. ", "a b", "版本"})
    EXPECT_TRUE(kvr_core::validate_version_id(good).has_value()) << good;
  for (std::string_view bad : {std::string_view(""), std::string_view("   "), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"), std::string_view("C:x"),
                               std::string_view("a\0b", 3)}) {
    auto r = kvr_core::validate_version_id(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), kvr_core::validation_error("版本名不合法", "「" + std::string(bad) + "」不是一个版本目录名"));
  }
}

}  // namespace
