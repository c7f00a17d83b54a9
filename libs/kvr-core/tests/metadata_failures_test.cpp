// Every malformed document fails whole, with its title, the reader's text and its position;
// every remote value that could leave its folder is refused where it is read.

#include <gtest/gtest.h>

#include <kvr/core/asset_index.hpp>
#include <kvr/core/java_runtime_records.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/core/version_manifest.hpp>

namespace {

using namespace kvr_core;

// One malformed document and the exact error text expected for it, position included. A change to
// the wording or to the column counting in the reader breaks these rows.
struct Case {
  const char* text;
  const char* message;
};

// Runs each document through parse, which can be any callable that takes the text and returns a
// result with an error. It returns void because the ASSERT macro leaves the function with a plain
// return.
void expect_parse_failures(const char* title, std::span<const Case> cases, auto parse) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = parse(c.text);
    // Stops here when a document is accepted, since reading error() from a result that holds a
    // value is undefined. The remaining cases are then skipped.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().title, title);
    // Comparing with a freshly built parse_error covers the whole error, so one of another kind
    // with the same title and message fails too. The two checks before it give clearer output when
    // only the text differs.
    EXPECT_EQ(result.error(), parse_error(title, c.message));
  }
}

TEST(MetadataFailures, VersionJson) {
  // Numbers are neither converted nor truncated: 4294967296 is one above the u32 maximum and is
  // refused, and so are 17.0 and "17". A null where a string or list is expected is an error, not
  // the same as leaving the key out. In an argument list, an entry that fits neither form gets one
  // general message placed at its end, whatever was wrong inside it, but a syntax error there
  // keeps its own message and position.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"ID":"x"})", "missing field `id` at line 1 column 10"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":1})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {R"({"id":"a","libraries":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"id":"a","javaVersion":{}})", "missing field `majorVersion` at line 1 column 26"},
      {R"({"id":"a","javaVersion":{"majorVersion":4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 50"},
      {R"({"id":"a","javaVersion":{"majorVersion":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {R"({"id":"a","javaVersion":{"majorVersion":17.0}})", "invalid type: floating point `17.0`, expected u32 at line 1 column 44"},
      {R"({"id":"a","javaVersion":{"majorVersion":"17"}})", "invalid type: string \"17\", expected u32 at line 1 column 44"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
      {"{\n  \"id\": \"a\",\n  \"id\": \"b\"\n}", "duplicate field `id` at line 3 column 6"},
      {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
      {R"({"id":"a"}{})", "trailing characters at line 1 column 11"},
      {"\xEF\xBB\xBF{\"id\":\"a\"}", "expected value at line 1 column 1"},
      {R"("a")", "invalid type: string \"a\", expected struct VersionDetail at line 1 column 3"},
      {"null", "invalid type: null, expected struct VersionDetail at line 1 column 4"},
      {"[]", "invalid type: sequence, expected struct VersionDetail at line 1 column 0"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"id":"a","arguments":{"game":[1]}})", "data did not match any variant of untagged enum Argument at line 1 column 32"},
      {R"({"id":"a","arguments":{"game":[{"value":"x"}]}})", "data did not match any variant of untagged enum Argument at line 1 column 44"},
      {R"({"id":"a","arguments":{"jvm":[{"rules":[]}]}})", "data did not match any variant of untagged enum Argument at line 1 column 42"},
      {R"({"id":"a","arguments":{"jvm":[{"rules":[],"value":[1]}]}})", "data did not match any variant of untagged enum Argument at line 1 column 54"},
      {R"({"id":"a","arguments":{"jvm":[{"rules":[],"rules":[],"value":"x"}]}})", "data did not match any variant of untagged enum Argument at line 1 column 65"},
      {R"({"id":"a","arguments":{"game":[[]]}})", "data did not match any variant of untagged enum Argument at line 1 column 33"},
      {R"({"id":"a","arguments":{"game":[{"rules":[}]}})", "expected value at line 1 column 42"},
      {R"({"id":"a","arguments":{"game":null}})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"id":"a","libraries":[{"name":"x","rules":[{"action":"Allow"}]}]})", "unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 61"},
      {R"({"id":"a","libraries":[{"name":"x","rules":[{}]}]})", "missing field `action` at line 1 column 46"},
      {R"({"id":"a","libraries":[{"name":"x","rules":[{"action":"allow","features":{"f":"true"}}]}]})", "invalid type: string \"true\", expected a boolean at line 1 column 84"},
      {R"({"id":"a","libraries":[{"name":"x","rules":[{"action":"allow","os":{"name":"a","name":"b"}}]}]})", "duplicate field `name` at line 1 column 85"},
      {R"({"id":"a","libraries":[{}]})", "missing field `name` at line 1 column 25"},
      {R"({"id":"a","libraries":[{"name":"x","natives":{"linux":null}}]})", "invalid type: null, expected a string at line 1 column 58"},
      {R"({"id":"a","libraries":[{"name":"x","extract":{"exclude":null}}]})", "invalid type: null, expected a sequence at line 1 column 60"},
      {R"({"id":"a","libraries":[{"name":"x","size":1.5}]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 45"},
      {R"({"id":"a","downloads":{"client":{}}})", "missing field `url` at line 1 column 34"},
      {R"({"id":"a","downloads":{"client":{"url":null}}})", "invalid type: null, expected a string at line 1 column 43"},
      {R"({"id":"a","downloads":{"client":{"url":"u","size":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 52"},
      {R"({"id":"a","libraries":[{"name":"x","downloads":{"classifiers":{"c":null}}}]})", "invalid type: null, expected struct Artifact at line 1 column 71"},
      {R"({"id":"a","assetIndex":{"id":"5"}})", "missing field `url` at line 1 column 33"},
  };
  // Each row must carry this same title, so the failures differ only in the reader's text.
  expect_parse_failures("版本 JSON 解析失败", cases, parse_version_json);
}

// A sequence where a map is expected is reported before its bracket is consumed: in {"objects":[]}
// the colon is column 11, and so is the error. A null in the same place is read first and gives
// column 15.
TEST(MetadataFailures, AssetIndex) {
  // The row with 18446744073709551615 shows that the largest u64 is accepted, because the error
  // comes from the 1.5 in the second object. An exponent makes a number floating point even if its
  // value is whole, so 1e3 is refused and shown as 1000.0. Empty input fails at column 0, as
  // nothing was read.
  const Case cases[] = {
      {R"({"objects":null})", "invalid type: null, expected a map at line 1 column 15"},
      {R"({"objects":[]})", "invalid type: sequence, expected a map at line 1 column 11"},
      {R"({"virtual":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"objects":{"a":{"hash":"h"}}})", "missing field `size` at line 1 column 28"},
      {R"({"objects":{"a":{"size":1}}})", "missing field `hash` at line 1 column 26"},
      {R"({"objects":{"a":{"hash":"h","size":18446744073709551615},"b":{"hash":"h","size":1.5}}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 83"},
      {R"({"objects":{"a":{"hash":"h","size":1e3}}})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 38"},
      {R"({"objects":{"a":{"hash":"h","size":-1}}})", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      {R"({"objects":{"a":{"hash":"h","hash":"h","size":1}}})", "duplicate field `hash` at line 1 column 34"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  expect_parse_failures("资源索引解析失败", cases, parse_asset_index);
}

// Both top-level members are required, and so are both names inside latest. One bad entry in
// versions rejects the whole manifest instead of being left out.
TEST(MetadataFailures, VersionManifest) {
  // The entry lacking type is reported at column 73, its own closing brace, not at the end of the
  // document. A map in place of the versions list is reported at column 52, just before its
  // opening brace.
  const Case cases[] = {
      {R"({"versions":[]})", "missing field `latest` at line 1 column 15"},
      {R"({"latest":{"release":"a","snapshot":"b"}})", "missing field `versions` at line 1 column 41"},
      {R"({"latest":null,"versions":[]})", "invalid type: null, expected struct LatestVersions at line 1 column 14"},
      {R"({"latest":{"release":"a"},"versions":[]})", "missing field `snapshot` at line 1 column 25"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":null,"type":"t","url":"u"}]})", "invalid type: null, expected a string at line 1 column 63"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"i","type":"t","url":"u","sha1":1}]})", "invalid type: integer `1`, expected a string at line 1 column 92"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"i","id":"j","type":"t","url":"u"}]})", "duplicate field `id` at line 1 column 67"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"i","url":"u"}]})", "missing field `type` at line 1 column 73"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[1]})", "invalid type: integer `1`, expected struct VersionSummary at line 1 column 54"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":{}})", "invalid type: map, expected a sequence at line 1 column 52"},
      {R"({"latest":{"release":"a","snapshot":"b"},"versions":[]} {})", "trailing characters at line 1 column 57"},
  };
  expect_parse_failures("版本清单解析失败", cases, parse_version_manifest);
}

