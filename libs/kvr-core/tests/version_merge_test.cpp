// Merging a version over its parent, as records and as a loader's JSON text, and the two
// merges against each other over the real documents.

#include <gtest/gtest.h>

#include <kvr/core/version_merge.hpp>

#include "support/fixtures.hpp"

namespace {

using namespace kvr_core;
using kvr_test::read_fixture;

// Parses a document that is expected to be valid. A failure is recorded with its message and an
// empty record is returned, so the calling test runs on instead of reading an error as a value.
VersionDetail detail(const std::string& text) {
  auto d = parse_version_json(text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message);
  return d ? *d : VersionDetail{};
}

// Reduces the libraries to their names in list order, so one comparison covers order, duplicates
// and dropped entries.
std::vector<std::string> names(const VersionDetail& d) {
  std::vector<std::string> out;
  for (const Library& l : d.libraries) out.push_back(l.name);
  return out;
}

// A Forge-like loader version: its own main class and arguments, a newer guava than the game's.
const char* const kForgeLike = R"({
  "id": "1.20.1-forge-47.1.0",
  "inheritsFrom": "1.20.1",
  "type": "release",
  "time": "2023-06-10T00:00:00+00:00",
  "releaseTime": "2023-06-10T00:00:00+00:00",
  "mainClass": "cpw.mods.bootstraplauncher.BootstrapLauncher",
  "arguments": {
    "game": ["--launchTarget", "forgeclient"],
    "jvm": ["-DlibraryDirectory=${library_directory}"]
  },
  "libraries": [
    {"name": "net.minecraftforge:fmlloader:1.20.1-47.1.0",
     "downloads": {"artifact": {"path": "net/minecraftforge/fmlloader/1.20.1-47.1.0/fmlloader-1.20.1-47.1.0.jar",
                                "url": "https://maven.minecraftforge.net/net/minecraftforge/fmlloader/1.20.1-47.1.0/fmlloader-1.20.1-47.1.0.jar",
                                "sha1": "0123456789abcdef0123456789abcdef01234567", "size": 1}}},
    {"name": "com.google.guava:guava:32.1.2-jre",
     "downloads": {"artifact": {"path": "com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar",
                                "url": "https://libraries.minecraft.net/com/google/guava/guava/32.1.2-jre/guava-32.1.2-jre.jar"}}}
  ]
})";

// A Fabric-like loader version: libraries by maven base address, only game arguments.
const char* const kFabricLike = R"({
  "id": "fabric-loader-0.14.21-1.20.1",
  "inheritsFrom": "1.20.1",
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "arguments": {"game": []},
  "libraries": [
    {"name": "net.fabricmc:fabric-loader:0.14.21", "url": "https://maven.fabricmc.net/"},
    {"name": "org.lwjgl:lwjgl-glfw:3.3.2:natives-linux", "url": "https://maven.fabricmc.net/"}
  ]
})";

