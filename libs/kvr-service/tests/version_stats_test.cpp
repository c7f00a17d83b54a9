/*
 * Checks the size and content counts of an installed version, and the opening of its folders,
 * against real files in a temporary data root. Each test builds its own tree, calls the service
 * through a VersionContext and compares numbers, error texts or recorded URIs. The isolation
 * policy in the context decides whether a version's game folder is its own directory or the shared
 * root, so the expected counts depend on it. The size walk takes its entry budget by reference and
 * counts it down, which is why every direct call starts with a fresh variable.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kvr/service/version_settings.hpp"
#include "kvr/service/version_stats.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvr_service::versions;
using kvr_core::IsolationPolicy;
using kvr_test::DataRoot;
using kvr_test::write_text;

// Many small files, made quickly.
void make_files(const fs::path& dir, int count, std::string_view content) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    // Names run from f0 to count - 1; other tests link to f1 and remove f0 by these names.
    const auto path = dir / ("f" + std::to_string(i));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on with fewer
    // files than it expects.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }
}

// With one-byte files the size equals the number of entries counted. Of 25,000 files the standard
// budget covers 20,000 and ends at 0; a budget of 0 yields 0 bytes; 100,000 covers the whole
// folder and leaves 100,000 - 25,000 = 75,000.
TEST(DirectorySize, BudgetCoversTheFirstEntriesOnly) {
  DataRoot data;
  make_files(data.root() / "big", 25'000, "x");
  std::uint32_t budget = kStatsEntryBudget;
  EXPECT_EQ(directory_size_bounded(data.root() / "big", budget), 20'000U);
  EXPECT_EQ(budget, 0U);
  std::uint32_t none = 0;
  EXPECT_EQ(directory_size_bounded(data.root() / "big", none), 0U);
  std::uint32_t plenty = 100'000;
  EXPECT_EQ(directory_size_bounded(data.root() / "big", plenty), 25'000U);
  EXPECT_EQ(plenty, 75'000U);
}

// The game folder has three entries: a.txt with 3 bytes, a link to a folder and a link to a file.
// The size stays 3 and the budget falls from 100 to 97, so neither the 1,000 bytes behind the
// first link nor the 10 behind the second are counted.
TEST(DirectorySize, LinksCostOneAndAddNothing) {
  DataRoot data;
  make_files(data.root() / "outside", 100, "0123456789");
  write_text(data.root() / "game" / "a.txt", "abc");
  fs::create_directory_symlink(data.root() / "outside", data.root() / "game" / "linked");
  fs::create_symlink(data.root() / "outside" / "f1", data.root() / "game" / "one");
  std::uint32_t budget = 100;
  EXPECT_EQ(directory_size_bounded(data.root() / "game", budget), 3U);
  EXPECT_EQ(budget, 97U);
  std::uint32_t b = 10;
  // A missing folder is no error: it measures 0 and leaves the budget untouched.
  EXPECT_EQ(directory_size_bounded(data.root() / "missing", b), 0U);
  EXPECT_EQ(b, 10U);
}

TEST(VersionStats, IsolatedVersionCountsItsOwnFolder) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  const fs::path dir = data.version("1.20.1");
  make_files(dir / "mods", 3, "PK");
  // A folder inside mods is not a mod, so the count stays at the three files.
  fs::create_directories(dir / "mods" / "config");
  fs::create_directories(dir / "saves" / "World A");
  fs::create_directories(dir / "saves" / "World B");
  // Only folders count as saves; this loose file must not raise the 2 to 3.
  write_text(dir / "saves" / "stray.dat", "x");
  make_files(dir / "resourcepacks", 2, "z");
  // An unpacked resource pack counts as well as a file: 2 files + 1 folder = 3. The file in
  // texturepacks is not added for 1.20.1, or the result would be 4.
  fs::create_directories(dir / "resourcepacks" / "unpacked");
  make_files(dir / "texturepacks", 1, "z");
  make_files(dir / "screenshots", 4, "png");
  write_text(data.settings_file("1.20.1"), "lastPlayedMs = 1700000000000\n");

  auto stats = compute_version_stats(data.context(IsolationPolicy::All), "1.20.1");
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(stats->mods, 3U);
  EXPECT_EQ(stats->saves, 2U);
  EXPECT_EQ(stats->resourcepacks, 3U);
  EXPECT_EQ(stats->screenshots, 4U);
  EXPECT_EQ(stats->last_played_ms, 1'700'000'000'000ULL);
  EXPECT_EQ(stats->game_dir, dir.native());
  std::uint32_t budget = kStatsEntryBudget;
  EXPECT_EQ(stats->size_bytes, directory_size_bounded(dir, budget));
  EXPECT_GT(stats->size_bytes, 40'000U);  // the version JSON and jar are inside
  // The text is compared whole, so key order and the absence of spaces are part of the check. The
  // path goes through the JSON library to get the same quoting as the output.
  EXPECT_EQ(version_stats_json_text(*stats),
            "{\"sizeBytes\":" + std::to_string(stats->size_bytes) +
                ",\"mods\":3,\"saves\":2,\"screenshots\":4,\"resourcepacks\":3,\"lastPlayedMs\":1700000000000,\"gameDir\":" +
                nlohmann::json(dir.native()).dump() + "}");
}

TEST(VersionStats, CountsTwentyThousandOfTwentyFiveThousandEntries) {
  DataRoot data;
  // The stored choice puts two more entries into the measured folder, KVR and the file in it. If
  // the walk meets both within its budget, 19,998 one-byte files remain, and the 15 bytes of this
  // text make 20,013 in place of 20,000.
  const std::string choice = "isolate = true\n";
  write_text(data.settings_file("big"), choice);
  make_files(data.version("big"), 25'000, "x");
  auto stats = compute_version_stats(data.context(), "big");
  ASSERT_TRUE(stats) << stats.error().message;
  // 20,000 entries: the one-byte files alone, or KVR/ and its file among them.
  EXPECT_TRUE(stats->size_bytes == 20'000U || stats->size_bytes == 19'998U + choice.size()) << stats->size_bytes;

  // A linked tree adds nothing.
  const fs::path outside = data.root() / "outside";
  make_files(outside, 10, "0123456789");
  fs::create_directory_symlink(outside, data.version("big") / "linked");
  // Removing f0 makes up for the new link, so the folder holds as many entries as before. A
  // followed link could add up to 100 bytes; the checks below allow no growth and a loss of at
  // most 2.
  fs::remove(data.version("big") / "f0");
  auto again = compute_version_stats(data.context(), "big");
  ASSERT_TRUE(again);
  EXPECT_LE(again->size_bytes, stats->size_bytes);
  EXPECT_GE(again->size_bytes + 2, stats->size_bytes);
}

TEST(VersionStats, SharedVersionsMeasureTheSameDataRoot) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  data.add_forge_child();
  write_text(data.root() / "mods" / "shared.jar", "PK");
  const auto ctx = data.context(IsolationPolicy::Off);
  // The version folders lie inside the measured root, so a file stored by a first call changes the
  // size of both versions. Calling each once beforehand lets a and b measure the same tree.
  ASSERT_TRUE(compute_version_stats(ctx, "1.20.1"));  // first decisions are stored now
  ASSERT_TRUE(compute_version_stats(ctx, "1.20.1-forge-47.2.0"));
  const auto a = compute_version_stats(ctx, "1.20.1");
  const auto b = compute_version_stats(ctx, "1.20.1-forge-47.2.0");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->game_dir, data.root().native());
  EXPECT_EQ(a->last_played_ms, std::nullopt);
  EXPECT_EQ(a->mods, 1U);
  EXPECT_EQ(*a, *b);
}

TEST(VersionStats, MissingVersion) {
  DataRoot data;
  auto r = compute_version_stats(data.context(), "nope");
  ASSERT_FALSE(r);
  // This title differs from the one open_version_folder gives for an absent version, 版本未安装.
  EXPECT_EQ(r.error().title, "版本不存在");
}

// Replaces the desktop's folder opener with one that records the URI and reports success.
// GoogleTest builds a new fixture for each test, so the record starts empty.
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    data.add_vanilla_1_20_1();
    ctx = data.context(IsolationPolicy::All);
    // The callback holds a pointer to the fixture, so a context that takes it over, as `shared`
    // does below, still writes to the same list.
    ctx.open_folder = [this](const std::string& uri) -> kvr_core::VoidResult {
      opened.push_back(uri);
      return {};
    };
  }
  DataRoot data;
  kvr_service::VersionContext ctx;
  std::vector<std::string> opened;
};

TEST_F(OpenFolder, CreatesMissingFoldersAndHandsOverAFileUri) {
  ASSERT_TRUE(open_version_folder(ctx, "1.20.1", VersionFolder::Logs));
  EXPECT_TRUE(fs::is_directory(data.version("1.20.1") / "logs"));
  ASSERT_EQ(opened.size(), 1U);
  EXPECT_EQ(opened[0], "file://" + data.version("1.20.1").native() + "/logs");

  ASSERT_TRUE(open_version_folder(ctx, "1.20.1", VersionFolder::Version));
  EXPECT_EQ(opened.back(), "file://" + data.version("1.20.1").native());

  auto shared = data.context(IsolationPolicy::Off);
  shared.open_folder = ctx.open_folder;
  // Clears the settings that the calls under the All policy may have stored, so that the Off
  // policy decides and Game means the data root.
  fs::remove(data.settings_file("1.20.1"));
  ASSERT_TRUE(open_version_folder(shared, "1.20.1", VersionFolder::Game));
  EXPECT_EQ(opened.back(), "file://" + data.root().native());
}

// A space becomes %20 and # becomes %23; a bare # would start the fragment and cut the path short.
TEST_F(OpenFolder, UriEscapesWhatIsNotPlain) {
  data.add_version("My Pack #1", R"({"id":"My Pack #1"})");
  ASSERT_TRUE(open_version_folder(ctx, "My Pack #1", VersionFolder::Version));
  EXPECT_EQ(opened.back(), "file://" + data.versions().native() + "/My%20Pack%20%231");
}

TEST_F(OpenFolder, Refusals) {
  auto bad = open_version_folder(ctx, "..", VersionFolder::Version);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().title, "版本 id 非法");
  EXPECT_EQ(bad.error().message, "\"..\" 不能作为目录名");
  EXPECT_TRUE(open_version_folder(ctx, "   ", VersionFolder::Version).error().title == "版本未安装");

  fs::remove_all(data.version("1.20.1"));
  auto gone = open_version_folder(ctx, "1.20.1", VersionFolder::Version);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().title, "版本未安装");
  EXPECT_EQ(gone.error().message, "找不到 " + data.version("1.20.1").native());
  // A refused call must not create the version folder it was asked to open.
  EXPECT_FALSE(fs::exists(data.version("1.20.1")));

  // The version has to be installed again, so that the failure comes from the file standing where
  // the mods folder should be.
  data.add_vanilla_1_20_1();
  write_text(data.version("1.20.1") / "mods", "a file, not a folder");
  auto file = open_version_folder(ctx, "1.20.1", VersionFolder::Mods);
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("打开文件夹：")) << file.error().message;

  // A folder without a version JSON does not count as installed, and no saves folder is made in
  // it.
  fs::create_directories(data.version("bare"));
  EXPECT_EQ(open_version_folder(ctx, "bare", VersionFolder::Saves).error().title, "版本未安装");
  EXPECT_FALSE(fs::exists(data.version("bare") / "saves"));
  // The opener was not reached by any of the refusals above.
  EXPECT_TRUE(opened.empty());

  // Without an opener even an installed version gives an error, with its own code.
  ctx.open_folder = nullptr;
  EXPECT_EQ(open_version_folder(ctx, "1.20.1", VersionFolder::Version).error().code, kvr_core::ErrorCode::Unsupported);
}

}  // namespace
