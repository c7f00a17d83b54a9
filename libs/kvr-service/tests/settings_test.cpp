/*
 * Runs the settings store against real files in temporary folders: patching, replacing, resetting,
 * modifying through a callback, exporting and importing. A change is built from the held settings,
 * limited to its ranges and written to config.toml; only after a successful save does it become
 * the held value and reach the hooks. The tests therefore compare the returned value, the snapshot
 * and the file. Refused or failed changes must leave all of that as it was. A store built from a
 * failed load starts with the defaults, and one case starts this same binary again under another
 * user id to meet a real permission error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvr/core/config_file.hpp"
#include "kvr/core/config_json.hpp"
#include "kvr/core/config_toml.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/service/settings.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_core::Config;
using kvr_core::DataDirs;
using kvr_core::ErrorCode;
using nlohmann::json;
namespace st = kvr_service::settings;

// A folder other users may enter (tests that switch user need that), removed afterwards.
class Folder {
 public:
  // The process id separates test processes running side by side, and the counter separates
  // folders within one process. A leftover from an earlier process with the same id is cleared
  // first. create_directory applies the normal umask, whereas mkdtemp would give 0700 and shut out
  // the child that runs as another user.
  Folder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("kvr-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directory(path_);
  }
  // Uses the error_code overload because an exception leaving a destructor would end the whole
  // test program; a folder that cannot be removed is simply left behind.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Pass relative paths only: joining with an absolute path drops path_ and would lead outside the
  // folder.
  fs::path operator/(const fs::path& p) const { return path_ / p; }
  const fs::path& path() const { return path_; }

 private:
  // Belongs to one object. A copy would name the same directory and remove it while the original
  // still uses it.
  fs::path path_;
};

// Binary mode keeps the bytes exact for comparisons. A file that is missing or cannot be opened
// reads as an empty string, not as an error.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates what was there. The temporary stream closes at the end of the statement, so the text
// can be read back on the next line. It does not create the parent folder; without one, nothing is
// written and nothing is reported.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Counts hook calls. The hooks capture this object by address, so it has to exist for as long as
// changes are made through the store that holds them. The counters are atomic, so a hook may run
// on any thread.
struct HookLog {
  std::atomic<int> mirror{0};
  std::atomic<int> applied{0};
  st::SettingsHooks hooks() {
    return {[this] { ++mirror; }, [this](const Config&) { ++applied; }};
  }
};

// Member order matters, since dirs is built from folder and file from dirs. The root folder is
// deliberately not created here: a first save has to manage with a missing directory, and tests
// that need the root beforehand make it themselves.
class SettingsService : public ::testing::Test {
 protected:
  Folder folder;
  DataDirs dirs{folder / "root", folder / "cache"};
  fs::path file = dirs.root / "config.toml";
};

TEST_F(SettingsService, PatchesChangeOnlyWhatTheySay) {
  st::SettingsStore store(dirs, Config{});
  // nlohmann/json reads a braced list of pairs that start with strings as an object, so this patch
  // is a ui object holding only themeMode. Comparing with a whole Config shows that no other field
  // moved.
  auto held = st::patch_config(store, {{"ui", {{"themeMode", "dark"}}}});
  ASSERT_TRUE(held) << held.error().message;
  Config want;
  want.ui.theme_mode = kvr_core::ThemeMode::Dark;
  EXPECT_EQ(*held, want);
  EXPECT_EQ(st::read_config_snapshot(store), want);
  EXPECT_EQ(*kvr_core::load_config(dirs), want);

  // A number out of range is limited, not refused: 500 becomes 128, and the file must hold the
  // limited number, not the one that was sent.
  held = st::patch_config(store, {{"download", {{"concurrency", 500}}}});
  EXPECT_EQ(held->download.concurrency, 128U);
  EXPECT_EQ(kvr_core::load_config(dirs)->download.concurrency, 128U);

  held = st::patch_config(store, {{"ui", {{"accentCustom", "#ABCDEF"}}}});
  EXPECT_EQ(held->ui.accent_custom, "#abcdef");
  // In a patch, null is a value and not a request to drop the key: it empties the optional
  // accentCustom, and the JSON text still lists the key with null.
  held = st::patch_config(store, {{"ui", {{"accent", "sky"}, {"accentCustom", nullptr}}}});
  EXPECT_EQ(held->ui.accent_custom, std::nullopt);
  EXPECT_EQ(held->ui.accent, kvr_core::Accent::Sky);
  EXPECT_NE(st::config_json_text(*held)->find(R"("accentCustom":null)"), std::string::npos);

  // An empty object still stores the unchanged settings; an empty array means the defaults.
  fs::remove(file);
  held = st::patch_config(store, json::object());
  ASSERT_TRUE(held);
  EXPECT_TRUE(fs::exists(file));
  held = st::patch_config(store, json::array());
  EXPECT_EQ(*held, Config{});
  EXPECT_EQ(*kvr_core::load_config(dirs), Config{});
}

// Checks that a refusal is complete: error code, title and message are exact, the held settings
// are equal to the start, and the file is the same byte for byte.
TEST_F(SettingsService, RefusedPatchesChangeNothing) {
  // A start that differs from the defaults, so that a refusal which fell back to the defaults
  // would be noticed.
  Config start;
  start.launch.player_name = "Alex";
  st::SettingsStore store(dirs, start);
  // Writes the start to disk first. Building a store writes no file, so without this there would
  // be no bytes to compare with.
  ASSERT_TRUE(st::replace_config(store, start));
  const std::string before = read(file);
  // The first two cases have a wrong type inside a section: the text "4096" is not turned into a
  // number, and null is refused for playerName although the optional accentCustom takes it. The
  // other four are not objects at the top level; unlike the empty array, they do not stand for the
  // defaults.
  const std::pair<json, std::string> cases[] = {
      {{{"launch", {{"memoryMb", "4096"}}}}, "invalid type: string \"4096\", expected u32"},
      {{{"launch", {{"playerName", nullptr}}}}, "invalid type: unit value, expected a string"},
      {nullptr, "invalid type: unit value, expected struct Config"},
      {5, "invalid type: integer `5`, expected struct Config"},
      {"x", "invalid type: string \"x\", expected struct Config"},
      {false, "invalid type: boolean `false`, expected struct Config"},
  };
  for (const auto& [patch, message] : cases) {
    auto r = st::patch_config(store, patch);
    ASSERT_FALSE(r) << patch.dump();
    EXPECT_EQ(r.error().code, ErrorCode::Validation);
    EXPECT_EQ(r.error().title, "设置值不合法");
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(r.error().hint, std::nullopt);
    EXPECT_EQ(st::read_config_snapshot(store), start);
    EXPECT_EQ(read(file), before);
  }

  // The held settings cannot become JSON (a path that is not UTF-8): a serialisation error.
  Config odd;
  odd.java.manual_path = fs::path(std::string("/j/\xfe"));
  st::SettingsStore bad(dirs, odd);
  // Even an empty patch has to turn the held settings into JSON before merging, so the bad path
  // fails here. The code is Parse and not Validation, because the fault lies in the held value and
  // not in the patch.
  auto r = st::patch_config(bad, json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Parse);
  EXPECT_EQ(r.error().title, "配置序列化失败");
  EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
}

// The mirror hook runs only when the mirror section really differs after a change, while the
// applied hook runs after each successful save.
TEST_F(SettingsService, HooksFollowTheMirrorSection) {
  st::SettingsStore store(dirs, Config{});
  HookLog log;
  store.set_hooks(log.hooks());
  ASSERT_TRUE(st::patch_config(store, {{"ui", {{"themeMode", "light"}}}}));
  EXPECT_EQ(log.mirror, 0);
  EXPECT_EQ(log.applied, 1);
  ASSERT_TRUE(st::patch_config(store, {{"mirror", {{"versionStrategy", "officialFirst"}}}}));
  EXPECT_EQ(log.mirror, 1);
  // A new address under the same kind is also a difference, so these two patches raise the count
  // from 1 to 3.
  ASSERT_TRUE(st::patch_config(store, {{"mirror", {{"provider", {{"kind", "custom"}, {"value", "https://a"}}}}}}));
  ASSERT_TRUE(st::patch_config(store, {{"mirror", {{"provider", {{"kind", "custom"}, {"value", "https://b"}}}}}}));
  EXPECT_EQ(log.mirror, 3);
  // Official after custom: the old value stays in the merged value but is no difference.
  ASSERT_TRUE(st::patch_config(store, {{"mirror", {{"provider", {{"kind", "official"}}}}}}));
  ASSERT_TRUE(st::patch_config(store, {{"mirror", {{"provider", {{"kind", "official"}, {"value", "x"}}}}}}));
  EXPECT_EQ(log.mirror, 4);
  // Six patches have succeeded by now, and applied counted them all, including the last one, which
  // made no difference to the mirror section.
  EXPECT_EQ(log.applied, 6);

  auto reset = st::reset_config(store);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, Config{});
  EXPECT_EQ(reset->ui.close_action, kvr_core::CloseAction::Background);
  EXPECT_EQ(reset->log.level, kvr_core::LogLevel::Warn);
  // Reset puts back both the strategy and the provider, yet the hook runs once for the change and
  // not once per field.
  EXPECT_EQ(log.mirror, 5);
  EXPECT_EQ(read(file), *kvr_core::config_to_toml_text(Config{}));
}

// Saving comes before the held value changes and before the hooks run, so a failed save must be
// invisible except for the returned error.
TEST_F(SettingsService, FailedSaveKeepsTheHeldSettingsAndTheFile) {
  st::SettingsStore store(dirs, Config{});
  HookLog log;
  store.set_hooks(log.hooks());
  ASSERT_TRUE(st::patch_config(store, {{"launch", {{"playerName", "Alex"}}}}));
  const std::string before = read(file);
  const Config held = st::read_config_snapshot(store);

  // A non-empty folder where the file goes makes every save fail at the rename.
  const auto saved = dirs.root / "saved.toml";
  fs::rename(file, saved);
  fs::create_directories(file / "keep");
  // This patch would change the mirror section if it were saved, so a mirror count of 0 proves
  // that the hooks wait for the save.
  auto r = st::patch_config(store, {{"mirror", {{"provider", {{"kind", "official"}}}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("替换配置文件：", 0), 0U) << r.error().message;
  EXPECT_EQ(st::read_config_snapshot(store), held);
  // The folder in the way stays where it is. This store began with good settings, so it does not
  // move the obstacle aside as a store built from a failed load does.
  EXPECT_TRUE(fs::is_directory(file / "keep"));
  EXPECT_EQ(log.mirror, 0);
  EXPECT_EQ(log.applied, 1);
  EXPECT_FALSE(st::modify_config(store, [](Config& c) -> kvr_core::VoidResult {
    c.update.force_version = "9";
    return {};
  }));
  EXPECT_FALSE(st::reset_config(store));
  EXPECT_EQ(st::read_config_snapshot(store), held);

  // A change refused by its own callback stores nothing.
  fs::remove_all(file);
  // The folder had to go first, because a rename cannot replace a non-empty directory with a file.
  fs::rename(saved, file);
  EXPECT_EQ(read(file), before);
  // The callback edits its argument before refusing. The held settings stay the same, so it must
  // have been given a working copy, and its own error comes back unchanged.
  auto refused = st::modify_config(store, [](Config& c) -> kvr_core::VoidResult {
    c.update.force_version = "9";
    return std::unexpected(kvr_core::validation_error("t", "m"));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().title, "t");
  EXPECT_EQ(st::read_config_snapshot(store), held);
}

// Sixteen threads each patch their own key ten times while another raises a counter forty times,
// 200 changes in all. A change built on an old snapshot would put back old values of other keys or
// drop an increment.
TEST_F(SettingsService, ConcurrentWritersLoseNothing) {
  st::SettingsStore store(dirs, Config{});
  constexpr int kRounds = 10;
  constexpr int kUpdates = 40;
  // One key per thread; each value fits its limits untouched.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"launch", "playerName"},     {"launch", "language"},       {"launch", "extraJvmArgs"},
      {"launch", "extraGameArgs"},  {"launch", "preLaunchCommand"}, {"ui", "lastTab"},
      {"update", "skippedVersion"}, {"update", "lastSeenVersion"}, {"update", "forceVersion"},
      {"update", "forceTitle"},     {"update", "forceNotes"},     {"download", "speedLimitKbps"},
      {"download", "splitConnections"}, {"download", "splitTotalConnections"}, {"ui", "windowWidth"},
      {"ui", "windowHeight"},
  };
  // Puts thread and round into the value, so a stale one can be recognised: key 11,
  // speedLimitKbps, ends at 11009, and key 0 ends at the text "t0-9".
  auto value = [](std::size_t i, int round, const std::string& key) -> json {
    const bool number = key == "speedLimitKbps" || key.starts_with("split") || key.starts_with("window");
    if (number) return 1000 * static_cast<int>(i) + round;
    return "t" + std::to_string(i) + "-" + std::to_string(round);
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because all threads are joined before these locals end.
    threads.emplace_back([&, i] {
      const auto& [section, key] = keys[i];
      for (int round = 0; round < kRounds; ++round)
        if (!st::patch_config(store, {{section, {{key, value(i, round, key)}}}})) ++failures;
    });
  }
  threads.emplace_back([&] {
    for (int n = 0; n < kUpdates; ++n) {
      // The increment must read and write within one modify_config call. A lost text value could
      // be repaired by its thread's next round, but a lost increment would leave the total below
      // 40.
      auto r = st::modify_config(store, [](Config& c) -> kvr_core::VoidResult {
        ++c.update.last_check_at;
        return {};
      });
      if (!r) ++failures;
    }
  });
  for (auto& t : threads) t.join();
  ASSERT_EQ(failures, 0);

  const Config held = st::read_config_snapshot(store);
  const json got = *kvr_core::config_to_json_value(held);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& [section, key] = keys[i];
    EXPECT_EQ(got[section][key], value(i, kRounds - 1, key)) << key;
  }
  EXPECT_EQ(held.update.last_check_at, static_cast<std::uint64_t>(kUpdates));
  // The last save on disk must also be the last held value, so the order of the writes and the
  // order of the held values have to agree.
  EXPECT_EQ(*kvr_core::load_config(dirs), held);
}

TEST_F(SettingsService, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
  fs::create_directories(file / "inside");  // a folder where the file belongs
  auto loaded = kvr_core::load_config(dirs);
  ASSERT_FALSE(loaded);
  // Passing the failed load itself, and not a Config, tells the store that the file on disk could
  // not be read. It then holds the defaults and must not overwrite that file.
  st::SettingsStore store(dirs, loaded);
  EXPECT_EQ(st::read_config_snapshot(store), Config{});
  EXPECT_TRUE(fs::is_directory(file / "inside"));  // building the store touches nothing

  ASSERT_TRUE(st::patch_config(store, {{"ui", {{"themeMode", "dark"}}}}));
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dirs.root))
    if (e.path().filename().string().starts_with("config.toml.broken-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_TRUE(fs::is_directory(aside[0] / "inside"));
  EXPECT_EQ(kvr_core::load_config(dirs)->ui.theme_mode, kvr_core::ThemeMode::Dark);

  // A malformed file keeps its text beside the new one.
  Folder other;
  const DataDirs d2{other / "root", other / "cache"};
  fs::create_directories(d2.root);
  write(d2.root / "config.toml", "[launch\nplayerName = \"mine\"\n");
  // The same rule with reset as the first save: the text that could not be parsed may be the
  // user's own work, so it has to survive a reset too.
  st::SettingsStore s2(d2, kvr_core::load_config(d2));
  ASSERT_TRUE(st::reset_config(s2));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(d2.root))
    if (e.path().filename().string().starts_with("config.toml.broken-"))
      kept = read(e.path()) == "[launch\nplayerName = \"mine\"\n";
  EXPECT_TRUE(kept);

  // A file far larger than any settings is refused unread and kept aside whole.
  Folder big;
  const DataDirs d3{big / "root", big / "cache"};
  fs::create_directories(d3.root);
  write(d3.root / "config.toml", "schemaVersion = 3\n");
  // Grows the file with zero bytes to 16777217, one more than the limit, while its beginning
  // remains valid settings. Only the size can be the reason for the refusal.
  fs::resize_file(d3.root / "config.toml", kvr_core::platform::kProgramFileLimit + 1);
  auto huge = kvr_core::load_config(d3);
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message.find("文件超过 16777216 字节"), std::string::npos) << huge.error().message;
  st::SettingsStore s3(d3, huge);
  ASSERT_TRUE(st::patch_config(s3, {{"ui", {{"themeMode", "dark"}}}}));
  std::uintmax_t aside_size = 0;
  for (const auto& e : fs::directory_iterator(d3.root))
    if (e.path().filename().string().starts_with("config.toml.broken-")) aside_size = fs::file_size(e.path());
  EXPECT_EQ(aside_size, kvr_core::platform::kProgramFileLimit + 1);
  EXPECT_EQ(kvr_core::load_config(d3)->ui.theme_mode, kvr_core::ThemeMode::Dark);
}

// Run by the test below as another user (setpriv); reports what it saw on standard output.
TEST(SettingsAsOtherUser, Child) {
  const char* root = std::getenv("KVR_SETTINGS_CHILD_ROOT");
  if (root == nullptr) GTEST_SKIP() << "only run as a child";
  const DataDirs dirs{root, fs::path(root) / "cache"};
  auto loaded = kvr_core::load_config(dirs);
  std::printf("LOAD %s\n", loaded ? "ok" : (loaded.error().title + " " + loaded.error().message).c_str());
  st::SettingsStore store(dirs, loaded);
  auto replaced = st::patch_config(store, {{"ui", {{"themeMode", "dark"}}}});
  std::printf("REPLACE %s\n", replaced ? "ok" : replaced.error().title.c_str());
  std::printf("HELD %s\n", std::string(kvr_core::enum_name(st::read_config_snapshot(store).ui.theme_mode)).c_str());
}

// A file that exists but may not be read must not be treated as broken: neither replaced nor moved
// aside. Switching to user 65534 needs a parent with the right to do so, in practice root.
TEST_F(SettingsService, FileOfAnotherUserIsAnErrorAndStaysUntouched) {
  fs::create_directories(dirs.root);  // 0755: others may look in, not write
  // Readable by its owner (root) only, as created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  const std::string text = "[ui]\nthemeMode = \"light\"\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);

  // /proc with the parent's id and exe names this very test binary, and the filter limits the
  // child to one test. Error output is merged in, so a setpriv failure shows up in the failure
  // messages below.
  const std::string cmd = "KVR_SETTINGS_CHILD_ROOT='" + dirs.root.string() +
                          "' setpriv --reuid=65534 --regid=65534 --clear-groups /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=SettingsAsOtherUser.Child 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);

  EXPECT_NE(out.find("LOAD 没有权限 读取配置文件："), std::string::npos) << out;
  EXPECT_NE(out.find("REPLACE 没有权限"), std::string::npos) << out;
  // The child still holds the default theme, neither the "light" it could not read nor the "dark"
  // it could not save.
  EXPECT_NE(out.find("HELD system"), std::string::npos) << out;
  EXPECT_EQ(read(file), text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dirs.root)) ++entries;
  // Only config.toml is left: no file moved aside, no temporary file and no cache folder, which
  // the child would have placed under this same root.
  EXPECT_EQ(entries, 1U);
}

TEST_F(SettingsService, ExportAndImport) {
  st::SettingsStore store(dirs, Config{});
  HookLog log;
  store.set_hooks(log.hooks());
  ASSERT_TRUE(st::patch_config(store, {{"launch", {{"playerName", "Alex"}}}, {"update", {{"channel", "preview"}}}}));

  const std::string text = *st::config_export_text(store);
  EXPECT_EQ(text, read(file));
  const fs::path target = folder / "kvr-config.toml";
  // Longer than the export, so any z left at the end would show that the old content was not fully
  // replaced.
  write(target, std::string(10000, 'z'));
  EXPECT_EQ(*st::write_exported_config(target, text), target.string());
  EXPECT_EQ(read(target), text);

  write(folder / "plain", "x");
  // A regular file stands where the parent folder should be, so the write fails whatever rights
  // the test runs with.
  auto denied = st::write_exported_config(folder / "plain" / "kvr-config.toml", text);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message.rfind("写入设置文件：", 0), 0U) << denied.error().message;

  // Import of that file again: same settings, config.toml written anew.
  fs::remove(file);
  auto imported = st::import_config_file(store, target);
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, st::read_config_snapshot(store));
  EXPECT_EQ(read(file), text);
  // The imported mirror section equals the held one, so an import of the same settings does not
  // call the mirror hook.
  EXPECT_EQ(log.mirror, 0);

  const Config before = st::read_config_snapshot(store);
  struct Refused {
    std::string content;
    ErrorCode code;
    std::string title;
  };
  // Each case fails at a different step: well-formed TOML without schemaVersion, text that is no
  // TOML, and bytes that are not UTF-8, which count as a file error and not as a format error.
  const Refused refused[] = {
      {"[ui]\nthemeMode = \"dark\"\n", ErrorCode::Validation, "这不是 KVR 的设置文件"},
      {"{ not toml", ErrorCode::Parse, "配置文件格式错误"},
      {"schemaVersion = 1\nplayer = \"\xff\"\n", ErrorCode::Io, "文件操作失败"},
  };
  for (const auto& tc : refused) {
    write(folder / "in.toml", tc.content);
    auto r = st::import_config_file(store, folder / "in.toml");
    ASSERT_FALSE(r) << tc.content;
    EXPECT_EQ(r.error().code, tc.code) << tc.content;
    EXPECT_EQ(r.error().title, tc.title) << tc.content;
    EXPECT_EQ(st::read_config_snapshot(store), before);
    EXPECT_EQ(read(file), text);
  }
  auto missing = st::import_config_file(store, folder / "absent.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("读取设置文件：", 0), 0U) << missing.error().message;

  // An import is limited like a patch, so 99 retries become 10, and its official provider differs
  // from the held one, which calls the mirror hook.
  write(folder / "in.toml", "schemaVersion = 1\n[download]\nretries = 99\n[mirror.provider]\nkind = \"official\"\n");
  imported = st::import_config_file(store, folder / "in.toml");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->download.retries, 10U);
  EXPECT_EQ(log.mirror, 1);
}

}  // namespace
