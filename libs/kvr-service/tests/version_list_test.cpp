// The version list over the real manifest, its key rules, its two JSON forms and its cache.

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install_test_support.hpp"
#include "kvr/service/version_list.hpp"

namespace {

using namespace kvr_service::versions;
using kvr_test::InstallFixture;

// Adds up the items of all groups in one section, to be compared with the count that the view
// states separately.
std::uint64_t items_in(const std::vector<VersionGroup>& groups) {
  std::uint64_t n = 0;
  for (const auto& g : groups) n += g.items.size();
  return n;
}

// The pointer leads into the vector passed in, so it is valid only while that vector lives and is
// not changed. Null means that no group has this key, so test it before use where the key may be
// absent.
const VersionGroup* group(const std::vector<VersionGroup>& groups, std::string_view key) {
  for (const auto& g : groups)
    if (g.key == key) return &g;
  return nullptr;
}

TEST(VersionList, RealManifestSectionsCountsAndLatest) {
  const std::string text = kvr_test::fixture_text("mojang/version_manifest_v2.json");
  auto manifest = kvr_core::parse_version_manifest(text);
  ASSERT_TRUE(manifest) << manifest.error().message;
  // The source name and the time are passed through untouched; 42 is just a value that is easy to
  // recognise below.
  const auto view = build_version_list(*manifest, "官方源", 42);

  // The counts by type, straight from the document.
  const auto doc = nlohmann::json::parse(text);
  // Counted from the raw JSON and not through the parser under test, so an entry that the parser
  // dropped would show up as a difference.
  std::uint64_t releases = 0, snapshots = 0, old = 0;
  for (const auto& v : doc["versions"]) {
    const std::string type = v["type"];
    if (type == "release") ++releases;
    else if (type == "snapshot") ++snapshots;
    else if (type == "old_alpha" || type == "old_beta") ++old;
  }
  EXPECT_EQ(view.release_count, releases);
  EXPECT_EQ(view.old_count, old);
  // The manifest has no type of its own for April fools versions; they are listed as snapshots.
  // The view moves them to their own section, so only the sum of both counts matches the document.
  EXPECT_EQ(view.snapshot_count + view.fool_count, snapshots);
  EXPECT_EQ(items_in(view.releases), view.release_count);
  EXPECT_EQ(items_in(view.snapshots), view.snapshot_count);
  EXPECT_EQ(items_in(view.old), view.old_count);
  EXPECT_EQ(items_in(view.fools), view.fool_count);
  EXPECT_EQ(view.source, "官方源");
  EXPECT_EQ(view.fetched_at_ms, 42U);
  EXPECT_FALSE(view.from_cache);

  // Groups in first-occurrence order, items in manifest order.
  const auto* g120 = group(view.releases, "1.20");
  ASSERT_NE(g120, nullptr);
  EXPECT_EQ(g120->label, "1.20");
  // The manifest lists newer versions first, so 1.20.6 leads the group and the plain 1.20 ends it.
  EXPECT_EQ(g120->items.front().id, "1.20.6");
  EXPECT_EQ(g120->items.back().id, "1.20");
  EXPECT_FALSE(g120->latest);
  ASSERT_NE(group(view.releases, "1.7"), nullptr);
  EXPECT_EQ(view.old.size(), 2U);
  EXPECT_EQ(view.old[0].key, "beta");
  EXPECT_EQ(view.old[0].label, "远古 Beta");
  EXPECT_EQ(view.old[1].label, "远古 Alpha");

  // The latest release and snapshot and their groups are marked; nothing else is.
  std::set<std::string> latest_items;
  std::set<std::string> latest_groups;
  // Walks all four sections, so a mark set in the wrong one is found as well.
  for (const auto* section : {&view.releases, &view.snapshots, &view.old, &view.fools})
    for (const auto& g : *section) {
      if (g.latest) latest_groups.insert(g.key);
      for (const auto& item : g.items)
        if (item.latest) latest_items.insert(item.id);
    }
  EXPECT_EQ(latest_items, (std::set<std::string>{doc["latest"]["release"], doc["latest"]["snapshot"]}));
  EXPECT_EQ(view.releases.front().items.front().id, doc["latest"]["release"]);
  EXPECT_TRUE(view.releases.front().latest);

  // April fools: by id and by time, kind snapshot, grouped by year.
  std::set<std::string> fools;
  for (const auto& g : view.fools)
    for (const auto& item : g.items) {
      fools.insert(item.id);
      EXPECT_EQ(item.kind, kvr_core::VersionKind::Snapshot);
      // The group key is the year, the first four characters of the release time. An item without
      // a time would have nothing to read here.
      EXPECT_EQ(g.key, item.release_time->substr(0, 4));
    }
  // Tests for membership and not for equality, so the fixture may hold further April fools
  // versions.
  for (const char* id : {"15w14a", "1.RV-Pre1", "3D Shareware v1.34", "20w14infinite", "22w13oneblockatatime",
                         "23w13a_or_b", "24w14potato", "25w14craftmine"})
    EXPECT_TRUE(fools.contains(id)) << id;
  // Snapshots whose id has no year and week form share this one group.
  EXPECT_EQ(group(view.snapshots, "other")->label, "其他");
}

TEST(VersionList, GroupKeys) {
  // A release is grouped by its first two numeric parts, so 1.20.4 and 1.20 both give "1.20". An
  // id that does not fit, such as "b1", "1.a" or ".5", is its own key. Key and label are the same
  // for releases.
  const std::vector<std::pair<std::string, std::string>> releases = {
      {"1.20.4", "1.20"}, {"1.20", "1.20"}, {"1.7.10", "1.7"}, {"26.1", "26.1"}, {"b1", "b1"}, {"1.a", "1.a"}, {".5", ".5"}};
  for (const auto& [id, key] : releases) EXPECT_EQ(release_group_key(id), (GroupKey{key, key})) << id;
  // The key of a snapshot is two digits and a lower-case w: "24w14a" gives "24w". "24W14a" fails
  // on the capital letter and "a4w1" on its first character, so both go to "other".
  const std::vector<std::pair<std::string, std::string>> snapshots = {
      {"24w14a", "24w"}, {"24w13b", "24w"}, {"1.21-pre1", "other"}, {"24W14a", "other"}, {"a4w1", "other"}};
  for (const auto& [id, key] : snapshots) EXPECT_EQ(snapshot_group_key(id).key, key) << id;
  EXPECT_EQ(snapshot_group_key("1.21-rc1").label, "其他");
  EXPECT_EQ(fools_group_key(std::string("2015-04-01T08:00:00+00:00")).key, "2015");
  EXPECT_EQ(fools_group_key(std::nullopt), (GroupKey{"other", "其他"}));
  // The first four characters must all be digits. "20x5" has the right length but is no year, so
  // it falls into "other" like a missing time.
  EXPECT_EQ(fools_group_key(std::string("20x5")).key, "other");
}

// A version counts as an April fools one either by a known id, whatever its time says, or by a
// release time that falls on 1 April.
TEST(VersionList, AprilFoolsTest) {
  struct Case {
    std::string id;
    std::optional<std::string> time;
    bool fools;
  };
  // "13w99a" is no known id, so its time alone decides. The accepted day runs from 22:00 UTC on 31
  // March up to, but not including, 22:00 UTC on 1 April, which is 1 April at UTC+2. So 21:59:59
  // on 31 March becomes 23:59:59 of the same day and fails, while 22:00:00 becomes midnight and
  // passes. A space in place of the T, a missing dash or a cut-off time gives false. "+5" is read
  // as hour 5, but "-5" is refused.
  const std::vector<Case> cases = {
      {"13w99a", "2013-03-31T22:00:00+00:00", true},  {"13w99a", "2013-04-01T21:59:59+00:00", true},
      {"13w99a", "2013-03-31T21:59:59+00:00", false}, {"13w99a", "2013-04-01T22:00:00+00:00", false},
      {"13w99a", "2013-04-01 10:00:00", false},        {"13w99a", "2013-0401T10:00:00", false},
      {"13w99a", std::nullopt, false},                 {"3D Shareware v1.34", std::nullopt, true},
      {"1.RV-Pre1", "2016-01-01T00:00:00+00:00", true}, {"13w99a", "2013-04-01T+5:00:00", true},
      {"13w99a", "2013-04-01T-5:00:00", false},        {"13w99a", "2013-04-01T2", false},
      {"20w14∞", std::nullopt, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_april_fools_version(c.id, c.time), c.fools) << c.id << " " << c.time.value_or("-");
}

TEST(VersionList, PageFormKeepsKeysInOrderAndNulls) {
  VersionListView view;
  push_to_group(view.releases, "1.20", "1.20", VersionItem{"1.20.1", std::nullopt, "u", false, kvr_core::VersionKind::Vanilla});
  view.release_count = 1;
  const std::string text = version_list_view_json_text(view);
  // Compared as text, because a parsed nlohmann::json object sorts its keys and would hide a
  // change of order. The missing release time must be written as null and not left out.
  EXPECT_EQ(text,
            R"({"releases":[{"key":"1.20","label":"1.20","latest":false,"items":[{"id":"1.20.1","releaseTime":null,)"
            R"("url":"u","latest":false,"kind":"vanilla","installed":false,"installedLoaders":[]}]}],"snapshots":[],)"
            R"("old":[],"fools":[],"releaseCount":1,"snapshotCount":0,"oldCount":0,"foolCount":0,"source":"",)"
            R"("fetchedAtMs":0,"fromCache":false})");
}

TEST(VersionList, CacheFormReadsBackStrictly) {
  VersionListView view;
  push_to_group(view.snapshots, "24w", "24w",
                VersionItem{"24w14a", "2024-04-03T12:00:00+00:00", "u", true, kvr_core::VersionKind::Snapshot});
  view.snapshot_count = 1;
  view.source = "BMCLAPI";
  view.fetched_at_ms = 7;
  const nlohmann::json value = version_list_view_to_value(view);
  auto back = version_list_view_from_value(value);
  ASSERT_TRUE(back) << back.error().message;
  // Nothing may be lost on the way to the cache form and back, so the whole view is compared.
  EXPECT_EQ(*back, view);

  // Each edit works on a fresh copy of the good value, so every refusal below has exactly one
  // cause.
  auto item_edit = [&](auto edit) {
    nlohmann::json v = value;
    edit(v["snapshots"][0]["items"][0]);
    return version_list_view_from_value(v);
  };
  // Only the optional release time may be missing, and unknown keys are ignored. A missing loader
  // list is an error although an empty one would be fine.
  EXPECT_TRUE(item_edit([](auto& item) { item.erase("releaseTime"); }));
  EXPECT_TRUE(item_edit([](auto& item) { item["extra"] = {1, 2}; }));
  EXPECT_FALSE(item_edit([](auto& item) { item.erase("installedLoaders"); }));
  // Kind names must match exactly, including case. "old_alpha" is the manifest's word for a type
  // and not a name that the cache form accepts.
  EXPECT_FALSE(item_edit([](auto& item) { item["kind"] = "Snapshot"; }));
  EXPECT_FALSE(item_edit([](auto& item) { item["kind"] = "old_alpha"; }));
  EXPECT_FALSE(item_edit([](auto& item) { item["installedLoaders"] = {1}; }));
  // A lenient conversion to an unsigned count would wrap -1 or cut 2.5 down to 2, so both must be
  // refused outright.
  for (const nlohmann::json& count : {nlohmann::json(-1), nlohmann::json(2.5)}) {
    nlohmann::json v = value;
    v["oldCount"] = count;
    EXPECT_FALSE(version_list_view_from_value(v)) << count;
  }
  nlohmann::json extra = value;
  extra["more"] = true;
  EXPECT_TRUE(version_list_view_from_value(extra));
  EXPECT_FALSE(version_list_view_from_value(nlohmann::json::array()));
  // Turns the kinds 0 to 9 into names and back. A kind added after these needs a higher bound here
  // to be covered.
  for (int k = 0; k < 10; ++k) {
    const auto kind = static_cast<kvr_core::VersionKind>(k);
    EXPECT_EQ(kvr_core::version_kind_from_name(kvr_core::version_kind_name(kind)), kind);
  }
}

TEST(VersionList, InstalledMarksAndLoaderLabels) {
  VersionListView view;
  push_to_group(view.releases, "1.20", "1.20", VersionItem{"1.20.1", std::nullopt, "u"});
  // The same key as before, so this item joins the existing group instead of opening a second one.
  // That is why both are found under releases[0] below.
  push_to_group(view.releases, "1.20", "1.20", VersionItem{"1.20", std::nullopt, "u"});
  // A version is marked as installed only when its exact id is in the list, while loader ids are
  // matched by the game version they contain. For 1.20.1 the fabric id gives Fabric, the two forge
  // ids together give a single Forge, and "mine-1.20.1" gives nothing.
  mark_installed_versions(view, {"1.20.1", "fabric-loader-0.15.11-1.20.1", "forge-1.20.1-47.2.0", "neoforge-20.1-1.20",
                                 "forge-47.2.0-1.20.1", "mine-1.20.1"});
  const auto& a = view.releases[0].items[0];
  const auto& b = view.releases[0].items[1];
  EXPECT_TRUE(a.installed);
  EXPECT_FALSE(b.installed);
  // A multiset ignores the order of the labels but still notices a label that is listed twice.
  EXPECT_EQ(std::multiset<std::string>(a.installed_loaders.begin(), a.installed_loaders.end()),
            (std::multiset<std::string>{"Fabric", "Forge"}));
  EXPECT_EQ(b.installed_loaders, std::vector<std::string>{"NeoForge"});
}

TEST(VersionList, LoadUsesTheCacheForItsLifetime) {
  InstallFixture f;
  auto access = f.access().manifest;
  // Two clocks are at work: this one only stamps the time of the fetch, while f.now further down
  // decides when the cache entry expires.
  std::uint64_t clock_ms = 1000;
  access.now_ms = [&] { return clock_ms; };

  auto first = kvr_test::run(load_version_manifest(access, false));
  ASSERT_TRUE(first) << first.error().message;
  // The request counter tells whether the network was used, which from_cache alone would only
  // claim.
  EXPECT_EQ(f.metadata.requests, 1);
  EXPECT_FALSE(first->from_cache);
  EXPECT_EQ(first->fetched_at_ms, 1000U);

  // A version installed meanwhile is marked although the answer comes from the cache.
  f.install_json("1.12.2", kvr_test::fixture_text("mojang/versions/1.12.2.json"));
  clock_ms = 2000;
  auto second = kvr_test::run(load_version_manifest(access, false));
  ASSERT_TRUE(second);
  EXPECT_EQ(f.metadata.requests, 1);
  EXPECT_TRUE(second->from_cache);
  // Still 1000 although the clock has moved to 2000: the stamp tells when the list was fetched,
  // not when it was read.
  EXPECT_EQ(second->fetched_at_ms, 1000U);
  EXPECT_EQ(second->source, first->source);
  EXPECT_TRUE(group(second->releases, "1.12")->items.front().installed);
  // Otherwise the cached list is the fetched one, each version's digest (its JSON's check) kept.
  auto unmarked = *second;
  // Takes back the two expected differences, the cache flag and the mark on 1.12.2, so that
  // everything else can be compared in one step.
  unmarked.from_cache = false;
  for (auto* section : {&unmarked.releases, &unmarked.snapshots, &unmarked.old, &unmarked.fools})
    for (auto& g : *section)
      for (auto& item : g.items) item.installed = item.installed && item.id != "1.12.2";
  EXPECT_TRUE(unmarked == *first);
  EXPECT_TRUE(group(second->releases, "1.12")->items.front().sha1.has_value());

  auto forced = kvr_test::run(load_version_manifest(access, true));
  ASSERT_TRUE(forced);
  // Forcing goes to the network although the entry is still live, and the result carries the new
  // time.
  EXPECT_EQ(f.metadata.requests, 2);
  EXPECT_FALSE(forced->from_cache);
  EXPECT_EQ(forced->fetched_at_ms, 2000U);

  // Forced with the network down fails although a live entry exists; unforced it is served.
  f.metadata.offline = true;
  // A forced load does not fall back to the cache. It also leaves the entry in place, or the
  // unforced load that follows would fail too.
  EXPECT_FALSE(kvr_test::run(load_version_manifest(access, true)));
  EXPECT_TRUE(kvr_test::run(load_version_manifest(access, false)));

  // Expired after 600 s: fetched again (and fails while offline).
  f.now += std::chrono::seconds(600);
  // The expired entry is not served as a last resort, so the network error comes through.
  auto expired = kvr_test::run(load_version_manifest(access, false));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().code, kvr_core::ErrorCode::Network);
  f.metadata.offline = false;
  EXPECT_FALSE(kvr_test::run(load_version_manifest(access, false))->from_cache);

  // An unreadable entry is dropped silently and the list fetched again.
  f.cache.insert(kManifestCacheKey, nlohmann::json{{"releases", 1}});
  // Read just before the load, so the difference counts only this refetch. The planted entry has a
  // number where the list of groups belongs, which the strict reader refuses.
  const int before = f.metadata.requests;
  auto refetched = kvr_test::run(load_version_manifest(access, false));
  ASSERT_TRUE(refetched);
  EXPECT_EQ(f.metadata.requests, before + 1);
}

TEST(VersionList, FindManifestVersion) {
  InstallFixture f;
  auto access = f.access().manifest;
  auto found = kvr_test::run(find_manifest_version(access, "24w14potato"));
  ASSERT_TRUE(found);
  // The entry found must carry both address and digest, since fetching and checking the version's
  // own JSON depends on them.
  EXPECT_TRUE(found->url.ends_with("/24w14potato.json"));
  EXPECT_EQ(found->sha1, "5e8a2e4bc6068a47463d9f7c7c17bc50e7c27def");
  auto missing = kvr_test::run(find_manifest_version(access, "9.9.9"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kvr_core::ErrorCode::NotFound);
  EXPECT_EQ(missing.error().title, "找不到该版本");
  EXPECT_EQ(missing.error().message, "版本清单里没有 9.9.9");
  EXPECT_EQ(missing.error().hint, "点击右上角「刷新」重新获取版本清单后再试");

  // This is valid JSON but has no version list. The load is forced because the earlier lookups may
  // have left a cached list that would answer instead.
  f.metadata.documents["version_manifest_v2.json"] = "{\"latest\":{}}";
  EXPECT_EQ(kvr_test::run(load_version_manifest(access, true)).error().title, "版本清单解析失败");
}

// The lower bound shows that the unit is right: a time in seconds would be about a thousand times
// smaller and fail.
TEST(VersionList, NowUnixMs) { EXPECT_GT(now_unix_ms(), 1'700'000'000'000ULL); }

}  // namespace
