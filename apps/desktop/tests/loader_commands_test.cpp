// The loader lists through the dispatcher, over loopback maven and meta servers that serve
// documents of the real shapes: filters, order, groups, `latest`, installed marks and the cache.

#include <fstream>

#include "harness.hpp"
#include "kvr/testing/http_server.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The real maven-metadata.xml with its one version replaced by `versions`.
std::string maven_metadata(const std::vector<std::string>& versions) {
  // The versions land in the document in the order given, so a caller can hand over an unsorted
  // list and see whether the command sorts it.
  std::string doc = slurp(fs::path(KVR_FIXTURES_DIR) / "forge/web-dummy.maven-metadata.xml");
  // Found as literal text, so the six spaces of indentation and the final newline must match the
  // fixture exactly. The replacement lines use the same shape.
  const std::string one = "      <version>1.18.2-40.0.34</version>\n";
  const auto at = doc.find(one);
  EXPECT_NE(at, std::string::npos);
  std::string many;
  for (const auto& v : versions) many += "      <version>" + v + "</version>\n";
  doc.replace(at, one.size(), many);
  return doc;
}

// One server plays all three hosts, told apart by path prefix. The prefixes in overrides() and in
// the path constants below must stay the same, or the command asks for a path that has no answer.
struct LoaderServers {
  kvr_testing::TestServer server;
  json overrides() const {
    return {{"forgeMaven", server.base() + "/forge"},
            {"neoforgeMaven", server.base() + "/neo"},
            {"fabricMeta", server.base() + "/fabric"}};
  }
  // Counts the requests for one exact path. The tests compare it before and after a call to tell a
  // cached list from one fetched again.
  std::size_t hits_of(const std::string& path) {
    std::size_t n = 0;
    for (const auto& hit : server.hits())
      if (hit.path == path) ++n;
    return n;
  }
};

constexpr const char* kForgeList = "/forge/net/minecraftforge/forge/maven-metadata.xml";
constexpr const char* kNeoList = "/neo/releases/net/neoforged/neoforge/maven-metadata.xml";
constexpr const char* kNeoLegacyList = "/neo/releases/net/neoforged/forge/maven-metadata.xml";

// The answer as sent, keys in their order.
nlohmann::ordered_json ordered(Harness& h, const std::string& name, const json& args) {
  // Parsed as ordered_json because plain json sorts its keys, and the tests compare dump() with
  // the literal text. A failed call is recorded here and yields a null value.
  auto a = h.call(name, args);
  EXPECT_TRUE(a && a->ok) << name << ": " << (a ? a->json : "no answer");
  return a && a->ok ? nlohmann::ordered_json::parse(a->json) : nlohmann::ordered_json();
}

// Writes only the version JSON, without a jar. Its inheritsFrom stays 1.20.1 whatever the id says,
// yet the tests expect a mark for 1.21.1 too: the loader and game versions in the id are what
// count.
void install_json(const Harness& h, const std::string& id) {
  const fs::path dir = h.dir.path() / "data/versions" / id;
  fs::create_directories(dir);
  std::ofstream(dir / (id + ".json")) << json{{"id", id}, {"inheritsFrom", "1.20.1"}, {"type", "release"}}.dump();
}

TEST(LoaderCommands, ForgeForOneGameVersionFromTheMavenMetadata) {
  LoaderServers s;
  // Unsorted on purpose. 1.20-46.0.14 and 1.20.10-x are near misses for the game 1.20.1: comparing
  // by the bare prefix "1.20.1" would let 1.20.10-x in.
  s.server.answer(kForgeList, 200,
                  maven_metadata({"1.20-46.0.14", "1.20.1-47.1.3", "1.20.1-47.9.0", "1.20.10-x", "1.20.1-47.10.0",
                                  "1.20.1-47.2.0", "1.18.2-40.0.34"}),
                  "application/xml");
  Harness h(std::nullopt, s.overrides());
  install_json(h, "forge-47.2.0-1.20.1");
  const auto list = ordered(h, "loader_versions", {{"kind", "forge"}, {"game", "1.20.1"}});
  // Four of the seven entries remain, without their game prefix and grouped by the first two
  // numbers. The order is numeric: 47.10.0 comes before 47.9.0, which a text comparison would
  // reverse.
  EXPECT_EQ(list.dump(),
            R"({"kind":"forge","latest":"47.10.0","groups":[)"
            R"({"key":"47.10.x","latest":true,"items":[{"version":"47.10.0","stable":true,"installed":false}]},)"
            R"({"key":"47.9.x","latest":false,"items":[{"version":"47.9.0","stable":true,"installed":false}]},)"
            R"({"key":"47.2.x","latest":false,"items":[{"version":"47.2.0","stable":true,"installed":true}]},)"
            R"({"key":"47.1.x","latest":false,"items":[{"version":"47.1.3","stable":true,"installed":false}]}]})");
  EXPECT_EQ(s.hits_of(kForgeList), 1U);
  // The whole list is cached unfiltered: another game version needs no request.
  const auto other = ordered(h, "loader_versions", {{"kind", " FORGE "}, {"game", "1.20"}});
  // The kind was sent as " FORGE ", so it is trimmed and lowercased before use, and the answer
  // carries the plain form.
  EXPECT_EQ(other["kind"], "forge");
  EXPECT_EQ(other["latest"], "46.0.14");
  EXPECT_EQ(s.hits_of(kForgeList), 1U);
  // After the cache is cleared the list is fetched again.
  h.ok("storage_clear", {{"kind", "all"}});
  // The answer is dropped, since only the second request counted below matters.
  ordered(h, "loader_versions", {{"kind", "forge"}, {"game", "1.20.1"}});
  EXPECT_EQ(s.hits_of(kForgeList), 2U);
}

