// Resolution over ancestors, the install plan and its preview, over the real version documents.

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install_test_support.hpp"
#include "kvr/core/version_merge.hpp"
#include "kvr/service/install.hpp"

namespace {

using namespace kvr_service::install;
using kvr_test::InstallFixture;
namespace fs = std::filesystem;

// Equality covers both fields, so whole maps of groups can be compared in one check.
struct Tally {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  friend bool operator==(const Tally&, const Tally&) = default;
};

// What a fresh install of a fixture version needs on Linux, counted straight from the documents.
std::map<std::string, Tally> expected_groups(const std::string& id, const std::string& index_file) {
  // Reads the raw JSON rather than going through the parser under test, so a parsing mistake
  // cannot appear on both sides and cancel out.
  const auto doc = nlohmann::json::parse(kvr_test::fixture_text("mojang/versions/" + id + ".json"));
  std::map<std::string, Tally> out;
  // The version JSON counts as one file of size 0, as the preview reports it.
  out["json"] = {1, 0};
  out["jar"] = {1, doc["downloads"]["client"]["size"]};
  std::set<std::string> library_paths;
  for (const auto& lib : doc["libraries"]) {
    // Without rules a library is allowed. With rules it starts as refused and the last one that
    // applies decides: allow for all, then disallow for osx, leaves it allowed on Linux, because
    // the second rule is passed over. A single allow for osx leaves it refused.
    bool allowed = !lib.contains("rules");
    if (lib.contains("rules")) {
      for (const auto& rule : lib["rules"]) {
        if (rule.contains("os") && rule["os"]["name"] != "linux") continue;
        allowed = rule["action"] == "allow";
      }
    }
    if (!allowed) continue;
    const auto& downloads = lib["downloads"];
    // Two entries with the same path are one file on disk, so a repeated path adds neither to the
    // count nor to the size.
    if (downloads.contains("artifact") && library_paths.insert(downloads["artifact"]["path"]).second) {
      ++out["library"].count;
      out["library"].size += downloads["artifact"]["size"].get<std::uint64_t>();
    }
    if (lib.contains("natives") && lib["natives"].contains("linux")) {
      std::string classifier = lib["natives"]["linux"];
      // The placeholder is seven characters long, so natives-linux-${arch} would become
      // natives-linux-64. Names without it stay as they are.
      if (auto at = classifier.find("${arch}"); at != std::string::npos) classifier.replace(at, 7, "64");
      const auto& native = downloads["classifiers"][classifier];
      // Shares the set with the plain artifacts, so a path already counted as a library is not
      // counted again as a native.
      if (library_paths.insert(native["path"]).second) {
        ++out["native"].count;
        out["native"].size += native["size"].get<std::uint64_t>();
      }
    }
  }
  out["assetIndex"] = {1, doc["assetIndex"]["size"]};
  const auto index = nlohmann::json::parse(kvr_test::fixture_text("mojang/indexes/" + index_file));
  std::set<std::string> hashes;
  for (const auto& [name, object] : index["objects"].items()) {
    // Objects are stored under their hash, so several names with one hash need a single download.
    if (hashes.insert(object["hash"]).second) {
      ++out["asset"].count;
      out["asset"].size += object["size"].get<std::uint64_t>();
    }
  }
  return out;
}

// Uses the same keys as expected_groups. A group that is missing or one too many changes the map,
// so comparing maps finds that as well as wrong numbers.
std::map<std::string, Tally> preview_groups(const InstallPreview& preview) {
  std::map<std::string, Tally> out;
  for (const auto& g : preview.groups) out[std::string(plan_entry_kind_key(g.kind))] = {g.count, g.size};
  return out;
}

TEST(InstallPlan, FixtureVersionsMatchAnIndependentCount) {
  // The index name is given by hand because it does not follow from the version: 1.20.1 uses index
  // 5.
  for (const auto& [id, index] : {std::pair{"1.12.2", "1.12.json"}, std::pair{"1.20.1", "5.json"}}) {
    SCOPED_TRACE(id);
    InstallFixture f;
    auto preview = kvr_test::run(install_preview(f.access(), id, std::nullopt));
    ASSERT_TRUE(preview) << preview.error().message;
    const auto expected = expected_groups(id, index);
    EXPECT_EQ(preview_groups(*preview), expected);
    std::uint64_t count = 0, size = 0;
    // The totals must equal the sum over all groups, so no file may be left out of the groups or
    // counted twice.
    for (const auto& [k, t] : expected) count += t.count, size += t.size;
    EXPECT_EQ(preview->total_count, count);
    EXPECT_EQ(preview->total_size, size);
    EXPECT_EQ(preview->version_id, id);
    EXPECT_EQ(preview->version_type, "release");
    EXPECT_FALSE(preview->installed);
    EXPECT_TRUE(preview->release_time.has_value());
    // Groups in kind order.
    for (std::size_t i = 1; i < preview->groups.size(); ++i) EXPECT_LT(preview->groups[i - 1].kind, preview->groups[i].kind);

    // The plan itself: sorted by kind then destination, unique, all below the data root.
    auto plan = kvr_test::run(resolve_install_version(f.access(), id));
    ASSERT_TRUE(plan);
    for (std::size_t i = 1; i < plan->entries.size(); ++i) {
      const auto& a = plan->entries[i - 1];
      const auto& b = plan->entries[i];
      // The comparison is strict, so two equal neighbours fail; together with the order this
      // proves that no kind and destination pair appears twice.
      EXPECT_TRUE(a.kind < b.kind || (a.kind == b.kind && a.destination < b.destination));
    }
    for (const auto& e : plan->entries) {
      // The slash at the end matters: without it, a sibling folder whose name merely begins with
      // the root's name would pass.
      EXPECT_TRUE(e.destination.native().starts_with(f.dirs.root.native() + "/")) << e.destination;
    }
    const auto& json = plan->entries.front();
    EXPECT_EQ(json.kind, PlanEntryKind::VersionJson);
    EXPECT_EQ(json.destination, f.dirs.root / "versions" / id / (std::string(id) + ".json"));
    EXPECT_TRUE(json.sha1.has_value()) << "the manifest's digest of the version JSON";
    // Nothing was written by planning.
    EXPECT_FALSE(fs::exists(f.dirs.root / "versions"));
  }
}

// A copy of the version JSON or of its asset index that is not the one the lists name by SHA-1 (a
// mirror's stale or altered copy) is never planned from: the official copy is asked for once, and
// without a sound one the plan is refused and nothing of the copy is cached.
TEST(InstallPlan, DocumentsThatDoNotMatchTheirListedDigest) {
  auto version = nlohmann::json::parse(*kvr_test::FixtureMetadata::served_fixture("1.12.2.json"));
  // The altered address is well formed, so nothing but the digest of the document can give it
  // away. If it were planned from, it would show up in the comparison of entries below.
  version["libraries"][0]["downloads"]["artifact"]["url"] = "https://altered.example/library.jar";
  auto index = nlohmann::json::parse(*kvr_test::FixtureMetadata::served_fixture("1.12.json"));
  // Forty hex digits make a valid object hash, so this extra object would pass a check of its
  // form.
  index["objects"]["altered"] = {{"hash", std::string(40, 'c')}, {"size", 1}};
  // Destinations are taken relative to the root, because the two fixtures being compared live in
  // different folders.
  auto entries_of = [](const InstallFixture& f, const InstallPlan& plan) {
    std::vector<std::pair<fs::path, std::string>> out;
    for (const auto& e : plan.entries) out.emplace_back(e.destination.lexically_relative(f.dirs.root), e.url);
    return out;
  };

  // Each round alters one document and leaves the other sound, so each digest check has to work by
  // itself.
  for (const auto& [file, text] : {std::pair{"1.12.2.json", version.dump()}, std::pair{"1.12.json", index.dump()}}) {
    SCOPED_TRACE(file);
    InstallFixture clean;
    auto expected = kvr_test::run(resolve_install_version(clean.access(), "1.12.2"));
    ASSERT_TRUE(expected) << expected.error().message;

    InstallFixture f;
    f.metadata.documents[file] = text;
    auto refused = kvr_test::run(resolve_install_version(f.access(), "1.12.2"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Network);
    // A mismatch is reported as a network error that names the digest, not as a parse error: the
    // altered text is still valid JSON.
    EXPECT_NE(refused.error().message.find("SHA-1"), std::string::npos) << refused.error().message;

    kvr_test::FixtureMetadata official;
    auto access = f.access();
    // Uses the same fixture, and so the same cache, as the refused attempt. Had that attempt
    // cached the altered copy, the official source would not have been asked.
    access.manifest.fetch_official = official.fetch();
    auto plan = kvr_test::run(resolve_install_version(access, "1.12.2"));
    ASSERT_TRUE(plan) << plan.error().message;
    EXPECT_EQ(official.requests, 1) << "the altered copy was not cached by the refused plan";
    EXPECT_EQ(entries_of(f, *plan), entries_of(clean, *expected));
    // The bytes handed to the download are the official ones.
    const auto kind = file == std::string("1.12.2.json") ? PlanEntryKind::VersionJson : PlanEntryKind::AssetIndex;
    const auto planned = std::ranges::find(plan->entries, kind, &PlanEntry::kind);
    ASSERT_NE(planned, plan->entries.end());
    ASSERT_TRUE(planned->body);
    // Compared byte for byte, because the listed digest covers the exact text; JSON parsed and
    // written out again need not match it.
    EXPECT_EQ(*planned->body, *kvr_test::FixtureMetadata::served_fixture(file));

    // An official copy that is no better is refused too.
    InstallFixture g;
    g.metadata.documents[file] = text;
    kvr_test::FixtureMetadata also_altered;
    also_altered.documents[file] = text;
    auto both = g.access();
    both.manifest.fetch_official = also_altered.fetch();
    EXPECT_FALSE(kvr_test::run(resolve_install_version(both, "1.12.2")));
  }
}

TEST(InstallPlan, InstalledVersionStillListsLibrariesAndAssets) {
  InstallFixture f;
  f.install_json("1.12.2", kvr_test::fixture_text("mojang/versions/1.12.2.json"));
  // Three bytes that cannot match the real digest. The preview still calls the version installed,
  // so that flag depends on the files being there, not on their content.
  kvr_test::write_text(f.dirs.root / "versions/1.12.2/1.12.2.jar", "jar");
  auto preview = kvr_test::run(install_preview(f.access(), "1.12.2", std::nullopt));
  ASSERT_TRUE(preview) << preview.error().message;
  auto groups = preview_groups(*preview);
  EXPECT_FALSE(groups.contains("json"));
  auto expected = expected_groups("1.12.2", "1.12.json");
  // The jar in place is listed too: its digest is known, so the download checks it.
  EXPECT_EQ(groups["jar"], expected["jar"]);
  EXPECT_EQ(groups["library"], expected["library"]);
  EXPECT_EQ(groups["asset"], expected["asset"]);
  EXPECT_TRUE(preview->installed);
  EXPECT_EQ(preview->java_major, 8U);

  // The asset index came from the cache the second time; offline with an empty cache it fails.
  const int requests = f.metadata.requests;
  EXPECT_TRUE(kvr_test::run(resolve_install_version(f.access(), "1.12.2")));
  // An unchanged request count shows that the second plan was made from the disk and the cache
  // alone.
  EXPECT_EQ(f.metadata.requests, requests);
  f.cache.clear();
  f.metadata.offline = true;
  auto offline = kvr_test::run(resolve_install_version(f.access(), "1.12.2"));
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().code, kvr_core::ErrorCode::Network);
}

// Makes a small version JSON with one library, whose name shows which document it came from: lib a
// becomes org.example:a:1. It has no client download and no asset index, so a plan made from it
// alone holds just the library.
std::string chain_json(const std::string& id, const std::optional<std::string>& parent, const std::string& lib) {
  nlohmann::json doc = {{"id", id},
                        {"type", "release"},
                        {"libraries", {{{"name", "org.example:" + lib + ":1"},
                                        {"downloads", {{"artifact", {{"path", "org/example/" + lib + ".jar"},
                                                                     {"url", "https://libraries.minecraft.net/" + lib},
                                                                     {"sha1", std::string(40, 'a')},
                                                                     {"size", 1}}}}}}}}};
  // Without a parent the key is left out altogether, which ends the chain.
  if (parent) doc["inheritsFrom"] = *parent;
  return doc.dump();
}

// A set drops order and repeats, so this tells which documents were merged but not how often or in
// what order.
std::set<std::string> library_names(const kvr_core::VersionDetail& detail) {
  std::set<std::string> out;
  for (const auto& l : detail.libraries) out.insert(l.name);
  return out;
}

TEST(InstallResolution, CyclesAndLongChainsStopWithoutError) {
  InstallFixture f;
  // A names B and B names A. The walk has to stop when it meets A again, keeping one library from
  // each.
  f.install_json("A", chain_json("A", "B", "a"));
  f.install_json("B", chain_json("B", "A", "b"));
  auto cycle = kvr_test::run(resolve_version(f.access(), "A"));
  ASSERT_TRUE(cycle) << cycle.error().message;
  EXPECT_EQ(library_names(cycle->merged), (std::set<std::string>{"org.example:a:1", "org.example:b:1"}));
  // The parent reported is the direct one, even though B leads back to A.
  EXPECT_EQ(cycle->parent_id, "B");
  EXPECT_FALSE(cycle->source_url);

  // A version that names itself gains nothing from the merge, so its own libraries stay as they
  // are and are not doubled.
  f.install_json("self", chain_json("self", "self", "s"));
  auto self = kvr_test::run(resolve_version(f.access(), "self"));
  ASSERT_TRUE(self);
  EXPECT_EQ(self->merged.libraries, self->own.libraries);

  // v0 -> v1 -> ... -> v8: only v1..v7 are merged.
  for (int i = 0; i < 9; ++i) {
    const std::string id = "v" + std::to_string(i);
    // Only v8 has no parent. Every other document names the next one, so a walk without a limit
    // would reach all nine.
    f.install_json(id, chain_json(id, i < 8 ? std::optional("v" + std::to_string(i + 1)) : std::nullopt, id));
  }
  auto chain = kvr_test::run(resolve_version(f.access(), "v0"));
  ASSERT_TRUE(chain);
  std::set<std::string> expected;
  // Expects v0 itself and seven ancestors, eight libraries in all. The library of v8 must be
  // absent, and the cut is not an error.
  for (int i = 0; i < 8; ++i) expected.insert("org.example:v" + std::to_string(i) + ":1");
  EXPECT_EQ(library_names(chain->merged), expected);
  EXPECT_EQ(f.metadata.requests, 0) << "an installed chain needs no request";
}

TEST(InstallResolution, ParentsFromTheListAndFailures) {
  InstallFixture f;
  // A loader-like version over 1.12.2, which is fetched from the list.
  f.install_json("child", chain_json("child", "1.12.2", "c"));
  auto r = kvr_test::run(resolve_version(f.access(), "child"));
  ASSERT_TRUE(r) << r.error().message;
  // The child names no main class, so this value can only come from the parent.
  EXPECT_EQ(r->merged.main_class, "net.minecraft.client.main.Main");
  // The parent's jar is not on disk yet, so the child still has to bring the client jar.
  EXPECT_FALSE(r->skip_client_jar);
  // The child's own libraries come before the inherited ones.
  EXPECT_EQ(r->merged.libraries.front().name, "org.example:c:1");

  // With the parent's jar installed the jar is skipped; the parent's JSON on disk is used.
  f.install_json("1.12.2", kvr_test::fixture_text("mojang/versions/1.12.2.json"));
  // Any file will do here: the jar is skipped because it is present, though these bytes do not
  // match its digest.
  kvr_test::write_text(f.dirs.root / "versions/1.12.2/1.12.2.jar", "jar");
  auto plan = kvr_test::run(resolve_install_version(f.access(), "child"));
  ASSERT_TRUE(plan);
  EXPECT_TRUE(kvr_test::run(resolve_version(f.access(), "child"))->skip_client_jar);
  for (const auto& e : plan->entries) EXPECT_NE(e.kind, PlanEntryKind::ClientJar);
  // The parent is installed: only the child's own library, and no assets of its own.
  ASSERT_EQ(plan->entries.size(), 1U);
  EXPECT_EQ(plan->entries[0].destination, f.dirs.root / "libraries/org/example/c.jar");

  f.install_json("orphan", chain_json("orphan", "0.0.missing", "o"));
  auto orphan = kvr_test::run(resolve_version(f.access(), "orphan"));
  ASSERT_FALSE(orphan);
  // The message names the missing parent, not the version that was asked for.
  EXPECT_EQ(orphan.error().message, "版本清单里没有 0.0.missing");

  f.install_json("broken", "{ not json");
  // A document that is on disk but cannot be read is a parse error; a version that is neither on
  // disk nor in the list is reported as not found.
  EXPECT_EQ(kvr_test::run(resolve_version(f.access(), "broken")).error().code, kvr_core::ErrorCode::Parse);
  EXPECT_EQ(kvr_test::run(resolve_version(f.access(), "nowhere")).error().title, "找不到该版本");
}

TEST(InstallResolution, VersionIdsAreCheckedBeforeTheDisk) {
  InstallFixture f;
  // Puts a well-formed version JSON outside the versions folder. The refusals below must therefore
  // come from the check of the id, which the error code shows, and not from a file that fails to
  // parse.
  kvr_test::write_text(f.top / "escape" / "escape.json", chain_json("escape", std::nullopt, "e"));
  // Covers climbing up, the parent folder alone, a separator inside the id, a colon and a blank
  // id.
  for (const char* id : {"../escape", "..", "a/b", "a:b", " "}) {
    auto r = kvr_test::run(resolve_install_version(f.access(), id));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation) << id;
    EXPECT_EQ(r.error().title, "版本名不合法");
  }
  EXPECT_EQ(f.metadata.requests, 0);
}