// The child wins where it has a value, and the fields it lacks, such as the asset index, downloads
// and Java version, come from the parent.
TEST(ParentMerge, ForgeLikeChildOverTheGame) {
  const VersionDetail parent = detail(read_fixture("mojang/versions/1.20.1.json"));
  const VersionDetail merged = merge_parent_version_detail(detail(kForgeLike), parent);
  EXPECT_EQ(merged.id, "1.20.1-forge-47.1.0");
  EXPECT_FALSE(merged.inherits_from);
  EXPECT_EQ(merged.main_class, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_EQ(merged.asset_index, parent.asset_index);
  EXPECT_EQ(merged.downloads, parent.downloads);
  EXPECT_EQ(merged.java_version, parent.java_version);
  EXPECT_EQ(merged.assets, "5");

  const auto got = names(merged);
  // The child brings 2 libraries and the parent all of its own but one: its guava 31.1-jre shares
  // group and artifact with the child's 32.1.2-jre and gives way to it.
  ASSERT_EQ(got.size(), 2 + parent.libraries.size() - 1);
  EXPECT_EQ(got[0], "net.minecraftforge:fmlloader:1.20.1-47.1.0");
  EXPECT_EQ(got[1], "com.google.guava:guava:32.1.2-jre");
  EXPECT_EQ(std::count(got.begin(), got.end(), "com.google.guava:guava:31.1-jre"), 0);
  EXPECT_EQ(got[2], parent.libraries[0].name);  // the parent's order follows

  ASSERT_TRUE(merged.arguments);
  // The child's two game arguments fill places 0 and 1, so the parent's first one lands at 2. The
  // single JVM argument of the child likewise goes ahead of the parent's.
  ASSERT_EQ(merged.arguments->game.size(), 2 + parent.arguments->game.size());
  EXPECT_EQ(merged.arguments->game[0], Argument{"--launchTarget"});
  EXPECT_EQ(merged.arguments->game[2], parent.arguments->game[0]);
  ASSERT_EQ(merged.arguments->jvm.size(), 1 + parent.arguments->jvm.size());
  EXPECT_EQ(merged.arguments->jvm[0], Argument{"-DlibraryDirectory=${library_directory}"});
}

// Covers the record merge rule by rule with one small parent, which each block combines with a
// child that sets just the fields in question.
TEST(ParentMerge, Rules) {
  auto lib = [](const char* n) { return Library{.name = n}; };
  auto args = [](std::vector<const char*> game, std::vector<const char*> jvm) {
    Arguments a;
    for (const char* g : game) a.game.push_back(Argument{g});
    for (const char* j : jvm) a.jvm.push_back(Argument{j});
    return a;
  };
  // The parent has two versions of g:a, a name without a colon and an inherits_from of its own.
  // The last shows that a merged record ends up with no parent, rather than taking over "grand".
  VersionDetail parent{.id = "p", .type = "release", .inherits_from = "grand", .main_class = "P", .assets = "pa",
                       .downloads = VersionDownloads{Artifact{.url = "c"}, Artifact{.url = "s"}, std::nullopt},
                       .libraries = {lib("g:a:1"), lib("g:a:2"), lib("g:b:1"), lib("plain"), lib("g:n:1")},
                       .arguments = args({"C"}, {"X", "Y"}), .java_version = JavaVersion{17, "gamma"}};

  // A child without libraries gets the parent's, duplicates included.
  {
    VersionDetail child{.id = "c"};
    const VersionDetail m = merge_parent_version_detail(child, parent);
    EXPECT_EQ(names(m), (std::vector<std::string>{"g:a:1", "g:a:2", "g:b:1", "plain", "g:n:1"}));
    EXPECT_EQ(m.arguments, parent.arguments);
    EXPECT_EQ(m.id, "c");
    EXPECT_FALSE(m.inherits_from);
    EXPECT_EQ(m.type, "release");
    EXPECT_EQ(m.java_version, parent.java_version);
  }
  // Version-only differences collapse; a classifier keeps both; the child's own twins stay;
  // names without a colon compare whole.
  {
    // Libraries are matched by name without the version. The child's g:a:9 removes both g:a:1 and
    // g:a:2, and its "plain" removes the parent's. g:n:1 stays, because the child's entry carries
    // a classifier and so has a different key. Four child entries and two from the parent make
    // six.
    VersionDetail child{.id = "c", .libraries = {lib("g:a:9"), lib("g:a:9"), lib("g:n:1:natives-linux"), lib("plain")}};
    EXPECT_EQ(names(merge_parent_version_detail(child, parent)),
              (std::vector<std::string>{"g:a:9", "g:a:9", "g:n:1:natives-linux", "plain", "g:b:1", "g:n:1"}));
  }
  // Argument lists join child first; one side's record alone is taken as it is.
  {
    // The child's JVM list is empty, so the joined list is just the parent's X and Y: an empty
    // list adds nothing and does not clear the other side.
    VersionDetail child{.id = "c", .arguments = args({"A", "B"}, {})};
    EXPECT_EQ(merge_parent_version_detail(child, parent).arguments, args({"A", "B", "C"}, {"X", "Y"}));
    // With no arguments on the parent the child's record passes through, and with none on either
    // side the result has none, not an empty record.
    VersionDetail bare_parent{.id = "p"};
    EXPECT_EQ(merge_parent_version_detail(child, bare_parent).arguments, args({"A", "B"}, {}));
    EXPECT_FALSE(merge_parent_version_detail(VersionDetail{.id = "c"}, bare_parent).arguments);
  }
  // minecraftArguments and arguments merge independently; empty texts are present; downloads whole.
  {
    // An empty main_class still counts as set and hides the parent's "P". Downloads are not merged
    // inside: the child has no server entry, so the parent's "s" is gone, while the unset assets
    // still come from the parent.
    VersionDetail child{.id = "c", .main_class = "", .downloads = VersionDownloads{Artifact{.url = "cc"}, std::nullopt, std::nullopt},
                        .minecraft_arguments = "--old"};
    const VersionDetail m = merge_parent_version_detail(child, parent);
    EXPECT_EQ(m.minecraft_arguments, "--old");
    EXPECT_EQ(m.arguments, parent.arguments);
    EXPECT_EQ(m.main_class, "");
    ASSERT_TRUE(m.downloads);
    EXPECT_EQ(m.downloads->client, Artifact{.url = "cc"});
    EXPECT_FALSE(m.downloads->server);
    EXPECT_EQ(m.assets, "pa");
  }
}

// Pins the exact text of a merge, so that key order, indentation, number form and escaping count
// as well as the values.
TEST(LoaderMerge, GoldenText) {
  // The loader's main class and type win, but its id, time, releaseTime and unknown "custom"
  // member do not reach the result. Its null javaVersion leaves the vanilla object in place.
  const char* loader = R"({"id":"ignored","inheritsFrom":"1.20.1","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient",
    "arguments":{"game":[],"jvm":["-DFabricMcEmu= net.minecraft.client.main.Main "]},
    "libraries":[{"name":"net.fabricmc:fabric-loader:0.14.21","url":"https://maven.fabricmc.net/"},
                 {"name":"org.ow2.asm:asm:9.5","url":"https://maven.fabricmc.net/"}],
    "releaseTime":"loader-r","time":"loader-t","type":"release","javaVersion":null,"custom":1})";
  // Of the two asm entries only 9.3 is replaced by the loader's 9.5; the one with the "sources"
  // classifier has another key and stays. The item without a name has no key to match and is kept
  // too. "extra" inside arguments is dropped, unlike unknown members at the top level. The size is
  // the largest unsigned 64-bit value, which a signed integer or a double could not hold exactly.
  const char* vanilla = R"({"type":"old","time":"t","releaseTime":"r","id":"1.20.1","mainClass":"net.minecraft.client.main.Main",
    "arguments":{"game":["--username","${auth_player_name}"],
                 "jvm":[{"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]},"-cp"],"extra":1},
    "libraries":[{"name":"org.ow2.asm:asm:9.3"},{"name":"com.mojang:brigadier:1.1.8"},{"noName":true},{"name":"org.ow2.asm:asm:9.3:sources"}],
    "javaVersion":{"majorVersion":17,"component":"java-runtime-gamma"},
    "size":18446744073709551615,"delta":-3,"ratio":0.5,"note":"é\"\n\u0001","emptyObj":{},"emptyArr":[],"Zed":true})";
  auto merged = merge_inherited_version(loader, vanilla, "fabric-loader-0.14.21-1.20.1");
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  // Keys are sorted by byte value, which puts "Zed" ahead of the lower-case names. Non-ASCII text
  // is written as it is, while the control character stays escaped.
  EXPECT_EQ(*merged, R"({
  "Zed": true,
  "arguments": {
    "game": [
      "--username",
      "${auth_player_name}"
    ],
    "jvm": [
      "-DFabricMcEmu= net.minecraft.client.main.Main ",
      {
        "rules": [
          {
            "action": "allow",
            "os": {
              "name": "osx"
            }
          }
        ],
        "value": [
          "-XstartOnFirstThread"
        ]
      },
      "-cp"
    ]
  },
  "delta": -3,
  "emptyArr": [],
  "emptyObj": {},
  "id": "fabric-loader-0.14.21-1.20.1",
  "javaVersion": {
    "component": "java-runtime-gamma",
    "majorVersion": 17
  },
  "libraries": [
    {
      "name": "net.fabricmc:fabric-loader:0.14.21",
      "url": "https://maven.fabricmc.net/"
    },
    {
      "name": "org.ow2.asm:asm:9.5",
      "url": "https://maven.fabricmc.net/"
    },
    {
      "name": "com.mojang:brigadier:1.1.8"
    },
    {
      "noName": true
    },
    {
      "name": "org.ow2.asm:asm:9.3:sources"
    }
  ],
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "note": "é\"\n\u0001",
  "ratio": 0.5,
  "releaseTime": "r",
  "size": 18446744073709551615,
  "time": "t",
  "type": "release"
})");
}

