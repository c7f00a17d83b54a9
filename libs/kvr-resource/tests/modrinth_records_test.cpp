// The Modrinth readers: the API description's own examples, defaults, and every fault with the
// reader's exact text.

#include <gtest/gtest.h>

#include "kvr/resource/modrinth/records.hpp"
#include "kvr/testing/platform_bodies.hpp"
#include "reply_faults.hpp"

namespace {

namespace mr = kvr_resource::modrinth;
namespace bodies = kvr_testing::bodies;

TEST(ModrinthRecords, ExamplesOfTheApiDescriptionRead) {
  const auto search = mr::read_search_response(bodies::modrinth_search());
  // The streamed part of an assertion is evaluated only when it fails, so the error is read only
  // when there is no value. The size checks that follow are fatal for a similar reason: indexing
  // an empty list is undefined.
  ASSERT_TRUE(search.has_value()) << search.error();
  ASSERT_EQ(search->hits.size(), 1u);
  EXPECT_EQ(search->total_hits, 1u);
  const mr::Hit& hit = search->hits[0];
  EXPECT_EQ(hit.project_id, "AABBCCDD");
  EXPECT_EQ(hit.slug, "my_project");
  EXPECT_EQ(hit.title, "My Project");
  EXPECT_EQ(hit.description, "A short description");
  EXPECT_EQ(hit.author, "my_user");
  EXPECT_EQ(hit.icon_url, "https://cdn.modrinth.com/data/AABBCCDD/b46513nd83hb4792a9a0e1fn28fgi6090c1842639.png");
  EXPECT_EQ(hit.date_modified, "2023-02-03T04:05:06.789012Z");
  EXPECT_EQ(hit.categories, (std::vector<std::string>{"technology", "adventure", "fabric"}));

  // "license" and "gallery" of a project are records; in a hit they are other shapes, skipped.
  const auto project = mr::read_project(bodies::modrinth_project());
  ASSERT_TRUE(project.has_value()) << project.error();
  EXPECT_EQ(project->id, "AABBCCDD");
  EXPECT_EQ(project->body, "A long body describing my project in detail");
  EXPECT_EQ(project->published, "2023-01-02T03:04:05.678901Z");
  EXPECT_EQ(project->date_modified, std::nullopt);  // only "date_modified" fills it, not "updated"
  EXPECT_EQ(project->loaders, (std::vector<std::string>{"forge", "fabric", "quilt"}));
  EXPECT_EQ(project->client_side, "required");
  EXPECT_EQ(project->server_side, "optional");
  ASSERT_TRUE(project->license.has_value());
  EXPECT_EQ(project->license->id, "LGPL-3.0-or-later");
  EXPECT_EQ(project->discord_url, "https://discord.gg/AaBbCcDd");
  ASSERT_EQ(project->gallery.size(), 1u);
  EXPECT_EQ(project->gallery[0].raw_url, "");
  EXPECT_EQ(project->gallery[0].title, "My awesome screenshot!");

  // The sample body is a single version, and the brackets turn it into the list this reader
  // expects.
  const auto versions = mr::read_version_list("[" + bodies::modrinth_version() + "]");
  ASSERT_TRUE(versions.has_value()) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  const mr::VersionEntry& v = (*versions)[0];
  EXPECT_EQ(v.id, "IIJJKKLL");
  EXPECT_EQ(v.version_number, "1.0.0");
  EXPECT_EQ(v.name, "Version 1.0.0");
  EXPECT_EQ(v.version_type, "release");
  EXPECT_EQ(v.date_published, "2023-04-05T06:07:08.123456Z");
  ASSERT_EQ(v.files.size(), 1u);
  EXPECT_EQ(v.files[0].hashes.sha1, "c84dd4b3580c02b79958a0590afd5783d80ef504");
  // 512 bits written as hex digits of four bits each make 128 characters.
  EXPECT_EQ(v.files[0].hashes.sha512->size(), 128u);
  EXPECT_EQ(v.files[0].size, 1097270u);
  EXPECT_FALSE(v.files[0].primary);
  ASSERT_EQ(v.dependencies.size(), 1u);
  // The order is version id, project id, type.
  EXPECT_EQ(v.dependencies[0], (mr::VersionDependency{"IIJJKKLL", "QQRRSSTT", "required"}));
}

TEST(ModrinthRecords, MissingKeysTakeTheirDefaults) {
  // All four JSON whitespace characters may surround the document. The empty object equals a
  // default response, so neither the hits nor the total is a required key.
  const auto empty = mr::read_search_response(" \t\r\n{}\n ");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, mr::SearchResponse{});

