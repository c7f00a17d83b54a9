// The rules the resource views share: the source argument, safe file names, the search page's
// "more" test, and the platform records as hits, gallery items and projects.

#include <gtest/gtest.h>

#include "kvr/service/resources.hpp"

namespace {

namespace rs = kvr_service::resources;
namespace cf = kvr_resource::curseforge;
namespace mr = kvr_resource::modrinth;
using Texts = std::vector<std::string>;

// The match is exact, with no trimming and no case folding. The rejected text is put into the
// message unchanged, including a trailing newline.
TEST(ResourceRules, SourceIsOneOfTwoExactNames) {
  EXPECT_EQ(rs::parse_resource_source("modrinth").value(), kvr_resource::ResourceSource::Modrinth);
  EXPECT_EQ(rs::parse_resource_source("curseforge").value(), kvr_resource::ResourceSource::Curseforge);
  for (const std::string text : {"Modrinth", " modrinth", "", "curseForge", "modrinth\n"}) {
    const auto r = rs::parse_resource_source(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Unsupported);
    EXPECT_EQ(r.error().title, "未知的下载源");
    EXPECT_EQ(r.error().message, "不认识的 Mod 源：" + text);
    EXPECT_EQ(r.error().hint, std::nullopt);
    EXPECT_FALSE(r.error().retryable);
  }
}

// The name is the last component under Windows path rules, on any platform: both slashes separate,
// and drive and share prefixes are removed. When nothing usable remains, the result is mod.jar.
TEST(ResourceRules, SafeModFileNames) {
  // One letter before a colon is a drive, so a:b.jar gives b.jar. In ab:c.jar the colon is just a
  // forbidden character, and one of those rejects the whole name instead of being stripped. A
  // share root alone names no file. Control characters and bytes that are not valid UTF-8 are
  // rejected, while valid non-ASCII names pass.
  const std::pair<std::string, std::string> rows[] = {
      {"sodium-fabric-0.5.jar", "sodium-fabric-0.5.jar"},
      {"a/b/c.jar", "c.jar"},
      {"a\\b\\c.jar", "c.jar"},
      {"../../x.jar", "x.jar"},
      {"C:\\mods\\x.jar", "x.jar"},
      {"C:x.jar", "x.jar"},
      {"/abs/x.jar", "x.jar"},
      {"\\\\server\\share\\x.jar", "x.jar"},
      {"x.jar/.", "x.jar"},
      {"", "mod.jar"},
      {".", "mod.jar"},
      {"..", "mod.jar"},
      {"a/..", "mod.jar"},
      {"/", "mod.jar"},
      {"C:\\", "mod.jar"},
      {"\\\\server\\share", "mod.jar"},
      {"a:b.jar", "b.jar"},
      {"ab:c.jar", "mod.jar"},
      {"x?.jar", "mod.jar"},
      {"x|y.jar", "mod.jar"},
      {"x\".jar", "mod.jar"},
      {std::string("x\x01.jar"), "mod.jar"},
      {std::string("x\xff.jar"), "mod.jar"},
      {"模组.jar", "模组.jar"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(rs::safe_mod_file_name(in), out) << in;
}

// The arguments are the hits received, the offset and the total. A page shorter than 20 ends the
// search whatever the total says, so 19 hits out of 1000 give false.
TEST(ResourceRules, MoreHitsOnlyAfterAFullPageBelowTheTotal) {
  EXPECT_FALSE(rs::search_has_more(20, 0, 20));
  EXPECT_TRUE(rs::search_has_more(20, 0, 21));
  EXPECT_FALSE(rs::search_has_more(19, 0, 1000));
  // A plain sum of this offset and 20 would wrap to 14, which is below the total, and promise
  // another page. The saturating sum stops at the maximum.
  EXPECT_FALSE(rs::search_has_more(20, UINT64_MAX - 5, UINT64_MAX));  // no wrap past the largest count
  EXPECT_EQ(rs::saturating_add(UINT64_MAX, 1), UINT64_MAX);
}

// No client is set up, because the conversions only read records and rewrite addresses. The
// starting choice prefers the mirror.
class ResourceViews : public ::testing::Test {
 protected:
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot slot;
  kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Bmclapi, {}}, kvr_net::SourceStrategy::MirrorFirst, false};
  kvr_service::sources::SourceAccess access;
  void SetUp() override {
    access.endpoints = &endpoints;
    access.probe_slot = &slot;
    access.metadata_choice = [this] { return choice; };
    access.download_choice = access.metadata_choice;
  }
};

TEST_F(ResourceViews, CurseForgeEntriesAsHits) {
  cf::Entry e;
  e.id = 7;
  e.name = "n";
  // Trimming covers Unicode blanks too: the text ends with an ideographic space.
  e.summary = "  s \u3000";
  e.logo = cf::Logo{""};
  // Loaders keep the order of first appearance and are named once. Here 6, 1, 6, 2 gives neoforge
  // and forge, as 2 yields no name. The next entry has no loader and adds nothing.
  for (std::uint32_t loader : {6U, 1U, 6U, 2U}) e.latest_files_indexes.push_back({std::nullopt, loader});
  e.latest_files_indexes.push_back({"1.20", std::nullopt});
  auto hit = rs::curseforge_entry_to_hit(access, e);
  EXPECT_EQ(hit.id, "7");
  // With neither a slug nor links there is nothing to build a page address from, so it stays
  // empty.
  EXPECT_EQ(hit.url, "");
  EXPECT_EQ(hit.description, "s");
  EXPECT_EQ(hit.author, "");
  EXPECT_EQ(hit.icon_url, std::nullopt);
  EXPECT_EQ(hit.loaders, (Texts{"neoforge", "forge"}));
  e.slug = "jei";
  EXPECT_EQ(rs::curseforge_entry_to_hit(access, e).url, "https://www.curseforge.com/minecraft/mc-mods/jei");
  e.links = cf::Links{"", std::nullopt, std::nullopt, std::nullopt};  // taken even when empty
  EXPECT_EQ(rs::curseforge_entry_to_hit(access, e).url, "");
  // An image on a platform host is shown from the mirror the settings prefer.
  e.logo = cf::Logo{"https://media.forgecdn.net/a.png"};
  EXPECT_EQ(rs::curseforge_entry_to_hit(access, e).icon_url, "https://mod.mcimirror.top/a.png");
  // Choosing the official provider turns the rewriting off although the strategy still says mirror
  // first. The function reads the choice at each call, so the same entry now keeps its own
  // address.
  choice.provider = {kvr_net::MirrorKind::Official, {}};
  EXPECT_EQ(rs::curseforge_entry_to_hit(access, e).icon_url, "https://media.forgecdn.net/a.png");
}

TEST_F(ResourceViews, ModrinthHitsGalleryAndProjects) {
  mr::Hit h;
  h.project_id = "P";
  h.title = "t";
  h.icon_url = "";
  // The loader has to be picked out of the categories: Fabric matches regardless of case and comes
  // out in lower case, while worldgen is not a loader.
  h.categories = {"Fabric", "worldgen"};
  h.date_modified = "2024-01-01T00:00:00.123456Z";
  const auto hit = rs::modrinth_hit_to_resource_hit(access, h);
  EXPECT_EQ(hit.url, "https://modrinth.com/mod/P");
  EXPECT_EQ(hit.icon_url, std::nullopt);
  // The fraction is cut to milliseconds, .123456 to .123.
  EXPECT_EQ(hit.updated, "2024-01-01T00:00:00.123Z");
  EXPECT_EQ(hit.loaders, Texts{"fabric"});

  // The title alone makes no item; one of the two addresses must be filled. The main address wins,
  // and the raw one is used when it is empty. A blank title is dropped, but one with text keeps
  // its spaces.
  EXPECT_EQ(rs::modrinth_gallery_to_item(access, {"", "", "x"}), std::nullopt);
  const auto raw = rs::modrinth_gallery_to_item(access, {"", "https://example.org/r.png", "   "});
  EXPECT_EQ(raw, (rs::ResourceGalleryItem{"https://example.org/r.png", std::nullopt}));
  EXPECT_EQ(rs::modrinth_gallery_to_item(access, {"https://example.org/u.png", "r", " a "})->title, " a ");

  mr::ProjectEntry p;
  p.id = "P";
  // An empty slug is used as it stands and not replaced by the id, which is why the page address
  // below ends in a slash.
  p.slug = "";
  p.body = " \n ";
  p.categories = {"Fabric", "worldgen"};
  p.license = mr::LicenseEntry{""};
  p.client_side = "";
  // A blank link is left out of the view. The one after it has text and is passed on with its
  // outer spaces.
  p.issues_url = "  ";
  p.source_url = " https://example.org/src ";
  const auto view = rs::modrinth_project_to_view(access, p);
  EXPECT_EQ(view.url, "https://modrinth.com/mod/");
  EXPECT_EQ(view.body, std::nullopt);
  EXPECT_EQ(view.loaders, Texts{"fabric"});
  EXPECT_EQ(view.license, std::nullopt);
  EXPECT_EQ(view.client_side, std::nullopt);
  EXPECT_EQ(view.author, "");
  EXPECT_EQ(view.links, (std::vector<rs::ResourceLink>{{"源码", " https://example.org/src "}}));
  // Once the project lists loaders of its own, the categories are no longer searched, and the list
  // is taken whole, including entries that are not mod loaders.
  p.loaders = {"fabric", "datapack"};
  EXPECT_EQ(rs::modrinth_project_to_view(access, p).loaders, (Texts{"fabric", "datapack"}));
}

TEST_F(ResourceViews, CurseForgeProjects) {
  cf::Entry e;
  e.id = 1;
  e.slug = "jei";
  // Unlike a search hit, the project view skips an empty website address and builds one from the
  // slug. The blank second link is dropped.
  e.links = cf::Links{"", " ", "https://example.org/issues", std::nullopt};
  e.date_created = "2015-11-23T21:21:34.653123Z";
  // The category with an empty name is left out.
  e.categories = {{""}, {"Map"}};
  for (std::uint32_t loader : {4U, 1U, 4U, 2U}) e.latest_files_indexes.push_back({std::nullopt, loader});
  // The first screenshot has only empty addresses and is dropped. The second has one and is kept,
  // with its blank title turned into none.
  e.screenshots = {{std::nullopt, std::string(""), std::string("")}, {std::string(" "), std::string("https://example.org/t.png"), std::nullopt}};
  const auto view = rs::curseforge_project_to_view(access, e);
  EXPECT_EQ(view.url, "https://www.curseforge.com/minecraft/mc-mods/jei");  // an empty website address is passed over
  EXPECT_EQ(view.published, "2015-11-23T21:21:34.653123Z");                  // as sent
  EXPECT_EQ(view.categories, Texts{"Map"});
  EXPECT_EQ(view.loaders, (Texts{"fabric", "forge"}));
  EXPECT_EQ(view.gallery, (std::vector<rs::ResourceGalleryItem>{{"https://example.org/t.png", std::nullopt}}));
  EXPECT_EQ(view.links, (std::vector<rs::ResourceLink>{{"问题反馈", "https://example.org/issues"}}));
  EXPECT_EQ(view.followers, 0u);
  EXPECT_EQ(view.body, std::nullopt);
}

TEST(ResourceRules, InstallTargetsAreTheModdedVersionsLastPlayedFirst) {
  using kvr_core::VersionKind;
  // The modable flag is derived from the kind by the service's own rule, so the test follows that
  // rule instead of restating it.
  auto version = [](std::string id, VersionKind kind, std::optional<std::string> game, std::uint64_t ms, bool valid = true) {
    kvr_service::versions::InstalledVersion v;
    v.id = std::move(id);
    v.kind = kind;
    v.modable = kvr_service::versions::is_modable(kind);
    v.game_version = std::move(game);
    v.modified_ms = ms;
    v.valid = valid;
    return v;
  };
  // Broken, unmodded and version-less entries carry the largest time, 99, so one that slipped
  // through would head the list. An empty game version is still accepted; only a missing one
  // excludes. The two entries with time 5 are ordered by id, which reverses their input order.
  const auto targets = rs::collect_install_targets({
      version("b-fabric", VersionKind::Fabric, "1.20.1", 5),
      version("a-forge", VersionKind::Forge, "1.20.1", 5),
      version("neo", VersionKind::NeoForge, "", 9),
      version("broken", VersionKind::Fabric, "1.20.1", 99, false),
      version("no-game", VersionKind::Fabric, std::nullopt, 99),
      version("optifine", VersionKind::OptiFine, "1.20.1", 99),
      version("plain", VersionKind::Vanilla, "1.20.1", 99),
  });
  EXPECT_EQ(targets, (std::vector<kvr_resource::InstallTarget>{
                         {"neo", "", "neoforge", 9}, {"a-forge", "1.20.1", "forge", 5}, {"b-fabric", "1.20.1", "fabric", 5}}));
  // The text is compared exactly, so key names and their order are fixed. An empty game version is
  // written as an empty string, not left out.
  EXPECT_EQ(rs::install_targets_json_text({{"neo", "", "neoforge", 9}}),
            R"([{"versionId":"neo","gameVersion":"","loader":"neoforge","lastPlayedMs":9}])");
  // A project target has the same fields in the same order, with the installed flag added at the
  // end.
  EXPECT_EQ(rs::project_targets_json_text({{{"neo", "", "neoforge", 9}, true}}),
            R"([{"versionId":"neo","gameVersion":"","loader":"neoforge","lastPlayedMs":9,"installed":true}])");
}

}  // namespace
