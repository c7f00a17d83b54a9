// The CurseForge readers: documented reply shapes, defaults, and every fault with the reader's
// exact text.

#include <gtest/gtest.h>

#include "kvr/resource/curseforge/records.hpp"
#include "kvr/testing/platform_bodies.hpp"
#include "reply_faults.hpp"

namespace {

namespace cf = kvr_resource::curseforge;
namespace bodies = kvr_testing::bodies;

// Lists and single records are read from the same sample bodies, and the two results are compared
// as whole records, so the list path and the single path have to agree on the fields that equality
// covers.
TEST(CurseForgeRecords, DocumentedRepliesRead) {
  const auto search = cf::read_search_response(bodies::curseforge_page("[" + bodies::curseforge_entry() + "]", 120));
  ASSERT_TRUE(search.has_value()) << search.error();
  // The page holds one entry but states 120, so the total must come from the reply and not from
  // the size of `data`.
  EXPECT_EQ(search->pagination.total_count, 120u);
  ASSERT_EQ(search->data.size(), 1u);
  // `e` refers into `search` and is used again for the single project further down, so `search`
  // has to stay alive and unchanged until then.
  const cf::Entry& e = search->data[0];
  EXPECT_EQ(e.id, 238222u);
  EXPECT_EQ(e.name, "Just Enough Items (JEI)");
  EXPECT_EQ(e.slug, "jei");
  EXPECT_EQ(e.summary, "View Items and Recipes");
  EXPECT_EQ(e.class_id, 6u);
  EXPECT_EQ(e.download_count, 300000000u);
  EXPECT_EQ(e.date_created, "2015-11-23T21:21:34.653Z");
  EXPECT_EQ(e.logo, (cf::Logo{"https://media.forgecdn.net/avatars/thumbnails/1/1/256/256/x.png"}));
  // An empty text is a value; null is none.
  EXPECT_EQ(e.links, (cf::Links{"https://www.curseforge.com/minecraft/mc-mods/jei", "",
                                "https://github.com/mezz/JustEnoughItems/issues", std::nullopt}));
  EXPECT_EQ(e.authors, std::vector<cf::Author>{{"mezz"}});
  EXPECT_EQ(e.categories, std::vector<cf::Category>{{"Map and Information"}});
  EXPECT_EQ(e.latest_files_indexes, (std::vector<cf::FileIndex>{{"1.20.1", 1u}}));

  const auto project = cf::read_single_mod(R"({"data":)" + bodies::curseforge_entry() + "}");
  ASSERT_TRUE(project.has_value()) << project.error();
  EXPECT_EQ(project->data, e);

  const auto files = cf::read_files_response(bodies::curseforge_page("[" + bodies::curseforge_file() + "]", 3));
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->data.size(), 1u);
  const cf::CfFile& f = files->data[0];
  EXPECT_EQ(f.id, 4567890u);
  EXPECT_EQ(f.display_name, "jei-1.20.1-forge-15.2.0.27");
  EXPECT_EQ(f.release_type, 1u);
  EXPECT_EQ(f.file_length, 1344521u);
  // The reader keeps the list as sent, in its order and with loader, game version and sides still
  // mixed.
  EXPECT_EQ(f.game_versions, (std::vector<std::string>{"Forge", "1.20.1", "Client", "Server"}));
  EXPECT_EQ(f.hashes, (std::vector<cf::CfHash>{{"2a7ae8e4e2d1f1bc1d2b7e7b2d86d19d0ff1a0c1", 1},
                                               {"0f2b7c2f6b9a1c9e4f0f1c2d3e4f5a6b", 2}}));
  EXPECT_EQ(f.dependencies, (std::vector<cf::CfDependency>{{306612, 3}}));
  EXPECT_EQ(files->pagination.total_count, 3u);

  const auto single = cf::read_single_file(R"({"data":)" + bodies::curseforge_file() + "}");
  ASSERT_TRUE(single.has_value()) << single.error();
  EXPECT_EQ(single->data, f);
}

