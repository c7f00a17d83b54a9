/*
 * Checks the JSON layer that maps text and parsed values onto plain structs. The structs below are
 * described by field tables, which then serve three directions: `from_text` reads straight from
 * text, `from_value` reads from an already parsed value, and `to_value` writes. The two reading
 * roads share most rules and wordings but differ in a few places, and only the text road can give
 * a line and column. Exact messages are compared, so a change of wording breaks these tests.
 * Nesting depth, number formatting and the generic parser are covered at the end.
 */
#include "kvr/core/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Action { Allow, Disallow };

// Member order does not bind the reader, but the order of the fields in its table does: a record
// may also come as an array, whose values are assigned in that order.
struct Inner {
  std::string name;
  std::optional<std::string> note;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Has a field of each kind the reader handles, with only `id` required. The number of fields shows
// up in a message below, "struct Outer with 11 elements", so adding one means changing that text.
struct Outer {
  std::string id;
  std::uint64_t size = 7;
  std::uint32_t small = 0;
  std::int64_t delta = 0;
  bool flag = false;
  double ratio = 0;
  std::optional<Inner> inner;
  std::vector<Inner> list;
  std::map<std::string, std::uint32_t> counts;
  std::optional<Action> action;
  nlohmann::json extra;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Its defaults are neither empty nor zero, so a field left at its default can be told from one
// that was cleared.
struct Defaulted {
  std::string a = "x";
  std::uint32_t b = 3;
  friend bool operator==(const Defaulted&, const Defaulted&) = default;
};

// Two fields of the same type that differ only in whether an absent value is written.
struct Sparse {
  std::optional<std::string> left;
  std::optional<std::string> right;
};

}  // namespace

// The descriptions stand outside the unnamed namespace and after the structs, because they take
// pointers to members and need the complete types.
KVR_JSON_ENUM(Action, "Action", kvr_core::json::variant("allow", Action::Allow),
              kvr_core::json::variant("disallow", Action::Disallow));

KVR_JSON_RECORD(Inner, "Inner", kvr_core::json::field("name", &Inner::name, kvr_core::json::required),
                kvr_core::json::field("note", &Inner::note));

KVR_JSON_RECORD(Outer, "Outer", kvr_core::json::field("id", &Outer::id, kvr_core::json::required),
                kvr_core::json::field("size", &Outer::size), kvr_core::json::field("small", &Outer::small),
                kvr_core::json::field("delta", &Outer::delta), kvr_core::json::field("flag", &Outer::flag),
                kvr_core::json::field("ratio", &Outer::ratio), kvr_core::json::field("inner", &Outer::inner),
                kvr_core::json::field("list", &Outer::list), kvr_core::json::field("counts", &Outer::counts),
                kvr_core::json::field("action", &Outer::action), kvr_core::json::field("extra", &Outer::extra));

// With this option no field is needed: `{}` and a short array are both accepted, and what is
// absent keeps its default.
KVR_JSON_RECORD_OPTS(Defaulted, "Defaulted", kvr_core::json::record_all_default,
                     kvr_core::json::field("a", &Defaulted::a), kvr_core::json::field("b", &Defaulted::b));

// `left` is left out when unset, while `right` is then written as null.
KVR_JSON_RECORD(Sparse, "Sparse", kvr_core::json::field("left", &Sparse::left, kvr_core::json::omit_none),
                kvr_core::json::field("right", &Sparse::right));

namespace {

using kvr_core::json::from_text;
using kvr_core::json::from_value;
using kvr_core::json::to_value;

// Gives "<ok>" on success, so that rows which must pass can sit in the same table as the failures,
// right beside the value that just fails.
std::string fail_text(std::string_view text) {
  auto r = from_text<Outer>(text);
  if (r) return "<ok>";
  return r.error().to_string();
}

struct FailCase {
  const char* text;
  const char* message;
};

TEST(JsonRecords, FailuresCarryTheReaderWordingAndPosition) {
  // The column is that of the last character consumed or looked at. In `{"id":"a","size":-1}` the
  // number fills columns 18 and 19, so the error names 19. A missing field is known only at the
  // closing brace, hence column 2 for `{}`. A wrong container is noticed before its bracket is
  // consumed: in the `counts` row the `[` is at column 20 and the error says 19. An integer past
  // the unsigned 64-bit range is read as a float, so it fails by type and not by range. Unknown
  // keys such as `zz` are skipped, yet their syntax is still checked.
  const FailCase cases[] = {
      {R"({})", "missing field `id` at line 1 column 2"},
      {"{\n  \"size\": 1\n}", "missing field `id` at line 3 column 1"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"a","size":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 20"},
      {R"({"id":"a","size":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 20"},
      {R"({"id":"a","size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"id":"a","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 37"},
      {R"({"id":"a","size":18446744073709551615})", "<ok>"},
      {R"({"id":"a","small":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"id":"a","small":4294967295})", "<ok>"},
      {R"({"id":"a","size":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 21"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"a","list":null})", "invalid type: null, expected a sequence at line 1 column 21"},
      {R"({"id":"a","list":[{}]})", "missing field `name` at line 1 column 20"},
      {R"({"id":"a","inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 21"},
      {R"({"id":"a","counts":[1]})", "invalid type: sequence, expected a map at line 1 column 19"},
      {R"({"id":"a","flag":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":"a","action":"Allow"})", "unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 26"},
      {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
      {R"([])", "invalid length 0, expected struct Outer with 11 elements at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"a",})", "trailing comma at line 1 column 11"},
      {R"({"id" "a"})", "expected `:` at line 1 column 7"},
      {R"({"id":"a" "x":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"a\q"})", "invalid escape at line 1 column 10"},
      {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 8"},
      {R"({"id":"a","zz":[1,2,]})", "trailing comma at line 1 column 21"},
      {R"({"id":"a","zz":[1,2,}]})", "expected value at line 1 column 21"},
      {R"({"id":"a","zz":nul})", "expected ident at line 1 column 19"},
      {R"({"id":"a","size":01})", "invalid number at line 1 column 19"},
      {R"({"id":"a","ratio":1e400})", "number out of range at line 1 column 23"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail_text(c.text), c.message) << c.text;
}

TEST(JsonRecords, ReadsEveryKindAndSkipsUnknownKeys) {
  // The escapes cover a two-byte letter and a surrogate pair that has to join into one four-byte
  // character. The numbers sit at both 64-bit limits. A key repeated inside the unknown object
  // does no harm, because duplicates are refused only among the record's own fields.
  const char* text = R"({
    "id": "v\u00e9\ud83d\ude00", "size": 18446744073709551615, "small": 5, "delta": -9223372036854775808,
    "flag": true, "ratio": 2, "inner": {"name": "n", "note": null, "junk": [1, {"deep": [[[]]]}]},
    "list": [{"name": "a"}, ["b", "c"]], "counts": {"x": 1, "y": 2, "x": 3},
    "action": {"disallow": null}, "extra": {"b": [1.5, -2, 3], "a": null}, "unknown": {"id": 1, "id": 2}
  })";
  auto r = from_text<Outer>(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->id, "v\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(r->size, UINT64_MAX);
  EXPECT_EQ(r->delta, INT64_MIN);
  EXPECT_DOUBLE_EQ(r->ratio, 2.0);
  ASSERT_TRUE(r->inner);
  EXPECT_EQ(r->inner->name, "n");
  EXPECT_FALSE(r->inner->note);
  ASSERT_EQ(r->list.size(), 2U);
  EXPECT_EQ(r->list[1], (Inner{"b", "c"}));  // a record given as its values in field order
  EXPECT_EQ(r->counts.at("x"), 3U);          // a repeated map key keeps the later value
  // A variant may be given as its bare name or, as here, as an object with that name as its single
  // key and null as the value.
  EXPECT_EQ(r->action, Action::Disallow);
  // The keys come out sorted, since the value type keeps its objects ordered by key and not by
  // input.
  EXPECT_EQ(r->extra.dump(), R"({"a":null,"b":[1.5,-2,3]})");

  // The value road reads what the text road reads, and a written value reads back equal.
  auto again = from_value<Outer>(to_value(*r));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *r);
}

TEST(JsonRecords, ValueRoadUsesTheSameTextsWithoutPosition) {
  auto v = nlohmann::json::parse(R"({"id":"a","size":-1})");
  auto r = from_value<Outer>(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "invalid value: integer `-1`, expected u64");
  auto missing = from_value<Outer>(nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "missing field `id`");
  // Here the roads part: a number in place of a variant is named by its type in a value, while in
  // text the reader finds no start of a variant and says only "expected value".
  auto enum_null = from_value<Outer>(nlohmann::json{{"id", "a"}, {"action", 2}});
  ASSERT_FALSE(enum_null);
  EXPECT_EQ(enum_null.error().to_string(), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(fail_text(R"({"id":"a","action":2})"), "expected value at line 1 column 20");
  EXPECT_EQ(fail_text(R"({"id":"a","action":{"allow":1}})"), "invalid type: integer `1`, expected unit at line 1 column 29");
  // After the null at column 32 only `}` may follow, so the comma fails even though `allow` itself
  // was good.
  EXPECT_EQ(fail_text(R"({"id":"a","action":{"allow":null,"x":null}})"), "expected value at line 1 column 32");
  EXPECT_EQ(fail_text(R"({"id":"a","action":{"allow":null}})"), "<ok>");
  // The same surplus key in a parsed value is caught by counting the keys, which gives a different
  // message.
  auto two = from_value<Outer>(nlohmann::json{{"id", "a"}, {"action", {{"allow", nullptr}, {"disallow", nullptr}}}});
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "invalid value: map, expected map with a single key");
  // The array form maps its first element to `id`, which is why an integer there is refused as a
  // string.
  auto wrong = from_value<Outer>(nlohmann::json::array({1}));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(), "invalid type: integer `1`, expected a string");
}

TEST(JsonRecords, SurplusArrayElements) {
  // The text road stops at the first surplus element; a value names the whole length.
  auto text = from_text<Defaulted>(R"(["y", 1, 2, 3])");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "trailing characters");
  auto value = from_value<Defaulted>(nlohmann::json::array({"y", 1, 2, 3}));
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().to_string(), "invalid length 4, expected fewer elements in array");
  // Inside a value null is called "unit value", where the text road says "null".
  auto null = from_value<Defaulted>(nlohmann::json::array({nullptr}));
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().to_string(), "invalid type: unit value, expected a string");
}

