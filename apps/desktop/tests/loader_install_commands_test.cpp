// A Fabric install end to end through kvr-invoke: the real 1.12.2 from a local mirror, a Fabric
// profile of the meta service's shape naming the real loader's libraries, all on loopback.

#include <fstream>

#include "harness.hpp"
#include "invoke.hpp"
#include "kvr/core/version_merge.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The game version comes before the loader version. The /fabric prefix is the one each test puts
// into the endpoint table as fabricMeta.
constexpr const char* kProfilePath = "/fabric/v2/versions/loader/1.12.2/0.14.23/profile/json";

// The profile the meta service serves for a loader over 1.12.2: the real loader's libraries
// (its launcher metadata), each on this server's maven, whose files are laid out under `maven`.
std::string fabric_profile(const std::string& base, const fs::path& maven) {
  const json meta = json::parse(slurp(fs::path(KVR_FIXTURES_DIR) / "fabric/fabric-loader-0.14.23.fabric-installer.json"));
  json libraries = json::array();
  // Does two things for one library: lists it in the profile and writes its file under `maven`.
  // Keeping them together means that no listed library lacks a file to download.
  auto add = [&](const std::string& name) {
    libraries.push_back({{"name", name}, {"url", base + "/fabric-maven/"}});
    // group:artifact:version → group/…/artifact/version/artifact-version.jar
    std::vector<std::string> parts;
    std::stringstream ss(name);
    // Splits the name at its colons. The path below reads parts 0 to 2, so a name needs at least
    // three parts.
    for (std::string p; std::getline(ss, p, ':');) parts.push_back(p);
    std::string group = parts[0];
    std::ranges::replace(group, '.', '/');
    // For net.fabricmc:fabric-loader:0.14.23 this gives
    // net/fabricmc/fabric-loader/0.14.23/fabric-loader-0.14.23.jar. Only the dots of the group
    // become slashes; those of the version stay.
    const fs::path file = maven / group / parts[1] / parts[2] / (parts[1] + "-" + parts[2] + ".jar");
    fs::create_directories(file.parent_path());
    // The content names the library, so the installed copy can be told from any other file.
    std::ofstream(file) << "library " << name;
  };
  for (const auto& lib : meta["libraries"]["common"]) add(lib["name"]);
  for (const auto& lib : meta["libraries"]["client"]) add(lib["name"]);
  // These two are added apart from the metadata's lists. The intermediary carries the game version
  // as its own, the loader carries the loader version.
  add("net.fabricmc:intermediary:1.12.2");
  add("net.fabricmc:fabric-loader:0.14.23");
  // The install checks inheritsFrom against the game asked for, which the second test uses. The id
  // becomes the name of the installed version's folder.
  return json{{"id", "fabric-loader-0.14.23-1.12.2"},
              {"inheritsFrom", "1.12.2"},
              {"releaseTime", "2023-10-30T18:32:54+0000"},
              {"time", "2023-10-30T18:32:54+0000"},
              {"type", "release"},
              {"mainClass", meta["mainClass"]["client"]},
              {"arguments", {{"game", json::array()}, {"jvm", json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
              {"libraries", libraries}}
      .dump(2);
}

TEST(LoaderInstallCommands, FabricInstallThroughKvrInvoke) {
  TempDir dir;
  kvr_testing::TestServer server;
  serve_mirror(server, dir.path() / "mirror");
  const std::string profile = fabric_profile(server.base(), dir.path() / "fabric-maven");
  server.answer(kProfilePath, 200, profile, "application/json");
  // Serves the files written by fabric_profile() at the address that the profile gives for each
  // library.
  ASSERT_TRUE(server.raw().set_mount_point("/fabric-maven", (dir.path() / "fabric-maven").native()));
  auto table = loopback_endpoints(server.base());
  // Replaces the table's entry for the meta service, so that the request falls on kProfilePath.
  table["fabricMeta"] = server.base() + "/fabric";
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << table.dump();

  // The kind is capitalised here and lowercase in the other test; both are accepted.
  const json loader = {{"kind", "Fabric"}, {"version", "0.14.23"}};
  auto preview = invoke(dir, endpoints, "install_preview", {{"versionId", "1.12.2"}, {"loader", loader}});
  ASSERT_EQ(preview.code, 0) << preview.answer.dump();
  // The preview already answers with the profile's id, not 1.12.2, and says that nothing is
  // installed yet. The same preview at the end of the test must say the opposite.
  EXPECT_EQ(preview.answer["ok"]["versionId"], "fabric-loader-0.14.23-1.12.2");
  EXPECT_EQ(preview.answer["ok"]["installed"], false);
  EXPECT_EQ(preview.answer["ok"]["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");

  auto started = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}, {"loader", loader}});
  ASSERT_EQ(started.code, 0) << started.answer.dump();
  EXPECT_EQ(started.answer["ok"]["versionId"], "fabric-loader-0.14.23-1.12.2");
  EXPECT_EQ(started.answer["ok"]["parentId"], "1.12.2");
  ASSERT_FALSE(started.progress.empty());
  // Exit code 0 alone does not show that the files arrived, so the last progress event is checked
  // for "done" and for no failed file.
  EXPECT_EQ(started.progress.back()["phase"], "done") << started.progress.back().dump();
  EXPECT_EQ(started.progress.back()["failed"], 0);

  // The version JSON is the merge of the real parent with the served profile.
  const fs::path data = dir.path() / "data";
  // The parent is looked up by file name in the mirror, so the test need not know its folder
  // there. It has to be the served text, because the comparison below is byte for byte.
  std::string served_parent;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() / "mirror"))
    if (entry.path().filename() == "1.12.2.json") served_parent = slurp(entry.path());
  ASSERT_FALSE(served_parent.empty());
  // The expected text comes from the merge function itself. What is tested here is that the
  // install gives it the right texts and id and writes the result unchanged.
  auto merged = kvr_core::merge_inherited_version(profile, served_parent, "fabric-loader-0.14.23-1.12.2");
  ASSERT_TRUE(merged);
  EXPECT_EQ(slurp(data / "versions/fabric-loader-0.14.23-1.12.2/fabric-loader-0.14.23-1.12.2.json"), *merged);
  EXPECT_EQ(slurp(data / "libraries/net/fabricmc/fabric-loader/0.14.23/fabric-loader-0.14.23.jar"),
            "library net.fabricmc:fabric-loader:0.14.23");
  EXPECT_TRUE(fs::exists(data / "versions/fabric-loader-0.14.23-1.12.2/KVR/instance.toml"));

  // Reads the installed versions back from the data folder, where the new one must show its loader
  // and the game below it.
  auto scan = invoke(dir, endpoints, "installed_versions", json::object());
  ASSERT_EQ(scan.code, 0);
  bool listed = false;
  for (const auto& v : scan.answer["ok"])
    if (v["id"] == "fabric-loader-0.14.23-1.12.2") {
      listed = true;
      EXPECT_EQ(v["kind"], "fabric");
      EXPECT_EQ(v["gameVersion"], "1.12.2");
      EXPECT_EQ(v["launchable"], true);
    }
  // Without this flag, a scan that did not list the version would skip the checks in the loop and
  // pass.
  EXPECT_TRUE(listed) << scan.answer.dump();
  auto again = invoke(dir, endpoints, "install_preview", {{"versionId", "1.12.2"}, {"loader", loader}});
  EXPECT_EQ(again.answer["ok"]["installed"], true);
}

