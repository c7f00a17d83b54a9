// Loader kinds and ids, official addresses, version order, maven metadata and the page's lists.
#include <gtest/gtest.h>

#include <kvr/loader/addresses.hpp>
#include <kvr/loader/kinds.hpp>
#include <kvr/loader/version_lists.hpp>
#include <kvr/loader/version_order.hpp>

#include "loader_test_support.hpp"

namespace kvr_loader {
namespace {

using kvr_loader_testing::fixture;

// Covers reading a kind from text, the JSON list of kinds, recognising a kind from a version id,
// and composing ids.
TEST(LoaderKinds, NamesIdsAndRefusals) {
  // Case and outer white space are ignored, including U+3000, the ideographic space, which is not
  // ASCII.
  for (auto [text, kind] : {std::pair{" Forge ", LoaderKind::Forge}, {"FORGE", LoaderKind::Forge},
                            {"NeoForge", LoaderKind::NeoForge}, {"\u3000fabric\n", LoaderKind::Fabric}})
    EXPECT_EQ(loader_kind_from_name(text), kind) << text;
  // White space inside a word stays, so "for ge" is unknown. The message repeats the text as it
  // was given.
  for (const char* text : {"quilt", "forge-1", "", "for ge"}) {
    auto r = parse_loader_kind(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Unsupported);
    EXPECT_EQ(r.error().title, "不支持的加载器");
    EXPECT_EQ(r.error().message, "未知的加载器类型：" + std::string(text));
  }
  ASSERT_EQ(list_loader_kinds().size(), 3U);
  EXPECT_EQ(kvr_core::json::to_text(list_loader_kinds()),
            R"([{"kind":"fabric","label":"Fabric"},{"kind":"forge","label":"Forge"},{"kind":"neoforge","label":"NeoForge"}])");

  // "neoforge-..." must not be taken for Forge, although the word forge is part of it.
  EXPECT_EQ(loader_label_for_version_id("neoforge-21.1.77-1.21.1"), "NeoForge");
  // The fabric id has "loader" after the first dash, and it is still recognised because just the
  // name and that dash are compared.
  EXPECT_EQ(loader_label_for_version_id("fabric-loader-0.16.10-1.21.1"), "Fabric");
  EXPECT_EQ(loader_label_for_version_id("forge-47.2.0-1.20.1"), "Forge");
  // Ids are matched with case, unlike the names typed by a user, and a dash must follow the name.
  for (const char* id : {"Forge-47.2.0-1.20.1", "forge", "forge47", "1.20.1"})
    EXPECT_EQ(loader_label_for_version_id(id), std::nullopt) << id;

  EXPECT_EQ(fabric_version_id("0.16.10", "1.21.1"), "fabric-loader-0.16.10-1.21.1");
  EXPECT_EQ(forgelike_version_id(LoaderKind::Forge, "1.20.1", "47.2.0"), "forge-47.2.0-1.20.1");
  EXPECT_EQ(forgelike_version_id(LoaderKind::NeoForge, "1.21.1", "21.1.77"), "neoforge-21.1.77-1.21.1");
}

// Uses composed ids as a caller would, so a row can fail on the game version, on the id or on an
// address character.
TEST(LoaderKinds, ChoiceChecksRefuseWhatCannotBeAFolderOrAnAddress) {
  struct Case {
    std::string game, loader;
    bool ok;
  };
  // Path parts and backslashes are refused, and so are "?", "#" and "%", which would change the
  // meaning of an address. The bytes C2 85 are the control character U+0085. An empty loader
  // version is refused too, while a loader version that repeats the game prefix is accepted.
  const Case cases[] = {
      {"1.20.1", "47.2.0", true},          {"1.20.1", "1.20.1-47.1.106", true},
      {"1.20.1", "../../x", false},        {"../1.20.1", "47.2.0", false},
      {"1.20.1", "47.2.0?a=b", false},     {"1.20.1", "47.2.0#top", false},
      {"1.20.1", "47%2e2", false},         {"1.20.1", "47\n2", false},
      {"1.20.1\t", "47.2.0", false},       {"1.20.1", "", false},
      {"", "47.2.0", false},               {"1.20.1", "a\\b", false},
      {"1.20.1", "\xC2\x85", false},       {"1.20.1?", "47.2.0", false},
  };
  for (const auto& c : cases) {
    const auto id = forgelike_version_id(LoaderKind::Forge, c.game, c.loader);
    auto r = check_loader_choice(c.game, c.loader, id);
    EXPECT_EQ(r.has_value(), c.ok) << c.game << " / " << c.loader;
    // Whichever of the checks refuses the choice, the code and the title are the same.
    if (!r) {
      EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
      EXPECT_EQ(r.error().title, "版本名不合法");
    }
  }
}

// Each base is different, so an address built from the wrong one would show up in the comparison.
TEST(LoaderAddresses, OfficialFormsAndTheNeoForgeLegacyLine) {
  LoaderBases b;
  b.forge_maven = "http://127.0.0.1:1";
  b.neoforge_maven = "http://127.0.0.1:2/releases";
  b.fabric_meta = "http://127.0.0.1:3";
  EXPECT_EQ(forge_metadata_url(b), "http://127.0.0.1:1/net/minecraftforge/forge/maven-metadata.xml");
  EXPECT_EQ(neoforge_metadata_url(b, false), "http://127.0.0.1:2/releases/net/neoforged/neoforge/maven-metadata.xml");
  // The flag selects the older artifact name, "forge", under the same NeoForge group.
  EXPECT_EQ(neoforge_metadata_url(b, true), "http://127.0.0.1:2/releases/net/neoforged/forge/maven-metadata.xml");
  EXPECT_EQ(fabric_loader_list_url(b), "http://127.0.0.1:3/v2/versions/loader");
  EXPECT_EQ(fabric_profile_url(b, "1.21.1", "0.16.10"), "http://127.0.0.1:3/v2/versions/loader/1.21.1/0.16.10/profile/json");
  EXPECT_EQ(forgelike_installer_url(b, LoaderKind::Forge, "1.20.1", "47.2.0"),
            "http://127.0.0.1:1/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar");

  struct Case {
    std::string game, loader, artifact, version;
  };
  // The game version "1.20.1" with a bare loader version uses the artifact "forge" and gets the
  // game prefix. If the prefix is already there, the artifact is "neoforge" and the version stays
  // as it is. "1.20.10" and "1.20.1 " show that the game version must match exactly.
  for (const Case& c : {Case{"1.20.1", "47.1.106", "forge", "1.20.1-47.1.106"},
                        Case{"1.20.1", "1.20.1-47.1.106", "neoforge", "1.20.1-47.1.106"},
                        Case{"1.21.1", "21.1.77", "neoforge", "21.1.77"},
                        Case{"1.20.10", "47.1.106", "neoforge", "47.1.106"},
                        Case{"1.20.1 ", "47.1.106", "neoforge", "47.1.106"}}) {
    // The parentheses keep the commas of the braced value from splitting the macro's arguments.
    EXPECT_EQ(neoforge_installer_artifact(c.game, c.loader), (NeoForgeArtifact{c.artifact, c.version})) << c.game;
    EXPECT_EQ(forgelike_installer_url(b, LoaderKind::NeoForge, c.game, c.loader),
              "http://127.0.0.1:2/releases/net/neoforged/" + c.artifact + "/" + c.version + "/" + c.artifact + "-" +
                  c.version + "-installer.jar");
  }
}

// Fixes the sort order pair by pair, including the results that differ from common version
// schemes.
TEST(VersionOrder, Table) {
  using O = std::strong_ordering;
  struct Case {
    std::string a, b;
    O order;
  };
  // Twenty nines exceed the largest 64-bit number, so the token counts as text and sorts below the
  // number 1.
  const std::string nines(20, '9');
  // "1.10" beats "1.9" because 10 and 9 compare as numbers. "1.0-beta" beats "1.0" because it has
  // one more token. The four separators are interchangeable and empty tokens vanish, so "-."
  // equals the empty string. Text compares by bytes, which puts "B" before "a". The last row is
  // the largest 64-bit value, which still counts as a number.
  const Case cases[] = {
      {"1.10", "1.9", O::greater},       {"1.0", "1.0.0", O::less},        {"1.0-beta", "1.0", O::greater},
      {"1.0.a", "1.0.1", O::less},       {"1.0.alpha", "1.0.beta", O::less}, {"1..2", "1.2", O::equal},
      {"1_2", "1-2", O::equal},          {"1+2", "1.2", O::equal},         {"01.2", "1.2", O::equal},
      {nines, "1", O::less},             {"", "", O::equal},               {"-.", "", O::equal},
      {"47.10.0", "47.9.0", O::greater}, {"a", "ab", O::less},             {"B", "a", O::less},
      {"18446744073709551615", "18446744073709551614", O::greater},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_loader_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must mirror the result, which sorting relies on.
    const O reverse = c.order == O::less ? O::greater : c.order == O::greater ? O::less : O::equal;
    EXPECT_EQ(compare_loader_versions(c.b, c.a), reverse) << c.b << " vs " << c.a;
  }
}

// Shows what a scan without an XML parser accepts, keeps and refuses.
TEST(MavenMetadata, ScanAsText) {
  auto real = parse_maven_metadata_versions(fixture("forge/web-dummy.maven-metadata.xml"));
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, std::vector<std::string>{"1.18.2-40.0.34"});
  // The middle element holds just a newline, so it is empty after trimming and is left out.
  auto spaced = parse_maven_metadata_versions("<version> 1.0 </version><version>\n</version><version>2.0</version>");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (std::vector<std::string>{"1.0", "2.0"}));
  // The second element is never closed, so it is dropped while the finished one before it is kept.
  auto unclosed = parse_maven_metadata_versions("<version>1.0</version><version>2.0");
  ASSERT_TRUE(unclosed);
  EXPECT_EQ(*unclosed, std::vector<std::string>{"1.0"});
  // No entity decoding, repeats kept.
  auto raw = parse_maven_metadata_versions("<versions><version>a&amp;b</version><version>a&amp;b</version>");
  // The surrounding "<versions>" tag is not mistaken for a "<version>" tag.
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, (std::vector<std::string>{"a&amp;b", "a&amp;b"}));
  // Finding no version is an error, not an empty list, whether the tags are absent, empty or
  // unclosed.
  for (const char* text : {"", "<metadata><versioning/></metadata>", "<version></version>", "<version>1.0"}) {
    auto none = parse_maven_metadata_versions(text);
    ASSERT_FALSE(none) << text;
    EXPECT_EQ(none.error().code, kvr_core::ErrorCode::Parse);
    EXPECT_EQ(none.error().title, "加载器版本列表解析失败");
    EXPECT_EQ(none.error().message, "元数据里一个版本号都没有");
  }
}

