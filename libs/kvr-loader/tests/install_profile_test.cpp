// Install profiles read strictly (exact fault texts and positions) and installer jars read from
// real zip archives built here.
#include <gtest/gtest.h>

#include <kvr/loader/install_profile.hpp>
#include <kvr/loader/installer_jar.hpp>

#include "loader_test_support.hpp"

namespace kvr_loader {
namespace {

using kvr_loader_testing::fixture;
using kvr_loader_testing::TempDir;
using kvr_loader_testing::write_zip;

// Reads one modern and one legacy profile from the fixtures, to show that parse_install_profile
// wraps a fault in a titled Parse error.
TEST(InstallProfile, RealProfiles) {
  auto modern = parse_install_profile(fixture("forge/installer-test-1.13-pre.install_profile.json"));
  ASSERT_TRUE(modern) << modern.error().message;
  EXPECT_EQ(modern->version, "1.13-forge-14.23.2.0-1.13-pre");
  EXPECT_EQ(modern->minecraft, "1.13");
  EXPECT_EQ(modern->json, "/version.json");
  EXPECT_EQ(modern->processors.size(), 3U);
  // The reference comes back with its square brackets, so resolving it is left to a later step.
  EXPECT_EQ(modern->data.at("MC_SLIM").client, "[net.minecraft:client:1.13:slim]");
  ASSERT_FALSE(modern->libraries.empty());
  EXPECT_EQ(modern->libraries.front().name, "net.minecraftforge:jarsplitter:1.0.3");
  // The profile has both `json` and processors, so it is not legacy and its installer has to run.
  EXPECT_FALSE(is_legacy_install_profile(*modern));
  EXPECT_TRUE(install_profile_runs_installer(*modern));

  // The old format has no `version` at its top: it fails where the document closes.
  auto legacy = parse_install_profile(fixture("forge/installer-legacy-1.11.install_profile.json"));
  ASSERT_FALSE(legacy);
  EXPECT_EQ(legacy.error().code, kvr_core::ErrorCode::Parse);
  EXPECT_EQ(legacy.error().title, "安装器描述解析失败");
  EXPECT_TRUE(legacy.error().message.starts_with("missing field `version` at line ")) << legacy.error().message;
}

// Goes through read_install_profile, whose error text is the bare fault and position, so the rows
// can compare it exactly without a title.
TEST(InstallProfile, ReaderTable) {
  struct Case {
    std::string text;
    std::string fault;  // empty: reads
  };
  // Shared start of the library rows, 28 characters long. An empty library "{}" after it closes at
  // column 30, which is where its missing name is reported.
  const std::string lib = R"({"version":"v","libraries":[)";
  // A missing field is reported where its object closes, and a wrong scalar at its last character:
  // the null in {"version":null} ends at column 15. Column 0 means that nothing had been consumed
  // yet. A null `json` already counts as present, so a second `json` is a duplicate. A null is
  // accepted for `minecraft`, `json` and `size`, but not for lists, maps or `client`.
  const Case cases[] = {
      {R"({"version":"v"})", ""},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"v","minecraft":null,"json":null})", ""},
      {R"({"version":"v","libraries":null})", "invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"version":"v","processors":null})", "invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"version":"v","data":null})", "invalid type: null, expected a map at line 1 column 26"},
      {R"({"json":null,"version":"v","json":"/v.json"})", "duplicate field `json` at line 1 column 33"},
      {R"({"Version":"v"})", "missing field `version` at line 1 column 15"},
      {"[\"v\"]", "invalid type: sequence, expected struct InstallProfile at line 1 column 0"},
      {"\xEF\xBB\xBF{\"version\":\"v\"}", "expected value at line 1 column 1"},
      {"{\"version\":\"v\"} \n\t", ""},
      {R"({"version":"v"} x)", "trailing characters at line 1 column 17"},
      {R"({"version":"v","data":{"A":{}}})", ""},
      {R"({"version":"v","data":{"A":{"client":null}}})", "invalid type: null, expected a string at line 1 column 41"},
      {R"({"version":"v","data":{"A":"x"}})", "invalid type: string \"x\", expected struct DataEntry at line 1 column 30"},
      {lib + R"({}]})", "missing field `name` at line 1 column 30"},
      {lib + R"({"name":"a:b:1","downloads":{"artifact":{}}}]})", "missing field `url` at line 1 column 70"},
      {lib + R"({"name":"a:b:1","downloads":{"artifact":{"url":""}}}]})", ""},
      {lib + R"({"name":"a:b:1","size":-1}]})", "invalid value: integer `-1`, expected u64 at line 1 column 53"},
      {lib + R"({"name":"a:b:1","size":1.5}]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 54"},
      {lib + R"({"name":"a:b:1","size":"1"}]})", "invalid type: string \"1\", expected u64 at line 1 column 54"},
      {lib + R"({"name":"a:b:1","size":null}]})", ""},
      {lib + R"({"name":"a:b:1","size":0}]})", ""},
      {lib + R"({"name":"a:b:1","rules":[{"action":"Allow"}]}]})",
       "unknown variant `Allow`, expected `allow` or `disallow` at line 1 column 70"},
      {lib + R"({"name":"a:b:1","rules":[{"action":{"allow":null}}]}]})", ""},
      {lib + R"({"name":"a:b:1","rules":[null]}]})", "invalid type: null, expected struct Rule at line 1 column 57"},
      {R"({"version":"v","processors":[{"a":1,"a":2},"s",3,[[]],null,true]})", ""},
      {R"({"version":"v","x":[[[[{"deep":[1,2,{"a":[]}]}]]]]})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_install_profile(c.text);
    if (c.fault.empty()) {
      // The streamed text is evaluated just when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(r) << c.text << " → " << r.error().to_string();
    } else {
      // ASSERT leaves the test here, because the next line may call error() only on a failed
      // result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.fault) << c.text;
    }
  }
  auto mixed = read_install_profile(R"({"version":"v","processors":[{"a":1,"a":2},"s",3,[[]],null,true]})");
  ASSERT_TRUE(mixed);
  // The elements of `processors` are kept whatever their JSON type, so the string, the number, the
  // nested list, the null and the boolean all count.
  ASSERT_EQ(mixed->processors.size(), 6U);
  // Inside a free-form processor a repeated key is not a fault, and the last value wins.
  EXPECT_EQ(mixed->processors[0]["a"], 2);
  // Keys of the `data` map may repeat as well, and the later entry replaces the earlier one. That
  // differs from the named fields of the profile, where a repeat is refused.
  auto repeated = read_install_profile(R"({"version":"v","data":{"A":{"client":"1"},"A":{"client":"2"}}})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->data.at("A").client, "2");
  // An entry without `client` reads as an empty string, not as a fault.
  EXPECT_EQ(read_install_profile(R"({"version":"v","data":{"A":{"server":"x"}}})")->data.at("A").client, "");
}

// Pins the exact depth at which reading gives up, one level on each side of the limit.
TEST(InstallProfile, NestingLimit) {
  auto nest = [](int levels) {
    std::string inner = "1";
    // Adds levels - 1 arrays, because the enclosing object is a level itself: nest(3) puts [[1]]
    // under `processors`.
    for (int i = 1; i < levels; ++i) inner = "[" + inner + "]";
    return R"({"version":"v","processors":)" + inner + "}";
  };
  // The document is level 1 and `processors` level 2: 127 levels read, 128 do not.
  EXPECT_TRUE(read_install_profile(nest(127)));
  auto deep = read_install_profile(nest(128));
  ASSERT_FALSE(deep);
  // Checks just the start of the message, leaving the position open.
  EXPECT_TRUE(deep.error().message.starts_with("recursion limit exceeded")) << deep.error().to_string();
}

TEST(InstallProfile, LegacyRefusalAndMojmaps) {
  // Dereferences the result unchecked, so the texts passed to it must be readable profiles.
  auto p = [](std::string text) { return *read_install_profile(text); };
  // Legacy here means neither `json` nor processors. The next two checks show that one of them is
  // enough to leave that state.
  EXPECT_TRUE(is_legacy_install_profile(p(R"({"version":"v"})")));
  EXPECT_FALSE(is_legacy_install_profile(p(R"({"version":"v","json":"/version.json"})")));
  EXPECT_FALSE(is_legacy_install_profile(p(R"({"version":"v","processors":[{}]})")));
  // A `json` path alone gives the installer nothing to run, since there are no processors.
  EXPECT_FALSE(install_profile_runs_installer(p(R"({"version":"v","json":"/version.json"})")));

  struct Case {
    std::string client;
    std::optional<std::string> path;
  };
  // In the first row the outer blanks and brackets go, the dots of the group become slashes, the
  // dots of the version stay, the fourth part is appended after a dash and "@txt" sets the
  // extension. Without "@" the extension is jar. No path comes from a value without brackets, from
  // fewer than three parts, or from a part that is "..".
  for (const auto& c : {Case{" [net.minecraft:client:1.20.1-20230612.114412:mappings@txt] ",
                             "net/minecraft/client/1.20.1-20230612.114412/client-1.20.1-20230612.114412-mappings.txt"},
                        Case{"[[a.b:c:1]]", "a/b/c/1/c-1.jar"},
                        Case{"/data/client.lzma", std::nullopt},
                        Case{"[a:b]", std::nullopt},
                        Case{"[a:..:1]", std::nullopt}}) {
    InstallProfile profile;
    // Sets the client value alone, which is the one the path is resolved from.
    profile.data["MOJMAPS"] = {c.client};
    EXPECT_EQ(resolve_mojmaps_path(profile), c.path) << c.client;
  }
  // A profile without the MOJMAPS entry gives no path, the same answer as an unusable value.
  EXPECT_EQ(resolve_mojmaps_path(InstallProfile{}), std::nullopt);
}

// Covers both texts present, the optional one absent, lookalike names, bad encodings, a file that
// is no zip and a file that does not exist.
TEST(InstallerJar, ReadsBothTextsExactlyByName) {
  TempDir dir;
  const std::string profile = fixture("forge/installer-test-1.13-pre.install_profile.json");
  const std::string version = fixture("forge/installer-test-1.13-pre.version.json");
  // The directory entry in front shows that the texts are found by name and not by position.
  write_zip(dir / "full.jar", {{"META-INF/", ""}, {"install_profile.json", profile}, {"version.json", version}});
  auto full = read_installer_profile(dir / "full.jar");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->profile, profile);
  EXPECT_EQ(full->version, version);

