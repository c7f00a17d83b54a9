// Reading rules of the records that the real documents do not exercise, and the written forms
// of the cache road.

#include <gtest/gtest.h>

#include <kvr/core/asset_index.hpp>
#include <kvr/core/java_runtime_records.hpp>
#include <kvr/core/version_detail.hpp>

namespace {

using namespace kvr_core;
using J = nlohmann::json;

// A failed parse adds a non-fatal test failure showing the input and the message, then returns an
// empty VersionDetail. The calling test goes on, so its own comparisons can fail as well.
VersionDetail parse_ok(const std::string& text) {
  auto d = parse_version_json(text);
  EXPECT_TRUE(d.has_value()) << text << ": " << (d ? "" : d.error().message);
  return d ? *d : VersionDetail{};
}

// Wraps the library text in a minimal version document so that it goes through the full document
// parser. An empty library list gives a default Library, because indexing element 0 would be
// undefined.
Library one_library(const std::string& library_json) {
  VersionDetail d = parse_ok(R"({"id":"a","libraries":[)" + library_json + "]}");
  return d.libraries.empty() ? Library{} : d.libraries[0];
}

TEST(MetadataRecords, VersionDocumentDefaultsAndWrittenForm) {
  // Keys are matched with their case, so `ID` does not disturb `id`. The unknown `releaseTime` is
  // skipped whatever its value is, nested or plain, and may even be repeated.
  const VersionDetail bare = parse_ok(R"({"id":"x","releaseTime":{"nested":[1,{"a":null}]},"ID":1,"releaseTime":2})");
  EXPECT_EQ(bare, VersionDetail{.id = "x"});
  const J written = version_detail_to_value(bare);
  // The written form names each field: absent ones become null, while the library list, which is
  // not optional, becomes an empty array.
  EXPECT_EQ(written, J::parse(R"({"id":"x","type":null,"inheritsFrom":null,"mainClass":null,"assets":null,"assetIndex":null,
    "downloads":null,"libraries":[],"arguments":null,"minecraftArguments":null,"javaVersion":null})"));
  EXPECT_EQ(version_detail_from_value(written), bare);

  // An explicit null reads the same as a missing key for these optional fields.
  const VersionDetail nulls = parse_ok(R"({"id":"x","type":null,"arguments":null,"javaVersion":null,"assetIndex":null,"downloads":null})");
  EXPECT_EQ(nulls, bare);
  EXPECT_EQ(parse_ok(R"({"id":"x","libraries":[]})"), bare);

  // 4294967295 is the largest unsigned 32-bit number, so this fails if the value passes through a
  // signed 32-bit type.
  const VersionDetail java = parse_ok(R"({"id":"x","javaVersion":{"majorVersion":4294967295,"other":{}}})");
  EXPECT_EQ(java.java_version, (JavaVersion{4294967295u, std::nullopt}));
  EXPECT_EQ(version_detail_to_value(java)["javaVersion"], J::parse(R"({"majorVersion":4294967295,"component":null})"));
  EXPECT_EQ(java_version_from_value(J::parse(R"({"majorVersion":8,"component":"jre-legacy"})")), (JavaVersion{8, "jre-legacy"}));
  // JSON `8.0` is a floating-point number, and it is refused although its value is whole.
  EXPECT_FALSE(java_version_from_value(J::parse(R"({"majorVersion":8.0})")).has_value());
}

TEST(MetadataRecords, DownloadDescriptors) {
  // A size of 0 and an empty classifier map are values that were given. They must not collapse
  // into "absent", which the checks below tell apart.
  const Library lib = one_library(R"({"name":"a:b:1","downloads":{"artifact":{"url":"u","size":0},"classifiers":{}}})");
  ASSERT_TRUE(lib.downloads);
  EXPECT_EQ(lib.downloads->artifact, (Artifact{std::nullopt, "u", std::nullopt, 0}));
  ASSERT_TRUE(lib.downloads->classifiers);
  EXPECT_TRUE(lib.downloads->classifiers->empty());
  EXPECT_EQ(artifact_to_value(Artifact{.url = "u"}), J::parse(R"({"path":null,"url":"u","sha1":null,"size":null})"));
  EXPECT_EQ(library_downloads_to_value(LibraryDownloads{}), J::parse(R"({"artifact":null,"classifiers":null})"));
  EXPECT_EQ(library_downloads_to_value(std::nullopt), J(nullptr));
  // `library_downloads_to_value` takes an optional and can write null, while reading back yields
  // the plain record, hence the dereference on the right.
  EXPECT_EQ(library_downloads_from_value(library_downloads_to_value(lib.downloads)), *lib.downloads);
  EXPECT_EQ(version_downloads_to_value(VersionDownloads{}), J::parse(R"({"client":null,"server":null,"clientMappings":null})"));

  // A classifier repeated in one map keeps the later entry.
  const Library twice = one_library(R"({"name":"a:b:1","downloads":{"classifiers":{"n":{"url":"1"},"n":{"url":"2"}}}})");
  EXPECT_EQ(twice.downloads->classifiers->at("n").url, "2");
  EXPECT_EQ(artifact_map_from_value(J::parse(R"({"n":{"url":"u"}})"))->at("n").url, "u");
  // `url` is the one required field of an artifact, so null is an error here and not an absent
  // value.
  EXPECT_FALSE(artifact_from_value(J::parse(R"({"url":null})")).has_value());

  // Only the camelCase mappings key is the mappings entry; an empty downloads object has nothing.
  const VersionDetail mappings = parse_ok(R"({"id":"a","downloads":{"client_mappings":{"url":"m"},"client":{"url":"c"}}})");
  EXPECT_EQ(mappings.downloads, (VersionDownloads{Artifact{.url = "c"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_ok(R"({"id":"a","downloads":{"clientMappings":{"url":"m"}}})").downloads->client_mappings, Artifact{.url = "m"});
  // An absent optional never equals a record, so this also proves that `downloads` is present,
  // though nothing in it was recognised.
  EXPECT_EQ(parse_ok(R"({"id":"a","downloads":{"x":[1]}})").downloads, VersionDownloads{});
  // The size is the largest unsigned 64-bit number; a detour through a signed integer or a double
  // would change it.
  EXPECT_EQ(one_library(R"({"name":"a:b:1","size":18446744073709551615})").size, 18446744073709551615ull);
}

TEST(MetadataRecords, LibraryFields) {
  // The blanks around the name are kept as read. Trimming is left to `library_path`, which accepts
  // a coordinate such as " a:b:c ".
  const Library only_name = one_library(R"({"name":" a:b:1 ","other":{"deep":[{"x":1}]}})");
  EXPECT_EQ(only_name, Library{.name = " a:b:1 "});
  const J written = library_to_value(only_name);
  // The eight keys are the name and seven optional fields, which are written as null when absent.
  EXPECT_EQ(written.size(), 8u);
  EXPECT_EQ(library_from_value(written), only_name);
  // Empty containers differ from missing ones: `"rules":[]` gives a present, empty list, where a
  // missing key gives no list. The round trip below has to keep that difference.
  const Library full = one_library(R"({"name":"a:b:1","rules":[],"extract":{},"natives":{},"url":"m","sha1":"s","size":3})");
  EXPECT_EQ(full.rules, std::vector<Rule>{});
  EXPECT_EQ(full.extract, Extract{});
  EXPECT_EQ(full.natives, TextMap<std::string>{});
  EXPECT_EQ(library_from_value(library_to_value(full)), full);
  EXPECT_EQ(extract_to_value(std::nullopt), J(nullptr));
  EXPECT_EQ(extract_to_value(Extract{{"META-INF/"}}), J::parse(R"({"exclude":["META-INF/"]})"));
  EXPECT_EQ(extract_from_value(J::object()), Extract{});
  EXPECT_EQ(natives_map_from_value(J::parse(R"({"linux":"n"})"))->at("linux"), "n");
  // One value that is not a string fails the whole map; the entry is not dropped.
  EXPECT_FALSE(natives_map_from_value(J::parse(R"({"linux":1})")).has_value());
}

TEST(MetadataRecords, Arguments) {
  // The list covers a plain string, a conditional with one string, a conditional with a list of
  // strings, and a conditional whose rules and values are both empty. The third has its keys in
  // reverse order and an extra key, neither of which may matter.
  const VersionDetail d = parse_ok(R"({"id":"a","arguments":{"game":["with blank",
      {"rules":[],"value":"x"},
      {"value":["a","b"],"rules":[{"action":"allow"}],"extra":{"k":[]}},
      {"rules":[],"value":[]}]}})");
  ASSERT_TRUE(d.arguments);
  // A missing `jvm` key gives an empty list and no error.
  EXPECT_TRUE(d.arguments->jvm.empty());
  ASSERT_EQ(d.arguments->game.size(), 4u);
  // A string with a blank in it stays one argument; the reader does not split it.
  EXPECT_EQ(d.arguments->game[0], Argument{"with blank"});
  EXPECT_EQ(d.arguments->game[1], (Argument{ConditionalArgument{{}, ArgumentValue{"x"}}}));
  // A default Rule equals the parsed `{"action":"allow"}`, so allow is its default action, with no
  // system or feature condition.
  EXPECT_EQ(d.arguments->game[2], (Argument{ConditionalArgument{{Rule{}}, ArgumentValue{std::vector<std::string>{"a", "b"}}}}));
  EXPECT_EQ(d.arguments->game[3], (Argument{ConditionalArgument{{}, ArgumentValue{std::vector<std::string>{}}}}));
  EXPECT_EQ(parse_ok(R"({"id":"a","arguments":{}})").arguments, Arguments{});

  EXPECT_EQ(arguments_to_value(std::nullopt), J(nullptr));
  EXPECT_EQ(arguments_to_value(Arguments{}), J::parse(R"({"game":[],"jvm":[]})"));
  // Unlike the records that write null for absent fields, a rule leaves out its missing conditions
  // and writes just the action.
  EXPECT_EQ(argument_to_value(d.arguments->game[2]), J::parse(R"({"rules":[{"action":"allow"}],"value":["a","b"]})"));
  EXPECT_EQ(arguments_from_value(arguments_to_value(d.arguments)), *d.arguments);
  EXPECT_EQ(argument_list_from_value(J::parse(R"(["a"])")), std::vector<Argument>{Argument{"a"}});
  EXPECT_EQ(argument_value_from_value(J::parse(R"(["a"])")), (ArgumentValue{std::vector<std::string>{"a"}}));

  // The value road fails with the same texts, without a position.
  for (const char* bad : {R"({"game":[1]})", R"({"game":[{"value":"x"}]})", R"({"jvm":[{"rules":null,"value":"x"}]})"}) {
    // The three inputs fail for different reasons: a number is neither a string nor an object,
    // `rules` is missing, and `rules` is null. A conditional argument needs a real rule list, even
    // if it is empty.
    auto r = arguments_from_value(J::parse(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().to_string(), "data did not match any variant of untagged enum Argument");
  }
  EXPECT_EQ(argument_value_from_value(J::parse("[1]")).error().message, "data did not match any variant of untagged enum ArgumentValue");
  // A missing `game` key means an empty list, but an explicit null is an error, unlike null for
  // the optional fields of the version document.
  EXPECT_EQ(arguments_from_value(J::parse(R"({"game":null})")).error().message, "invalid type: unit value, expected a sequence");
}

TEST(MetadataRecords, AssetIndex) {
  auto empty = parse_asset_index("{}\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, AssetIndexFile{});
  // The member is `virtual_` because `virtual` is a C++ keyword; the JSON key has no underscore.
  EXPECT_EQ(asset_index_file_to_value(*empty), J::parse(R"({"objects":{},"virtual":null,"mapToResources":null})"));

  const std::string hash_a(40, 'a'), hash_b(40, 'b');
  // The entry `x` appears twice. The first holds hash_a with the largest 64-bit size, the second
  // hash_b with size 0, and the later one replaces the earlier whole, leaving one object.
  auto file = parse_asset_index(R"({"virtual":null,"mapToResources":true,"objects":{"x":{"hash":")" + hash_a +
                                R"(","size":18446744073709551615,"more":1},"x":{"hash":")" + hash_b + R"(","size":0}}})");
  ASSERT_TRUE(file.has_value()) << file.error().message;
  // This asks whether the optional holds a value, not whether the flag is false; a stored false
  // would fail here.
  EXPECT_FALSE(file->virtual_);
  EXPECT_EQ(file->map_to_resources, true);
  ASSERT_EQ(file->objects.size(), 1u);
  EXPECT_EQ(file->objects.at("x"), (AssetObject{hash_b, 0}));
  EXPECT_EQ(asset_index_file_from_value(asset_index_file_to_value(*file)), *file);

  const VersionDetail d = parse_ok(R"({"id":"a","assetIndex":{"id":"5","url":"u","sha1":null}})");
  EXPECT_EQ(d.asset_index, (AssetIndex{"5", "u", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(asset_index_to_value(d.asset_index), J::parse(R"({"id":"5","url":"u","sha1":null,"size":null,"totalSize":null})"));
  EXPECT_EQ(asset_index_from_value(asset_index_to_value(d.asset_index)), *d.asset_index);
  EXPECT_EQ(asset_index_to_value(std::nullopt), J(nullptr));
}

TEST(MetadataRecords, AssetIndexCacheKeyCarriesTheDigest) {
  // Without a digest the key ends after the id. With one, two indexes that share an id but differ
  // in content get different keys, so one is not served from the cache for the other.
  EXPECT_EQ(asset_index_cache_key(AssetIndex{.id = "5", .url = "u"}), "assets:index:5");
  EXPECT_EQ(asset_index_cache_key(AssetIndex{.id = "5", .url = "u", .sha1 = "abc"}), "assets:index:5:abc");
  EXPECT_NE(asset_index_cache_key(AssetIndex{.id = "5", .url = "u", .sha1 = "abc"}),
            asset_index_cache_key(AssetIndex{.id = "5", .url = "u", .sha1 = "def"}));
}

TEST(MetadataRecords, RuntimeRecords) {
  auto index = runtime_index_from_text(R"( {"linux":{"c":[{"manifest":{"url":"u","sha1":null},"version":{"name":"n"},"more":1}],"empty":[]},
      "bare":{},"linux":{"c":[{"manifest":{"url":"later"},"version":{"name":"n","released":"r"}}]}} )");
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  // `linux` is given twice and counts once, beside `bare`.
  ASSERT_EQ(index->platforms.size(), 2u);
  EXPECT_TRUE(index->platforms.at("bare").empty());
  const auto& linux_platform = index->platforms.at("linux");
  ASSERT_EQ(linux_platform.size(), 1u);  // the later platform replaced the earlier whole
  EXPECT_EQ(linux_platform.at("c").at(0), (RuntimeEntry{ManifestRef{"later", std::nullopt, std::nullopt}, RuntimeVersion{"n", "r"}}));
  EXPECT_EQ(runtime_index_to_value(*index)["linux"]["c"][0],
            J::parse(R"({"manifest":{"url":"later","sha1":null,"size":null},"version":{"name":"n","released":"r"}})"));
  EXPECT_EQ(runtime_index_from_text("{}")->platforms.size(), 0u);
  // The value road names the expected struct when the top level has the wrong type.
  EXPECT_EQ(runtime_index_from_value(J::parse("[]")).error().message, "invalid type: sequence, expected struct RuntimeIndex");

  // The file type is kept as free text, so `link` and even `weird` are accepted. A missing
  // `executable` reads as false, and `lib/x` shows again that a repeated key keeps the later
  // entry.
  auto manifest = runtime_manifest_from_text(R"({"other":[1],"files":{
      "bin":{"type":"directory"},
      "bin/java":{"type":"file","executable":true,"downloads":{"raw":{"url":"u","sha1":"s"},"lzma":{"url":"z","sha1":"t","size":1}}},
      "lib/x":{"type":"file","downloads":null},
      "lib/y":{"type":"link","downloads":{}},
      "lib/x":{"type":"weird"}}})");
  ASSERT_TRUE(manifest.has_value());
  const auto& files = manifest->files;
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files.at("bin"), (RuntimeFile{"directory", false, std::nullopt}));
  // Only the `raw` download is kept and `lzma` is dropped. Its missing size reads as 0, whereas a
  // missing artifact size stays absent.
  EXPECT_EQ(files.at("bin/java"), (RuntimeFile{"file", true, RuntimeDownloads{RuntimeDownload{"u", "s", 0}}}));
  EXPECT_EQ(files.at("lib/x"), (RuntimeFile{"weird", false, std::nullopt}));
  // An empty downloads object is present without a `raw` entry, while null or a missing key gives
  // no downloads at all.
  EXPECT_EQ(files.at("lib/y"), (RuntimeFile{"link", false, RuntimeDownloads{}}));
  const J cached = runtime_manifest_to_value(*manifest);
  // RuntimeFile also has a fourth member, an optional string; when absent it is left out of the
  // written form, not written as null.
  EXPECT_EQ(cached["files"]["bin"], J::parse(R"({"type":"directory","executable":false,"downloads":null})"));
  EXPECT_EQ(runtime_manifest_from_value(cached), *manifest);
}

}  // namespace
