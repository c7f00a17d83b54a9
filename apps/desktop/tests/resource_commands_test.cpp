// The resource commands end to end: loopback servers play Modrinth, CurseForge's own host, the
// mod-platform mirror and the file host, recording every request target as sent.
#include <fstream>

#include "harness.hpp"
#include "invoke.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/resource/url_text.hpp"
#include "kvr/testing/platform_bodies.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace bodies = kvr_testing::bodies;
using Texts = std::vector<std::string>;

// The targets include the query string and keep the order of arrival, so a comparison covers
// parameters, their order and their encoding.
Texts targets_of(const kvr_testing::TestServer& server) {
  Texts out;
  for (const auto& hit : server.hits()) out.push_back(hit.target);
  return out;
}

// A server that answers by exact request target and 404 otherwise.
void serve(kvr_testing::TestServer& server, std::map<std::string, std::string> replies) {
  // The map moves into the handler, which outlives this call; replies added by the caller
  // afterwards are not seen. The pattern takes every GET path, and the lookup then compares the
  // whole target.
  server.raw().Get(".*", [replies = std::move(replies)](const httplib::Request& req, httplib::Response& res) {
    const auto it = replies.find(req.target);
    if (it == replies.end()) {
      // A request that differs by one parameter or one escape ends here, so a wrong query shows as
      // a failed command.
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
}

std::string manifest_text() { return slurp(fs::path(KVR_FIXTURES_DIR) / "mojang/version_manifest_v2.json"); }

TEST(ResourceCommands, ModrinthSearchExpandsAReleaseLineThroughTheVersionList) {
  kvr_testing::TestServer official;  // the game's metadata
  kvr_testing::TestServer modrinth;
  serve(official, {{"/meta/mc/game/version_manifest_v2.json", manifest_text()}});
  const std::string facets =
      R"([["project_type:mod"],["versions:1.20.6","versions:1.20.5","versions:1.20.4","versions:1.20.3",)"
      R"("versions:1.20.2","versions:1.20.1","versions:1.20"],["categories:fabric"]])";
  // The query arrives as " sodium mod" with an ideographic space behind it. Both ends are trimmed,
  // and the space inside is sent as %20.
  const std::string expanded = "/v2/search?limit=20&offset=40&index=downloads&facets=" +
                               kvr_resource::percent_encode_component(facets) + "&query=sodium%20mod";
  // The second search shows what is left out: an empty query sends no query parameter, a null
  // loader no categories group. The unknown sort "other" falls back to relevance, and 1.20.1 is a
  // full version that needs no expansion.
  const std::string alone = "/v2/search?limit=20&offset=0&index=relevance&facets=" +
                            kvr_resource::percent_encode_component(
                                R"([["project_type:mod"],["versions:1.20.1"]])");
  // A full page of twenty equal hits. With a total of 61 and an offset of 40, one hit remains
  // after it, which is the smallest case where hasMore is true.
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty += (i ? "," : "") + bodies::modrinth_hit();
  twenty += "]";
  serve(modrinth, {{expanded, bodies::modrinth_search(twenty, 61)}, {alone, bodies::modrinth_search()}});
  Harness h(official.base(), {{"modrinthApi", modrinth.host()}, {"modrinthApiBase", modrinth.base()}});

  const json page = h.ok("mod_search", {{"source", "modrinth"}, {"query", " sodium mod\u3000"}, {"offset", 40},
                                        {"sort", "downloads"}, {"gameVersion", "1.20"}, {"loader", "fabric"}});
  EXPECT_EQ(page["total"], 61);
  EXPECT_EQ(page["offset"], 40);
  EXPECT_EQ(page["hasMore"], true);  // 40 + 20 < 61
  ASSERT_EQ(page["items"].size(), 20u);
  // Uses call() and not ok() because the answer is compared as text, which also fixes the order of
  // the keys.
  const auto one = h.call("mod_search", {{"source", "modrinth"}, {"query", ""}, {"offset", 0}, {"sort", "other"},
                                         {"gameVersion", "1.20.1"}, {"loader", nullptr}});
  ASSERT_TRUE(one && one->ok) << (one ? one->json : "");
  EXPECT_EQ(one->json,
            R"({"items":[{"source":"modrinth","id":"AABBCCDD","url":"https://modrinth.com/mod/my_project",)"
            R"("title":"My Project","description":"A short description","author":"my_user",)"
            R"("iconUrl":"https://cdn.modrinth.com/data/AABBCCDD/b46513nd83hb4792a9a0e1fn28fgi6090c1842639.png",)"
            R"("downloads":0,"updated":"2023-02-03T04:05:06.789Z","loaders":["fabric"]}],)"
            R"("total":1,"offset":0,"hasMore":false})");
  // Exactly one request for each search, in the order of the calls. The manifest is asked of the
  // other server and does not show here.
  EXPECT_EQ(targets_of(modrinth), (Texts{expanded, alone}));

  // The source is matched exactly: "Modrinth" with a capital is unknown, unlike the loader kinds,
  // which are lowercased first.
  const json unknown = h.err("mod_search", {{"source", "Modrinth"}, {"query", ""}, {"offset", 0}, {"sort", ""}});
  EXPECT_EQ(unknown["code"], "unsupported");
  EXPECT_EQ(unknown["title"], "未知的下载源");
  EXPECT_EQ(unknown["message"], "不认识的 Mod 源：Modrinth");
}

TEST(ResourceCommands, CurseForgeSearchGoesOnlyThroughTheMirror) {
  kvr_testing::TestServer curseforge;  // CurseForge's own API: never to be asked
  kvr_testing::TestServer mirror;
  // The sort "updated" is sent as sortField=3 and the loader "neoforge" as modLoaderType=6. The
  // server compares the whole target, so the order of the parameters counts as well.
  const std::string target = "/curseforge/v1/mods/search?gameId=432&classId=6&pageSize=20&index=0&sortField=3"
                             "&sortOrder=desc&searchFilter=jei&gameVersion=1.20.1&modLoaderType=6";
  serve(mirror, {{target, bodies::curseforge_page("[" + bodies::curseforge_entry() + "]", 1)}});
  // CurseForge's own address is a running server, so a request that went there would be recorded,
  // not lost.
  Harness h(std::nullopt, {{"curseforgeApi", curseforge.host()},
                           {"curseforgeApiBase", curseforge.base()},
                           {"modMirrorHost", mirror.host()}});
  const auto page = h.call("mod_search", {{"source", "curseforge"}, {"query", "jei"}, {"offset", 0}, {"sort", "updated"},
                                          {"gameVersion", "1.20.1"}, {"loader", "neoforge"}});
  ASSERT_TRUE(page && page->ok) << (page ? page->json : "");
  // The loaders come from the entry and not from the filter: neoforge was asked for, yet the entry
  // says forge. The title line needs the R"x( delimiter because "(JEI)" is followed by a quote,
  // which would end a plain raw string.
  EXPECT_EQ(page->json,
            R"({"items":[{"source":"curseforge","id":"238222","url":"https://www.curseforge.com/minecraft/mc-mods/jei",)"
            R"x("title":"Just Enough Items (JEI)","description":"View Items and Recipes","author":"mezz",)x"
            R"("iconUrl":"https://media.forgecdn.net/avatars/thumbnails/1/1/256/256/x.png","downloads":300000000,)"
            R"("updated":"2023-08-10T12:00:00.123Z","loaders":["forge"]}],"total":1,"offset":0,"hasMore":false})");
  EXPECT_EQ(targets_of(mirror), Texts{target});
  EXPECT_EQ(curseforge.hit_count(), 0u);
}

TEST(ResourceCommands, ProjectDetailOfBothPlatforms) {
  kvr_testing::TestServer modrinth;
  kvr_testing::TestServer mirror;
  std::string cf_entry = bodies::curseforge_entry();
  // Two screenshots: one with only a thumbnail and a blank title, one with no address at all.
  cf_entry.replace(cf_entry.find(R"("screenshots":[])"), 16,
                   R"("screenshots":[{"title":"  ","thumbnailUrl":"https://media.forgecdn.net/t.png","url":""},{"title":"x"}])");
  serve(modrinth, {{"/v2/project/AABBCCDD", bodies::modrinth_project()}});
  // The platform wraps a single project in "data", so the entry is wrapped here too.
  serve(mirror, {{"/curseforge/v1/mods/238222", R"({"data":)" + cf_entry + "}"}});
  // CurseForge's own address points at a port that belongs to no server of this test. The
  // CurseForge detail below can therefore come only from the mirror.
  Harness h(std::nullopt, {{"modrinthApi", modrinth.host()},
                           {"modrinthApiBase", modrinth.base()},
                           {"curseforgeApi", "127.0.0.1:1"},
                           {"curseforgeApiBase", "http://127.0.0.1:1"},
                           {"modMirrorHost", mirror.host()}});
  const auto m = h.call("resource_project", {{"source", "modrinth"}, {"id", "AABBCCDD"}});
  ASSERT_TRUE(m && m->ok) << (m ? m->json : "");
  // A value that is not known keeps its key: the author is an empty string and updated is null.
  // Compared as text, so the order of keys, categories and links is part of the expectation.
  EXPECT_EQ(m->json,
            R"x({"source":"modrinth","id":"AABBCCDD","url":"https://modrinth.com/mod/my_project","title":"My Project",)x"
            R"x("description":"A short description","body":"A long body describing my project in detail",)x"
            R"x("iconUrl":"https://cdn.modrinth.com/data/AABBCCDD/b46513nd83hb4792a9a0e1fn28fgi6090c1842639.png",)x"
            R"x("author":"","downloads":0,"followers":0,"published":"2023-01-02T03:04:05.678Z","updated":null,)x"
            R"x("categories":["technology","adventure","fabric"],"loaders":["forge","fabric","quilt"],)x"
            R"x("clientSide":"required","serverSide":"optional","license":"LGPL-3.0-or-later",)x"
            R"x("gallery":[{"url":"https://cdn.modrinth.com/data/AABBCCDD/images/009b7d8d6e8bf04968a29421117c59b3efe2351a.png",)x"
            R"x("title":"My awesome screenshot!"}],"links":[{"label":"问题反馈","url":"https://github.com/my_user/my_project/issues"},)x"
            R"x({"label":"源码","url":"https://github.com/my_user/my_project"},)x"
            R"x({"label":"Wiki","url":"https://github.com/my_user/my_project/wiki"},)x"
            R"x({"label":"Discord","url":"https://discord.gg/AaBbCcDd"}]})x");
  const auto c = h.call("resource_project", {{"source", "curseforge"}, {"id", "238222"}});
  ASSERT_TRUE(c && c->ok) << (c ? c->json : "");
  // Of the two screenshots one remains. Its empty url is replaced by the thumbnail and its blank
  // title becomes null, while the entry without any address is dropped.
  EXPECT_EQ(c->json,
            R"x({"source":"curseforge","id":"238222","url":"https://www.curseforge.com/minecraft/mc-mods/jei",)x"
            R"x("title":"Just Enough Items (JEI)","description":"View Items and Recipes","body":null,)x"
            R"x("iconUrl":"https://media.forgecdn.net/avatars/thumbnails/1/1/256/256/x.png","author":"mezz",)x"
            R"x("downloads":300000000,"followers":0,"published":"2015-11-23T21:21:34.653Z",)x"
            R"x("updated":"2023-08-10T12:00:00.123Z","categories":["Map and Information"],"loaders":["forge"],)x"
            R"x("clientSide":null,"serverSide":null,"license":null,)x"
            R"x("gallery":[{"url":"https://media.forgecdn.net/t.png","title":null}],)x"
            R"x("links":[{"label":"问题反馈","url":"https://github.com/mezz/JustEnoughItems/issues"}]})x");
  // The server has no reply for this id, and its 404 reaches the caller as a network error.
  const json bad = h.err("resource_project", {{"source", "modrinth"}, {"id", "missing"}});
  EXPECT_EQ(bad["code"], "network") << bad.dump();
}

TEST(ResourceCommands, VersionLinesAndFileGroups) {
  kvr_testing::TestServer official;
  kvr_testing::TestServer modrinth;
  serve(official, {{"/meta/mc/game/version_manifest_v2.json", manifest_text()}});
  serve(modrinth, {{"/v2/project/AABBCCDD/version",
                    "[" + bodies::modrinth_version("new", R"("2024-01-02T00:00:00Z")") + "," +
                        bodies::modrinth_version("old", R"("2023-01-02T00:00:00Z")") + "]"}});
  Harness h(official.base(), {{"modrinthApi", modrinth.host()}, {"modrinthApiBase", modrinth.base()}});
  // The lines are made from the manifest. Only the oldest and one known line are checked by name,
  // so the test does not list them all.
  const json lines = h.ok("mod_version_lines");
  ASSERT_GE(lines.size(), 3u) << lines.dump();
  EXPECT_EQ(lines.back(), "1.0");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "1.20"), lines.end());
  const auto groups = h.call("resource_file_groups", {{"source", "modrinth"}, {"id", "AABBCCDD"}});
  ASSERT_TRUE(groups && groups->ok) << (groups ? groups->json : "");
  const auto list = nlohmann::ordered_json::parse(groups->json);
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["lines"].size(), 2u);
  EXPECT_EQ(list["lines"][0]["label"], "1.17");  // game versions 1.16.5 and 1.17.1
  EXPECT_EQ(list["lines"][0]["count"], 2);
  // The file of 2024 comes before the one of 2023 within a game version.
  EXPECT_EQ(list["lines"][0]["versions"][0]["items"][0]["fileId"], "new");
  EXPECT_EQ(list["lines"][1]["label"], "1.16");

  // The same project's files by hand, and the refusals of the file list and the dependencies.
  const auto manual = h.call("resource_files", {{"source", "modrinth"}, {"id", "AABBCCDD"}, {"manual", true}});
  ASSERT_TRUE(manual && manual->ok) << (manual ? manual->json : "");
  const auto files = json::parse(manual->json);
  EXPECT_EQ(files["items"].size(), 2u);
  EXPECT_EQ(files["defaultFileId"], nullptr);
  EXPECT_EQ(files["truncated"], false);
  const json no_version = h.err("resource_files", {{"source", "modrinth"}, {"id", "AABBCCDD"}});
  EXPECT_EQ(no_version["title"], "还没选目标版本");
  // No version 1.20.1 is installed in this data folder, so there is no loader to choose files for.
  const json not_target = h.err("resource_files", {{"source", "modrinth"}, {"id", "AABBCCDD"}, {"versionId", "1.20.1"}});
  EXPECT_EQ(not_target["message"], "1.20.1 不是原版之外的 Mod 版本，或者缺 MC 版本号");
  // The server was already asked by the calls above, so the count is saved here and compared after
  // the refusal.
  const std::size_t asked = modrinth.hit_count();
  const json no_mods = h.err("resource_dependencies",
                             {{"source", "modrinth"}, {"id", "AABBCCDD"}, {"fileId", "new"}, {"targetVersionId", "x"}});
  EXPECT_EQ(no_mods["title"], "这个版本装不了 Mod");
  EXPECT_EQ(no_mods["message"], "x 不是可以装 Mod 的本地版本");
  EXPECT_EQ(modrinth.hit_count(), asked);  // refused before any request
}

// One installed Fabric version, "fab" on 1.20.1.
void install_fabric_version(const fs::path& data) {
  // The version has no libraries and no jar. Its main class shows the loader and inheritsFrom
  // gives the game version. The mods folder is not made, so tests can see whether a command
  // creates it.
  fs::create_directories(data / "versions/fab");
  std::ofstream(data / "versions/fab/fab.json")
      << R"({"id":"fab","inheritsFrom":"1.20.1","type":"release",)"
         R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient","libraries":[]})";
}

// Call offer() for each version first and start() last: start() hands a copy of the replies to the
// server, and a later offer would not be served.
struct InstallSite {
  TempDir dir;
  kvr_testing::TestServer modrinth;  // the API and the file host
  // Both paths are built from `dir`, so `dir` has to stay declared above them; members are
  // initialised in the order of declaration.
  fs::path endpoints = dir.path() / "endpoints.json";
  fs::path data = dir.path() / "data";
  // Ten bytes in all. The space after \x04 matters: without it the "a" would be read as another
  // hex digit of the escape.
  std::string jar = "PK\x03\x04 a mod";

  // `version` offers one file under `filename` at `url` with the digests `hashes` (a JSON object).
  std::map<std::string, std::string> replies;
  // The size is taken from `jar`, so every offered version describes the same bytes; versions
  // differ by file name and digests. The url is given by the caller and is expected to lead to
  // /files/a.jar.
  void offer(const std::string& version, const std::string& filename, const std::string& url, const json& hashes) {
    replies["/v2/version/" + version] =
        R"({"id":")" + version + R"(","files":[{"hashes":)" + hashes.dump() + R"(,"url":")" + url +
        R"(","filename":")" + filename + R"(","primary":true,"size":)" + std::to_string(jar.size()) + "}]}";
  }
  void start() {
    replies["/files/a.jar"] = jar;
    serve(modrinth, replies);
    // The base table points at a port where nothing listens. A request to any service other than
    // the two replaced below fails at once and does not leave the machine.
    json table = loopback_endpoints("http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()));
    table["modrinthApi"] = modrinth.host();
    table["modrinthApiBase"] = modrinth.base();
    std::ofstream(endpoints) << table.dump();
    // The target has to be there before install() runs, since its id is looked up among the
    // installed versions.
    install_fabric_version(data);
  }
  Invoked install(const json& args) { return invoke(dir, endpoints, "resource_install", args); }
};

