// The shell's own commands against real folders in a temporary data root.
#include <fstream>

#include "commands.hpp"
#include "harness.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Makes missing parent folders and writes exactly `bytes` copies of `fill`, so the sizes and
// encoded contents expected below can be worked out by hand. An existing file is replaced. The
// stream is not checked here: a failed write shows up in the expectations of the test that called
// it.
void write_file(const fs::path& p, std::size_t bytes, char fill = 'x') {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(bytes, fill);
}

// Both answers are compared as text. Parsed JSON objects compare equal whatever order their keys
// came in, so only the dumped form can hold the order fixed.
TEST(AppCommands, InfoAndPathsKeepTheirKeysInOrder) {
  Harness h;
  auto info = h.call("app_info");
  ASSERT_TRUE(info && info->ok);
  EXPECT_EQ(info->json, R"({"name":"Kavrel","version":"0.1.0","targetOs":"linux","targetArch":"x86_64","debug":false})");

  // A relative root stays relative in the joined paths, and the cache is shown as its own folder,
  // not as one below the root.
  EXPECT_EQ(app_paths(DataDirs{"KVR", "/c"}).dump(),
            R"({"root":"KVR","versions":"KVR/versions","libraries":"KVR/libraries","assets":"KVR/assets","config":"KVR/config.toml","cache":"/c"})");
  // Bytes that are not UTF-8 are shown as U+FFFD.
  EXPECT_EQ(app_paths(DataDirs{"/d/\xff", "/c"})["root"], "/d/\xEF\xBF\xBD");
}

TEST(AppCommands, MemoryFollowsTheTotal) {
  // The expected values fit a quarter of the total brought up to a multiple of 512: 6000 / 4 =
  // 1500 gives 1536, and 2000 / 4 = 500 gives 512. For 65536 the quarter would be 16384, but 8192
  // is expected. An unknown total is reported as 0 and still gets 4096.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::string>> cases = {
      {std::nullopt, R"({"totalMb":0,"autoMb":4096})"}, {16384, R"({"totalMb":16384,"autoMb":4096})"},
      {8000, R"({"totalMb":8000,"autoMb":2048})"},       {65536, R"({"totalMb":65536,"autoMb":8192})"},
      {2000, R"({"totalMb":2000,"autoMb":512})"},        {6000, R"({"totalMb":6000,"autoMb":1536})"},
      {12000, R"({"totalMb":12000,"autoMb":3072})"},
  };
  for (const auto& [total, text] : cases) EXPECT_EQ(memory_info(total).dump(), text);
  Harness h;
  // The command reads the total of the machine the test runs on, so nothing more exact than "above
  // zero" can be expected.
  auto live = h.ok("memory_auto");
  EXPECT_GT(live["totalMb"].get<std::uint64_t>(), 0U);
}

TEST(Storage, CountsFilesNotLinksAndClearsOnlyTheLink) {
  Harness h;
  const auto cache = h.state->dirs.cache;
  auto info = h.ok("storage_info");
  ASSERT_EQ(info.size(), 3U);
  // Nothing has been written to the cache yet; each kind must still be listed, with 0 bytes,
  // instead of being left out or failing.
  for (const auto& e : info) EXPECT_EQ(e["bytes"], 0);
  EXPECT_EQ(info[0]["label"], "下载缓存");
  EXPECT_EQ(info[1]["desc"], "没下完的分片");
  EXPECT_EQ(info[2]["kind"], "skin");

  write_file(cache / "http" / "a", 100);
  write_file(cache / "temp" / "nested" / "b", 30);
  write_file(cache / "skin" / "c", 7);
  const auto outside = h.dir.path() / "outside";
  write_file(outside / "big", 4096);
  // The link leads to a folder holding 4096 bytes. If the count followed it, `temp` would show 30
  // + 4096 = 4126 bytes instead of 30, and a clearing that followed it would delete `big`.
  fs::create_directory_symlink(outside, cache / "temp" / "link");
  write_file(cache / "installers" / "x", 999);  // not a cache kind: neither counted nor cleared

  info = h.ok("storage_info");
  EXPECT_EQ(info[0]["bytes"], 100);
  EXPECT_EQ(info[1]["bytes"], 30);
  EXPECT_EQ(info[2]["bytes"], 7);

  EXPECT_TRUE(h.ok("storage_clear", {{"kind", "temp"}}).is_null());
  EXPECT_FALSE(fs::exists(cache / "temp"));
  EXPECT_TRUE(fs::exists(outside / "big"));
  EXPECT_TRUE(fs::exists(cache / "http" / "a"));

  fs::remove_all(cache / "skin");  // a missing folder is skipped
  // By now `temp` is gone from the clearing above and `skin` was removed by hand, so `all` has to
  // get past two missing folders and still remove `http`.
  EXPECT_TRUE(h.ok("storage_clear", {{"kind", "all"}}).is_null());
  EXPECT_FALSE(fs::exists(cache / "http"));
  EXPECT_TRUE(fs::exists(cache / "installers" / "x"));
}

