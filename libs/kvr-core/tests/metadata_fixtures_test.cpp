// The real documents read exactly, and the cache road gives the same records as the text road.

#include <gtest/gtest.h>

#include <kvr/core/asset_index.hpp>
#include <kvr/core/java_runtime_records.hpp>
#include <kvr/core/library_select.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/core/version_manifest.hpp>

#include "support/fixtures.hpp"

namespace {

using namespace kvr_core;
using kvr_test::read_fixture;

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. On a
// parse failure the test is marked as failed and goes on with an empty record, so further failures
// after this one are only consequences.
VersionDetail version(const std::string& name) {
  auto detail = parse_version_json(read_fixture("mojang/versions/" + name + ".json"));
  EXPECT_TRUE(detail.has_value()) << (detail ? "" : detail.error().message);
  return detail ? *detail : VersionDetail{};
}

// Matches the full name exactly and returns the first hit, or nullptr if there is none. The
// pointer refers into detail.libraries, so detail must outlive it and the list must not change.
const Library* find_library(const VersionDetail& detail, std::string_view name) {
  for (const Library& l : detail.libraries)
    if (l.name == name) return &l;
  return nullptr;
}

TEST(MetadataFixtures, Version1_12_2HasNativesAndMinecraftArguments) {
  const VersionDetail d = version("1.12.2");
  EXPECT_EQ(d.id, "1.12.2");
  EXPECT_EQ(d.type, "release");
  EXPECT_EQ(d.main_class, "net.minecraft.client.main.Main");
  EXPECT_EQ(d.assets, "1.12");
  ASSERT_TRUE(d.asset_index);
  EXPECT_EQ(d.asset_index->id, "1.12");
  EXPECT_EQ(d.asset_index->sha1, "a21e1ded1a24ea1548dd8db0cf30b6acb02655a9");
  // This version gives its game arguments as one string, so the list form has to be absent, not
  // present and empty. 1.20.1 below is the reverse case.
  EXPECT_FALSE(d.arguments);
  ASSERT_TRUE(d.minecraft_arguments);
  EXPECT_TRUE(d.minecraft_arguments->starts_with("--username ${auth_player_name}"));
  ASSERT_TRUE(d.java_version);
  EXPECT_EQ(d.java_version->major_version, 8u);
  EXPECT_EQ(d.java_version->component, "jre-legacy");
  ASSERT_TRUE(d.downloads && d.downloads->client);
  // The client download has no path in the document, and the record keeps that as an absent value
  // instead of an empty string.
  EXPECT_FALSE(d.downloads->client->path);
  EXPECT_EQ(d.libraries.size(), 39u);

  const Library* lwjgl = find_library(d, "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209");
  ASSERT_NE(lwjgl, nullptr);
  ASSERT_TRUE(lwjgl->natives);
  EXPECT_EQ(lwjgl->natives->at("linux"), "natives-linux");
  ASSERT_TRUE(lwjgl->extract);
  EXPECT_EQ(lwjgl->extract->exclude, std::vector<std::string>{"META-INF/"});
  // The classifier is the value stored in natives under the given system name, here
  // "natives-linux".
  EXPECT_EQ(library_native_classifier(*lwjgl, "linux"), "natives-linux");
  // This call uses the system the test runs on, while the path expected below is that of the Linux
  // jar, so the check presumes a Linux host.
  const Artifact* native = library_native_artifact(*lwjgl, current_rule_context().os_name);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->path, "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar");
}

TEST(MetadataFixtures, Version1_20_1HasConditionalArguments) {
  const VersionDetail d = version("1.20.1");
  EXPECT_EQ(d.id, "1.20.1");
  EXPECT_FALSE(d.minecraft_arguments);
  ASSERT_TRUE(d.arguments);
  // The exact size is asserted first because the checks below index into the list, and operator[]
  // does not check its range.
  ASSERT_EQ(d.arguments->game.size(), 28u);
  EXPECT_EQ(d.arguments->game[0], Argument{"--username"});
  // std::get throws if the entry is a plain string, so this also checks that the conditional form
  // was chosen. The reference points into d.
  const auto& demo = std::get<ConditionalArgument>(d.arguments->game[22].value);
  ASSERT_EQ(demo.rules.size(), 1u);
  EXPECT_EQ(demo.rules[0].features, (TextMap<bool>{{"is_demo_user", true}}));
  EXPECT_EQ(demo.value, ArgumentValue{"--demo"});
  const auto& resolution = std::get<ConditionalArgument>(d.arguments->game[23].value);
  // A value given as a list stays a list in document order, in contrast to the single string of
  // the entry before it.
  EXPECT_EQ(resolution.value, (ArgumentValue{std::vector<std::string>{"--width", "${resolution_width}", "--height", "${resolution_height}"}}));
  const auto& xss = std::get<ConditionalArgument>(d.arguments->jvm[2].value);
  // This rule names an architecture only. The two absent members must stay absent, because an
  // empty string would be a different value.
  EXPECT_EQ(xss.rules[0].os, (OsRule{std::nullopt, std::nullopt, "x86"}));
  EXPECT_EQ(d.arguments->jvm.back(), Argument{"${classpath}"});
  ASSERT_TRUE(d.java_version);
  EXPECT_EQ(d.java_version->major_version, 17u);
  EXPECT_EQ(d.java_version->component, "java-runtime-gamma");
  // The document spells the mappings key with an underscore, which is not the record's key.
  ASSERT_TRUE(d.downloads && d.downloads->client && d.downloads->server);
  EXPECT_FALSE(d.downloads->client_mappings);
  EXPECT_EQ(d.asset_index->id, "5");

  // On Linux the epoll natives for x86_64 apply, the objc bridge for macOS does not.
  const RuleContext linux_context = current_rule_context();
  const Library* bridge = find_library(d, "ca.weblite:java-objc-bridge:1.1");
  ASSERT_NE(bridge, nullptr);
  EXPECT_FALSE(library_rules_allow(*bridge, linux_context));
  std::size_t allowed = 0;
  // Applies the rules of every library, so a wrong decision shows up as a different total. The
  // result belongs to the platform of the host, since the context is taken from it.
  for (const Library& l : d.libraries) allowed += library_rules_allow(l, linux_context) ? 1 : 0;
  EXPECT_EQ(allowed, 52u);
}