TEST(LoaderCommands, NeoForgeCurrentAndLegacyLists) {
  LoaderServers s;
  // For 1.21.1 the wanted versions begin with 21.1, the game version without its leading "1.". The
  // craftmine entry and 21.1.77+x are there to be left out of the answer.
  s.server.answer(kNeoList, 200,
                  maven_metadata({"21.0.3", "21.1.1-alpha", "21.1.76-beta", "21.1.77", "0.25w14craftmine.3-beta",
                                  "21.1.77+x"}),
                  "application/xml");
  // This list writes its versions as Forge does, game version first, and it is the one that
  // answers for 1.20.1.
  s.server.answer(kNeoLegacyList, 200, maven_metadata({"1.20.1-47.1.99", "1.20.1-47.1.106"}), "application/xml");
  Harness h(std::nullopt, s.overrides());
  install_json(h, "neoforge-21.1.77-1.21.1");
  const auto list = ordered(h, "loader_versions", {{"kind", " NeoForge "}, {"game", "1.21.1"}});
  // The -beta and -alpha versions stay in the list but are not stable. Only 21.1.77 is installed,
  // from the folder written above.
  EXPECT_EQ(list.dump(),
            R"({"kind":"neoforge","latest":"21.1.77","groups":[{"key":"21.1.x","latest":true,"items":[)"
            R"({"version":"21.1.77","stable":true,"installed":true},)"
            R"({"version":"21.1.76-beta","stable":false,"installed":false},)"
            R"({"version":"21.1.1-alpha","stable":false,"installed":false}]}]})");
  const auto legacy = ordered(h, "loader_versions", {{"kind", "neoforge"}, {"game", "1.20.1"}});
  // Numeric order again: 106 stands above 99, although "1" sorts before "9" as text.
  EXPECT_EQ(legacy["groups"].dump(),
            R"([{"key":"47.1.x","latest":true,"items":[{"version":"47.1.106","stable":true,"installed":false},)"
            R"({"version":"47.1.99","stable":true,"installed":false}]}])");
  EXPECT_EQ(ordered(h, "loader_versions", {{"kind", "neoforge"}, {"game", "1.21"}})["latest"], nullptr);
  EXPECT_EQ(s.hits_of(kNeoList), 1U);
  EXPECT_EQ(s.hits_of(kNeoLegacyList), 1U);
}