TEST(InstallPlan, TraversalEntriesAreRefusedAndNothingIsWritten) {
  InstallFixture f;
  // Taken from the top folder rather than the data root, so a file written beside the root would
  // be noticed at the end as well.
  const auto before = kvr_test::tree_snapshot(f.top);
  auto base = kvr_core::parse_version_json(chain_json("t", std::nullopt, "t"));
  ASSERT_TRUE(base);

  // Builds the resolved version by hand, so the path reaches the planner exactly as given, without
  // passing through the JSON parser or the merge.
  auto with_library_path = [&](std::string path, bool native) {
    ResolvedVersion r;
    r.own = *base;
    auto& lib = r.own.libraries.front();
    kvr_core::Artifact bad{path, "https://libraries.minecraft.net/x", std::nullopt, 1};
    if (native) {
      // The value in natives must equal the key in classifiers, or the bad path would never be
      // looked up. The plain artifact stays sound here, so the refusal has to come from the
      // native.
      lib.natives = kvr_core::TextMap<std::string>{{"linux", "natives-linux"}};
      lib.downloads->classifiers = kvr_core::TextMap<kvr_core::Artifact>{{"natives-linux", bad}};
    } else {
      lib.downloads->artifact = bad;
    }
    // Own and merged are kept alike, so the bad path is present whichever of the two the planner
    // reads.
    r.merged = r.own;
    return kvr_test::run(plan_assets(f.access(), "t", r));
  };
  for (const bool native : {false, true}) {
    // a/../../x goes down one folder and up two, so it ends above its start. The backslash form
    // must be refused on Linux too, where it would be an ordinary file name, and a//b is refused
    // for its empty part although it climbs nowhere.
    for (const char* path : {"../../x", "/etc/x", "a/../../x", "a\\..\\x", "a//b"}) {
      auto plan = with_library_path(path, native);
      ASSERT_FALSE(plan) << path;
      EXPECT_EQ(plan.error().code, kvr_core::ErrorCode::Validation) << path;
    }
  }

  // An asset index that names a bad object hash, from the network and from the cache.
  ResolvedVersion r;
  r.own = *base;
  r.own.asset_index = kvr_core::AssetIndex{"evil", "https://piston-meta.mojang.com/evil.json"};
  r.merged = r.own;
  // The hash becomes part of the object's path, so a value made of dots and slashes would lead out
  // of the objects folder.
  f.metadata.documents["evil.json"] = R"({"objects":{"a":{"hash":"../../..","size":1}}})";
  auto from_network = kvr_test::run(plan_assets(f.access(), "t", r));
  ASSERT_FALSE(from_network);
  EXPECT_EQ(from_network.error().code, kvr_core::ErrorCode::Validation);
  kvr_core::AssetIndexFile evil;
  evil.objects["a"] = kvr_core::AssetObject{"../../..", 1};
  nlohmann::json cached = kvr_core::asset_index_file_to_value(evil);
  // Stored directly under the key the planner looks up, so this copy has never passed the checks
  // made on a download. Cached indexes must be checked again when they are read.
  f.cache.insert(kvr_core::asset_index_cache_key(*r.own.asset_index), cached);
  auto from_cache = kvr_test::run(plan_assets(f.access(), "t", r));
  ASSERT_FALSE(from_cache);
  EXPECT_EQ(from_cache.error().code, kvr_core::ErrorCode::Validation);

  // An asset index name that leaves the indexes folder.
  r.own.asset_index->id = "../../evil";
  r.merged = r.own;
  // The assets name has to change along with the id, because it can name the index file in place
  // of the id, as the duplicates test shows.
  r.merged.assets = "../../evil";
  auto bad_name = kvr_test::run(plan_assets(f.access(), "t", r));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().code, kvr_core::ErrorCode::Validation);

  // None of the refused plans may have left a file or folder behind, inside the data root or next
  // to it.
  EXPECT_EQ(kvr_test::tree_snapshot(f.top), before);
}

