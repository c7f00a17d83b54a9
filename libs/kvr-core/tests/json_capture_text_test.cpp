/*
 * Checks that `capture_text` returns a value's source text unchanged, even with a repeated key and
 * a brace inside a string, and leaves the source ready for the next element.
 */
#include <gtest/gtest.h>

#include <kvr/core/json.hpp>

namespace {

using kvr_core::json::TextSource;

TEST(JsonCaptureText, GivesTheValueTextAndMovesPastIt) {
  TextSource s(R"([ {"a": [1, {"b": "}"}], "a": 2} , 3])");
  ASSERT_TRUE(s.begin_array("a sequence"));
  ASSERT_TRUE(*s.array_next());
  auto first = s.capture_text();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, R"({"a": [1, {"b": "}"}], "a": 2})");
  ASSERT_TRUE(*s.array_next());
  EXPECT_EQ(s.capture_text().value(), "3");
  EXPECT_FALSE(*s.array_next());

  TextSource broken(R"({"a": [1,]})");
  auto bad = broken.capture_text();
  ASSERT_FALSE(bad.has_value());
  // Column 10 is the `]` after the comma.
  EXPECT_EQ(bad.error().to_string(), "trailing comma at line 1 column 10");
}

}  // namespace