// Strips the stable flags so that a whole list can be compared by its version texts.
std::vector<std::string> versions_of(const std::vector<LoaderVersion>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.version);
  return out;
}

TEST(LoaderLists, ForgeForOneGameVersion) {
  // Deliberately unsorted, with "1.20-46.0.14" and "1.20.10-x" as near misses for the game version
  // "1.20.1".
  const std::vector<std::string> raw{"1.20.1-47.1.3", "1.20-46.0.14", "1.20.1-47.9.0", "1.20.10-x",
                                     "1.20.1-47.10.0", "1.20.1-47.2.0", "1.18.2-40.0.34"};
  auto list = list_forge_versions_for_game(raw, "1.20.1");
  // "47.10.0" stands above "47.9.0", which an order by plain text would reverse.
  EXPECT_EQ(versions_of(list), (std::vector<std::string>{"47.10.0", "47.9.0", "47.2.0", "47.1.3"}));
  for (const auto& v : list) EXPECT_TRUE(v.stable);
  EXPECT_TRUE(list_forge_versions_for_game(raw, "1.21").empty());
}

// Checks each version against a set of game versions, so a version must match its own and none of
// the others.
TEST(LoaderLists, NeoForgeToGameTable) {
  struct Case {
    std::string version;
    std::optional<std::string> game;  // the one game version it is built for
  };
  const Case cases[] = {
      {"1.20.1-47.1.106", "1.20.1"}, {"20.4.80", "1.20.4"},   {"20.4.80-beta", "1.20.4"},
      {"21.0.3", "1.21.0"},          {"21.1.77", "1.21.1"},   {"26.1.0.5", "26.1"},
      {"26.1.0.1-beta", "26.1"},     {"26.1.2.3", "26.1.2"},  {"24.0.0.1", "24.0"},
      {"+20.+4.1", std::nullopt},    {"0.25w14craftmine.3-beta", std::nullopt},
      {"21.1.77+build", std::nullopt}, {"21.1", std::nullopt}, {"21..1", std::nullopt},
      {"x.1.2", std::nullopt},       {"4294967296.1.1", std::nullopt},
  };
  // Holds pairs that differ just by ".0", such as "1.21" and "1.21.0", to show that the comparison
  // is exact.
  const std::string games[] = {"1.20.1", "1.20.4", "1.21", "1.21.0", "1.21.1", "26.1", "26.1.0", "26.1.2", "24.0"};
  // An empty optional equals no game version, so the rows without one must answer false
  // throughout.
  for (const auto& c : cases)
    for (const auto& game : games)
      EXPECT_EQ(neoforge_version_matches_game(game, c.version), c.game == game) << c.version << " for " << game;
}