// The version and the folder are json so that a row can pass null or a string. Both keys are
// always sent, and the default folder is a JSON null, meaning none was chosen.
json install_args(const std::string& file_id, json version, json folder = nullptr) {
  return {{"source", "modrinth"}, {"id", "AABBCCDD"}, {"fileId", file_id}, {"targetVersionId", std::move(version)},
          {"targetDir", std::move(folder)}};
}

TEST(ResourceCommands, InstallPutsTheFileIntoTheModsFolderWithProgressToDone) {
  InstallSite site;
  // Computed from the bytes that the server sends, so a change to `jar` keeps the good rows good.
  const json digests = {{"sha1", kvr_core::hex_digest(kvr_core::DigestKind::Sha1, site.jar)},
                        {"sha512", kvr_core::hex_digest(kvr_core::DigestKind::Sha512, site.jar)}};
  const std::string url = site.modrinth.url("/files/a.jar");
  // The four offers share one address, so the same bytes arrive each time. Only the file name or
  // the digests decide how each install ends.
  site.offer("good", "a.jar", url, digests);
  site.offer("climb", "../../x.jar", url, digests);
  site.offer("wrong", "w.jar", url, {{"sha1", std::string(40, '0')}});
  // The sha1 is right and only the sha512 is wrong, so this install fails only if the second
  // digest is checked too.
  site.offer("wrong512", "w512.jar", url, {{"sha1", digests["sha1"]}, {"sha512", std::string(128, '0')}});
  site.start();

  const auto targets = invoke(site.dir, site.endpoints, "resource_install_targets", json::object());
  // The value of lastPlayedMs is not known beforehand, so it is copied from the answer into the
  // expected text. The other keys are compared in full.
  EXPECT_EQ(targets.answer["ok"], json::parse(R"([{"versionId":"fab","gameVersion":"1.20.1","loader":"fabric",)"
                                              R"("lastPlayedMs":)" +
                                              targets.answer["ok"][0]["lastPlayedMs"].dump() + "}]"));

  const auto good = site.install(install_args("good", "fab"));
  ASSERT_EQ(good.code, 0) << good.answer.dump();
  const json& task = good.answer["ok"];
  // The task's versionId is "mod:" and the file id, not the installed version; that one is in
  // "target".
  EXPECT_EQ(task["versionId"], "mod:good");
  EXPECT_EQ(task["title"], "a.jar");
  EXPECT_EQ(task["target"], "fab");
  EXPECT_EQ(task["totalFiles"], 1);
  EXPECT_EQ(task["totalBytes"], site.jar.size());
  ASSERT_FALSE(good.progress.empty());
  EXPECT_EQ(good.progress.back()["phase"], "done") << good.progress.back().dump();
  const fs::path mods = site.data / "versions/fab/mods";
  EXPECT_EQ(slurp(mods / "a.jar"), site.jar);

  // A platform name with folder parts lands under its last part, inside the mods folder.
  const auto climb = site.install(install_args("climb", "fab"));
  ASSERT_EQ(climb.code, 0) << climb.answer.dump();
  EXPECT_EQ(climb.progress.back()["phase"], "done");
  // The name "../../x.jar" is cut down to "x.jar" before the target path is made, and the file is
  // installed as usual, not refused.
  EXPECT_EQ(slurp(mods / "x.jar"), site.jar);
  EXPECT_FALSE(fs::exists(site.dir.path() / "x.jar"));

  // The platform's digest decides whether the file counts as installed.
  const auto wrong = site.install(install_args("wrong", "fab"));
  // The command still answers with code 0, since starting the task worked. The digest is known to
  // be wrong only after the download, so the failure shows in the last progress event.
  ASSERT_EQ(wrong.code, 0) << wrong.answer.dump();
  EXPECT_EQ(wrong.progress.back()["phase"], "failed") << wrong.progress.back().dump();
  // Nothing is left under the final name, so a later scan of the folder does not take the bad file
  // for a mod.
  EXPECT_FALSE(fs::exists(mods / "w.jar"));
  const auto wrong512 = site.install(install_args("wrong512", "fab"));
  ASSERT_EQ(wrong512.code, 0) << wrong512.answer.dump();
  EXPECT_EQ(wrong512.progress.back()["phase"], "failed") << wrong512.progress.back().dump();
  EXPECT_FALSE(fs::exists(mods / "w512.jar"));

  // Here the file is already in the folder, so the command itself fails before a task starts: code
  // 1 with an error, not a failed progress event. The message is the full path of that file.
  const auto again = site.install(install_args("good", "fab"));
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.answer["error"]["title"], "这个文件已经装过了");
  EXPECT_EQ(again.answer["error"]["message"], (mods / "a.jar").string());
  EXPECT_EQ(again.answer["error"]["hint"], "要重新下载，请先把那个文件删掉");
}