TEST(JsonRecords, DefaultsArrayFormsAndOmittedNones) {
  auto d = from_text<Defaulted>(R"(["y"])");
  ASSERT_TRUE(d) << d.error().to_string();
  // The one element fills `a`, and `b` keeps its 3.
  EXPECT_EQ(*d, (Defaulted{"y", 3}));
  auto extra = from_text<Defaulted>(R"(["y", 1, 2])");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().to_string(), "trailing characters at line 1 column 10");
  EXPECT_EQ(*from_text<Defaulted>("{}"), Defaulted{});

  Sparse s;
  EXPECT_EQ(to_value(s).dump(), R"({"right":null})");
  s.left = "l";
  EXPECT_EQ(to_value(s).dump(), R"({"left":"l","right":null})");
}

TEST(JsonDepth, NestingBeyondTheLimitFailsWithoutCrashing) {
  // Builds arrays nested to the given depth with nothing inside, so `nested(2)` is `[[]]`.
  auto nested = [](int levels) { return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']'); };
  // 127 levels are the most that are accepted. With 128 the error falls on the 128th opening
  // bracket, hence column 128 below.
  EXPECT_TRUE(kvr_core::json::parse_value(nested(127)));
  auto deep = kvr_core::json::parse_value(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().to_string(), "recursion limit exceeded at line 1 column 128");
  // Far beyond the limit the reader must give up just as early, instead of descending until the
  // stack runs out.
  auto huge = kvr_core::json::parse_value(nested(200000));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "recursion limit exceeded");

  // Skipped values are not read into anything and may nest at any depth.
  const std::string skipped = R"({"id":"a","zz":)" + nested(200000) + "}";
  EXPECT_TRUE(from_text<Outer>(skipped));
  // Depth alone is allowed here, but the brackets are not closed, so skipping still has to notice
  // the mismatch.
  const std::string broken = R"({"id":"a","zz":)" + std::string(200000, '[') + "}";
  EXPECT_FALSE(from_text<Outer>(broken));
}