// For wrong content inside the top-level object, the position is the end of the document and not
// that of the bad value. {"linux":1} has 11 characters and reports column 11, although the 1 is in
// column 10. Syntax errors still point at the exact spot, such as column 18 for the brace after
// the comma.
TEST(MetadataFailures, RuntimeIndexFailsWhole) {
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct RuntimeIndex at line 1 column 0"},
      {R"({"linux":1})", "invalid type: integer `1`, expected a map at line 1 column 11"},
      {R"({"linux":{"jre-legacy":{}}})", "invalid type: map, expected a sequence at line 1 column 27"},
      // A bad entry under a platform nobody looks up still fails the whole index, placed at its end.
      {R"({"gamecore":{"c":[{"manifest":{"url":"u"}}]},"linux":{}})", "missing field `version` at line 1 column 56"},
      {R"({"linux":{"c":[{"manifest":{"url":"u","url":"v"},"version":{"name":"n"}}]}})", "duplicate field `url` at line 1 column 75"},
      {R"({"linux":{"c":[{"manifest":{},"version":{"name":"n"}}]}})", "missing field `url` at line 1 column 56"},
      {R"({"linux":{"c":[{"manifest":{"url":"u"},"version":{}}]}})", "missing field `name` at line 1 column 55"},
      {R"({"linux":{"c":[{"manifest":{"url":"u","size":1.5},"version":{"name":"n"}}]}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 76"},
      {R"({"linux":{"c":[1,}}})", "expected value at line 1 column 18"},
      {R"({} {})", "trailing characters at line 1 column 4"},
  };
  // The shared helper does not fit here, since it expects a title and a parse_error. These readers
  // return an error whose to_string() is just the message with its position.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = runtime_index_from_text(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.message);
  }
}