TEST(ResourceCommands, TargetsOfAProjectAreThoseItHasFilesFor) {
  kvr_testing::TestServer modrinth;
  // Decoded, the parameters are ["1.20.1"] and ["fabric"]: the game version and loader of one
  // installed version. The forge target asks the same for the other.
  const std::string fabric = "/v2/project/p/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D";
  const std::string forge = "/v2/project/p/version?game_versions=%5B%221.19.2%22%5D&loaders=%5B%22forge%22%5D";
  // The project has a file for the Fabric version and an empty list for the Forge one, which is
  // how a version drops out of the targets.
  serve(modrinth, {{fabric, "[" + bodies::modrinth_version() + "]"}, {forge, "[]"}});
  Harness h(std::nullopt, {{"modrinthApi", modrinth.host()}, {"modrinthApiBase", modrinth.base()}});
  const fs::path data = h.dir.path() / "data";
  install_fabric_version(data);
  fs::create_directories(data / "versions/frg");
  std::ofstream(data / "versions/frg/frg.json")
      << R"({"id":"frg","inheritsFrom":"1.19.2","type":"release","mainClass":"cpw.mods.bootstraplauncher.BootstrapLauncher",)"
         R"("libraries":[{"name":"net.minecraftforge:forge:1.19.2-43.2.0"}]})";
  // Without a project both versions are offered, which shows that the shorter list below comes
  // from the platform's answers.
  const json all = h.ok("resource_install_targets");
  ASSERT_EQ(all.size(), 2u) << all.dump();

  const json none = h.ok("resource_targets", {{"source", "modrinth"}, {"id", "p"}});
  ASSERT_EQ(none.size(), 1u) << none.dump();
  EXPECT_EQ(none[0]["versionId"], "fab");
  EXPECT_EQ(none[0]["installed"], false);
  // Parsed again with its key order kept, to check that versionId comes first. Plain json would
  // sort the keys and put "installed" ahead of it.
  EXPECT_EQ(nlohmann::ordered_json::parse(h.call("resource_targets", {{"source", "modrinth"}, {"id", "p"}})->json)[0]
                .items()
                .begin()
                .key(),
            "versionId");
  fs::create_directories(data / "versions/fab/mods");
  // One byte is enough to turn the mark on: the file name is compared, not the content.
  std::ofstream(data / "versions/fab/mods/my_file.jar") << "x";
  EXPECT_EQ(h.ok("resource_targets", {{"source", "modrinth"}, {"id", "p"}})[0]["installed"], true);
  Texts asked = targets_of(modrinth);
  // The project was asked for several times, and the order or number of repeats is not part of the
  // expectation. Sorting first is needed because unique removes only neighbours.
  std::sort(asked.begin(), asked.end());
  asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
  EXPECT_EQ(asked, (Texts{forge, fabric}));  // sorted: "19" before "20"
}