TEST(InstallPlan, DuplicatesCollapseToTheFirstPlanned) {
  InstallFixture f;
  auto doc = nlohmann::json::parse(chain_json("d", std::nullopt, "same"));
  // The copy keeps the path of the first library and changes only the name and address, so both
  // entries lead to the same destination.
  doc["libraries"].push_back(doc["libraries"][0]);
  doc["libraries"][1]["name"] = "org.example:other:1";
  doc["libraries"][1]["downloads"]["artifact"]["url"] = "https://second";
  doc["assetIndex"] = {{"id", "dup"}, {"url", "https://piston-meta.mojang.com/dup.json"}};
  // Differs from the index id on purpose: the file is saved as named.json, not dup.json.
  doc["assets"] = "named";
  f.metadata.documents["dup.json"] = nlohmann::json{
      {"objects", {{"a", {{"hash", std::string(40, 'b')}, {"size", 3}}}, {"b", {{"hash", std::string(40, 'b')}, {"size", 3}}}}}}
                                         .dump();
  f.install_json("d", doc.dump());
  auto plan = kvr_test::run(resolve_install_version(f.access(), "d"));
  ASSERT_TRUE(plan) << plan.error().message;
  // Two libraries become one, the index is one, and two names with one hash become one asset,
  // three in all. The version JSON is already on disk and the document names no client jar.
  ASSERT_EQ(plan->entries.size(), 3U);
  // The first library's address wins; the second one is dropped with its entry.
  EXPECT_EQ(plan->entries[0].url, "https://libraries.minecraft.net/same");
  EXPECT_EQ(plan->entries[1].destination, f.dirs.root / "assets/indexes/named.json");
  // An asset's address is its host, the first two characters of the hash, then the whole hash.
  EXPECT_EQ(plan->entries[2].url, "https://resources.download.minecraft.net/bb/" + std::string(40, 'b'));
}