  // The id and the title are given because a project without either is a fault. An empty "license"
  // object still counts as present and holds a default record, unlike a missing one, and an empty
  // image still adds one element to the gallery.
  const auto bare = mr::read_project(R"({"id":"a","title":"b","license":{},"gallery":[{}]})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  mr::ProjectEntry expected;
  expected.id = "a";
  expected.title = "b";
  expected.license = mr::LicenseEntry{};
  expected.gallery = {mr::GalleryEntry{}};
  EXPECT_EQ(*bare, expected);

  // The id is the only key a version must have. An empty file object is kept as a file with
  // default values; rejecting it is left to the mapping, which gives no entry for a file without
  // name or address.
  const auto only_id = mr::read_version_list(R"([{"id":"x","files":[{}]}])");
  ASSERT_TRUE(only_id.has_value()) << only_id.error();
  mr::VersionEntry version;
  version.id = "x";
  version.files = {mr::VersionFile{}};
  EXPECT_EQ(*only_id, std::vector<mr::VersionEntry>{version});
  // An empty list is a valid reply, not a fault.
  EXPECT_EQ(mr::read_version_list(" [] ").value(), std::vector<mr::VersionEntry>{});
}

// Covers the fields where null and a missing key mean the same. Fields with a plain default, such
// as "author" of a hit or "categories" of a project, may be missing but fail on null, as the fault
// tables below show.
TEST(ModrinthRecords, NullReadsAsAbsentOnlyWhereAValueIsOptional) {
  const auto hit = mr::read_search_response(
      R"({"hits":[{"project_id":"p","title":"t","slug":null,"icon_url":null,"date_modified":null}]})");
  ASSERT_TRUE(hit.has_value()) << hit.error();
  EXPECT_EQ(hit->hits[0].slug, std::nullopt);
  const auto project = mr::read_project(R"({"id":"a","title":"b","license":null,"body":null})");
  ASSERT_TRUE(project.has_value()) << project.error();
  EXPECT_EQ(project->license, std::nullopt);
  // The null sits at three depths here: in the version, in a dependency and in the hashes of a
  // file. The "hashes" object itself may not be null.
  const auto version = mr::read_version(
      R"({"id":"v","date_published":null,"dependencies":[{"version_id":null,"project_id":"p"}],)"
      R"("files":[{"hashes":{"sha1":null}}]})");
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(version->date_published, std::nullopt);
  EXPECT_EQ(version->dependencies[0].version_id, std::nullopt);
  EXPECT_EQ(version->files[0].hashes.sha1, std::nullopt);
}

TEST(ModrinthRecords, DigestsOtherThanSha1NeverFailAReply) {
  struct Row {
    const char* hashes;
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
  };
  // A "sha512" that is a number or an object reads as absent instead of failing the version. The
  // object row also shows that the whole nested value is consumed, since otherwise the brackets
  // behind it would no longer parse. An unknown digest such as "sha256" is skipped, and the order
  // of the keys does not matter.
  const Row rows[] = {
      {R"({})", std::nullopt, std::nullopt},
      {R"({"sha256":"ab"})", std::nullopt, std::nullopt},
      {R"({"sha512":"cd","sha1":"ab"})", "ab", "cd"},
      {R"({"sha512":5})", std::nullopt, std::nullopt},
      {R"({"sha512":{"x":[1]}})", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    // Puts the hashes of the row into the smallest version that can hold them: an id and one file.
    const auto v = mr::read_version(std::string(R"({"id":"v","files":[{"hashes":)") + row.hashes + "}]}");
    ASSERT_TRUE(v.has_value()) << row.hashes << ": " << v.error();
    EXPECT_EQ(v->files[0].hashes.sha1, row.sha1) << row.hashes;
    EXPECT_EQ(v->files[0].hashes.sha512, row.sha512) << row.hashes;
  }
  // Leaving out "hashes" gives the same record as an empty object.
  EXPECT_TRUE(mr::read_version(R"({"id":"v","files":[{}]})")->files[0].hashes == mr::Hashes{});
}

// Null becomes an empty project id here, not an absent one, and the file mapping later drops
// dependencies whose project id is empty. Only null is let through: the number at the end still
// fails.
TEST(ModrinthRecords, ADependencyOnAFileOutsideThePlatformHasNoProjectId) {
  // The API description marks "project_id" of a dependency nullable.
  const auto v = mr::read_version(
      R"({"id":"v","dependencies":[{"project_id":null,"file_name":"x.jar","dependency_type":"required"}]})");
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(v->dependencies[0].project_id, "");
  EXPECT_FALSE(mr::read_version(R"({"id":"v","dependencies":[{"project_id":1}]})").has_value());
}

TEST(ModrinthRecords, UndeclaredKeysAreSkippedAtAnyDepthButMustBeWellFormed) {
  // 300 lists inside one another, all of them under a key the reader does not know, so skipping
  // must cope with at least this depth.
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  // The undeclared "x" and "extra" both occur twice, with values of different types. That is
  // allowed for them, while a repeated declared key is a fault.
  const auto hit = mr::read_search_response(R"({"x":)" + deep + R"(,"hits":[{"project_id":"p","title":"t",)"
                                            R"("extra":{"a":[1,{"b":null}]},"extra":2}],"x":"again"})");
  ASSERT_TRUE(hit.has_value()) << hit.error();
  EXPECT_EQ(hit->hits[0].project_id, "p");
}

using kvr_resource::testing::expect_faults;

// Columns count from 1 and depend on the fault. A wrong plain value is reported at its last
// character, a missing key at the closing brace of its object, and a repeated key at the end of
// its second name, before its value is read. A list or object in the wrong place is reported one
// column before its opening bracket, so the list at column 10 gives column 9.
TEST(ModrinthRecords, SearchFaultsAndTheirTexts) {
  // This prefix is 39 characters long and already holds both required keys, so only the appended
  // value can fail. With "author" and its colon 48 are used, and null ends at column 52.
  const std::string hit_start = R"({"hits":[{"project_id":"p","title":"t",)";
  // The reader stops at the first fault it meets. A negative count or a repeated title therefore
  // hides the missing project id, which shows only at the closing brace, and if both keys are
  // missing the project id is named first. Numbers are judged by their form: 12.0 and 1e3 are
  // floating point although whole, and 18446744073709551616, one above the largest u64, turns into
  // a floating point number as well.
  expect_faults(mr::read_search_response,
                {
                    {"null hits", R"({"hits":null})", "invalid type: null, expected a sequence at line 1 column 12"},
                    {"null author", hit_start + R"("author":null}]})",
                     "invalid type: null, expected a string at line 1 column 52"},
                    {"null description", hit_start + R"("description":null}]})",
                     "invalid type: null, expected a string at line 1 column 57"},
                    {"fraction", hit_start + R"("downloads":12.0}]})",
                     "invalid type: floating point `12.0`, expected u64 at line 1 column 55"},
                    {"exponent", hit_start + R"("downloads":1e3}]})",
                     "invalid type: floating point `1000.0`, expected u64 at line 1 column 54"},
                    {"negative", hit_start + R"("downloads":-1}]})",
                     "invalid value: integer `-1`, expected u64 at line 1 column 53"},
                    {"quoted", hit_start + R"("downloads":"12"}]})",
                     "invalid type: string \"12\", expected u64 at line 1 column 55"},
                    {"above u64", hit_start + R"("downloads":18446744073709551616}]})",
                     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 71"},
                    {"hit as a list", R"({"hits":[["p","t"]]})",
                     "invalid type: sequence, expected struct Hit at line 1 column 9"},
                    {"null hit", R"({"hits":[null]})", "invalid type: null, expected struct Hit at line 1 column 13"},
                    {"wrong case", R"({"hits":[{"Project_id":"p","title":"t"}]})",
                     "missing field `project_id` at line 1 column 39"},
                    {"both missing: project_id first", R"({"hits":[{}]})",
                     "missing field `project_id` at line 1 column 11"},
                    {"a bad value before a missing key", R"({"hits":[{"downloads":-1}]})",
                     "invalid value: integer `-1`, expected u64 at line 1 column 24"},
                    {"a repeat before a missing key", R"({"hits":[{"title":"a","title":"a"}]})",
                     "duplicate field `title` at line 1 column 29"},
                    {"malformed undeclared value", R"({"x":[1,}, "hits":[]})", "expected value at line 1 column 9"},
                    {"trailing", R"({} x)", "trailing characters at line 1 column 4"},
                    {"two documents", R"({}{})", "trailing characters at line 1 column 3"},
                    {"not an object", R"("hits")", "invalid type: string \"hits\", expected struct SearchResponse at line 1 column 6"},
                    {"cut short", R"({"hits":[)", "EOF while parsing a list at line 1 column 9"},
                    {"empty", "", "EOF while parsing a value at line 1 column 0"},
                });
}

TEST(ModrinthRecords, ProjectFaultsAndTheirTexts) {
  // The helper's check that a read failed is fatal, so a row that reads without a fault ends the
  // table there and later rows are not tried. A wrong text only marks its row and goes on.
  expect_faults(mr::read_project,
                {
                    {"neither id nor title", R"({"slug":"s"})", "missing field `id` at line 1 column 12"},
                    {"no title", "{\n\"id\":\"a\"\n}", "missing field `title` at line 3 column 1"},
                    {"two titles, equal", R"({"id":"a","title":"b","title":"b"})",
                     "duplicate field `title` at line 1 column 29"},
                    {"null followers", R"({"id":"a","title":"b","followers":null})",
                     "invalid type: null, expected u64 at line 1 column 38"},
                    {"null categories", R"({"id":"a","title":"b","categories":null})",
                     "invalid type: null, expected a sequence at line 1 column 39"},
                    {"null licence id", R"({"id":"a","title":"b","license":{"id":null}})",
                     "invalid type: null, expected a string at line 1 column 42"},
                    {"licence as text", R"({"id":"a","title":"b","license":"MIT"})",
                     "invalid type: string \"MIT\", expected struct LicenseEntry at line 1 column 37"},
                    {"null image", R"({"id":"a","title":"b","gallery":[null]})",
                     "invalid type: null, expected struct GalleryEntry at line 1 column 37"},
                    {"image as text", R"({"id":"a","title":"b","gallery":["u"]})",
                     "invalid type: string \"u\", expected struct GalleryEntry at line 1 column 36"},
                });
}

// One bad version fails the whole list, as the first row shows with a good version before the bad
// one. Texts are not converted: "1" is no size and "true" is no boolean.
TEST(ModrinthRecords, VersionFaultsAndTheirTexts) {
  // For the negative size, 11 characters lead up to "files", 9 more open its list and 8 more reach
  // the value, so "-1" ends at column 30. The last row passes an object where the list should
  // start; the bracket rule then gives column 0, because nothing stands before it.
  expect_faults(mr::read_version_list,
                {
                    {"second version without id", R"([{"id":"a"},{"name":"b"}])",
                     "missing field `id` at line 1 column 24"},
                    {"null name", R"([{"id":"a","name":null}])", "invalid type: null, expected a string at line 1 column 22"},
                    {"null loaders", R"([{"id":"a","loaders":null}])",
                     "invalid type: null, expected a sequence at line 1 column 25"},
                    {"null in game versions", R"([{"id":"a","game_versions":["1.20",null]}])",
                     "invalid type: null, expected a string at line 1 column 39"},
                    {"null hashes", R"([{"id":"a","files":[{"hashes":null}]}])",
                     "invalid type: null, expected struct Hashes at line 1 column 34"},
                    {"hashes as text", R"([{"id":"a","files":[{"hashes":"x"}]}])",
                     "invalid type: string \"x\", expected struct Hashes at line 1 column 33"},
                    {"negative size", R"([{"id":"a","files":[{"size":-1}]}])",
                     "invalid value: integer `-1`, expected u64 at line 1 column 30"},
                    {"fractional size", R"([{"id":"a","files":[{"size":1.5}]}])",
                     "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
                    {"size as text", R"([{"id":"a","files":[{"size":"1"}]}])",
                     "invalid type: string \"1\", expected u64 at line 1 column 31"},
                    {"primary as text", R"([{"id":"a","files":[{"primary":"true"}]}])",
                     "invalid type: string \"true\", expected a boolean at line 1 column 37"},
                    {"id twice", R"([{"id":"a","id":"a"}])", "duplicate field `id` at line 1 column 15"},
                    {"text after the list", "[] ]", "trailing characters at line 1 column 4"},
                    {"a list of one object", R"({"id":"a"})",
                     "invalid type: map, expected a sequence at line 1 column 0"},
                });
}

}  // namespace