TEST(LoaderMerge, RealGameVersion) {
  const std::string vanilla = read_fixture("mojang/versions/1.20.1.json");
  auto merged = merge_inherited_version(kForgeLike, vanilla, "1.20.1-forge-47.1.0");
  ASSERT_TRUE(merged.has_value()) << merged.error().message;
  const auto value = nlohmann::json::parse(*merged);
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys sorted by default, so this shows which members are present,
  // not the order of the text. inheritsFrom is gone, and vanilla members such as logging and
  // complianceLevel have come through.
  for (const auto& [k, v] : value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"arguments", "assetIndex", "assets", "complianceLevel", "downloads", "id", "javaVersion",
                                            "libraries", "logging", "mainClass", "minimumLauncherVersion", "releaseTime", "time", "type"}));
  // The loader text has a releaseTime of its own, so this fails if that one is taken over the
  // game's.
  EXPECT_EQ(value["releaseTime"], nlohmann::json::parse(vanilla)["releaseTime"]);
  EXPECT_FALSE(merged->ends_with("\n"));
  EXPECT_TRUE(parse_version_json(*merged).has_value());
}

TEST(LoaderMerge, Rules) {
  // Merges under the fixed id "new" and parses the result, so the checks below compare values and
  // not layout. A failed merge is recorded with both inputs and gives a null value.
  auto merge = [](const char* loader, const char* vanilla) {
    auto m = merge_inherited_version(loader, vanilla, "new");
    EXPECT_TRUE(m.has_value()) << loader << " over " << vanilla << ": " << (m ? "" : m.error().message);
    return m ? nlohmann::json::parse(*m) : nlohmann::json();
  };
  using J = nlohmann::json;
  // A loader null leaves the vanilla value; a loader object replaces the vanilla one whole.
  EXPECT_EQ(merge(R"({"mainClass":null})", R"({"mainClass":"M"})")["mainClass"], "M");
  EXPECT_EQ(merge(R"({"downloads":{"client":{"url":"l"}}})", R"({"downloads":{"client":{"url":"v"},"server":{"url":"s"}}})")["downloads"],
            J::parse(R"({"client":{"url":"l"}})"));
  // Loader items come first per list; an empty list is left out; other members are dropped.
  EXPECT_EQ(merge(R"({"arguments":{"game":["L"]}})", R"({"arguments":{"game":["V"],"jvm":["J"]}})")["arguments"],
            J::parse(R"({"game":["L","V"],"jvm":["J"]})"));
  EXPECT_EQ(merge(R"({})", R"({"arguments":{"game":[],"jvm":["J"],"other":[1]}})")["arguments"], J::parse(R"({"jvm":["J"]})"));
  // An empty arguments object on the loader side counts as present, so the result has an empty one
  // as well. That differs from null or a missing member, checked next.
  EXPECT_EQ(merge(R"({"arguments":{}})", R"({"minecraftArguments":"--a"})")["arguments"], J::object());
  // Neither side has arguments (null counts as absent): none, and the old text stays.
  for (const char* loader : {R"({})", R"({"arguments":null})"}) {
    const J m = merge(loader, R"({"minecraftArguments":"--a","arguments":null})");
    EXPECT_FALSE(m.contains("arguments")) << loader;
    EXPECT_EQ(m["minecraftArguments"], "--a");
  }
  // Always written libraries; the loader's own keys that are not merged never arrive.
  const J bare = merge(R"({"inheritsFrom":"x","time":"lt","releaseTime":"lr","libraries":[]})", R"({"id":"old","inheritsFrom":"y"})");
  // The inheritsFrom of both sides is removed, and the loader's times are dropped even though the
  // vanilla text has none to put in their place.
  EXPECT_EQ(bare, J::parse(R"({"id":"new","libraries":[]})"));
  EXPECT_EQ(merge(R"({})", R"({"id":"old"})")["id"], "new");
  // An empty id is written as given, and the compact spelling here pins that the text has no final
  // line break.
  EXPECT_EQ(merge_inherited_version("{}", "{}", "").value(), "{\n  \"id\": \"\",\n  \"libraries\": []\n}");
  // Vanilla twins stay when the loader lacks their key.
  EXPECT_EQ(merge(R"({"libraries":[{"name":"x:y:2"}]})", R"({"libraries":[{"name":"a:b:1"},{"name":"a:b:2"},{"name":1},{"name":"x:y:1"}]})")["libraries"],
            J::parse(R"([{"name":"x:y:2"},{"name":"a:b:1"},{"name":"a:b:2"},{"name":1}])"));
}