  // "data/version.json" must not stand in for "version.json", because the lookup uses the full
  // entry name. The result is an empty optional, not an error.
  write_zip(dir / "no-version.jar", {{"install_profile.json", profile}, {"data/version.json", version}});
  auto no_version = read_installer_profile(dir / "no-version.jar");
  ASSERT_TRUE(no_version);
  EXPECT_EQ(no_version->version, std::nullopt);

  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string title;
  };
  // The first three rows hold the profile under a different name, so it counts as missing. The
  // last two fail on encoding: a lone E9 byte, and FF FE, are not valid UTF-8. "bad-version" shows
  // that the optional entry still fails the call when it exists and is unreadable.
  const Case cases[] = {
      {"slash", {{"/install_profile.json", profile}}, "安装器不完整"},
      {"case", {{"Install_Profile.json", profile}, {"version.json", version}}, "安装器不完整"},
      {"nested", {{"x/install_profile.json", profile}}, "安装器不完整"},
      {"latin1", {{"install_profile.json", "{\"version\":\"caf\xE9\"}"}}, "安装器条目不是文本"},
      {"bad-version", {{"install_profile.json", profile}, {"version.json", "\xFF\xFE"}}, "安装器条目不是文本"},
  };
  for (const auto& c : cases) {
    // The jar is named after the row, so slash.jar is still there for the message check after the
    // loop.
    write_zip(dir / (c.name + ".jar"), c.entries);
    auto r = read_installer_profile(dir / (c.name + ".jar"));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse) << c.name;
    EXPECT_EQ(r.error().title, c.title) << c.name;
  }
  EXPECT_EQ(read_installer_profile(dir / "slash.jar").error().message, "缺少 install_profile.json");

  // An error page saved under the jar's name.
  kvr_loader_testing::write_file(dir / "page.jar", "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>");
  auto html = read_installer_profile(dir / "page.jar");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().title, "安装器不是有效 zip");
  // The wording comes from the zip library, so the test asks just for some text.
  EXPECT_FALSE(html.error().message.empty());

  auto missing = read_installer_profile(dir / "absent.jar");
  ASSERT_FALSE(missing);
  // An absent file fails in open() before any zip code runs, so it is NotFound and not Parse.
  EXPECT_EQ(missing.error().code, kvr_core::ErrorCode::NotFound);
  EXPECT_TRUE(missing.error().message.starts_with("打开安装器：")) << missing.error().message;
}

