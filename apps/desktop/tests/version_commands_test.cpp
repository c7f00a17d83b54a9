// The installed-version commands through the dispatcher, on a real data root.
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "kvr/service/launch_sessions.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test makes its own harness with one installed version, 1.20.1, and drives it with command
// names and JSON arguments. Expected successes go through ok, refusals through err, and call is
// used where the raw reply text matters. Two tests put an entry into a registry of the harness
// state, so that delete and rename find the version busy. Several tests then look past the reply,
// at the version list or the files on disk.
void put(const fs::path& p, std::string_view text) {
  // An ofstream creates no folders, and without them the write would fail silently.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct VersionsHarness : Harness {
  // The Harness base is constructed before this body runs, so versions() can already read
  // state->dirs.
  VersionsHarness() {
    put(versions() / "1.20.1" / "1.20.1.json", R"({"id":"1.20.1","type":"release","mainClass":"net.minecraft.client.main.Main"})");
    put(versions() / "1.20.1" / "1.20.1.jar", "PK");
  }
  [[nodiscard]] fs::path versions() const { return state->dirs.root / "versions"; }
};

TEST(VersionCommands, RecordsKeepTheirKeyOrder) {
  VersionsHarness h;
  auto a = h.call("installed_versions");
  ASSERT_TRUE(a && a->ok);
  // The raw text is compared because a parsed nlohmann::json object sorts its keys and would lose
  // the order under test.
  EXPECT_TRUE(a->json.starts_with(R"([{"id":"1.20.1","versionType":"release","kind":"vanilla","modable":false,)")) << a->json;

  a = h.call("version_isolation", {{"versionId", "1.20.1"}});
  ASSERT_TRUE(a && a->ok) << a->json;
  EXPECT_TRUE(a->json.starts_with(R"({"versionId":"1.20.1","enabled":true,"source":"policy",)")) << a->json;

  a = h.call("version_settings_patch", {{"versionId", "1.20.1"}, {"patch", {{"memoryMb", 3072}}}});
  ASSERT_TRUE(a && a->ok) << a->json;
  // The patch names only memoryMb, yet the stored overrides also carry memoryMode "custom".
  EXPECT_TRUE(a->json.starts_with(R"({"versionId":"1.20.1","overrides":{"memoryMode":"custom","memoryMb":3072,)")) << a->json;
  const auto stats = h.ok("version_stats", {{"versionId", "1.20.1"}});
  EXPECT_EQ(stats["gameDir"], (h.versions() / "1.20.1").native());
}

TEST(VersionCommands, AdministrationRoundTrip) {
  VersionsHarness h;
  EXPECT_EQ(h.ok("version_set_favorite", {{"versionId", "1.20.1"}, {"favorite", true}}), json(nullptr));
  EXPECT_EQ(h.ok("version_set_description", {{"versionId", "1.20.1"}, {"description", " 生存 "}}), json(nullptr));
  // The rename answers with the new id, and the calls after it must use that one.
  EXPECT_EQ(h.ok("version_rename", {{"versionId", "1.20.1"}, {"newId", "Survival"}}), json("Survival"));
  const auto list = h.ok("installed_versions");
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]["id"], "Survival");
  // Favorite and description were set under the old id, so these checks show that they follow the
  // rename; the description also comes back without its outer spaces.
  EXPECT_EQ(list[0]["favorite"], true);
  EXPECT_EQ(list[0]["description"], "生存");
  EXPECT_EQ(list[0]["gameVersion"], "1.20.1");
  EXPECT_EQ(h.ok("version_delete", {{"versionId", "Survival"}}), json(nullptr));
  EXPECT_EQ(h.ok("installed_versions"), json::array());
}

TEST(VersionCommands, ARunningDownloadKeepsTheVersion) {
  VersionsHarness h;
  // The registry entry alone makes the version busy; this test starts no transfer.
  h.state->tasks.register_task("dl-1-0", std::stop_source{}, kvr_download::new_task_progress("dl-1-0", "1.20.1", 3, 300));
  const auto e = h.err("version_delete", {{"versionId", "1.20.1"}});
  EXPECT_EQ(e["title"], "这个版本正在下载");
  EXPECT_EQ(e["message"], "下载任务还没结束，删掉的文件会被它重新写回来");
  EXPECT_EQ(h.err("version_rename", {{"versionId", "1.20.1"}, {"newId", "B"}})["title"], "这个版本正在下载");
  EXPECT_TRUE(fs::exists(h.versions() / "1.20.1" / "1.20.1.json"));
}

// A game of the version that runs (a session in the state's registry) keeps it too; once its
// session is gone the version can be changed again.
TEST(VersionCommands, ARunningGameKeepsTheVersion) {
  VersionsHarness h;
  h.state->launch_sessions->register_launch_session(
      "game-1-0", kvr_service::launch::LaunchSession{"1.20.1", "/usr/bin/java", std::chrono::steady_clock::now(), {}, 17});
  const auto e = h.err("version_delete", {{"versionId", "1.20.1"}});
  EXPECT_EQ(e["title"], "这个版本正在运行");
  EXPECT_EQ(e["message"], "游戏还开着，删掉的文件会被它重新写回来");
  EXPECT_EQ(h.err("version_rename", {{"versionId", "1.20.1"}, {"newId", "B"}})["title"], "这个版本正在运行");
  h.state->launch_sessions->remove_launch_session("game-1-0");
  EXPECT_EQ(h.ok("version_rename", {{"versionId", "1.20.1"}, {"newId", "B"}}), json("B"));
}

TEST(VersionCommands, BadIdsAndArgumentsAreRefused) {
  VersionsHarness h;
  const auto before = slurp(h.versions() / "1.20.1" / "1.20.1.json");
  // From the versions folder this path leads back to the installed version itself, so a mere
  // existence check would let it through.
  const auto e = h.err("version_delete", {{"versionId", "../versions/1.20.1"}});
  EXPECT_EQ(e["code"], "validation");
  EXPECT_EQ(e["title"], "版本名不合法");
  EXPECT_EQ(h.err("version_open_folder", {{"versionId", ".."}, {"folder", "version"}})["title"], "版本 id 非法");
  // The id is valid here and only the folder name is refused, with a plain string instead of an
  // object with a title.
  EXPECT_TRUE(h.err("version_open_folder", {{"versionId", "1.20.1"}, {"folder", "desktop"}}).is_string());
  EXPECT_TRUE(fs::exists(h.versions() / "1.20.1"));
  EXPECT_EQ(slurp(h.versions() / "1.20.1" / "1.20.1.json"), before);
}

}  // namespace
}  // namespace kvr_desktop::testing
