/*
 * Checks what renaming, deleting, and setting the icon, favourite mark or description of an
 * installed version do to the files on disk. Each test fills its own DataRoot, calls a command
 * with its context or dirs, then judges the result by reading the files back or scanning the
 * versions again. Many refusals are judged by comparing tree_snapshot from before and after the
 * call, so a half-finished change shows up. Callbacks in the context play the part of running
 * downloads and games. The last test also feeds bad ids to the settings, isolation, statistics and
 * folder-opening commands.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kvr/core/base64.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/version_admin.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/version_stats.hpp"
#include "kvr/service/versions.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvr_service::version_admin;
using kvr_core::ErrorCode;
using kvr_test::DataRoot;
using kvr_test::read_text;
using kvr_test::tree_snapshot;
using kvr_test::write_text;

// Runs a new scan on each call, so a test sees what is on disk now and not what a command claimed
// to have done. Gives nullopt when the scan does not list the id.
std::optional<kvr_service::versions::InstalledVersion> scanned(const DataRoot& data, std::string_view id) {
  for (auto& v : kvr_service::versions::scan_installed_versions(data.dirs()))
    if (v.id == id) return v;
  return std::nullopt;
}

// Holds the version to be renamed, a child that inherits from it and a child that does not, so a
// test can tell a needed change to a child from a stray one.
class Rename : public ::testing::Test {
 protected:
  void SetUp() override {
    data.add_vanilla_1_20_1();
    data.add_forge_child();
    // Its parent is 1.19.2, so renaming 1.20.1 must leave this JSON alone.
    data.add_forge_child("Other Child", "1.19.2");
  }
  DataRoot data;
};

TEST_F(Rename, MovesFolderJsonChildrenAndRemembersTheGameVersion) {
  // The outer spaces are trimmed before the name is used, and the returned value is the trimmed
  // name.
  auto r = rename_installed_version(data.context(), "1.20.1", "  Survival ");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "Survival");
  EXPECT_FALSE(fs::exists(data.version("1.20.1")));
  EXPECT_FALSE(fs::exists(data.version("Survival") / "1.20.1.json"));
  EXPECT_TRUE(fs::exists(data.version("Survival") / "1.20.1.jar"));  // the jar keeps its name

  const std::string json = read_text(data.version("Survival") / "Survival.json");
  const auto doc = nlohmann::json::parse(json);
  EXPECT_EQ(doc.at("id"), "Survival");
  // The expected text is the fixture with only the id changed. Comparing the whole text catches a
  // lost field as well as a change of layout.
  auto original = nlohmann::json::parse(kvr_test::fixture_text("mojang/versions/1.20.1.json"));
  original["id"] = "Survival";
  EXPECT_EQ(json, original.dump(2));  // sorted keys, two-space indent

  const auto child = nlohmann::json::parse(read_text(data.version("1.20.1-forge-47.2.0") / "1.20.1-forge-47.2.0.json"));
  EXPECT_EQ(child.at("inheritsFrom"), "Survival");
  // Compared as raw text, because parsing would hide that an unrelated child had been rewritten in
  // another layout.
  EXPECT_EQ(read_text(data.version("Other Child") / "Other Child.json"), DataRoot::child_json("Other Child", "1.19.2"));
  // The new id no longer tells which game this is, so the rename stores the game version in the
  // settings file.
  EXPECT_EQ(read_text(data.settings_file("Survival")), "gameVersion = \"1.20.1\"\n");

  const auto survival = scanned(data, "Survival");
  ASSERT_TRUE(survival);
  EXPECT_TRUE(survival->launchable);
  EXPECT_EQ(survival->game_version, "1.20.1");
  // The child can be launched only if its parent is found, so this proves that the new
  // inheritsFrom really leads to the renamed folder.
  EXPECT_TRUE(scanned(data, "1.20.1-forge-47.2.0")->launchable);
}

TEST_F(Rename, RefusalsChangeNothing) {
  // A plain file is not a version, yet it occupies the name: the check must look at what exists in
  // versions/, not at the list of scanned versions.
  write_text(data.versions() / "taken-file", "x");
  const auto before = tree_snapshot(data.root());
  struct Case {
    const char* new_id;
    const char* title;
  };
  // Names are trimmed before they are judged: " Other Child" collides with an existing folder, and
  // three spaces become an empty name. The line break in the last case sits inside the name, where
  // trimming cannot remove it.
  const Case cases[] = {
      {"1.20.1-forge-47.2.0", "这个名字已经有人用了"},
      {" Other Child", "这个名字已经有人用了"},
      {"taken-file", "这个名字已经有人用了"},
      {" .. ", "版本名不合法"},  // trimmed, it would name the data root
      {"   ", "版本名不合法"},
      {"a/b", "版本名不合法"},
      {"Sur\nvival", "版本名不合法"},
  };
  // The cases share one tree and one snapshot, so each comparison also shows that the earlier
  // refusals left nothing behind.
  for (const auto& c : cases) {
    auto r = rename_installed_version(data.context(), "1.20.1", c.new_id);
    ASSERT_FALSE(r) << c.new_id;
    EXPECT_EQ(r.error().title, c.title) << c.new_id;
    EXPECT_EQ(tree_snapshot(data.root()), before) << c.new_id;
  }
  auto taken = rename_installed_version(data.context(), "1.20.1", "1.20.1-forge-47.2.0");
  EXPECT_EQ(taken.error().message, "versions/1.20.1-forge-47.2.0 已经存在");
  EXPECT_EQ(taken.error().hint, "换一个名字");
}

TEST_F(Rename, SameNameAfterTrimReturnsAtOnceEvenWhileRunning) {
  auto ctx = data.context();
  // Says that every version is running. The rename still succeeds, so the test for an unchanged
  // name has to come before the test for a busy version.
  ctx.activity.game_running = [](std::string_view) { return true; };
  const auto before = tree_snapshot(data.root());
  auto r = rename_installed_version(ctx, "1.20.1", "  1.20.1 ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "1.20.1");
  // An unchanged name writes nothing at all, not even the game version that a real rename records.
  EXPECT_EQ(tree_snapshot(data.root()), before);
}

// Both callbacks report the version as busy. The first error is about the download, which fixes
// the order of the two checks.
TEST_F(Rename, BusyVersionIsRefusedDownloadFirst) {
  auto ctx = data.context();
  std::string asked;
  ctx.activity.download_running = [&](std::string_view id) {
    asked = id;
    return true;
  };
  ctx.activity.game_running = [](std::string_view) { return true; };
  auto r = rename_installed_version(ctx, "1.20.1", "Survival");
  ASSERT_FALSE(r);
  // The callback must be asked about the present id, since that is the name the download was
  // started under.
  EXPECT_EQ(asked, "1.20.1");
  EXPECT_EQ(r.error().title, "这个版本正在下载");
  EXPECT_EQ(r.error().message, "下载任务还没结束，改名时它正被占用");
  EXPECT_EQ(r.error().hint, "先在右下角的下载抽屉里取消任务");
  // An empty callback counts as "no download", so the second call gets as far as the check for a
  // running game.
  ctx.activity.download_running = nullptr;
  r = rename_installed_version(ctx, "1.20.1", "Survival");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "这个版本正在运行");
  EXPECT_EQ(r.error().message, "游戏还开着，改名时它正被占用");
  EXPECT_EQ(r.error().hint, "先把游戏关掉");
  EXPECT_TRUE(fs::exists(data.version("1.20.1")));
}

TEST_F(Rename, FailedJsonWriteLeavesEverythingAsItWas) {
  // A folder where the new JSON would go makes the replace fail.
  fs::create_directories(data.version("1.20.1") / "Survival.json");
  // Taken after the obstacle is made, so the obstacle is part of the tree that must come back
  // unchanged.
  const auto before = tree_snapshot(data.root());
  auto r = rename_installed_version(data.context(), "1.20.1", "Survival");
  ASSERT_FALSE(r);
  // The start of the message names the step that failed, which shows that the rename got as far as
  // writing the JSON and was not refused earlier.
  EXPECT_TRUE(r.error().message.starts_with("写入版本 JSON：")) << r.error().message;
  EXPECT_EQ(tree_snapshot(data.root()), before);
}

TEST_F(Rename, FailedFolderMoveRestoresTheOriginalJson) {
  // The folder move needs write access to versions/, which another user lacks; the version
  // folder itself is theirs, so the JSON steps before the move go through and must be undone.
  const uid_t nobody = 65534;
  // Giving files to another user needs root, so without it the test already stops here. versions/
  // itself is not handed over, and that is what makes the later move fail.
  ASSERT_EQ(::chown(data.root().c_str(), nobody, nobody), 0);
  // lchown changes a link itself and not the file it points to.
  for (auto& e : fs::recursive_directory_iterator(data.version("1.20.1")))
    ASSERT_EQ(::lchown(e.path().c_str(), nobody, nobody), 0);
  // The recursive iterator yields what is inside the folder but not the folder itself, which
  // therefore needs its own call.
  ASSERT_EQ(::chown(data.version("1.20.1").c_str(), nobody, nobody), 0);
  const auto before = tree_snapshot(data.root());

  // Giving up root cannot be undone within a process, so a child does it. The parent keeps its
  // rights for the checks that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: groups first, then the group id, then the user id. Once the user id has
    // changed, the process may no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
      ::_exit(10);
    // A failed EXPECT in the child would not reach the parent's test result, so the outcome
    // travels as an exit code: 10 for rights not dropped, 11 for a rename that went through, 12
    // for the wrong error and 0 for the expected one. _exit skips destructors and exit handlers,
    // so the child does not tear down its copy of the fixture.
    auto r = rename_version_files(data.dirs(), "1.20.1", "Survival");
    if (r) ::_exit(11);
    ::_exit(r.error().message.starts_with("改名版本目录：") && r.error().title == "没有权限" ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit. A child killed by a signal is caught here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tree_snapshot(data.root()), before);
  const auto restored = scanned(data, "1.20.1");
  ASSERT_TRUE(restored);
  EXPECT_TRUE(restored->valid);
  EXPECT_TRUE(restored->launchable);
}

// Without a version JSON there is no id to rewrite and none may be made up, but the game version
// is still recorded.
TEST(RenameWithoutJson, OnlyTheFolderMoves) {
  DataRoot data;
  write_text(data.version("1.20.1") / "1.20.1.jar", "PK");
  auto r = rename_installed_version(data.context(), "1.20.1", "Bare");
  ASSERT_TRUE(r);
  // The snapshot maps each relative path to its kind and content. Comparing the whole map proves
  // that no Bare.json appeared and that the jar kept its name.
  EXPECT_EQ(tree_snapshot(data.version("Bare")),
            (std::map<std::string, std::string>{{"1.20.1.jar", "file:PK"},
                                                {"KVR", "dir"},
                                                {"KVR/instance.toml", "file:gameVersion = \"1.20.1\"\n"}}));
}

// Covers two kinds of bad JSON: a well-formed list, which has no place for an id, and text that
// breaks off and cannot be parsed.
TEST(RenameNotAnObject, IsRefusedUntouched) {
  DataRoot data;
  data.add_version("List", "[1, 2]");
  const auto before = tree_snapshot(data.root());
  auto r = rename_installed_version(data.context(), "List", "Other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Validation);
  EXPECT_EQ(tree_snapshot(data.root()), before);
  // Added only after the snapshot was compared, since it changes the tree.
  data.add_version("Broken", "{\"id\":");
  r = rename_installed_version(data.context(), "Broken", "Other");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "版本 JSON 解析失败");
}

TEST(Delete, RemovesTheFolderOnly) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  const fs::path outside = data.root() / "elsewhere";
  write_text(outside / "keep.txt", "keep");
  // A version folder may be a link to somewhere else. Deleting it must remove the link and leave
  // the target's files in place.
  fs::create_directory_symlink(outside, data.versions() / "Linked");
  ASSERT_TRUE(delete_installed_version(data.context(), "1.20.1"));
  EXPECT_FALSE(fs::exists(data.version("1.20.1")));
  ASSERT_TRUE(delete_installed_version(data.context(), "Linked"));
  // symlink_status looks at the link itself. A plain exists follows it, and would also report
  // false for a link left behind whose target was gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data.versions() / "Linked")));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");

  // Deleting twice is an error, unlike clearing an icon twice, which succeeds.
  auto missing = delete_installed_version(data.context(), "1.20.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().title, "版本不存在");
  EXPECT_EQ(missing.error().message, "找不到 " + data.version("1.20.1").native());
  EXPECT_EQ(missing.error().hint, "刷新一下版本列表再看");
}

TEST(Delete, BusyVersionStays) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  auto ctx = data.context();
  // The callback matches on the id, so the refusal also depends on delete passing the right one.
  // Unlike a rename, the reason given is that a download would write the deleted files back.
  ctx.activity.download_running = [](std::string_view id) { return id == "1.20.1"; };
  auto r = delete_installed_version(ctx, "1.20.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "下载任务还没结束，删掉的文件会被它重新写回来");
  EXPECT_TRUE(fs::exists(data.version("1.20.1") / "1.20.1.json"));
}

// Makes zero bytes that start with the eight-byte PNG signature. This is no picture that could be
// decoded; it is enough because the icon check looks at signature and size. The min keeps sizes
// below eight in range: a size of 3 gives just the first three signature bytes.
std::string png_of_size(std::size_t size) {
  std::string bytes(size, '\0');
  const char magic[] = "\x89PNG\r\n\x1a\n";
  bytes.replace(0, std::min<std::size_t>(8, size), magic, std::min<std::size_t>(8, size));
  return bytes;
}

std::string data_url(std::string_view bytes) {
  return "data:image/png;base64," +
         kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(Icon, SetAndClear) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  // Exactly the limit is accepted, and one byte more is refused in the next test. The limit
  // applies to the decoded bytes, as the base64 text is about a third longer.
  const std::string png = png_of_size(kvr_service::versions::kIconSizeLimit);
  ASSERT_TRUE(set_version_icon(data.dirs(), "1.20.1", data_url(png)));
  EXPECT_EQ(read_text(data.version("1.20.1") / "KVR" / "icon.png"), png);
  // The scan encodes the stored file again, so it must give back the very URL that was set.
  EXPECT_EQ(scanned(data, "1.20.1")->icon, data_url(png));

  ASSERT_TRUE(clear_version_icon(data.dirs(), "1.20.1"));
  EXPECT_FALSE(fs::exists(data.version("1.20.1") / "KVR" / "icon.png"));
  // Clearing when there is no icon counts as success.
  EXPECT_TRUE(clear_version_icon(data.dirs(), "1.20.1"));
}

TEST(Icon, RefusedData) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  const std::string png = png_of_size(16);
  struct Case {
    std::string url;
    const char* title;
    const char* message;
  };
  // The last four cases are near misses of one valid text. Eleven base64 characters carry 66 bits:
  // the eight signature bytes and two spare bits. A final "o" (40) leaves the spare bits zero,
  // while "p" (41) sets one. A lenient decoder would find a good PNG signature in such text, so
  // the refusals prove strict decoding.
  const Case cases[] = {
      {data_url(png_of_size(kvr_service::versions::kIconSizeLimit + 1)), "图标太大了", "上限 512 KB"},
      {data_url("\xFF\xD8\xFF\xE0\x00\x10JFIF"), "图标格式不支持", "只收 PNG"},
      {data_url("\x89PN"), "图标格式不支持", "只收 PNG"},
      {"iVBORw0KGgo", "图标数据不合法", "缺少 data URL 前缀"},
      {"data:image/png;base64,iVBORw0KGgo", "图标数据不合法", nullptr},    // padding missing
      {"data:image/png;base64,iVBORw0KGgp=", "图标数据不合法", nullptr},   // unused bits set
      {"data:image/png;base64,iVBO Rw0KGgo=", "图标数据不合法", nullptr},  // white space
      {"data:image/png;base64,iVBORw0-Ggo=", "图标数据不合法", nullptr},   // URL-safe alphabet
  };
  for (const auto& c : cases) {
    auto r = set_version_icon(data.dirs(), "1.20.1", c.url);
    // The oversized case is some 700,000 characters long, so failure output shows only its start.
    ASSERT_FALSE(r) << c.url.substr(0, 40);
    EXPECT_EQ(r.error().code, ErrorCode::Validation);
    EXPECT_EQ(r.error().title, c.title) << c.url.substr(0, 40);
    // A null message means that the wording is left open. Comparing a string with a null pointer
    // would be undefined.
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(r.error().hint.has_value());
    // The data is judged before anything is created, so not even the KVR folder may appear.
    EXPECT_FALSE(fs::exists(data.version("1.20.1") / "KVR"));
  }
}

TEST(FavoriteAndDescription, StoreOrRemoveTheirKeys) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  const auto file = data.settings_file("1.20.1");
  ASSERT_TRUE(set_version_favorite(data.dirs(), "1.20.1", true));
  EXPECT_EQ(read_text(file), "favorite = true\n");
  ASSERT_TRUE(set_version_favorite(data.dirs(), "1.20.1", false));
  // False is stored as a missing key. With no key left the file is removed too, but its folder
  // stays.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_directory(file.parent_path()));

  ASSERT_TRUE(set_version_description(data.dirs(), "1.20.1", "  生存服  "));
  ASSERT_TRUE(set_version_favorite(data.dirs(), "1.20.1", true));
  EXPECT_EQ(read_text(file), "description = \"生存服\"\nfavorite = true\n");
  // U+3000 is the wide space used in Chinese text. Trimming covers it, so this description becomes
  // empty and loses its key, while the favourite mark survives.
  ASSERT_TRUE(set_version_description(data.dirs(), "1.20.1", " \u3000 "));
  EXPECT_EQ(read_text(file), "favorite = true\n");

  auto missing = set_version_favorite(data.dirs(), "nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().title, "版本不存在");
  // Writing settings must not create the folder of a version that does not exist.
  EXPECT_FALSE(fs::exists(data.version("nope")));
}

TEST(VersionIds, EveryCommandRefusesIdsThatLeaveTheFolderAndWritesNothing) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  // Folders a naive join would reach.
  data.add_version("a", R"({"id":"a"})");
  // With a/b really present, the id "a/b" would be found if it were simply joined to the path. The
  // refusal must therefore come from the id check and not from a missing folder.
  fs::create_directories(data.version("a") / "b");
  write_text(data.root() / "C:x" / "C:x.json", R"({"id":"C:x"})");
  const auto before = tree_snapshot(data.root());
  auto ctx = data.context();
  int opened = 0;
  ctx.open_folder = [&](const std::string&) -> kvr_core::VoidResult {
    ++opened;
    return {};
  };

  namespace vs = kvr_service::version_settings;
  namespace iso = kvr_service::isolation;
  namespace ver = kvr_service::versions;
  using Cmd = std::function<kvr_core::VoidResult(const std::string&)>;
  // The commands return different result types. This throws the value away and keeps the error, so
  // one table can hold them all.
  const auto drop = [](auto r) -> kvr_core::VoidResult {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // The other arguments are valid, such as a good icon and an allowed memory size, so only the id
  // can cause the refusal. Commands that merely read are held to the same rule.
  const std::vector<std::pair<const char*, Cmd>> commands = {
      {"delete", [&](const std::string& id) { return delete_installed_version(ctx, id); }},
      {"rename old", [&](const std::string& id) { return drop(rename_installed_version(ctx, id, "New")); }},
      {"rename new", [&](const std::string& id) { return drop(rename_installed_version(ctx, "1.20.1", id)); }},
      {"set icon", [&](const std::string& id) { return set_version_icon(ctx.dirs, id, data_url(png_of_size(8))); }},
      {"clear icon", [&](const std::string& id) { return clear_version_icon(ctx.dirs, id); }},
      {"favorite", [&](const std::string& id) { return set_version_favorite(ctx.dirs, id, true); }},
      {"description", [&](const std::string& id) { return set_version_description(ctx.dirs, id, "d"); }},
      {"settings get", [&](const std::string& id) { return drop(vs::get_version_settings_view(ctx, id)); }},
      {"settings patch",
       [&](const std::string& id) { return drop(vs::patch_version_settings(ctx, id, nlohmann::json{{"memoryMb", 2048}})); }},
      {"isolation", [&](const std::string& id) { return drop(iso::get_version_isolation_view(ctx, id)); }},
      {"set isolation", [&](const std::string& id) { return drop(iso::set_version_isolation(ctx, id, true)); }},
      {"stats", [&](const std::string& id) { return drop(ver::compute_version_stats(ctx, id)); }},
      {"open version", [&](const std::string& id) { return ver::open_version_folder(ctx, id, ver::VersionFolder::Version); }},
      {"open mods", [&](const std::string& id) { return ver::open_version_folder(ctx, id, ver::VersionFolder::Mods); }},
  };
  // The explicit lengths keep the zero bytes. A C path call would stop at them and see "1.20.1" or
  // "a", both of which exist. The last id leaves versions/ and comes back to a real version.
  const std::string ids[] = {"..", ".", "a/b", "a\\b", "C:x", std::string("1.20.1\0", 7), std::string("a\0b", 3), "../versions/1.20.1"};
  // Fourteen commands times eight ids make 112 calls, all compared with the same snapshot.
  for (const auto& [name, run] : commands) {
    for (const auto& id : ids) {
      auto r = run(id);
      ASSERT_FALSE(r) << name << " " << id;
      EXPECT_EQ(r.error().code, ErrorCode::Validation) << name << " " << id;
      EXPECT_EQ(tree_snapshot(data.root()), before) << name << " " << id;
    }
  }
  // A refused id must not get as far as the callback that opens a folder.
  EXPECT_EQ(opened, 0);
}

}  // namespace