TEST(LoaderMerge, Failures) {
  struct Row {
    const char* loader;
    const char* vanilla;
    const char* title;
    const char* message;
  };
  // The loader text is parsed first: when both texts are broken, as in the second row, the
  // loader's error is the one reported. Messages for a wrong type name the full path of the
  // member, such as `arguments.game`, and the title tells which of the two documents was at fault.
  const Row table[] = {
      {"{", "{}", "加载器 JSON 解析失败", "EOF while parsing an object at line 1 column 1"},
      {"{", "", "加载器 JSON 解析失败", "EOF while parsing an object at line 1 column 1"},
      {"{}", "", "原版 JSON 解析失败", "EOF while parsing a value at line 1 column 0"},
      {"{}", "{} x", "原版 JSON 解析失败", "trailing characters at line 1 column 4"},
      {"{}", "[]", "原版 JSON 不是对象", "顶层必须是 JSON 对象"},
      // A loader document that is not an object is a broken file, not a loader without changes.
      {"[]", "{}", "加载器 JSON 不是对象", "顶层必须是 JSON 对象"},
      {"\"x\"", "{}", "加载器 JSON 不是对象", "顶层必须是 JSON 对象"},
      // Lists that are present but not lists fail instead of silently becoming empty.
      {R"({"libraries":{}})", "{}", "加载器 JSON 解析失败", "`libraries`: invalid type: map, expected a sequence"},
      {R"({"libraries":null})", "{}", "加载器 JSON 解析失败", "`libraries`: invalid type: unit value, expected a sequence"},
      {"{}", R"({"libraries":"x"})", "原版 JSON 解析失败", "`libraries`: invalid type: string \"x\", expected a sequence"},
      {R"({"arguments":{"game":null}})", "{}", "加载器 JSON 解析失败", "`arguments.game`: invalid type: unit value, expected a sequence"},
      {"{}", R"({"arguments":{"jvm":{}}})", "原版 JSON 解析失败", "`arguments.jvm`: invalid type: map, expected a sequence"},
      {R"({"arguments":"--x"})", "{}", "加载器 JSON 解析失败", "`arguments`: invalid type: string \"--x\", expected struct Arguments"},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(std::string(row.loader) + " over " + row.vanilla);
    auto m = merge_inherited_version(row.loader, row.vanilla, "id");
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, row.message);
    // Compares the whole error with one built by parse_error, so the title and the remaining
    // fields must match too, not just the message.
    EXPECT_EQ(m.error(), parse_error(row.title, row.message));
  }
}