TEST(ResourceCommands, InstallRefusals) {
  kvr_testing::TestServer modrinth;
  // The platform knows this version, but the address of its file is not an http one. It serves the
  // last row below, which has to get as far as reading this reply.
  serve(modrinth, {{"/v2/version/local", R"({"id":"local","files":[{"url":"file:///etc/passwd","filename":"p.jar"}]})"}});
  Harness h(std::nullopt, {{"modrinthApi", modrinth.host()}, {"modrinthApiBase", modrinth.base()}});
  install_fabric_version(h.dir.path() / "data");
  // An empty title means that the row checks the code alone.
  struct Row {
    const char* name;
    json args;
    std::string title;
    std::string code;
  };
  // An empty string counts as a target: with "/tmp" beside it the call has two, and alone it is an
  // invalid id, not an absent one. The row with an unknown source gives no target either, yet the
  // source is what it reports, so the source is checked first.
  const Row rows[] = {
      {"no target", install_args("local", nullptr), "还没选装到哪", "validation"},
      {"both targets", install_args("local", "", "/tmp"), "目标重复", "validation"},
      {"unknown source first", {{"source", "x"}, {"id", "a"}, {"fileId", "b"}}, "未知的下载源", "unsupported"},
      {"empty version id", install_args("local", ""), "", "validation"},
      {"climbing version id", install_args("local", "../fab"), "", "validation"},
      {"relative folder", install_args("local", nullptr, "mods"), "目标文件夹无效", "validation"},
      {"an address that is not http", install_args("local", "fab"), "这个文件没有可下载的内容", "notFound"},
  };
  for (const auto& r : rows) {
    // All rows share one harness, so a refused call must leave nothing behind that changes the
    // next one.
    const json e = h.err("resource_install", r.args);
    EXPECT_EQ(e["code"], r.code) << r.name << ": " << e.dump();
    if (!r.title.empty()) {
      EXPECT_EQ(e["title"], r.title) << r.name;
    }
  }
  // Only the last row reached the platform.
  EXPECT_EQ(targets_of(modrinth), Texts{"/v2/version/local"});
  // The last row named a valid target and reached the platform, and even then the mods folder was
  // not created.
  EXPECT_FALSE(fs::exists(h.dir.path() / "data/versions/fab/mods"));
}

}  // namespace
}  // namespace kvr_desktop::testing