TEST(JsonFormatting, FloatsAndDebugQuotes) {
  // Uses the fewest digits that read back to the same double. A whole number keeps ".0", negative
  // zero keeps its sign, and very small or large values change to an exponent: 0.001 stays plain,
  // 1e-7 and 1e16 do not.
  const std::pair<double, const char*> floats[] = {
      {12.0, "12.0"}, {1e3, "1000.0"}, {1.5, "1.5"}, {-0.0, "-0.0"}, {0.001, "0.001"},
      {1e-7, "1e-7"}, {1e16, "1e16"}, {123456789012345680.0, "1.2345678901234568e17"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(kvr_core::json::format_float(v), text);
  // The same digits without an exponent. 2^64 shows the effect: its shortest digits are
  // 18446744073709552, and zeros fill the remaining places, so the text differs from the exact
  // integer.
  const std::pair<double, const char*> plain[] = {
      {12.0, "12.0"}, {1e3, "1000.0"}, {-1.5, "-1.5"}, {1e-7, "0.0000001"},
      {18446744073709551616.0, "18446744073709552000.0"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [v, text] : plain) EXPECT_EQ(kvr_core::json::format_float_plain(v), text);
  // The newline has a short escape, while the control character without one is written as its code
  // in braces.
  EXPECT_EQ(kvr_core::json::quote_debug("a\"b\\c\n\x01"), R"("a\"b\\c\n\u{1}")");
  const std::string_view three[] = {"a", "b", "c"};
  // Three names make a list; with two, as in the unknown variant message above, they are joined by
  // "or".
  EXPECT_EQ(kvr_core::json::one_of(three), "one of `a`, `b`, `c`");
}

TEST(JsonValues, GenericParseKeepsNumberKindsAndLaterKeys) {
  // How a number is written decides its kind: 1 is unsigned, -1 signed and 1.0 a float, although 1
  // and 1.0 are equal in value. The repeated `b` is allowed here, unlike a repeated record field,
  // and the later one wins.
  auto v = kvr_core::json::parse_value(R"( {"b": 1, "a": -1, "c": 1.0, "b": 2} )");
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["b"].is_number_unsigned());
  EXPECT_EQ((*v)["b"], 2);
  EXPECT_TRUE((*v)["c"].is_number_float());
  EXPECT_EQ(v->dump(), R"({"a":-1,"b":2,"c":1.0})");
  // One value is the whole text, so a second one after it is an error.
  EXPECT_FALSE(kvr_core::json::parse_value("{} {}"));
  // Half of a surrogate pair encodes no character, whether it is the high half or, in the next
  // line, the low one.
  EXPECT_FALSE(kvr_core::json::parse_value("\"\\ud800\""));
  EXPECT_FALSE(kvr_core::json::parse_value("\"\\udc00\""));
  EXPECT_EQ(*kvr_core::json::parse_value("\"\\u0041\\/\""), "A/");
}

}  // namespace
