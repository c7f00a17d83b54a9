#include "kvr/core/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, Utf8Validation) {
  const struct {
    const char* name;
    std::string_view text;
    bool valid;
  } rows[] = {
      {"empty", "", true},
      {"ascii", "hello", true},
      {"chinese", "正在启动", true},
      {"four-byte", "\xF0\x9F\x98\x80", true},
      {"max scalar", "\xF4\x8F\xBF\xBF", true},
      {"nul byte", std::string_view("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xE6\xAD", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above max", "\xF4\x90\x80\x80", false},
      {"invalid lead", "\xFF", false},
      {"bad continuation", "\xE6\x41\x41", false},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_core::is_valid_utf8(r.text), r.valid) << r.name;
}

TEST(TextTest, FirstInvalidUtf8NamesTheOffset) {
  EXPECT_EQ(kvr_core::first_invalid_utf8("正在启动"), std::nullopt);
  EXPECT_EQ(kvr_core::first_invalid_utf8("ab\xFF" "cd"), 2u);
  EXPECT_EQ(kvr_core::first_invalid_utf8("正\xE6\xAD"), 3u);  // cut off at the end
}

TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  const struct {
    std::string_view in;
    std::string_view out;
  } rows[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000数据\u3000", "数据"},                     // ideographic space
      {"\u00A0\u2003\u2028x\u202F\u205F\u0085", "x"},  // no-break, em space, line separator, ...
      {"\u1680 \u200A", ""},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},              // nor is the byte order mark
      {"\xA0x\xA0", "\xA0x\xA0"},          // a stray byte is not a character
      {"x\xC2", "x\xC2"},                  // a cut sequence at the end stays
      {" \xE3\x80", "\xE3\x80"},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_core::trim_white_space(r.in), r.out) << r.in;
  EXPECT_TRUE(kvr_core::is_blank(" \u3000\t"));
  EXPECT_FALSE(kvr_core::is_blank(" ."));
}

}  // namespace

// Each maximal invalid piece becomes one U+FFFD: a cut-off character, a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidPiece) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain 中文", "plain 中文"},
      {"\xE4\xB8", r},                              // a CJK character cut after two bytes
      {"a\xE4\xB8" "b", "a" + r + "b"},
      {"\x80\x80", r + r},                          // two stray continuation bytes
      {"\xC0\xAF", r + r},                          // overlong: C0 never starts a character
      {"\xE0\x80\xAF", r + r + r},                  // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},                  // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // past U+10FFFF
      {"\xF0\x9F\x98", r},                          // a cut-off four-byte character
      {"\xD6\xD0\xCE\xC4", r + r + r + r},          // GBK "中文"
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kvr_core::decode_utf8_lossy(in), out) << testing::PrintToString(in);
}