TEST(LoaderInstallCommands, FabricProfileForAnotherGameVersionIsRefused) {
  TempDir dir;
  kvr_testing::TestServer server;
  serve_mirror(server, dir.path() / "mirror");
  json profile = json::parse(fabric_profile(server.base(), dir.path() / "fabric-maven"));
  // The one thing changed in a profile that is otherwise good, so the refusal can only come from
  // this field.
  profile["inheritsFrom"] = "1.12.1";
  server.answer(kProfilePath, 200, profile.dump(), "application/json");
  auto table = loopback_endpoints(server.base());
  table["fabricMeta"] = server.base() + "/fabric";
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << table.dump();
  auto r = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}, {"loader", {{"kind", "fabric"}, {"version", "0.14.23"}}}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.answer["error"]["title"], "加载器文件不对");
  // The Some("…") around the received value is part of the message and is compared as it stands.
  EXPECT_EQ(r.answer["error"]["message"], "Fabric 返回的 inheritsFrom 是 Some(\"1.12.1\")，期望 1.12.2");
  // The refusal comes before a version folder is made, so no half-installed version is left
  // behind.
  EXPECT_FALSE(fs::exists(dir.path() / "data/versions/fabric-loader-0.14.23-1.12.2"));
}

}  // namespace
}  // namespace kvr_desktop::testing