// Checks which entries are unpacked, that existing files are replaced, and how a bad zip and a
// blocked folder are reported.
TEST(InstallerJar, EmbeddedLibrariesStayInsideTheirFolder) {
  TempDir dir;
  // One entry is a real library. The others under maven/ are directories or paths that are
  // refused: "..", a second slash that makes the rest absolute, and a colon. "mave" is shorter
  // than the prefix, and the remaining two lie outside maven/.
  write_zip(dir / "i.jar", {{"maven/", ""},
                            {"maven/net/x/a/1/a-1.jar", "A"},
                            {"maven/net/x/b/1/", ""},
                            {"maven/../escape.jar", "E"},
                            {"maven//abs.jar", "E"},
                            {"maven/net/../../up.jar", "E"},
                            {"maven/c:d.jar", "E"},
                            {"mave", "E"},
                            {"data/client.lzma", "E"},
                            {"install_profile.json", "{}"}});
  // An older file at the target shows that unpacking overwrites it.
  kvr_loader_testing::write_file(dir / "libs/net/x/a/1/a-1.jar", "old");
  // Succeeds although several entries are refused, because those are skipped and not reported.
  ASSERT_TRUE(extract_embedded_libraries(dir / "i.jar", dir / "libs"));
  EXPECT_EQ(kvr_loader_testing::read_file(dir / "libs/net/x/a/1/a-1.jar"), "A");
  std::vector<std::string> files;
  // Walks the whole temporary folder, not just libs, because "libs/../escape.jar" would land
  // beside libs.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), dir.path()).string());
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"i.jar", "libs/net/x/a/1/a-1.jar"}));

  kvr_loader_testing::write_file(dir / "page.jar", "<html></html>");
  EXPECT_EQ(extract_embedded_libraries(dir / "page.jar", dir / "libs").error().title, "安装器不是有效 zip");
  // A file where the library folder should be.
  write_zip(dir / "j.jar", {{"maven/net/y/1/y-1.jar", "Y"}});
  // With a plain file at blocked/net, the folder blocked/net/y/1 cannot be created, so the call
  // fails before it writes anything.
  kvr_loader_testing::write_file(dir / "blocked/net", "file");
  auto blocked = extract_embedded_libraries(dir / "j.jar", dir / "blocked");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("创建库目录：")) << blocked.error().message;
}

}  // namespace
}  // namespace kvr_loader
