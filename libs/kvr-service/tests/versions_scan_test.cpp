/*
 * Checks how version folders on disk become records: which files are picked, what is derived from
 * the id, how the list is sorted and what happens to damaged input. Most tests write a small tree
 * into a DataRoot, scan it and look at single fields through only(); one compares the whole JSON
 * array. The later tests call the text rules for game versions and folder flags directly, without
 * a tree. Reading a single version is tested last, since it reports errors where the scan returns
 * a record marked invalid.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kvr/core/version_detail.hpp"
#include "kvr/service/versions.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvr_service::versions;
using kvr_test::DataRoot;
using kvr_test::set_mtime;
using kvr_test::write_text;

// Gives the record of a version about which nothing is known; tests then set only the fields that
// differ.
nlohmann::ordered_json record(std::string id) {
  nlohmann::ordered_json o;
  // ordered_json keeps keys in the order of first insertion, so this loop fixes the expected order
  // and the assignments below only replace values.
  for (const char* key : {"id", "versionType", "kind", "modable", "texturePacks", "hasLogs", "inheritsFrom", "gameVersion",
                          "hasClientJar", "launchable", "javaMajor", "mainClass", "modifiedMs", "valid", "error",
                          "description", "favorite", "icon"})
    o[key] = nullptr;
  o["id"] = std::move(id);
  o["versionType"] = "unknown";
  o["kind"] = "unknown";
  o["modable"] = false;
  o["texturePacks"] = false;
  o["hasLogs"] = true;
  o["hasClientJar"] = false;
  o["launchable"] = false;
  o["valid"] = false;
  o["favorite"] = false;
  return o;
}

TEST(InstalledVersions, FixtureTreeGivesTheExactArray) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  data.add_forge_child();
  // The folder name is the id; neither the JSON nor the jar has to be named after it.
  write_text(data.version("Pack") / "mod.json",
             R"({"id":"Pack","type":"release","mainClass":"net.minecraft.client.main.Main","javaVersion":{"component":"java-runtime-gamma","majorVersion":17}})");
  write_text(data.version("Pack") / "client.jar", "PK");
  // The spaces around the description are trimmed in the record.
  write_text(data.settings_file("Pack"), "favorite = true\ndescription = \"  我的整合包  \"\n");
  const std::string broken = "{\"id\": \"Damaged\", \"type\": }";
  write_text(data.version("Damaged") / "Damaged.json", broken);
  // A loose file among the version folders gives no record.
  write_text(data.versions() / "notes.txt", "not a version");
  // These bytes are not valid UTF-8. The folder is left out of the array even though its JSON and
  // jar are in place.
  const std::string bad_name = "bad\xff\xfe";
  data.add_version(bad_name, R"({"id":"x"})", true);
  // The times are set last, because creating a file in a folder updates that folder's modification
  // time. Pack is the oldest but comes first as the favourite, while the forge version and Damaged
  // share a time so that the id has to decide.
  set_mtime(data.version("1.20.1"), 1'700'000'300);
  set_mtime(data.version("1.20.1-forge-47.2.0"), 1'700'000'200);
  set_mtime(data.version("Damaged"), 1'700'000'200);
  set_mtime(data.version("Pack"), 1'600'000'000);

  auto pack = record("Pack");
  pack["versionType"] = "release";
  pack["kind"] = "vanilla";
  pack["hasClientJar"] = true;
  pack["launchable"] = true;
  pack["javaMajor"] = 17;
  pack["mainClass"] = "net.minecraft.client.main.Main";
  pack["modifiedMs"] = 1'600'000'000'000ULL;
  pack["valid"] = true;
  pack["description"] = "我的整合包";
  pack["favorite"] = true;

  auto vanilla = record("1.20.1");
  vanilla["versionType"] = "release";
  vanilla["kind"] = "vanilla";
  vanilla["gameVersion"] = "1.20.1";
  vanilla["hasClientJar"] = true;
  vanilla["launchable"] = true;
  vanilla["javaMajor"] = 17;
  vanilla["mainClass"] = "net.minecraft.client.main.Main";
  vanilla["modifiedMs"] = 1'700'000'300'000ULL;
  vanilla["valid"] = true;

  auto forge = record("1.20.1-forge-47.2.0");
  forge["versionType"] = "release";
  forge["kind"] = "forge";
  forge["modable"] = true;
  forge["inheritsFrom"] = "1.20.1";
  forge["gameVersion"] = "1.20.1";
  forge["launchable"] = true;
  forge["mainClass"] = "cpw.mods.bootstraplauncher.BootstrapLauncher";
  forge["modifiedMs"] = 1'700'000'200'000ULL;
  forge["valid"] = true;

  auto bad = record("Damaged");
  bad["modifiedMs"] = 1'700'000'200'000ULL;
  // Taking the message from the parser itself ties the record to the parser's error without fixing
  // its wording here.
  bad["error"] = kvr_core::parse_version_json(broken).error().message;

  // Favourite first; then newest; equal times by id bytes ("1" < "B").
  const auto expected = nlohmann::ordered_json::array({pack, vanilla, forge, bad});
  // Parsing and dumping both sides removes differences in spacing but keeps key order, so a
  // reordered field still fails.
  EXPECT_EQ(nlohmann::ordered_json::parse(installed_versions_json_text(scan_installed_versions(data.dirs()))).dump(2), expected.dump(2));
  // Damaged has a record in the array but is missing from the set of ids.
  EXPECT_EQ(installed_version_ids(data.dirs()), (std::set<std::string>{"1.20.1", "1.20.1-forge-47.2.0", "Pack"}));
}

TEST(InstalledVersions, NoVersionsFolderGivesNothing) {
  DataRoot data;
  // fs::remove deletes only an empty folder, which versions still is at this point.
  fs::remove(data.versions());
  EXPECT_TRUE(scan_installed_versions(data.dirs()).empty());
  write_text(data.versions(), "a file where the folder belongs");
  EXPECT_TRUE(scan_installed_versions(data.dirs()).empty());
}

// Runs a new scan on every call, so it sees files written since the last one. If the id is absent
// the test is marked failed but goes on with a default record, as a fatal ASSERT can't be used in
// a function that returns a value.
InstalledVersion only(const DataRoot& data, std::string_view id) {
  for (auto& v : scan_installed_versions(data.dirs()))
    if (v.id == id) return v;
  ADD_FAILURE() << "no record " << id;
  return {};
}

// The child has no jar of its own, so it can start only if its parent folder holds one. The
// parent's JSON may be broken without changing the answer.
TEST(InstalledVersions, LaunchableFollowsOneParentWithAJar) {
  struct Case {
    const char* name;
    bool parent_exists, parent_jar, parent_json_broken, launchable;
  };
  const Case cases[] = {
      {"parent with jar", true, true, false, true},
      {"parent broken but with jar", true, true, true, true},
      {"parent without jar", true, false, false, false},
      {"no parent", false, false, false, false},
  };
  for (const auto& c : cases) {
    DataRoot data;
    data.add_forge_child();
    if (c.parent_exists) {
      data.add_version("1.20.1", c.parent_json_broken ? "{" : kvr_test::fixture_text("mojang/versions/1.20.1.json"),
                       c.parent_jar);
    }
    EXPECT_EQ(only(data, "1.20.1-forge-47.2.0").launchable, c.launchable) << c.name;
  }
}

TEST(InstalledVersions, FilesAreFoundByExtension) {
  DataRoot data;
  // b.json is written first, yet a.json is used: the choice follows the file name, not the order
  // of creation.
  write_text(data.version("P") / "b.json", R"({"id":"b","type":"snapshot"})");
  write_text(data.version("P") / "a.json", R"({"id":"a","type":"old_beta"})");
  // The extension matches in upper case too.
  write_text(data.version("Q") / "A.JSON", R"({"id":"q","type":"old_alpha"})");
  // A file called just .json is passed over. It would sort before A.JSON, and its content does not
  // parse, so using it would spoil the record.
  write_text(data.version("Q") / ".json", "{");
  // A folder is not a version file even with the right name, so other.json is used instead. The
  // same holds for S.jar below, which does not count as a client jar.
  fs::create_directories(data.version("R") / "R.json");
  write_text(data.version("R") / "other.json", R"({"id":"r","type":"release"})");
  write_text(data.version("R") / "x.Jar", "PK");
  fs::create_directories(data.version("S") / "S.jar");
  fs::create_directory_symlink(data.version("R"), data.versions() / "Link");

  EXPECT_EQ(only(data, "P").version_type, "old_beta");
  EXPECT_EQ(only(data, "Q").version_type, "old_alpha");
  const auto r = only(data, "R");
  EXPECT_EQ(r.version_type, "release");
  EXPECT_TRUE(r.has_client_jar);
  const auto s = only(data, "S");
  EXPECT_FALSE(s.valid);
  EXPECT_EQ(s.error, "目录里没有版本描述文件（.json）");
  EXPECT_FALSE(s.has_client_jar);
  EXPECT_TRUE(only(data, "Link").valid);  // a linked folder counts like a real one
}

TEST(InstalledVersions, MissingOrBrokenJsonStillClassifiesById) {
  DataRoot data;
  // The JSON breaks off, so kind and game version can come only from the folder name. The record
  // stays neither modable nor launchable, although the jar is found.
  write_text(data.version("fabric-loader-0.15.11-1.20.1") / "x.json", "[1,");
  write_text(data.version("fabric-loader-0.15.11-1.20.1") / "client.jar", "PK");
  fs::create_directories(data.version("empty"));
  const auto fabric = only(data, "fabric-loader-0.15.11-1.20.1");
  EXPECT_FALSE(fabric.valid);
  EXPECT_EQ(fabric.kind, kvr_core::VersionKind::Fabric);
  EXPECT_FALSE(fabric.modable);
  EXPECT_TRUE(fabric.has_client_jar);
  EXPECT_FALSE(fabric.launchable);
  EXPECT_EQ(fabric.game_version, "1.20.1");
  EXPECT_FALSE(only(data, "empty").launchable);
}

TEST(InstalledVersions, IconUpToTheLimit) {
  DataRoot data;
  data.add_version("A", R"({"id":"A"})");
  data.add_version("B", R"({"id":"B"})");
  data.add_version("C", R"({"id":"C"})");
  // The limit itself is still allowed; one byte more and the icon is left out, while the version
  // keeps its record.
  write_text(data.version("A") / "KVR" / "icon.png", std::string(kIconSizeLimit, 'x'));
  write_text(data.version("B") / "KVR" / "icon.png", std::string(kIconSizeLimit + 1, 'x'));
  // A folder in the icon's place is treated as no icon.
  fs::create_directories(data.version("C") / "KVR" / "icon.png");
  const auto a = only(data, "A");
  ASSERT_TRUE(a.icon.has_value());
  EXPECT_TRUE(a.icon->starts_with("data:image/png;base64,eHh4"));
  // Base64 turns each started group of 3 bytes into 4 characters, hence the rounding up: 4 bytes
  // give (4 + 2) / 3 * 4 = 8. Three x bytes encode to eHh4.
  EXPECT_EQ(a.icon->size(), std::string_view("data:image/png;base64,").size() + (kIconSizeLimit + 2) / 3 * 4);
  EXPECT_FALSE(only(data, "B").icon.has_value());
  EXPECT_FALSE(only(data, "C").icon.has_value());
}

TEST(InstalledVersions, DescriptionAndStoredGameVersion) {
  DataRoot data;
  data.add_version("1.20.1-forge-47.2.0", R"({"id":"1.20.1-forge-47.2.0"})");
  data.add_version("Blank", R"({"id":"Blank"})");
  data.add_version("Damaged", R"({"id":"Damaged"})");
  // The stored value wins over the id, from which 47.2.0 would otherwise be derived.
  write_text(data.settings_file("1.20.1-forge-47.2.0"), "gameVersion = \"1.19.2\"\n");
  // Only spaces and a tab, so nothing is left after trimming and the field stays unset.
  write_text(data.settings_file("Blank"), "description = \" \\t \"\n");
  // One value of the wrong type discards the whole file: the valid description is lost as well.
  write_text(data.settings_file("Damaged"), "favorite = \"yes\"\ndescription = \"x\"\n");
  EXPECT_EQ(only(data, "1.20.1-forge-47.2.0").game_version, "1.19.2");
  EXPECT_FALSE(only(data, "Blank").description.has_value());
  const auto damaged = only(data, "Damaged");
  EXPECT_FALSE(damaged.favorite);
  EXPECT_FALSE(damaged.description.has_value());
  EXPECT_TRUE(fs::exists(data.settings_file("Damaged")));  // a reader never repairs
}

TEST(GameVersion, DerivedFromHintThenId) {
  struct Case {
    std::string_view id;
    std::optional<std::string_view> hint;
    std::optional<std::string> expected;
  };
  // A hint that contains a version is used first, even with a suffix: 1.20.1-forge gives 1.20.1.
  // Otherwise the last matching part of the id counts, so fabric-loader-0.15.11-1.20.1 gives
  // 1.20.1, but 1.20.1-forge-47.2.0 gives the loader's 47.2.0. If nothing matches there is no
  // value.
  const Case cases[] = {
      {"1.20.1-forge-47.2.0", "1.20.1", "1.20.1"},
      {"x", "1.20.1-forge", "1.20.1"},
      {"fabric-loader-0.15.11-1.20.1", std::nullopt, "1.20.1"},
      {"My Pack", std::nullopt, std::nullopt},
      {"24w14a", std::nullopt, "24w14a"},
      {"1.20.1-forge-47.2.0", std::nullopt, "47.2.0"},
      {"b1.7.3", std::nullopt, "b1.7.3"},
      {"Pack", "Other", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_game_version(c.id, c.hint), c.expected) << c.id;

  // Accepted are two or three numbers of up to three digits, the same with a leading a or b, and
  // snapshots such as 23w13a. The last letter of a snapshot may be upper case, the w may not.
  for (auto t : {"23w13a", "23w13A", "b1.7.3", "a1.2.6", "1.20", "1.20.1", "0.0", "999.999.999"})
    EXPECT_TRUE(looks_like_game_version(t)) << t;
  // Among the refusals are a fourth number, a four-digit part, an empty part and a suffix such as
  // -pre1.
  for (auto t : {"23w13", "23W13a", "b1.", "c1.2", "1.2.3.4", "1.20-pre1", "1", "1.", "1.2222", "", "1..2"})
    EXPECT_FALSE(looks_like_game_version(t)) << t;
}

TEST(FolderFlags, ByIdAlone) {
  struct Case {
    std::string_view id;
    bool logs, texture_packs;
  };
  // Old ids use texture packs and have no logs folder, 1.6.4 has neither, and from there on only
  // logs remain. Ids without a known pattern count as new. The prefixes match in either case, as
  // RD-1 and Alpha Pack show, and the 0.16.0 in the fabric id does not make 26.1 look old.
  const Case cases[] = {
      {"b1.7.3", false, true},  {"rd-132211", false, true}, {"inf-20100618", false, true}, {"Alpha Pack", false, true},
      {"1.5.2", false, true},   {"1.6.4", false, false},    {"1.7.10", true, false},       {"My Pack", true, false},
      {"26.1", true, false},    {"fabric-loader-0.16.0-26.1", true, false},                {"RD-1", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_has_logs_folder(c.id), c.logs) << c.id;
    EXPECT_EQ(version_uses_texture_packs(c.id), c.texture_packs) << c.id;
  }
}

TEST(ReadInstalledVersion, Errors) {
  DataRoot data;
  // The folder exists but holds no JSON, which is reported as not installed, with the folder's
  // path in the message.
  fs::create_directories(data.version("empty"));
  auto missing = read_installed_version(data.dirs(), "empty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().title, "版本未安装");
  EXPECT_EQ(missing.error().message, "empty 不在本地，找不到 " + data.version("empty").native());
  EXPECT_EQ(missing.error().hint, "先在下载页安装这个版本");

  // A lone 0xE9 byte is not valid UTF-8, so the failure is reported as one of reading the file.
  write_text(data.version("latin") / "latin.json", "{\"id\":\"\xe9\"}");
  auto unreadable = read_installed_version(data.dirs(), "latin");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("读取版本描述文件：")) << unreadable.error().message;

  data.add_vanilla_1_20_1();
  auto ok = read_installed_version(data.dirs(), "1.20.1");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->id, "1.20.1");
  // The jar is returned as a full path inside the version folder.
  EXPECT_EQ(find_version_client_jar(data.dirs(), "1.20.1"), data.version("1.20.1") / "1.20.1.jar");
}

}  // namespace
