// Platform files and dependencies as neutral entries, and the list operations on them.

#include <gtest/gtest.h>

#include "kvr/resource/curseforge/mapping.hpp"
#include "kvr/resource/modrinth/mapping.hpp"
#include "kvr/resource/resource_json.hpp"

namespace {

namespace mr = kvr_resource::modrinth;
namespace cf = kvr_resource::curseforge;
using kvr_resource::DependencyRelation;
using kvr_resource::RelationKind;
using kvr_resource::ResourceFile;
using Texts = std::vector<std::string>;

// Sets only the address, the name and the primary flag. Size and hashes keep their defaults, so
// rows built with it differ in nothing but what the choice of a file depends on.
mr::VersionFile modrinth_file(std::string url, std::string name, bool primary = false) {
  mr::VersionFile f;
  f.url = std::move(url);
  f.filename = std::move(name);
  f.primary = primary;
  return f;
}

// The file is chosen first and checked afterwards. The one marked primary wins wherever it stands,
// otherwise the first is taken. If the chosen file has no name or no http or https address, the
// whole version gives no entry: a good second file is not tried, as the rows "primary without
// address" and "first without a name" show. The scheme is compared without regard to case.
TEST(FileMapping, ModrinthChoosesThePrimaryFileElseTheFirst) {
  struct Row {
    const char* name;
    std::vector<mr::VersionFile> files;
    std::optional<std::string> filename;
  };
  const std::vector<Row> rows = {
      {"no files", {}, std::nullopt},
      {"one file, not primary", {modrinth_file("https://x/a.jar", "a.jar")}, "a.jar"},
      {"the primary one", {modrinth_file("https://x/a.jar", "a.jar"), modrinth_file("https://x/b.jar", "b.jar", true)},
       "b.jar"},
      {"primary without address, another with one",
       {modrinth_file("", "a.jar", true), modrinth_file("https://x/b.jar", "b.jar")}, std::nullopt},
      {"first without a name", {modrinth_file("https://x/a.jar", ""), modrinth_file("https://x/b.jar", "b.jar")},
       std::nullopt},
      {"an address of another scheme", {modrinth_file("file:///etc/passwd", "a.jar")}, std::nullopt},
      {"javascript", {modrinth_file("javascript:alert(1)", "a.jar")}, std::nullopt},
      {"scheme in capitals", {modrinth_file("HTTPS://x/a.jar", "a.jar")}, "a.jar"},
      {"plain http", {modrinth_file("http://x/a.jar", "a.jar")}, "a.jar"},
  };
  for (const auto& r : rows) {
    mr::VersionEntry v;
    v.id = "v";
    v.files = r.files;
    // An empty optional means the version offers nothing to download. The expectation below folds
    // that case and the filename into one optional, so a missing entry and a wrong choice are both
    // caught by the same comparison.
    const auto entry = mr::modrinth_version_to_file_entry(v);
    EXPECT_EQ(entry ? std::optional(entry->filename) : std::nullopt, r.filename) << r.name;
  }
}

// Maps one version twice. The first pass leaves the version number and version type empty to
// exercise their fallbacks, the second fills them and removes the date and the hashes.
TEST(FileMapping, ModrinthFillsEveryField) {
  mr::VersionEntry v;
  v.id = "IIJJKKLL";
  v.name = "Version 1.0.0";
  v.game_versions = {"1.20.1", "1.20"};
  v.loaders = {"Fabric", "quilt"};
  // Six fractional digits go in and three come out, with the "Z" kept. The CurseForge mapping, in
  // contrast, passes its date through unchanged.
  v.date_published = "2024-05-01T12:34:56.123456Z";
  v.files = {modrinth_file("https://cdn.modrinth.com/data/a.jar", "a.jar")};
  v.files[0].size = 1097270;
  v.files[0].hashes = {"c84d", "93ec"};
  // Each triple is version id, project id, type. Three of the six survive: "embedded" is no
  // relation the entry keeps, the one with an empty project id names nothing to depend on, and
  // "Required" is dropped because the type is compared with its case.
  v.dependencies = {{"AAAA", "QQRRSSTT", "required"}, {std::nullopt, "B", "optional"}, {std::nullopt, "C", "incompatible"},
                    {std::nullopt, "D", "embedded"},  {std::nullopt, "", "required"},  {std::nullopt, "E", "Required"}};
  const auto entry = mr::modrinth_version_to_file_entry(v);
  ASSERT_TRUE(entry.has_value());
  ResourceFile expected;
  expected.file_id = "IIJJKKLL";
  expected.version_number = "Version 1.0.0";  // empty version number: the name
  expected.filename = "a.jar";
  expected.size = 1097270;
  expected.sha1 = "c84d";
  expected.url = "https://cdn.modrinth.com/data/a.jar";
  expected.published = "2024-05-01T12:34:56.123Z";
  expected.release_type = "release";  // empty version type
  expected.game_versions = {"1.20.1", "1.20"};
  expected.loaders = {"Fabric", "quilt"};
  // The neutral relation puts the project id before the version id, the reverse of the Modrinth
  // triple above, so "AAAA" and "QQRRSSTT" change places.
  expected.dependencies = {{"QQRRSSTT", "AAAA", RelationKind::Required},
                           {"B", std::nullopt, RelationKind::Optional},
                           {"C", std::nullopt, RelationKind::Incompatible}};
  // Counts the relations that were kept, not the six that were sent.
  expected.dependency_count = 3;
  expected.digests = {{kvr_core::DigestKind::Sha1, "c84d"}, {kvr_core::DigestKind::Sha512, "93ec"}};
  EXPECT_EQ(*entry, expected);

  // The given number now wins over the name "Version 1.0.0", and the given type over "release".
  // The version still has a file with a name and an https address, which is why the result is
  // dereferenced without a check.
  v.version_number = "1.0.0";
  v.version_type = "beta";
  v.date_published.reset();
  // Absent hashes must give an absent sha1, not an empty text, and no digests at all.
  v.files[0].hashes = {};
  const auto other = mr::modrinth_version_to_file_entry(v);
  EXPECT_EQ(other->version_number, "1.0.0");
  EXPECT_EQ(other->release_type, "beta");
  EXPECT_EQ(other->published, std::nullopt);
  EXPECT_EQ(other->sha1, std::nullopt);
  EXPECT_TRUE(other->digests.empty());
}

// Names are matched without case, returned in lower case and listed once, while names that are not
// supported loaders fall out. The result does not follow the input: "neoforge" before "forge"
// comes back as "forge", "neoforge".
TEST(FileMapping, ModrinthSupportedLoaders) {
  EXPECT_EQ(mr::modrinth_supported_loaders(Texts{"FABRIC", "Quilt", "fabric", "bukkit"}), (Texts{"fabric", "quilt"}));
  EXPECT_EQ(mr::modrinth_supported_loaders(Texts{"neoforge", "technology", "forge"}), (Texts{"forge", "neoforge"}));
  EXPECT_TRUE(mr::modrinth_supported_loaders(Texts{"bukkit"}).empty());
}

// Leaves the display name, the address and the hashes unset, so a test starts from the fallbacks
// and adds only what it is about.
cf::CfFile curseforge_file(std::uint64_t id, std::string name) {
  cf::CfFile f;
  f.id = id;
  f.file_name = std::move(name);
  return f;
}

TEST(FileMapping, CurseForgeAddressFallsBackToTheFileCdn) {
  const std::string cdn = "https://edge.forgecdn.net";
  struct Row {
    const char* name;
    std::uint64_t id;
    std::string file_name;
    std::optional<std::string> download_url;
    std::string url;
  };
  // A fallback path splits the file id into its quotient and remainder by 1000, without leading
  // zeros: 1012 gives 1 and 12, 1000 gives 1 and 0, 999 gives 0 and 999. Padding the remainder
  // would change the path. The name is percent-encoded behind it. An absent address, an empty one
  // and one with another scheme are all replaced this way.
  const std::vector<Row> rows = {
      {"given address", 4567890, "a.jar", "https://edge.forgecdn.net/files/4567/890/a.jar",
       "https://edge.forgecdn.net/files/4567/890/a.jar"},
      {"absent", 1012, "a.jar", std::nullopt, cdn + "/files/1/12/a.jar"},
      {"empty", 1000, "a.jar", "", cdn + "/files/1/0/a.jar"},
      {"below a thousand", 999, "a.jar", std::nullopt, cdn + "/files/0/999/a.jar"},
      {"name encoded", 5, "My Mod 1.0.jar", std::nullopt, cdn + "/files/0/5/My%20Mod%201.0.jar"},
      {"plus encoded", 5, "a+b.jar", std::nullopt, cdn + "/files/0/5/a%2Bb.jar"},
      {"another scheme", 2001, "a.jar", "ftp://x/a.jar", cdn + "/files/2/1/a.jar"},
  };
  for (const auto& r : rows) {
    auto f = curseforge_file(r.id, r.file_name);
    f.download_url = r.download_url;
    EXPECT_EQ(cf::curseforge_file_to_entry(f, cdn)->url, r.url) << r.name;
  }
  // Without a file name there is no entry, even though the id alone is valid.
  EXPECT_EQ(cf::curseforge_file_to_entry(curseforge_file(1, ""), cdn), std::nullopt);
}

TEST(FileMapping, CurseForgeFillsEveryField) {
  auto f = curseforge_file(4567890, "jei.jar");
  // One list carries versions, loaders and sides together. Loader names move to the loaders, in
  // lower case and once each; "Client", "SERVER" and the empty text are dropped. What remains
  // keeps its order and its repeats, so "1.20.1" appears twice.
  f.game_versions = {"1.20.1", "Forge", "NeoForge", "forge", "Client", "", "Java 17", "SERVER", "1.20.1"};
  // The number tells the digest kind: 1 becomes Sha1 and 2 becomes Md5. The first of each kind
  // wins, so "def" and "md5b" are ignored, and Sha1 is listed first although an Md5 came first.
  f.hashes = {{"x", 2}, {"abc", 1}, {"def", 1}, {"md5b", 2}};
  // Pairs of project id and relation number. 3 maps to required, 5 to incompatible and 2 to
  // optional. Id 0 and relation 1 are dropped, which leaves three in their original order.
  f.dependencies = {{0, 3}, {5, 1}, {7, 3}, {9, 5}, {11, 2}};
  f.file_date = "2023-08-10T12:00:00.123456Z";
  f.file_length = 1344521;
  f.release_type = 2;
  f.download_url = "https://edge.forgecdn.net/files/4567/890/jei.jar";
  // The file brings its own https address, so this host must not show up in the result.
  const auto entry = cf::curseforge_file_to_entry(f, "https://cdn.invalid");
  ASSERT_TRUE(entry.has_value());
  ResourceFile expected;
  expected.file_id = "4567890";
  expected.version_number = "jei.jar";  // empty display name
  expected.filename = "jei.jar";
  expected.size = 1344521;
  expected.sha1 = "abc";
  expected.url = "https://edge.forgecdn.net/files/4567/890/jei.jar";
  expected.published = "2023-08-10T12:00:00.123456Z";  // as sent
  expected.release_type = "beta";
  expected.game_versions = {"1.20.1", "Java 17", "1.20.1"};
  expected.loaders = {"forge", "neoforge"};
  expected.dependencies = {{"7", std::nullopt, RelationKind::Required},
                           {"9", std::nullopt, RelationKind::Incompatible},
                           {"11", std::nullopt, RelationKind::Optional}};
  expected.dependency_count = 3;
  expected.digests = {{kvr_core::DigestKind::Sha1, "abc"}, {kvr_core::DigestKind::Md5, "x"}};
  EXPECT_EQ(*entry, expected);

  // Only 2 and 3 have a meaning of their own here; the numbers around them, 0 and 4, fall back to
  // "release" just as 1 gives it.
  const std::pair<std::uint32_t, const char*> release_types[] = {{0, "release"}, {1, "release"}, {2, "beta"},
                                                                 {3, "alpha"},   {4, "release"}};
  for (const auto& [number, text] : release_types) {
    f.release_type = number;
    EXPECT_EQ(cf::curseforge_file_to_entry(f, "")->release_type, text) << number;
  }
  f.display_name = "JEI 15";
  f.hashes = {{"", 1}, {"x", 2}};
  const auto named = cf::curseforge_file_to_entry(f, "");
  EXPECT_EQ(named->version_number, "JEI 15");
  EXPECT_EQ(named->sha1, "");  // taken unchanged, but no check of an empty digest
  EXPECT_EQ(named->digests, (std::vector<kvr_resource::FileDigest>{{kvr_core::DigestKind::Md5, "x"}}));
  // No hash of kind 1 leaves sha1 absent, which differs from the empty text above.
  f.hashes = {{"x", 2}};
  EXPECT_EQ(cf::curseforge_file_to_entry(f, "")->sha1, std::nullopt);
}

ResourceFile dated(std::string id, std::optional<std::string> published, std::string release_type = "release") {
  ResourceFile f;
  f.file_id = std::move(id);
  f.published = std::move(published);
  f.release_type = std::move(release_type);
  return f;
}

Texts ids(const std::vector<ResourceFile>& files) {
  Texts out;
  for (const auto& f : files) out.push_back(f.file_id);
  return out;
}

// The sort must be stable: "a" stays before "c" with the same date, and "u1" before "u2" behind
// all dated files. Dates are compared as text, so "b" precedes "d" although "d" is half a second
// later as a time.
TEST(FileMapping, NewestFirstKeepsTheOrderOfEqualAndUndatedFiles) {
  std::vector<ResourceFile> files = {dated("u1", std::nullopt),           dated("a", "2024-01-01T00:00:00Z"),
                                     dated("b", "2024-01-02T00:00:00Z"),   dated("u2", std::nullopt),
                                     dated("c", "2024-01-01T00:00:00Z"),   dated("p", "2024-01-02"),
                                     dated("d", "2024-01-02T00:00:00.5Z")};
  kvr_resource::sort_files_newest_first(files);
  // Bytes decide: "Z" sorts above ".", and a prefix below the longer text.
  EXPECT_EQ(ids(files), (Texts{"b", "d", "p", "a", "c", "u1", "u2"}));
}

TEST(FileMapping, DefaultFileAndTargets) {
  struct Row {
    std::vector<std::string> types;
    std::optional<std::string> id;
  };
  // The first "release" wins, then the first "beta", then simply the first file. "Release" with a
  // capital does not count, so the beta at index 1 is picked. An empty list has no default.
  const std::vector<Row> rows = {
      {{"beta", "alpha", "release"}, "2"}, {{"alpha", "beta"}, "1"},         {{"Release", "beta"}, "1"},
      {{"snapshot", "snapshot"}, "0"},     {{"alpha", "alpha"}, "0"},         {{}, std::nullopt},
  };
  for (const auto& r : rows) {
    std::vector<ResourceFile> files;
    // The id is the position in the row, so the expected id names the picked index.
    for (std::size_t i = 0; i < r.types.size(); ++i) files.push_back(dated(std::to_string(i), std::nullopt, r.types[i]));
    EXPECT_EQ(kvr_resource::pick_default_file_id(files), r.id) << testing::PrintToString(r.types);
  }

  // The game version must be listed exactly, "1.20" does not match "1.20.1", while the loader is
  // compared without case.
  auto fabric = dated("f", std::nullopt);
  fabric.game_versions = {"1.20.1"};
  fabric.loaders = {"Fabric"};
  EXPECT_TRUE(kvr_resource::file_matches_target(fabric, "1.20.1", "fabric"));
  EXPECT_FALSE(kvr_resource::file_matches_target(fabric, "1.20", "fabric"));
  EXPECT_FALSE(kvr_resource::file_matches_target(fabric, "1.20.1", "forge"));
  // A file that lists no loaders does not fit even when the wanted loader is empty.
  auto no_loaders = fabric;
  no_loaders.loaders.clear();
  EXPECT_FALSE(kvr_resource::file_matches_target(no_loaders, "1.20.1", ""));

  auto beta = fabric;
  beta.file_id = "b";
  beta.release_type = "beta";
  const std::vector<ResourceFile> list = {beta, no_loaders, fabric};
  // The result points into the list in its order, so the list must outlive it and must not be
  // resized meanwhile. The default is then picked among these pointers: "f" wins over the earlier
  // beta.
  const auto fitting = kvr_resource::filter_files_for_target(list, "1.20.1", "FABRIC");
  ASSERT_EQ(fitting.size(), 2u);
  EXPECT_EQ(fitting[0], &list[0]);
  EXPECT_EQ(fitting[1], &list[2]);
  EXPECT_EQ(kvr_resource::pick_default_file_id(fitting), "f");

  // The target with 9 comes first although its id is last in the alphabet. The three with 5 follow
  // by ascending version id: "a", "ab", "b".
  std::vector<kvr_resource::InstallTarget> targets = {{"b", "1.20.1", "fabric", 5}, {"a", "1.20.1", "forge", 5},
                                                      {"ab", "1.20", "forge", 5},   {"z", "1.19", "fabric", 9}};
  kvr_resource::sort_install_targets(targets);
  EXPECT_EQ(targets[0].version_id, "z");
  EXPECT_EQ(targets[1].version_id, "a");
  EXPECT_EQ(targets[2].version_id, "ab");
  EXPECT_EQ(targets[3].version_id, "b");
}

TEST(FileMapping, TimestampsKeepMillisecondsAtMost) {
  // Digits after the third are dropped and what follows them, "Z" or an offset, stays. Shorter
  // fractions are not padded. Only digits right after the first dot count as a fraction, so
  // "v.abcdef.123456" is left whole.
  const std::pair<const char*, const char*> rows[] = {
      {"2024-05-01T12:34:56.123456Z", "2024-05-01T12:34:56.123Z"},
      {"2024-05-01T12:34:56.1234+08:00", "2024-05-01T12:34:56.123+08:00"},
      {"12:34:56.5Z", "12:34:56.5Z"},
      {"12:34:56.123Z", "12:34:56.123Z"},
      {"12:34:56Z", "12:34:56Z"},
      {"v.abcdef.123456", "v.abcdef.123456"},
      {"1.123456", "1.123"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(kvr_resource::trim_fractional_seconds(in), out) << in;
}

// Digests are set on purpose and must not appear in the text. The comparison is exact, so the
// order of the keys matters too, and absent optionals are written as null instead of being left
// out.
TEST(FileMapping, ThePageSeesTheNeutralFieldsOnly) {
  auto f = dated("v", "2024");
  f.dependencies = {{"p", std::nullopt, RelationKind::Incompatible}};
  f.dependency_count = 1;
  f.digests = {{kvr_core::DigestKind::Sha512, "ab"}};
  EXPECT_EQ(kvr_core::json::to_text(f),
            R"({"fileId":"v","versionNumber":"","filename":"","size":0,"sha1":null,"url":"","published":"2024",)"
            R"("releaseType":"release","gameVersions":[],"loaders":[],"dependencyCount":1,)"
            R"("dependencies":[{"projectId":"p","versionId":null,"relation":"incompatible"}]})");
}

}  // namespace