TEST(Storage, ClearReportsAFolderThatCannotBeRemoved) {
  Harness h;
  const auto cache = h.state->dirs.cache;
  write_file(cache / "http" / "sub" / "f", 1);
  write_file(cache / "temp" / "t", 1);
  // Root may delete anything: the clearing runs as another user against folders root owns.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  // A process cannot easily give up root and take it back, so the command runs as a child under
  // another user id without extra groups. The shell opens `out` before it starts `setpriv`, so the
  // redirection still has root's rights although the command itself does not.
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(KVR_INVOKE_BINARY) +
                          " --data-root " + (h.dir.path() / "data-nobody").string() + " --cache-root " + cache.string() +
                          " storage_clear '{\"kind\":\"all\"}' > " + (h.dir.path() / "out").string() + " 2>/dev/null";
  // Replaces the folder's whole mode: the other user may list and enter it, which is needed to
  // reach the cache, but may not write in it.
  fs::permissions(h.dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const int rc = std::system(cmd.c_str());
  std::ifstream in(h.dir.path() / "out");
  std::string line;
  std::getline(in, line);
  // `std::system` returns a wait status, not the exit code itself, so the code has to be taken out
  // with `WEXITSTATUS` before it is compared.
  EXPECT_EQ(WEXITSTATUS(rc), 1) << line;
  // Exceptions are turned off for the parse: output that is not JSON becomes a discarded value,
  // which the next check refuses while printing the line, instead of a throw that would hide it.
  auto out = json::parse(line, nullptr, false);
  ASSERT_TRUE(out.is_object()) << line;
  EXPECT_EQ(out["error"]["title"], "没有权限");
  // `rfind` with position 0 is a starts-with test. Only the prefix is fixed; what follows it is
  // left open.
  EXPECT_EQ(out["error"]["message"].get<std::string>().rfind("清理缓存：", 0), 0U) << line;
  // The first folder failed: the later ones stay.
  EXPECT_TRUE(fs::exists(cache / "temp" / "t"));
}

// Follows a picture through its two steps: staging checks the source and makes a copy, committing
// puts that copy in place of the old picture. The refusals come first, while no background folder
// exists yet, so that its absence afterwards shows they left nothing behind.
TEST(Background, StagesCopiesAndCommitsOnlyRegularImageFiles) {
  TempDir dir;
  const DataDirs dirs{dir.path() / "data", dir.path() / "cache"};
  write_file(dir.path() / "Wall.PNG", 10, 'p');
  write_file(dir.path() / "photo.jpeg", 20, 'j');
  write_file(dir.path() / "noext", 1);
  write_file(dir.path() / "pic.tiff", 1);
  // These two files sit on either side of the size rule: exactly `kBackgroundSizeLimit` bytes must
  // be accepted, one byte more refused.
  write_file(dir.path() / "limit.png", kBackgroundSizeLimit);
  write_file(dir.path() / "over.png", kBackgroundSizeLimit + 1);

  auto title = [&](const fs::path& p) {
    auto r = stage_background_file(dirs, p);
    return r ? std::string("ok") : r.error().title;
  };
  EXPECT_EQ(title(dir.path() / "noext"), "这个文件没有扩展名");
  EXPECT_EQ(title(dir.path() / "pic.tiff"), "不支持的图片格式");
  EXPECT_EQ(stage_background_file(dirs, dir.path() / "pic.tiff").error().hint, "换一张图片试试");
  EXPECT_EQ(title(dir.path() / "over.png"), "图片太大了");
  EXPECT_EQ(stage_background_file(dirs, dir.path() / "over.png").error().message, "上限 20 MB");
  EXPECT_EQ(title(dir.path() / "missing.png"), "找不到文件");
  // The name has an accepted extension, so only the check for a regular file can refuse it. It
  // shares its title with an unsupported format.
  fs::create_directory(dir.path() / "folder.png");
  EXPECT_EQ(title(dir.path() / "folder.png"), "不支持的图片格式");
  EXPECT_FALSE(fs::exists(dirs.root / "background")) << "refusals write nothing";

  auto limit = stage_background_file(dirs, dir.path() / "limit.png");
  ASSERT_TRUE(limit);
  // This copy is never committed, so the test removes it itself before the real pictures are
  // staged.
  fs::remove(limit->staged);

  auto png = stage_background_file(dirs, dir.path() / "Wall.PNG");
  ASSERT_TRUE(png);
  // The stored name keeps nothing of the source but its extension, in lower case: `Wall.PNG`
  // becomes `background.png`.
  EXPECT_EQ(png->name, "background.png");
  ASSERT_TRUE(commit_background_file(dirs, *png));
  auto jpeg = stage_background_file(dirs, dir.path() / "photo.jpeg");
  ASSERT_TRUE(jpeg);
  // Until it is committed the old picture stays in place.
  EXPECT_TRUE(fs::exists(dirs.root / "background" / "background.png"));
  // Committing the JPEG must remove the earlier `background.png` but leave entries that are not a
  // former picture. The listing is sorted below because directory iteration has no fixed order.
  fs::create_directory(dirs.root / "background" / "keep-me");
  ASSERT_TRUE(commit_background_file(dirs, *jpeg));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dirs.root / "background")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"background.jpeg", "keep-me"}));

  auto url = background_data_url(dirs, "background.jpeg");
  ASSERT_TRUE(url && *url);
  // The file is 20 bytes of `j`. Base64 turns each three into `ampq`, so 18 bytes give six groups,
  // and the last two give `amo=` with one padding sign.
  EXPECT_EQ(**url, "data:image/jpeg;base64," + std::string("ampqampqampqampqampqampqamo="));
  // A name that is not a stored picture is no error: the call succeeds and holds an empty
  // optional. `background.png` is here because the commit above replaced it; the others include a
  // parent folder, separators of both kinds and a name without an extension.
  for (std::string bad : {"background.png", "..", "a\\b.png", "x/y.png", "background", ""}) {
    auto none = background_data_url(dirs, bad);
    ASSERT_TRUE(none) << bad;
    EXPECT_FALSE(*none) << bad;
  }
}

