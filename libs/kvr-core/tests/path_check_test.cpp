/*
 * Runs the relative-path check and the plain-name check over tables of inputs and expected
 * verdicts. A relative path may have several parts split by slashes, while a plain name is a
 * single part.
 */
#include "kvr/core/path_check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathCheckTest, SafeRelativePaths) {
  const struct {
    // A string_view can carry an explicit length, which the row with a NUL inside needs; as a C
    // string it would end after "a" and pass.
    std::string_view path;
    bool safe;
  } rows[] = {
      {"com/mojang/brigadier/1.0.18/brigadier-1.0.18.jar", true},
      {"a", true},
      {"..a/b..", true},
      {"a b/c", true},
      {"", false},
      {"/etc/passwd", false},
      {"a//b", false},
      {"a/", false},
      {".", false},
      {"a/./b", false},
      {"..", false},
      {"a/../../b", false},
      {"a\\b", false},
      {"..\\evil", false},
      {"C:/x", false},
      {"a/b:c", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_core::is_safe_relative_path(r.path), r.safe) << r.path;
}

TEST(PathCheckTest, PlainNames) {
  const struct {
    std::string_view name;
    bool plain;
  } rows[] = {
      {"1.20.1", true}, {"Fabric 0.15 整合包", true}, {".hidden", true},
      {"", false},      {".", false},                  {"..", false},
      {"a/b", false},   {"a\\b", false},               {"c:", false},
      {std::string_view("\0", 1), false},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_core::is_plain_name(r.name), r.plain) << r.name;
}

}  // namespace