TEST(InstallPreview, LoaderRoutes) {
  InstallFixture f;
  auto unknown = kvr_test::run(install_preview(f.access(), "1.20.1", LoaderRef{"quilt", "1"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_EQ(unknown.error().title, "不支持的加载器");
  EXPECT_EQ(unknown.error().message, "未知的加载器类型：quilt");
  // Every kind's version is checked before anything is resolved.
  for (const char* kind : {"fabric", " Forge ", "NEOFORGE"}) {
    // Spaces around the kind and capital letters are accepted. If such a kind were not recognised,
    // the error would be Unsupported, as for quilt, instead of Validation.
    auto r = kvr_test::run(install_preview(f.access(), "1.20.1", LoaderRef{kind, "../../x"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_EQ(r.error().title, "版本名不合法");
  }
  // The loader's version comes before the game's in the id, although the game version is the first
  // argument of the Forge and NeoForge function.
  EXPECT_EQ(fabric_version_id("0.15.11", "1.20.1"), "fabric-loader-0.15.11-1.20.1");
  EXPECT_EQ(forgelike_version_id(LoaderKind::Forge, "1.20.1", "47.2.0"), "forge-47.2.0-1.20.1");
  EXPECT_EQ(forgelike_version_id(LoaderKind::NeoForge, "1.20.4", "20.4.1"), "neoforge-20.4.1-1.20.4");
  // The record is read from an object or a two-element array.
  EXPECT_EQ(kvr_core::json::from_value<LoaderRef>(nlohmann::json::array({"forge", "47.2.0"})),
            (LoaderRef{"forge", "47.2.0"}));
  // An object without the version is refused rather than read with an empty one.
  EXPECT_FALSE(kvr_core::json::from_value<LoaderRef>(nlohmann::json{{"kind", "forge"}}));
}

TEST(InstallPreview, PageForm) {
  InstallPreview p;
  p.version_id = "1.20.1";
  p.groups = {{PlanEntryKind::VersionJson, 1, 0}, {PlanEntryKind::AssetIndex, 1, 9}};
  p.total_count = 2;
  p.total_size = 9;
  // Compares the whole text, so the order of the keys counts too. Values that are not set are
  // written as null and not left out, and each group carries both its key and its label.
  EXPECT_EQ(install_preview_json_text(p),
            R"({"versionId":"1.20.1","versionType":null,"releaseTime":null,"javaMajor":null,"mainClass":null,)"
            R"("groups":[{"kind":"json","label":"版本描述","count":1,"size":0},)"
            R"({"kind":"assetIndex","label":"资源索引","count":1,"size":9}],"totalCount":2,"totalSize":9,"installed":false})");
}

TEST(InstallPreview, ListedOnlyVersionsAndLocalOnlyVersions) {
  InstallFixture f;
  f.install_json("local", chain_json("local", std::nullopt, "l"));
  // Being on disk is not enough for a preview: a version missing from the list is refused, whereas
  // resolve_install_version above plans the local version d without complaint.
  auto r = kvr_test::run(install_preview(f.access(), "local", std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "找不到该版本");
}

}  // namespace