TEST(Background, PickCancelledAnswersNull) {
  Harness h;
  // Each pick uses up one queued answer. An empty optional is a dialog closed without a choice,
  // and an unexpected value is a dialog that could not be run; the page sees null for the first
  // and an error for the second.
  h.app->answers.push_back(std::optional<fs::path>{});
  EXPECT_TRUE(h.ok("pick_folder").is_null());
  h.app->answers.push_back(std::unexpected(std::string("no display")));
  auto e = h.err("pick_folder");
  EXPECT_EQ(e["title"], "打开文件夹选择器失败");
  EXPECT_EQ(e["message"], "no display");
  EXPECT_EQ(e["code"], "unknown");
  h.app->answers.push_back(std::optional<fs::path>{h.dir.path()});
  EXPECT_EQ(h.ok("pick_folder"), h.dir.path().string());
  // A path the page could not hand back intact is refused.
  h.app->answers.push_back(std::optional<fs::path>{"/tmp/\xff\xfe"});
  EXPECT_EQ(h.err("pick_folder")["code"], "validation");
  // The refused path still counts as a request: the dialog ran, and its result was turned down
  // afterwards.
  ASSERT_EQ(h.app->requests.size(), 4U);
  EXPECT_EQ(h.app->requests[0].kind, DialogKind::PickFolder);
  EXPECT_FALSE(h.app->requests[0].filter);
}

}  // namespace
}  // namespace kvr_desktop::testing
