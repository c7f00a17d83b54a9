// The addresses of every platform request, byte for byte.

#include <gtest/gtest.h>

#include "kvr/resource/curseforge/requests.hpp"
#include "kvr/resource/modrinth/requests.hpp"
#include "kvr/resource/url_text.hpp"

namespace {

namespace mr = kvr_resource::modrinth;
namespace cf = kvr_resource::curseforge;
using kvr_resource::SearchSort;

// Default endpoints, so the expected prefixes below also pin the default hosts. The Modrinth
// prefix is the bare host and its rows add the version path themselves, while the CurseForge
// prefix already includes it.
const kvr_source::Endpoints kE;
const std::string M = "https://api.modrinth.com";
const std::string C = "https://api.curseforge.com/v1/mods";

TEST(RequestAddress, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  // Encoding works on bytes, not characters: each Chinese character becomes three escapes, in
  // capital hex digits. A space becomes %20 and a plus %2B, so the two cannot be confused. The
  // explicit length 2 is needed because a plain literal would end at its zero byte.
  const std::pair<std::string, std::string> rows[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {"a+b.jar", "a%2Bb.jar"},
      {"[\"x\":]", "%5B%22x%22%3A%5D"},
      {"模组", "%E6%A8%A1%E7%BB%84"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(kvr_resource::percent_encode_component(in), out) << in;
}

TEST(RequestAddress, ModrinthSearch) {
  struct Row {
    const char* name;
    mr::SearchQuery query;
    std::string url;
  };
  // The encoded form of a JSON list of lists whose one group asks for the project type "mod".
  // Other rows repeat this group first and add theirs behind it.
  const std::string plain = "%5B%5B%22project_type%3Amod%22%5D%5D";
  // The facets are written as JSON first and percent-encoded as a whole afterwards. All versions
  // share one group, where any of them may match, while the loader gets a group of its own. An
  // empty query sends no parameter.
  const std::vector<Row> rows = {
      {"neither versions nor loader", {}, M + "/v2/search?limit=20&offset=0&index=relevance&facets=" + plain},
      {"one version and a loader",
       {"", 40, SearchSort::Downloads, {"1.20.1"}, "fabric"},
       M + "/v2/search?limit=20&offset=40&index=downloads&facets="
           "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D"},
      {"versions in one group",
       {"", 0, SearchSort::Updated, {"1.20", "1.20.1"}, ""},
       M + "/v2/search?limit=20&offset=0&index=updated&facets="
           "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20%22%2C%22versions%3A1.20.1%22%5D%5D"},
      {"query last, encoded", {"just enough+", 0, SearchSort::Relevance, {}, ""},
       M + "/v2/search?limit=20&offset=0&index=relevance&facets=" + plain + "&query=just%20enough%2B"},
      // A quote inside a facet stays inside its JSON string.
      {"facet text escaped", {"", 0, SearchSort::Relevance, {"1\"]"}, ""},
       M + "/v2/search?limit=20&offset=0&index=relevance&facets="
           "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1%5C%22%5D%22%5D%5D"},
  };
  for (const auto& r : rows) EXPECT_EQ(mr::search_url(kE, r.query), r.url) << r.name;
  // These are the raw texts, before JSON quoting and encoding.
  EXPECT_EQ(mr::modrinth_version_facets(std::vector<std::string>{"1.20", "1.20.1"}),
            (std::vector<std::string>{"versions:1.20", "versions:1.20.1"}));
}

TEST(RequestAddress, ModrinthProjectsAndVersions) {
  using O = std::optional<std::string_view>;
  struct Row {
    const char* name;
    O game_version;
    O loader;
    std::string url;
  };
  // Each filter is sent as a JSON list of one text, with its case unchanged. A backslash is
  // doubled by JSON and then encoded, which gives %5C twice.
  const std::vector<Row> rows = {
      {"no filter", {}, {}, M + "/v2/project/AABBCCDD/version"},
      {"empty texts are no filter", "", "", M + "/v2/project/AABBCCDD/version"},
      {"game version", "1.20.1", {}, M + "/v2/project/AABBCCDD/version?game_versions=%5B%221.20.1%22%5D"},
      {"loader alone", {}, "fabric", M + "/v2/project/AABBCCDD/version?loaders=%5B%22fabric%22%5D"},
      {"both", "1.20.1", "Fabric",
       M + "/v2/project/AABBCCDD/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22Fabric%22%5D"},
      {"escaped inside the list", "a\\b", {}, M + "/v2/project/AABBCCDD/version?game_versions=%5B%22a%5C%5Cb%22%5D"},
  };
  for (const auto& r : rows) EXPECT_EQ(mr::project_versions_url(kE, "AABBCCDD", r.game_version, r.loader), r.url) << r.name;
  // The slash must be encoded, or the id would split into two path segments.
  EXPECT_EQ(mr::project_url(kE, "my project/x"), M + "/v2/project/my%20project%2Fx");
  EXPECT_EQ(mr::version_url(kE, "IIJJ-K.L_~"), M + "/v2/version/IIJJ-K.L_~");
}

TEST(RequestAddress, CurseForgeSearch) {
  struct Row {
    const char* name;
    cf::SearchQuery query;
    std::string tail;
  };
  // Ends right after "index=", so every tail starts with the offset.
  const std::string head = C + "/search?gameId=432&classId=6&pageSize=20&index=";
  // Relevance, downloads and updated map to sort fields 2, 6 and 3. Trimming also covers the wide
  // space U+3000, and a query that is blank after it sends no filter. An unknown loader or an
  // empty game version leaves its parameter out.
  const std::vector<Row> rows = {
      {"relevance", {}, "0&sortField=2&sortOrder=desc"},
      {"downloads from 40", {"", 40, SearchSort::Downloads}, "40&sortField=6&sortOrder=desc"},
      {"updated", {"", 0, SearchSort::Updated}, "0&sortField=3&sortOrder=desc"},
      {"blank query sends no filter", {" \t\u3000 "}, "0&sortField=2&sortOrder=desc"},
      {"query trimmed", {"  jei  "}, "0&sortField=2&sortOrder=desc&searchFilter=jei"},
      {"all parts in order", {"a b", 0, SearchSort::Relevance, "1.20.1", "neoforge"},
       "0&sortField=2&sortOrder=desc&searchFilter=a%20b&gameVersion=1.20.1&modLoaderType=6"},
      {"empty game version, unknown loader", {"", 0, SearchSort::Relevance, "", "liteloader"},
       "0&sortField=2&sortOrder=desc"},
  };
  for (const auto& r : rows) EXPECT_EQ(cf::search_url(kE, r.query), head + r.tail) << r.name;
}

TEST(RequestAddress, CurseForgeFiles) {
  using O = std::optional<std::string_view>;
  struct Row {
    const char* name;
    std::optional<std::uint64_t> limit;
    O game_version;
    O loader;
    std::string tail;
  };
  // The page size is kept between 1 and 50, and no limit means 50. Loader names are matched with
  // their case here, so "Forge" sends no loader filter. The game version is not trimmed, as the
  // encoded trailing space shows.
  const std::vector<Row> rows = {
      {"limit 0", 0, {}, {}, "?pageSize=1&index=0"},
      {"limit 7", 7, {}, {}, "?pageSize=7&index=0"},
      {"limit 50", 50, {}, {}, "?pageSize=50&index=0"},
      {"limit 51", 51, {}, {}, "?pageSize=50&index=0"},
      {"no limit", {}, {}, {}, "?pageSize=50&index=0"},
      {"game version", {}, "1.20.1", {}, "?pageSize=50&index=0&gameVersion=1.20.1"},
      {"empty game version", {}, "", "forge", "?pageSize=50&index=0&modLoaderType=1"},
      {"capitalised loader", {}, {}, "Forge", "?pageSize=50&index=0"},
      {"fabric and quilt", {}, "1.20 ", "fabric", "?pageSize=50&index=0&gameVersion=1.20%20&modLoaderType=4"},
      {"quilt", {}, {}, "quilt", "?pageSize=50&index=0&modLoaderType=5"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cf::project_files_url(kE, "238222", cf::files_page_size(r.limit), r.game_version, r.loader),
              C + "/238222/files" + r.tail)
        << r.name;
  }
  // The offset is passed before the page size, but the address names the page size first.
  EXPECT_EQ(cf::files_page_url(kE, "a b", 150, 50), C + "/a%20b/files?pageSize=50&index=150");
  EXPECT_EQ(cf::project_url(kE, "a/b"), C + "/a%2Fb");
  EXPECT_EQ(cf::file_url(kE, "238222", "4567 890"), C + "/238222/files/4567%20890");
}

}  // namespace