// Unlike in the runtime index, a wrong value here is reported where it stands: the null in
// {"files":null} ends at column 13, one before the closing brace.
TEST(MetadataFailures, RuntimeManifest) {
  // size may be left out but not be null: the row without sha1 complains only about sha1 although
  // size is absent too, while a null size is refused. A single bad file entry fails the whole
  // manifest.
  const Case cases[] = {
      {"{}", "missing field `files` at line 1 column 2"},
      {R"({"files":null})", "invalid type: null, expected a map at line 1 column 13"},
      {R"({"files":{"a":{}}})", "missing field `type` at line 1 column 16"},
      {R"({"files":{"a":{"type":"file","executable":null}}})", "invalid type: null, expected a boolean at line 1 column 46"},
      {R"({"files":{"a":{"type":"file","downloads":{"raw":{"url":"u"}}}}})", "missing field `sha1` at line 1 column 59"},
      {R"({"files":{"a":{"type":"file","downloads":{"raw":{"url":"u","sha1":"s","size":null}}}}})", "invalid type: null, expected u64 at line 1 column 81"},
      {R"({"files":{"a":{"type":"file","downloads":{"raw":{"url":"u","url":"v","sha1":"s"}}}}})", "duplicate field `url` at line 1 column 64"},
      {R"({"files":{}} x)", "trailing characters at line 1 column 14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = runtime_manifest_from_text(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.message);
  }
}

// Remote values that become paths: refused with a `validation` error on the text road and as a
// reader error (a cache miss) on the value road, never returned.
TEST(MetadataFailures, RemotePathsAreRefusedWhereRead) {
  // text is a std::string because doc() builds it at run time; the other two members point at
  // literals.
  struct Refused {
    std::string text;
    const char* title;
    const char* message;
  };
  // Wraps one member in an otherwise valid document with an id, so the refusal can only come from
  // the member under test.
  auto doc = [](std::string inner) { return R"({"id":"a",)" + inner + "}"; };
  // The rows cover climbing with "..", absolute paths, backslashes, empty segments and a drive
  // prefix. Classifier names and the asset index id must be single file names, so a slash or ".."
  // alone is enough to refuse them. In the natives row ${arch} is replaced before the check, which
  // is why the message names "n/64" and not the template. inheritsFrom has its own title, and a
  // name made of blanks is refused as well.
  const Refused version_cases[] = {
      {doc(R"("libraries":[{"name":"x","downloads":{"artifact":{"url":"u","path":"../../x.jar"}}}])"), "版本 JSON 内容不安全", "下载路径「../../x.jar」不是安全的相对路径"},
      {doc(R"("libraries":[{"name":"x","downloads":{"artifact":{"url":"u","path":"/etc/x"}}}])"), "版本 JSON 内容不安全", "下载路径「/etc/x」不是安全的相对路径"},
      {doc(R"("libraries":[{"name":"x","downloads":{"artifact":{"url":"u","path":"a\\b"}}}])"), "版本 JSON 内容不安全", "下载路径「a\\b」不是安全的相对路径"},
      {doc(R"("libraries":[{"name":"x","downloads":{"classifiers":{"n":{"url":"u","path":"a//b"}}}}])"), "版本 JSON 内容不安全", "下载路径「a//b」不是安全的相对路径"},
      {doc(R"("libraries":[{"name":"x","downloads":{"classifiers":{"../n":{"url":"u"}}}}])"), "版本 JSON 内容不安全", "分类器「../n」不是合法的文件名"},
      {doc(R"("libraries":[{"name":"x","natives":{"linux":"n/${arch}"}}])"), "版本 JSON 内容不安全", "分类器「n/64」不是合法的文件名"},
      {doc(R"("downloads":{"client":{"url":"u","path":"C:x"}})"), "版本 JSON 内容不安全", "下载路径「C:x」不是安全的相对路径"},
      {doc(R"("assetIndex":{"id":"..","url":"u"})"), "版本 JSON 内容不安全", "资源索引名「..」不是合法的文件名"},
      {doc(R"("inheritsFrom":"../1.20.1")"), "版本名不合法", "「../1.20.1」不是一个版本目录名"},
      {doc(R"("inheritsFrom":"  ")"), "版本名不合法", "「  」不是一个版本目录名"},
  };
  for (const Refused& c : version_cases) {
    SCOPED_TRACE(c.text);
    auto text_road = parse_version_json(c.text);
    ASSERT_FALSE(text_road.has_value());
    EXPECT_EQ(text_road.error().message, c.message);
    // The kind matters here: the JSON is well formed, so the error must be a validation error and
    // not a parse error.
    EXPECT_EQ(text_road.error(), validation_error(c.title, c.message));
    // nlohmann::json::parse throws on bad syntax, so each row has to be valid JSON for the value
    // road to be reached.
    auto value_road = version_detail_from_value(nlohmann::json::parse(c.text));
    ASSERT_FALSE(value_road.has_value());
    // The value road reports the same message but carries no title to compare.
    EXPECT_EQ(value_road.error().to_string(), c.message);
  }

  // The hash is the value checked here; the object's name, "a/b.ogg", contains a slash and is not
  // what gets refused.
  const std::string bad_hash = R"({"objects":{"a/b.ogg":{"hash":"../../../etc/passwd","size":1}}})";
  auto asset = parse_asset_index(bad_hash);
  ASSERT_FALSE(asset.has_value());
  EXPECT_EQ(asset.error(), validation_error("资源索引内容不合法", "资源「a/b.ogg」的哈希「../../../etc/passwd」不是 40 位十六进制数"));
  EXPECT_FALSE(asset_index_file_from_value(nlohmann::json::parse(bad_hash)).has_value());
  // The three hashes are one digit short (39), one digit too long (41), and 40 long but starting
  // with g, which is not a hexadecimal digit.
  for (const char* hash : {"b62ca8ec10d07e6bf5ac8dae0c8c1d2e6a1e335", "b62ca8ec10d07e6bf5ac8dae0c8c1d2e6a1e3356a", "g62ca8ec10d07e6bf5ac8dae0c8c1d2e6a1e3356"})
    EXPECT_FALSE(parse_asset_index(std::string(R"({"objects":{"a":{"size":1,"hash":")") + hash + "\"}}}").has_value()) << hash;

  // A runtime file whose path could leave the runtime folder is left out on both roads; the
  // rest of the manifest stays usable.
  const std::string bad_file =
      R"({"files":{"bin/../../x":{"type":"file"},"/etc/x":{"type":"file"},"a\\b":{"type":"file"},"":{"type":"file"},"bin/java":{"type":"file"}}})";
  // Both roads must give the same outcome, so the two results go through the same checks. The
  // braced list needs them to have the same type.
  for (const auto& manifest : {runtime_manifest_from_text(bad_file), runtime_manifest_from_value(nlohmann::json::parse(bad_file))}) {
    ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
    // Five files go in and four are dropped: one that climbs out, one absolute, one with a
    // backslash and one with an empty name. Unlike an unsafe path in a version document, these do
    // not cause an error.
    ASSERT_EQ(manifest->files.size(), 1U);
    EXPECT_TRUE(manifest->files.contains("bin/java"));
  }

  // What real documents hold passes.
  EXPECT_TRUE(parse_version_json(doc(R"("inheritsFrom":"1.20.1","libraries":[{"name":"x","natives":{"windows":"natives-windows-${arch}"},"downloads":{"classifiers":{"natives-windows-64":{"url":"u","path":"a/b/x-natives-windows-64.jar"}}}}])")).has_value());
  // A directory entry with nothing but a type is enough, and a nested path with forward slashes is
  // accepted.
  EXPECT_TRUE(runtime_manifest_from_text(R"({"files":{"bin":{"type":"directory"},"bin/java":{"type":"file","executable":true}}})").has_value());
}

}  // namespace