// An absent key leaves the field as a new record has it. An optional object that is present but
// empty still counts as present: `"logo":{}` gives a Logo with default fields, while `"logo":null`
// gives none.
TEST(CurseForgeRecords, MissingAndNullValuesTakeTheirDefaults) {
  // Both `data` and `pagination` may be absent from a list reply. A single-record reply is
  // stricter and fails without `data`.
  EXPECT_EQ(cf::read_search_response("{}").value(), cf::SearchResponse{});
  EXPECT_EQ(cf::read_search_response(R"({"data":[]})").value(), cf::SearchResponse{});
  const auto bare = cf::read_search_response(
      R"({"data":[{"id":1,"name":"n","classId":null,"logo":{},"links":{"websiteUrl":""},"authors":[{}]}]})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // Only what the body sets is assigned here, so the comparison also checks that the other fields
  // keep their defaults, among them `classId`, which the body sends as null.
  cf::Entry entry;
  entry.id = 1;
  entry.name = "n";
  entry.logo = cf::Logo{};
  entry.links = cf::Links{"", std::nullopt, std::nullopt, std::nullopt};
  entry.authors = {cf::Author{}};
  EXPECT_EQ(bare->data, std::vector<cf::Entry>{entry});
  EXPECT_EQ(cf::read_single_mod(R"({"data":{"id":1,"name":"n","logo":null}})")->data.logo, std::nullopt);

  // The first id is 2^64 - 1, the largest value a u64 holds; one more is a fault in the file tests
  // below.
  const auto files = cf::read_files_response(
      R"({"data":[{"id":18446744073709551615,"downloadUrl":null,"fileDate":null,"gameVersions":[],)"
      R"("hashes":[{"value":"v"}],"dependencies":[{"modId":5}]},{"id":2,"downloadUrl":""}]})");
  ASSERT_TRUE(files.has_value()) << files.error();
  cf::CfFile first;
  first.id = 18446744073709551615ULL;
  // A hash without `algo` reads it as 0, and a dependency without `relationType` does the same.
  first.hashes = {cf::CfHash{"v", 0}};
  first.dependencies = {cf::CfDependency{5, 0}};
  cf::CfFile second;
  second.id = 2;
  // Null in the first file leaves no address, but the empty text in the second is kept as a value.
  // Code that needs a usable address has to handle both.
  second.download_url = "";
  EXPECT_EQ(files->data, (std::vector<cf::CfFile>{first, second}));
  EXPECT_EQ(cf::read_files_response(R"({"pagination":{"totalCount":3}})")->pagination.total_count, 3u);
}

using kvr_resource::testing::expect_faults;

// Each row holds a label, a body and the complete error text with its position, so a change to the
// wording or to the way columns are counted breaks these rows.
TEST(CurseForgeRecords, SearchAndProjectFaultsAndTheirTexts) {
  // The prefix stops after a comma inside the entry: a row adds one faulty key and closes entry,
  // array and reply with `}]}`. Its length is the base for the expected columns, so changing it
  // shifts them all in the rows that use it.
  const std::string one = R"({"data":[{"id":1,"name":"n",)";  // 28 bytes
  // Columns point at the last byte of what was read. `"classId":4294967296` adds 20 bytes to the
  // 28, giving 48. A duplicate is reported at the end of the second key, before its value is read,
  // and a missing field at the closing brace, where the absence is first known. That is why a bad
  // value wins over a missing key, and `id` over `name` when both are absent. Null is refused for
  // lists and plain values even though leaving the key out is fine.
  expect_faults(cf::read_search_response,
                {
                    {"null data", R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
                    {"null pagination", R"({"pagination":null})",
                     "invalid type: null, expected struct Pagination at line 1 column 18"},
                    {"no id", R"({"data":[{"name":"n"}]})", "missing field `id` at line 1 column 21"},
                    {"neither id nor name", R"({"data":[{}]})", "missing field `id` at line 1 column 11"},
                    {"wrong case", R"({"data":[{"id":1,"Name":"n"}]})", "missing field `name` at line 1 column 28"},
                    {"two ids", R"({"data":[{"id":1,"id":1,"name":"n"}]})", "duplicate field `id` at line 1 column 21"},
                    {"class above u32", one + R"("classId":4294967296}]})",
                     "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
                    {"negative class", one + R"("classId":-1}]})",
                     "invalid value: integer `-1`, expected u32 at line 1 column 40"},
                    {"fractional downloads", one + R"("downloadCount":12.0}]})",
                     "invalid type: floating point `12.0`, expected u64 at line 1 column 48"},
                    {"negative downloads", one + R"("downloadCount":-1}]})",
                     "invalid value: integer `-1`, expected u64 at line 1 column 46"},
                    {"null downloads", one + R"("downloadCount":null}]})",
                     "invalid type: null, expected u64 at line 1 column 48"},
                    {"null summary", one + R"("summary":null}]})",
                     "invalid type: null, expected a string at line 1 column 42"},
                    {"null author", one + R"("authors":[null]}]})",
                     "invalid type: null, expected struct Author at line 1 column 43"},
                    {"null screenshots", one + R"("screenshots":null}]})",
                     "invalid type: null, expected a sequence at line 1 column 46"},
                    {"loader as text", one + R"("latestFilesIndexes":[{"modLoader":"1"}]}]})",
                     "invalid type: string \"1\", expected u32 at line 1 column 66"},
                    {"a bad value before a missing key", R"({"data":[{"downloadCount":-1}]})",
                     "invalid value: integer `-1`, expected u64 at line 1 column 28"},
                    {"text after the record", "{}\n]", "trailing characters at line 2 column 1"},
                });
  // `data` has no default here, unlike in a list reply. The list is refused before its bracket is
  // consumed, hence column 0.
  expect_faults(cf::read_single_mod,
                {
                    {"empty object", "{}", "missing field `data` at line 1 column 2"},
                    {"null data", R"({"data":null})", "invalid type: null, expected struct Entry at line 1 column 12"},
                    {"a list", "[]", "invalid type: sequence, expected struct SingleMod at line 1 column 0"},
                });
}

TEST(CurseForgeRecords, FileFaultsAndTheirTexts) {
  // Same scheme with a shorter base: `"displayName":null` adds 18 bytes to the 17, giving column
  // 35.
  const std::string one = R"({"data":[{"id":1,)";  // 17 bytes
  // The integer one past u64 is read as a floating point number, so it fails as a wrong type,
  // while a class id just past u32 above still fits an integer and fails as a wrong value. After
  // the reply only whitespace may follow: the page text is caught at column 12, right behind the
  // 11 bytes of the reply, and the second document at 13, behind the space.
  expect_faults(cf::read_files_response,
                {
                    {"second file without id", R"({"data":[{"id":1},{"fileName":"a"}]})",
                     "missing field `id` at line 1 column 34"},
                    {"null display name", one + R"("displayName":null}]})",
                     "invalid type: null, expected a string at line 1 column 35"},
                    {"negative release type", one + R"("releaseType":-1}]})",
                     "invalid value: integer `-1`, expected u32 at line 1 column 33"},
                    {"fractional release type", one + R"("releaseType":1.0}]})",
                     "invalid type: floating point `1.0`, expected u32 at line 1 column 34"},
                    {"release type as text", one + R"("releaseType":"1"}]})",
                     "invalid type: string \"1\", expected u32 at line 1 column 34"},
                    {"null game versions", one + R"("gameVersions":null}]})",
                     "invalid type: null, expected a sequence at line 1 column 36"},
                    {"two file names", one + R"("fileName":"a","fileName":"a"}]})",
                     "duplicate field `fileName` at line 1 column 42"},
                    {"id above u64", R"({"data":[{"id":18446744073709551616}]})",
                     "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 35"},
                    {"negative length", one + R"("fileLength":-5}]})",
                     "invalid value: integer `-5`, expected u64 at line 1 column 32"},
                    {"null hash value", one + R"("hashes":[{"value":null}]}]})",
                     "invalid type: null, expected a string at line 1 column 40"},
                    {"null relation", one + R"("dependencies":[{"relationType":null}]}]})",
                     "invalid type: null, expected u32 at line 1 column 53"},
                    {"null data", R"({"data":null})", "invalid type: null, expected a sequence at line 1 column 12"},
                    {"an error page behind the reply", R"({"data":[]}<html>)", "trailing characters at line 1 column 12"},
                    {"two documents", R"({"data":[]} {})", "trailing characters at line 1 column 13"},
                });
  // A single file needs its `data` just as a single project does, and null does not stand in for
  // the record.
  expect_faults(cf::read_single_file,
                {
                    {"empty object", "{}", "missing field `data` at line 1 column 2"},
                    {"null data", R"({"data":null})", "invalid type: null, expected struct CfFile at line 1 column 12"},
                });
}

// The duplicate check covers declared keys only, so `data2` may appear twice. `fileId` in the
// dependency is passed over in the same way as the made-up keys.
TEST(CurseForgeRecords, UndeclaredKeysAreSkippedAtEveryLevel) {
  // The nested value of `x` comes before `data` and has to be consumed whole, or the reader would
  // lose its place and never reach the file with id 7.
  const auto r = cf::read_files_response(
      R"({"x":{"y":[[[{"z":null}]]]},"data":[{"id":7,"extra":[1,2,{"a":{}}],"hashes":[{"algo":1,"more":true}],)"
      R"("dependencies":[{"modId":3,"fileId":9,"relationType":2}]}],"data2":1,"data2":2})");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->data[0].id, 7u);
  // The hash in the body has no `value`, so it reads as the empty text while `algo` is still
  // taken.
  EXPECT_EQ(r->data[0].hashes, (std::vector<cf::CfHash>{{"", 1}}));
  EXPECT_EQ(r->data[0].dependencies, (std::vector<cf::CfDependency>{{3, 2}}));
}

}  // namespace