// Follows whole lists through filtering, sorting, flagging and prefix removal.
TEST(LoaderLists, NeoForgeListStableFlagsAndLegacyPrefix) {
  const std::vector<std::string> raw{"21.1.1-alpha", "21.1.77", "21.0.3", "21.1.76-beta", "0.25w14craftmine.3-beta",
                                     "1.20.1-47.1.106", "1.20.1-47.1.99"};
  auto list = list_neoforge_versions_for_game(raw, "1.21.1");
  // The order comes from the third number, 77, 76, 1, and the suffix has no say in it.
  ASSERT_EQ(versions_of(list), (std::vector<std::string>{"21.1.77", "21.1.76-beta", "21.1.1-alpha"}));
  EXPECT_EQ(std::vector<bool>({list[0].stable, list[1].stable, list[2].stable}), (std::vector<bool>{true, false, false}));
  // "21.0.3" is built for "1.21.0", so the shorter "1.21" finds nothing.
  EXPECT_TRUE(list_neoforge_versions_for_game(raw, "1.21").empty());
  // For the older line the game prefix is removed, and 106 sorts above 99 as a number.
  auto legacy = list_neoforge_versions_for_game(raw, "1.20.1");
  EXPECT_EQ(versions_of(legacy), (std::vector<std::string>{"47.1.106", "47.1.99"}));
}