// The record merge and the text merge agree over the real documents. Documented differences:
// the text merge takes the id it is given (the record merge keeps the child's), keeps keys the
// records do not read, and leaves out empty argument lists (which read back as empty lists).
TEST(Merges, AgreeOverTheRealDocuments) {
  // Between them the children cover both argument styles, a library with a classifier, a type of
  // their own, and a child that adds nothing but its id.
  const char* const children[] = {kForgeLike, kFabricLike, R"({"id":"empty-child","inheritsFrom":"1.20.1"})",
                                  R"({"id":"old-style","inheritsFrom":"1.12.2","minecraftArguments":"--tweakClass x","type":"modded"})"};
  // Each child is laid over both games whatever its inheritsFrom says, since the merges take the
  // parent they are handed and do not look it up. This also mixes old-style and new-style
  // arguments.
  for (const char* game : {"1.12.2", "1.20.1"}) {
    const std::string vanilla = read_fixture(std::string("mojang/versions/") + game + ".json");
    for (const char* child : children) {
      SCOPED_TRACE(std::string(game) + " <- " + child);
      VersionDetail by_records = merge_parent_version_detail(detail(child), detail(vanilla));
      auto text = merge_inherited_version(child, vanilla, "given-id");
      ASSERT_TRUE(text.has_value()) << text.error().message;
      const VersionDetail by_text = detail(*text);
      EXPECT_EQ(by_text.id, "given-id");
      // The id is the one field levelled out before the comparison. Anything else that the two
      // merges treat differently, and that the records read, fails here, so a rule changed in one
      // merge must be changed in the other.
      by_records.id = "given-id";
      EXPECT_EQ(by_text, by_records);
    }
  }
}

}  // namespace