// Turns each record into a JSON value and back, then compares the two records. Members of the
// document that the reader ignores play no part, as the comparison starts from the record and not
// from the file's text.
TEST(MetadataFixtures, ValueRoadEqualsTextRoad) {
  for (const char* name : {"1.12.2", "1.20.1"}) {
    SCOPED_TRACE(name);
    const VersionDetail d = version(name);
    // A field forgotten by the writer or the reader would come back missing or with its default,
    // and the comparison below would fail if the document had set it.
    auto back = version_detail_from_value(version_detail_to_value(d));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, d);
  }
  for (const char* name : {"1.12", "5"}) {
    SCOPED_TRACE(name);
    auto file = parse_asset_index(read_fixture(std::string("mojang/indexes/") + name + ".json"));
    ASSERT_TRUE(file.has_value()) << file.error().message;
    auto back = asset_index_file_from_value(asset_index_file_to_value(*file));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, *file);
  }
  auto index = runtime_index_from_text(read_fixture("mojang/runtime/all.json"));
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  auto index_back = runtime_index_from_value(runtime_index_to_value(*index));
  ASSERT_TRUE(index_back.has_value()) << index_back.error().to_string();
  EXPECT_EQ(*index_back, *index);
}

TEST(MetadataFixtures, AssetIndexes) {
  auto legacy = parse_asset_index(read_fixture("mojang/indexes/1.12.json"));
  ASSERT_TRUE(legacy.has_value()) << legacy.error().message;
  EXPECT_EQ(legacy->objects.size(), 1305u);
  // The trailing underscore is needed because virtual is a C++ keyword; the JSON key has none.
  EXPECT_FALSE(legacy->virtual_);
  EXPECT_FALSE(legacy->map_to_resources);

  auto five = parse_asset_index(read_fixture("mojang/indexes/5.json"));
  ASSERT_TRUE(five.has_value()) << five.error().message;
  EXPECT_EQ(five->objects.size(), 3586u);
  // at() throws if the name is missing, which fails the test, whereas the map's operator[] could
  // not be relied on to report it.
  const AssetObject& icon = five->objects.at("icons/icon_128x128.png");
  EXPECT_EQ(icon.hash, "b62ca8ec10d07e6bf5ac8dae0c8c1d2e6a1e3356");
  EXPECT_EQ(icon.size, 9101u);
}

TEST(MetadataFixtures, VersionManifest) {
  auto manifest = parse_version_manifest(read_fixture("mojang/version_manifest_v2.json"));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message;
  EXPECT_EQ(manifest->latest.release, "26.2");
  EXPECT_EQ(manifest->latest.snapshot, "26.3-snapshot-9");
  // Has to stop the test on a wrong size, since front() on an empty list is undefined. The size
  // also shows that no entry was dropped.
  ASSERT_EQ(manifest->versions.size(), 907u);
  // The first entry is the same as latest.snapshot, so the list keeps the order of the document.
  EXPECT_EQ(manifest->versions.front().id, "26.3-snapshot-9");
  EXPECT_EQ(manifest->versions.front().sha1, "cc88c84a24aa6e73ec4b0c7b2237a36056b23563");
  EXPECT_EQ(manifest->versions.front().release_time, "2026-08-17T11:46:16+00:00");
  bool found = false;
  // Id and type must match in the same entry; two different entries that each match one of them do
  // not count.
  for (const VersionSummary& v : manifest->versions) found = found || (v.id == "1.20.1" && v.type == "release");
  EXPECT_TRUE(found);
}

TEST(MetadataFixtures, RuntimeIndex) {
  auto index = runtime_index_from_text(read_fixture("mojang/runtime/all.json"));
  ASSERT_TRUE(index.has_value()) << index.error().to_string();
  // The platform name is copied into a std::string to serve as the map key. This reference and the
  // one to gamma point into index, which must stay alive while they are used.
  const auto& linux_platform = index->platforms.at(std::string(current_platform_profile().java_runtime_platform));
  const auto& gamma = linux_platform.at("java-runtime-gamma");
  // Guards the front() calls below, because a runtime can be listed with no builds.
  ASSERT_FALSE(gamma.empty());
  EXPECT_TRUE(gamma.front().manifest.url.starts_with("https://piston-meta.mojang.com/"));
  EXPECT_TRUE(gamma.front().manifest.sha1.has_value());
  // The name is present with an empty list, which is not the same as a missing name: at() would
  // throw for the latter.
  EXPECT_TRUE(index->platforms.at("gamecore").at("jre-legacy").empty());
  // The index keeps platforms other than the host's, so the entry for Windows can be looked up on
  // any system.
  EXPECT_TRUE(index->platforms.contains(std::string(kWindowsProfile.java_runtime_platform)));
}

}  // namespace
