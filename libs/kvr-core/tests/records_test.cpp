/*
 * Checks that one field declaration per record drives JSON text, JSON values, TOML text and limit
 * clamping. The KVR_JSON macros describe small structs, and the tests send instances of them
 * through the json and toml_record calls, then compare the exact output, the value read back and
 * the exact fault texts. Later tests cover the settings record, the JSON string escaper and the
 * UTF-8 decoder. Expected strings are compared whole, so a change of key order, indentation or
 * wording shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvr/core/config_json.hpp"
#include "kvr/core/config_toml.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/toml_record.hpp"

// A small record of every shape the declaration supports: an enumeration, an optional, a
// nested record, a list and a limited number.
namespace records_test {
// The bound is strict: 80 gives the first label, 10 and also 50 give the second. The address is a
// template argument of json::derived below, so the parameter has to fit the member that is passed
// there.
std::string_view shade_label(int level) { return level > 50 ? "深" : "浅"; }
// Has no equality operator because it is only written, never read back and compared. The test
// fills it by position, so the member order matters.
struct Swatch {
  int level = 0;
  std::optional<std::string> note;
  std::string cache_key;
};
enum class Shade : std::uint8_t { Light, Dark };
// These defaults are repeated in expected texts below: the JSON of an empty Window, a TOML table
// without a height, and a width that falls under its limit.
struct Size {
  std::uint32_t width = 854;
  std::uint32_t height = 480;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Window {
  std::string title = "Kavrel";
  Shade shade = Shade::Light;
  std::optional<std::string> icon;
  std::uint32_t opacity = 100;
  std::vector<std::string> tags;
  Size size;
  // Compares every member, so a single EXPECT_EQ after a round trip covers each field, the nested
  // size included.
  friend bool operator==(const Window&, const Window&) = default;
};
}  // namespace records_test

// The variant order is visible to users: the fault for an unknown value lists `light` before
// `dark`.
KVR_JSON_ENUM(records_test::Shade, "Shade", kvr_core::json::variant("light", records_test::Shade::Light),
              kvr_core::json::variant("dark", records_test::Shade::Dark));
// The two fields differ only below the minimum: a width of 100 goes back to 854, while a height of
// 100 is raised to 200.
KVR_JSON_RECORD(records_test::Size, "Size",
                kvr_core::json::field("width", &records_test::Size::width).limits(200, 16384, kvr_core::json::Below::Default),
                kvr_core::json::field("height", &records_test::Size::height).limits(200, 16384));
// Keys are written in the order listed here. `required` on the title binds the JSON reader, while
// the TOML reader accepts a Window without it, since this record does not ask for
// record_required_keys.
KVR_JSON_RECORD(records_test::Window, "Window",
                kvr_core::json::field("title", &records_test::Window::title, kvr_core::json::required),
                kvr_core::json::field("shade", &records_test::Window::shade),
                kvr_core::json::field("icon", &records_test::Window::icon),
                kvr_core::json::field("opacity", &records_test::Window::opacity).limits(0, 100),
                kvr_core::json::field("tags", &records_test::Window::tags),
                kvr_core::json::field("size", &records_test::Window::size));
// `label` has no member of its own and is computed from `level` on writing. `omit_none` drops an
// absent note where a plain optional would write null, and `value_only` keeps cacheKey out of the
// text but in the value.
KVR_JSON_RECORD(records_test::Swatch, "Swatch", kvr_core::json::field("level", &records_test::Swatch::level),
                kvr_core::json::derived<&records_test::shade_label>("label", &records_test::Swatch::level),
                kvr_core::json::field("note", &records_test::Swatch::note, kvr_core::json::omit_none),
                kvr_core::json::field("cacheKey", &records_test::Swatch::cache_key, kvr_core::json::value_only));

// Lists of records live in TOML as arrays of tables; a record may ask for its required keys there.
namespace records_test {
struct Entry {
  std::string id;
  std::optional<std::string> note;
  Size size;
  friend bool operator==(const Entry&, const Entry&) = default;
};
struct Book {
  std::optional<std::string> current;
  std::vector<Entry> entries;
  friend bool operator==(const Book&, const Book&) = default;
};
}  // namespace records_test
// With record_required_keys the TOML reader refuses an entry without an id, unlike a Window
// without a title.
KVR_JSON_RECORD_OPTS(records_test::Entry, "Entry", kvr_core::json::record_no_array | kvr_core::json::record_required_keys,
                     kvr_core::json::field("id", &records_test::Entry::id, kvr_core::json::required),
                     kvr_core::json::field("note", &records_test::Entry::note),
                     kvr_core::json::field("size", &records_test::Entry::size));
KVR_JSON_RECORD(records_test::Book, "Book", kvr_core::json::field("current", &records_test::Book::current),
                kvr_core::json::field("entries", &records_test::Book::entries));

namespace {

using records_test::Shade;
using records_test::Window;
namespace json = kvr_core::json;
namespace toml_record = kvr_core::toml_record;

// Each value exercises a writing rule: quotes and a line break in the title, backslashes in the
// icon, a filled list and a size other than the default. Opacity stays at 100.
Window sample() {
  Window w;
  w.title = "我的 \"窗口\"\n";
  w.shade = Shade::Dark;
  w.icon = "C:\\icons\\a.png";
  w.tags = {"a", "b"};
  w.size = {1280, 720};
  return w;
}

TEST(Records, JsonTextKeepsDeclarationOrderAndReadsBack) {
  const Window w = sample();
  const std::string text = json::to_text(w);
  EXPECT_EQ(text,
            "{\"title\":\"我的 \\\"窗口\\\"\\n\",\"shade\":\"dark\",\"icon\":\"C:\\\\icons\\\\a.png\",\"opacity\":100,"
            "\"tags\":[\"a\",\"b\"],\"size\":{\"width\":1280,\"height\":720}}");
  auto back = json::from_text<Window>(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, w);
  // The value road sees the same members.
  EXPECT_EQ(json::from_value<Window>(json::to_value(w)).value(), w);
  // A default record still writes all its keys: the absent icon as null and the empty list as [].
  Window none;
  EXPECT_EQ(json::to_text(none), R"({"title":"Kavrel","shade":"light","icon":null,"opacity":100,"tags":[],"size":{"width":854,"height":480}})");
}

TEST(Records, DerivedValueOnlyAndOmittedFields) {
  records_test::Swatch s{80, std::nullopt, "k1"};
  // The note is absent, so its key is gone altogether, and "k1" does not show in the text.
  EXPECT_EQ(json::to_text(s), R"({"level":80,"label":"深"})");
  s.note = "n";
  s.level = 10;
  EXPECT_EQ(json::to_text(s), R"({"level":10,"label":"浅","note":"n"})");
  // The value road keeps what a stored copy needs.
  const auto value = json::to_value(s);
  EXPECT_EQ(value.at("cacheKey"), "k1");
  EXPECT_EQ(value.at("label"), "浅");
}

// The settings as JSON follow the settings record: sections in record order, and inside each
// section the keys in the order the settings file lists them.
TEST(Records, SettingsJsonKeepsTheRecordOrderOfTheSettingsFile) {
  kvr_core::Config c;
  c.java.manual_path = "/opt/java";
  c.ui.accent_custom = "#112233";
  c.ui.background_image = "a.png";
  c.mirror.provider = kvr_core::MirrorProvider::custom("https://m.example");
  const auto text = kvr_core::config_to_json_text(c);
  ASSERT_TRUE(text);
  // ordered_json keeps the keys in text order. Plain nlohmann::json sorts them and would hide a
  // wrong order.
  const auto ordered = nlohmann::ordered_json::parse(*text);
  std::vector<std::string> top;
  for (const auto& [k, v] : ordered.items()) top.push_back(k);
  EXPECT_EQ(top, (std::vector<std::string>{"schemaVersion", "mirror", "download", "java", "launch", "ui", "log", "update"}));
  const auto toml = kvr_core::config_to_toml(c);
  ASSERT_TRUE(toml);
  for (const auto& [section, members] : ordered.items()) {
    // Skips plain top-level values such as schemaVersion, which have no section header to look up.
    if (!members.is_object()) continue;
    std::vector<std::string> json_keys;
    for (const auto& [k, v] : members.items())
      if (!v.is_object()) json_keys.push_back(k);  // tables follow their section's plain keys
    // The line breaks on both sides make the match a whole header line, so a nested table such as
    // [ui.x] is not taken for [ui].
    const auto at = toml->find("\n[" + section + "]\n");
    ASSERT_NE(at, std::string::npos) << section;
    std::vector<std::string> toml_keys;
    // `at` is the line break before the header, so the next one ends the header and the first key
    // starts right after it. The scan counts on every line ending in a line break, and stops at a
    // blank line or the next header.
    std::size_t line = toml->find('\n', at + 1) + 1;
    while (line < toml->size() && (*toml)[line] != '\n' && (*toml)[line] != '[') {
      // The key is the text before the first " = ", so `width = 1280` gives `width`.
      toml_keys.push_back(toml->substr(line, toml->find(" = ", line) - line));
      line = toml->find('\n', line) + 1;
      while (line < toml->size() && (*toml)[line] == ' ') line = toml->find('\n', line) + 1;  // array items
      // The bracket closing a multi-line array stands at the start of its line, so the loop over
      // indented items does not pass it. Without this step it would be read as a key.
      if (line < toml->size() && (*toml)[line] == ']') line = toml->find('\n', line) + 1;
    }
    EXPECT_EQ(json_keys, toml_keys) << section;
  }
}

TEST(Records, JsonReaderFaultsKeepTheirTexts) {
  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {R"({"shade":"dark"})", "missing field `title` at line 1 column 16"},
      {R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
      {R"({"title":"a","shade":"grey"})", "unknown variant `grey`, expected `light` or `dark` at line 1 column 27"},
      {R"({"title":"a","size":{"width":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 31"},
      {R"({"title":"a"} x)", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    // Columns count from 1 and name the last character of the offending token. In {"shade":"dark"}
    // the title is known to be missing at the closing brace, column 16, and the unknown `grey` is
    // reported at its closing quote, column 27.
    auto r = json::from_text<Window>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.fault) << c.text;
  }
}

TEST(Records, TomlWritesPlainValuesThenTablesAndReadsBack) {
  const Window w = sample();
  auto text = toml_record::to_toml(w);
  ASSERT_TRUE(text) << text.error();
  // The default style picks the quoting per value: triple quotes for text with a line break,
  // single quotes for backslashes. TOML drops the line break right after the opening triple
  // quotes, so the title reads back unchanged. The table has to come last, because keys after its
  // header would belong to it.
  EXPECT_EQ(*text,
            "title = \"\"\"\n我的 \\\"窗口\\\"\n\"\"\"\n"
            "shade = \"dark\"\n"
            "icon = 'C:\\icons\\a.png'\n"
            "opacity = 100\n"
            "tags = [\n    \"a\",\n    \"b\",\n]\n"
            "\n[size]\nwidth = 1280\nheight = 720\n");
  auto back = toml_record::from_toml<Window>(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, w);

  auto basic = toml_record::to_toml(w, {kvr_core::TomlStrings::Basic, kvr_core::TomlArrayLayout::SingleLine});
  ASSERT_TRUE(basic);
  // Basic strings write the line break as an escape, so the whole title stands on the first line.
  EXPECT_EQ(basic->substr(0, basic->find('\n')), "title = \"我的 \\\"窗口\\\"\\n\"");
  EXPECT_NE(basic->find("tags = [\"a\", \"b\"]\n"), std::string::npos);
  EXPECT_EQ(toml_record::from_toml<Window>(*basic).value(), w);
}

TEST(Records, TomlReaderIsLenientButTyped) {
  // The unknown key is ignored, and a variant may also be given as a table whose single key is its
  // name.
  auto r = toml_record::from_toml<Window>("unknown = 1\nshade = { dark = {} }\n[size]\nwidth = 300\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->shade, Shade::Dark);
  EXPECT_EQ(r->size.width, 300U);
  EXPECT_EQ(r->size.height, 480U);  // missing keys keep defaults
  EXPECT_EQ(r->title, "Kavrel");

  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"shade = \"grey\"\n", "unknown variant `grey`, expected `light` or `dark` for key `shade` at line 1 column 9"},
      {"[size]\nwidth = -5\n", "invalid value: integer `-5`, expected u32 for key `size.width` at line 2 column 9"},
      {"tags = [\"a\", 1]\n", "invalid type: integer `1`, expected a string for key `tags[1]` at line 1 column 14"},
      {"title = \"a\n", nullptr},
  };
  // TOML faults point at the start of the value, not its end: `grey` begins at column 9. The row
  // without a fault text only asks for a refusal, so the wording of the syntax error is left open.
  for (const auto& c : cases) {
    auto bad = toml_record::from_toml<Window>(c.text);
    ASSERT_FALSE(bad) << c.text;
    if (c.fault) {
      EXPECT_EQ(bad.error(), c.fault);
    }
  }
}

TEST(Records, TomlWriterRefusesWhatTomlCannotHold) {
  Window w;
  // The byte 0xFF can never occur in UTF-8, and TOML text must be valid UTF-8.
  w.icon = std::string("bad \xff");
  auto r = toml_record::to_toml(w);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "`icon` is not valid UTF-8 text");
  std::string out = "kept";
  // A refused write leaves the caller's string as it was, with no half-written text in it.
  EXPECT_FALSE(toml_record::write_toml(w, out));
  EXPECT_EQ(out, "kept");
}

TEST(Records, LimitsClampOrFallBackToTheDefault) {
  Window w;
  w.opacity = 250;
  w.size = {100, 100};
  json::apply_limits(w);
  EXPECT_EQ(w.opacity, 100U);
  EXPECT_EQ(w.size.width, 854U);   // below the limit: the record's default
  EXPECT_EQ(w.size.height, 200U);  // below the limit: the limit
  // The fallback to the default applies to the lower side only: 20000 becomes 16384 for both
  // fields.
  w.size = {20000, 20000};
  json::apply_limits(w);
  EXPECT_EQ(w.size, (records_test::Size{16384, 16384}));
}

TEST(Records, OneJsonStringEscaper) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"生存", "\"生存\""},
      // Each ill-formed piece becomes one U+FFFD; the byte that broke a sequence is read again.
      {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xe7\x94" "x", "\"\xEF\xBF\xBD" "x\""},
      {"\xe7\x94", "\"\xEF\xBF\xBD\""},
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate: three pieces
  };
  for (const auto& c : cases) {
    std::string out;
    json::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
    // What nlohmann writes with replacement gives the same bytes.
    EXPECT_EQ(nlohmann::json(c.in).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), c.out) << c.in;
  }
}

TEST(Records, OneUtf8Decoder) {
  // For ill-formed input `length` is the size of the bad piece: the cut-off pair e7 94 counts as
  // 2, while c0 can start no sequence and counts as 1. The code point is compared for valid rows
  // only.
  const struct {
    std::string text;
    bool valid;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"A", true, 1, U'A'},           {"\xc3\xa9", true, 2, U'é'},      {"\xe7\x94\x9f", true, 3, U'生'},
      {"\xf0\x9f\x98\x80", true, 4, U'😀'}, {"\xc0\xaf", false, 1, 0},       {"\xe0\x80\x80", false, 1, 0},
      {"\xed\xa0\x80", false, 1, 0},  {"\xf4\x90\x80\x80", false, 1, 0}, {"\xe7\x94", false, 2, 0},
      {"\xe7\x94x", false, 2, 0},     {"\x80", false, 1, 0},             {"\xf8\x88\x80\x80\x80", false, 1, 0},
  };
  for (const auto& c : cases) {
    const auto step = kvr_core::decode_utf8(c.text, 0);
    EXPECT_EQ(step.valid, c.valid) << c.text;
    EXPECT_EQ(step.length, c.length) << c.text;
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point) << c.text;
    }
  }
  // This function replaces byte by byte: e7 94 gives two replacement characters here, where the
  // escaper above gives one.
  EXPECT_EQ(kvr_core::replace_invalid_utf8_bytes("a\xe7\x94z\xff"), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}


TEST(Records, TomlListsOfRecordsAreArraysOfTables) {
  using records_test::Book;
  using records_test::Entry;
  // The first entry takes the default size, which is still written out as 854 by 480.
  Book book{"b", {Entry{"a", "first", {}}, Entry{"b", std::nullopt, {300, 400}}}};
  auto text = toml_record::to_toml(book, {kvr_core::TomlStrings::Basic, kvr_core::TomlArrayLayout::SingleLine});
  ASSERT_TRUE(text) << text.error();
  // Each [entries.size] belongs to the latest [[entries]] before it, so an entry's nested table
  // has to follow directly, ahead of the next entry.
  EXPECT_EQ(*text,
            "current = \"b\"\n"
            "\n[[entries]]\nid = \"a\"\nnote = \"first\"\n\n[entries.size]\nwidth = 854\nheight = 480\n"
            "\n[[entries]]\nid = \"b\"\n\n[entries.size]\nwidth = 300\nheight = 400\n");
  EXPECT_EQ(toml_record::from_toml<Book>(*text).value(), book);
  // An absent `current` and an empty list both write nothing, so an empty book is an empty text,
  // and that text reads back as an empty book.
  EXPECT_EQ(toml_record::to_toml(Book{}).value(), "");
  EXPECT_EQ(toml_record::from_toml<Book>("").value(), Book{});

  const struct {
    const char* text;
    const char* fault;
  } cases[] = {
      {"[[entries]]\nid = \"a\"\n[[entries]]\nnote = \"no id\"\n", "missing field `id` for key `entries[1]` at line 3 column 1"},
      {"entries = [[\"a\"]]\n", "invalid type: sequence, expected a table for key `entries[0]` at line 1 column 12"},
      {"[[entries]]\nid = 5\n", "invalid type: integer `5`, expected a string for key `entries[0].id` at line 2 column 6"},
  };
  for (const auto& c : cases) {
    auto bad = toml_record::from_toml<Book>(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_EQ(bad.error(), c.fault) << c.text;
  }
}

}  // namespace