// Checks the finished list as JSON, then the cases with no stable version, no game version and no
// versions.
TEST(LoaderLists, GroupsLatestAndInstalledMarks) {
  auto fabric = parse_fabric_loader_list(fixture("fabric/readme-example.v2-versions-loader.json"));
  ASSERT_TRUE(fabric) << fabric.error().message;
  ASSERT_FALSE(fabric->empty());

  // "0.16.8" stands after "0.15.11" on purpose, so the key "0.16.x" comes up twice.
  const std::vector<LoaderVersion> list{{"0.16.10", false}, {"0.16.9", true}, {"0.15.11", true},
                                        {"0.16.8", true},   {"47", true}};
  // "0.15.11" is installed for another game version, so it must not be marked for "1.21.1".
  auto page = build_loader_version_list(LoaderKind::Fabric, list, std::string("1.21.1"),
                                        {"fabric-loader-0.16.9-1.21.1", "fabric-loader-0.15.11-1.20.1"});
  // The top-level latest is "0.16.9", the first stable version, although "0.16.10" stands before
  // it. The latest flag of a group marks the first group by position. The returning "0.16.x" gets
  // a group of its own.
  EXPECT_EQ(loader_version_list_json_text(page),
            R"({"kind":"fabric","latest":"0.16.9","groups":[)"
            R"({"key":"0.16.x","latest":true,"items":[{"version":"0.16.10","stable":false,"installed":false},)"
            R"({"version":"0.16.9","stable":true,"installed":true}]},)"
            R"({"key":"0.15.x","latest":false,"items":[{"version":"0.15.11","stable":true,"installed":false}]},)"
            R"({"key":"0.16.x","latest":false,"items":[{"version":"0.16.8","stable":true,"installed":false}]},)"
            R"({"key":"47","latest":false,"items":[{"version":"47","stable":true,"installed":false}]}]})");

  const std::vector<LoaderVersion> betas{{"21.1.2-beta", false}, {"21.1.1-beta", false}};
  auto all_beta = build_loader_version_list(LoaderKind::NeoForge, betas, std::nullopt, {"neoforge-21.1.2-beta-1.21.1"});
  // Without a stable version the first in the list is taken.
  EXPECT_EQ(all_beta.latest, "21.1.2-beta");
  EXPECT_FALSE(all_beta.groups[0].items[0].installed);  // no game version: nothing is installed

  // With no versions latest is written as null, and the groups are an empty list.
  auto empty = build_loader_version_list(LoaderKind::Forge, {}, std::string("1.20.1"), {});
  EXPECT_EQ(loader_version_list_json_text(empty), R"({"kind":"forge","latest":null,"groups":[]})");
  // The piece before the dot is empty, so the whole text becomes the key.
  EXPECT_EQ(loader_version_group_key(".5"), ".5");
  EXPECT_EQ(loader_version_group_key("21.1.77-beta"), "21.1.x");
}

// Shows that list faults reach the caller as a titled Parse error with their position.
TEST(LoaderLists, FabricListFaults) {
  struct Case {
    std::string text, message;
  };
  // The missing version is reported at the closing brace, column 16. The null is reported at its
  // last character and the duplicate at the end of the second key. An object in place of the list
  // is refused at column 0, before anything is consumed.
  const Case cases[] = {
      {R"([{"stable":true}])", "missing field `version` at line 1 column 16"},
      {R"([{"version":"1","stable":null}])", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"([{"version":"1","version":"2"}])", "duplicate field `version` at line 1 column 25"},
      {R"({"version":"1"})", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = parse_fabric_loader_list(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse);
    EXPECT_EQ(r.error().title, "Fabric 版本列表解析失败");
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
  // Unknown fields are ignored, and the order of the fields does not matter.
  auto extra = parse_fabric_loader_list(R"([{"separator":".","build":1,"maven":"x","version":"0.1","stable":true}])");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->front(), (LoaderVersion{"0.1", true}));
}

}  // namespace
}  // namespace kvr_loader