TEST(LoaderCommands, NeoForgeWithoutItsLegacyListAndTheRefusals) {
  LoaderServers s;
  s.server.answer(kNeoList, 200, maven_metadata({"21.1.77"}), "application/xml");
  // Two kinds of bad source: this list answers 404, while the Forge list below answers 200 with a
  // page that holds no version. The first gives an empty list, the second an error.
  s.server.answer(kNeoLegacyList, 404, "missing");
  s.server.answer(kForgeList, 200, "<html>no versions here</html>", "text/html");
  Harness h(std::nullopt, s.overrides());
  EXPECT_EQ(ordered(h, "loader_versions", {{"kind", "neoforge"}, {"game", "1.21.1"}})["latest"], "21.1.77");
  const auto legacy_gone = ordered(h, "loader_versions", {{"kind", "neoforge"}, {"game", "1.20.1"}});
  // A legacy list that is not there counts as having no versions: the call succeeds with a null
  // latest and no groups.
  EXPECT_EQ(legacy_gone.dump(), R"({"kind":"neoforge","latest":null,"groups":[]})");

  const json quilt = h.err("loader_versions", {{"kind", "quilt"}, {"game", "1.20.1"}});
  EXPECT_EQ(quilt["code"], "unsupported");
  EXPECT_EQ(quilt["message"], "未知的加载器类型：quilt");
  // A game that is absent and one that is null are refused alike. The message says "Forge" for
  // either spelling of the kind.
  for (const json& args : {json{{"kind", "forge"}}, json{{"kind", "Forge"}, {"game", nullptr}}}) {
    const json missing = h.err("loader_versions", args);
    EXPECT_EQ(missing["code"], "validation");
    EXPECT_EQ(missing["title"], "缺少原版版本");
    EXPECT_EQ(missing["message"], "Forge 的版本列表要按原版筛选，必须给 game");
  }
  EXPECT_EQ(h.err("loader_versions", {{"kind", "neoforge"}})["message"], "NeoForge 的版本列表要按原版筛选，必须给 game");
  // Now a game is given, so the page is fetched and read. Finding no version at all is a parse
  // error, not an empty list.
  const json empty = h.err("loader_versions", {{"kind", "forge"}, {"game", "1.20.1"}});
  EXPECT_EQ(empty["code"], "parse");
  EXPECT_EQ(empty["title"], "加载器版本列表解析失败");
  EXPECT_EQ(empty["message"], "元数据里一个版本号都没有");
}

TEST(LoaderCommands, FabricListFromTheMetaService) {
  LoaderServers s;
  // The added entries follow the fixture's own, and their order matters: the expectations below
  // rely on the order in which the service lists its loaders.
  json loaders = json::parse(slurp(fs::path(KVR_FIXTURES_DIR) / "fabric/readme-example.v2-versions-loader.json"));
  // Longer than the documented example, in the same shape.
  for (const char* v : {"0.16.10", "0.16.9", "0.15.11"})
    loaders.push_back({{"separator", "."}, {"build", 1}, {"maven", std::string("net.fabricmc:fabric-loader:") + v},
                       {"version", v}, {"stable", std::string(v) != "0.16.10"}});
  s.server.answer("/fabric/v2/versions/loader", 200, loaders.dump(), "application/json");
  Harness h(std::nullopt, s.overrides());
  install_json(h, "fabric-loader-0.16.9-1.21.1");
  const auto without_game = ordered(h, "loader_versions", {{"kind", "fabric"}});
  // The fixture's entry is the latest although 0.16.9 is higher and stable, so the answer follows
  // the service's order and not the numbers. That also puts 0.16.x in the second group.
  EXPECT_EQ(without_game["latest"], "0.4.2+build.132");
  ASSERT_EQ(without_game["groups"].size(), 3U);
  EXPECT_EQ(without_game["groups"][1].dump(),
            R"({"key":"0.16.x","latest":false,"items":[{"version":"0.16.10","stable":false,"installed":false},)"
            R"({"version":"0.16.9","stable":true,"installed":false}]})");
  // The installed folder names both loader and game, so the mark for 0.16.9 depends on the game
  // asked for: false without one, true for 1.21.1, false for 1.20.1.
  const auto with_game = ordered(h, "loader_versions", {{"kind", "fabric"}, {"game", "1.21.1"}});
  EXPECT_EQ(with_game["groups"][1]["items"][1]["installed"], true);
  EXPECT_EQ(ordered(h, "loader_versions", {{"kind", "fabric"}, {"game", "1.20.1"}})["groups"][1]["items"][1]["installed"], false);
  // Three calls made one request, because the loader list is the same for every game version.
  EXPECT_EQ(s.hits_of("/fabric/v2/versions/loader"), 1U);
}

TEST(LoaderCommands, FabricListThatIsNotAListOfVersions) {
  LoaderServers s;
  s.server.answer("/fabric/v2/versions/loader", 200, R"([{"stable":true}])", "application/json");
  Harness h(std::nullopt, s.overrides());
  const json bad = h.err("loader_versions", {{"kind", "fabric"}});
  EXPECT_EQ(bad["code"], "parse");
  EXPECT_EQ(bad["title"], "Fabric 版本列表解析失败");
  // Column 16 is the brace that closes the entry in the served text, where the reader learns that
  // no version came. Changing that text, even its spacing, moves the column.
  EXPECT_EQ(bad["message"], "missing field `version` at line 1 column 16");
}

}  // namespace
}  // namespace kvr_desktop::testing
