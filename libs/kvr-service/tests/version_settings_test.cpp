/*
 * Checks how launch settings of a single version are stored, laid over the global ones and kept
 * intact when files are damaged or several threads write at once. Most tests write or patch the
 * settings file of version 1.20.1 and compare its exact text, because key order, clamping and the
 * removal of empty tables are all part of the expected result. Patches go through
 * patch_version_settings, while the recorders for game version and last play time write to the
 * same file by their own route. Readers must never change the file; writers replace it, and move
 * aside one they cannot read.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvr/core/platform/file_read.hpp"
#include "kvr/service/version_settings.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kvr_service::version_settings;
using kvr_core::MemoryMode;
using kvr_test::DataRoot;
using kvr_test::read_text;
using kvr_test::write_text;

// Every test starts with version 1.20.1 installed and no settings file for it.
class VersionSettings : public ::testing::Test {
 protected:
  void SetUp() override { data.add_vanilla_1_20_1(); }
  [[nodiscard]] fs::path file() const { return data.settings_file("1.20.1"); }
  // The marker tells a missing file from an empty one. The tests need this, since removing the
  // last setting has to remove the file.
  [[nodiscard]] std::string stored() const { return fs::exists(file()) ? read_text(file()) : "<none>"; }
  kvr_core::Result<VersionSettingsView> patch(const nlohmann::json& p) const {
    return patch_version_settings(data.context(), "1.20.1", p);
  }
  DataRoot data;
};

TEST_F(VersionSettings, WithoutAFileEverythingFollowsTheGlobalSettings) {
  auto view = get_version_settings_view(data.context(), "1.20.1");
  ASSERT_TRUE(view);
  // Each override is written out as null when it is unset, so the page always finds every key.
  EXPECT_EQ(launch_override_json_text(view->overrides),
            R"({"memoryMode":null,"memoryMb":null,"javaPath":null,"jvmArgs":null,"gameArgs":null,"windowWidth":null,"windowHeight":null,"fullscreen":null,"language":null,"preLaunchCommand":null,"waitCommand":null})");
  EXPECT_EQ(view->effective, view->global);
  // Fixes the order of the keys and the default values as text. A changed default has to be
  // changed here in both places, effective and global.
  EXPECT_EQ(version_settings_view_json_text(*view),
            R"({"versionId":"1.20.1","overrides":)" + launch_override_json_text({}) +
                R"(,"effective":{"memoryMode":"auto","memoryMb":4096,"javaPath":null,"jvmArgs":"","gameArgs":"","windowWidth":854,"windowHeight":480,"fullscreen":false,"language":"zh_cn","preLaunchCommand":"","waitCommand":true},"global":{"memoryMode":"auto","memoryMb":4096,"javaPath":null,"jvmArgs":"","gameArgs":"","windowWidth":854,"windowHeight":480,"fullscreen":false,"language":"zh_cn","preLaunchCommand":"","waitCommand":true}})");
  // Looking at the settings must not create the file.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(VersionSettings, PatchTable) {
  struct Case {
    const char* patch;
    const char* stored;  // the file afterwards, starting from none
  };
  // A memory size alone switches the mode to custom, while an explicit auto drops the size.
  // Numbers out of range are clamped: 100 becomes 256, 100000 becomes 65536, width 50 becomes 160
  // and height 99999 becomes 16384. A blank javaPath means unset, but blank jvmArgs are kept as an
  // empty string, which replaces the global arguments with none. A language that is not a string
  // counts as unset.
  const Case cases[] = {
      {R"({"memoryMb": 4096})", "[launch]\nmemoryMode = \"custom\"\nmemoryMb = 4096\n"},
      {R"({"memoryMode": "auto", "memoryMb": 4096})", "[launch]\nmemoryMode = \"auto\"\n"},
      {R"({"memoryMode": {"custom": null}, "memoryMb": 100})", "[launch]\nmemoryMode = \"custom\"\nmemoryMb = 256\n"},
      {R"({"memoryMb": 100000})", "[launch]\nmemoryMode = \"custom\"\nmemoryMb = 65536\n"},
      {R"({"memoryMode": "custom"})", "[launch]\nmemoryMode = \"custom\"\n"},
      {R"({"windowWidth": 50, "windowHeight": 99999})", "[launch]\nwindowWidth = 160\nwindowHeight = 16384\n"},
      {R"({"javaPath": "   "})", "<none>"},
      {R"({"jvmArgs": "   ", "gameArgs": " --demo "})", "[launch]\njvmArgs = \"\"\ngameArgs = \"--demo\"\n"},
      {R"({"language": 5, "preLaunchCommand": null})", "<none>"},
      {R"({"fullscreen": true, "waitCommand": false, "language": " en_us "})",
       "[launch]\nfullscreen = true\nlanguage = \"en_us\"\nwaitCommand = false\n"},
      {R"({})", "<none>"},
  };
  for (const auto& c : cases) {
    // Patches build on what is stored, so each case must begin without a file.
    fs::remove(file());
    auto r = patch(nlohmann::json::parse(c.patch));
    ASSERT_TRUE(r) << c.patch << ": " << r.error().message;
    EXPECT_EQ(stored(), c.stored) << c.patch;
  }
}

TEST_F(VersionSettings, RefusedPatchesLeaveTheFileByteIdentical) {
  // The text holds a size below the minimum and an unknown key. Any rewrite would clamp the one
  // and drop the other, so equal bytes prove that nothing was written.
  const std::string original = "description = \"keep\"\n\n[launch]\nmemoryMb = 100\nunknownKey = 1\n";
  write_text(file(), original);
  struct Case {
    const char* patch;
    const char* title;
    const char* message;
  };
  // The first case pairs a bad key with a good one: a patch is taken as a whole or not at all.
  // 4294967296 is 2^32, one more than 32 bits can hold, and is refused, whereas 100000 in the
  // table above is merely clamped.
  const Case cases[] = {
      {R"({"foo": 1, "memoryMb": 2048})", "不认识的设置项", "没有名为 foo 的版本设置"},
      {R"({"memoryMb": -1})", "设置值不合法", nullptr},
      {R"({"memoryMb": 1.5})", "设置值不合法", nullptr},
      {R"({"memoryMb": "2048"})", "设置值不合法", nullptr},
      {R"({"memoryMb": 4294967296})", "设置值不合法", nullptr},
      {R"({"fullscreen": "yes"})", "设置值不合法", nullptr},
      {R"({"memoryMode": "manual"})", "内存设置格式不对", "memoryMode 只能是 \"auto\"、\"custom\" 或 null"},
      {R"({"memoryMode": {"auto": 1}})", "内存设置格式不对", nullptr},
      {R"([1, 2])", "设置格式不对", "需要传一个 JSON 对象"},
      {R"(null)", "设置格式不对", "需要传一个 JSON 对象"},
  };
  for (const auto& c : cases) {
    auto r = patch(nlohmann::json::parse(c.patch));
    ASSERT_FALSE(r) << c.patch;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_EQ(r.error().title, c.title) << c.patch;
    if (c.message) {
      EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_EQ(read_text(file()), original) << c.patch;
  }
  // The message has to name the type and the value received, so the user can see that the number
  // came as text.
  auto typed = patch(nlohmann::json::parse(R"({"memoryMb": "2048"})"));
  EXPECT_NE(typed.error().message.find("string \"2048\""), std::string::npos) << typed.error().message;
}

TEST_F(VersionSettings, StoredValuesAreShownClampedAndRewrittenOnTheNextPatch) {
  write_text(file(), "description = \"keep\"\nextra = 1\n\n[launch]\nmemoryMb = 100\n");
  auto view = get_version_settings_view(data.context(), "1.20.1");
  ASSERT_TRUE(view);
  // The view shows 100 raised to 256 and takes the mode as custom because a size is set. The file
  // itself still says 100 afterwards.
  EXPECT_EQ(view->overrides.memory_mb, 256U);
  EXPECT_EQ(view->overrides.memory_mode, MemoryMode::Custom);
  EXPECT_EQ(view->effective.memory_mb, 256U);
  EXPECT_NE(read_text(file()).find("memoryMb = 100"), std::string::npos);

  // Even an empty patch rewrites the file in its normal form: the size is clamped, the mode
  // written out and the unknown key dropped.
  ASSERT_TRUE(patch(nlohmann::json::object()));
  EXPECT_EQ(stored(), "description = \"keep\"\n\n[launch]\nmemoryMode = \"custom\"\nmemoryMb = 256\n");
  // The mode goes away together with the size. That leaves [launch] empty, so the whole table
  // disappears, while the description stays.
  ASSERT_TRUE(patch(nlohmann::json{{"memoryMb", nullptr}}));
  EXPECT_EQ(stored(), "description = \"keep\"\n");
}

TEST_F(VersionSettings, ClearingTheLastOverrideRemovesTheFile) {
  ASSERT_TRUE(patch(nlohmann::json{{"fullscreen", true}}));
  ASSERT_TRUE(fs::exists(file()));
  // In a patch null means "follow the global setting again", which is different from leaving the
  // key out.
  auto view = patch(nlohmann::json{{"fullscreen", nullptr}});
  ASSERT_TRUE(view);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(view->effective, view->global);
}

TEST_F(VersionSettings, EffectiveSettingsLayOverridesOverTheGlobalOnes) {
  auto config = kvr_core::default_config();
  config.launch.extra_jvm_args = "-Xss1M";
  config.launch.memory_mode = MemoryMode::Auto;
  config.java.manual_path = "/opt/java/bin/java";
  LaunchOverride l;
  // Only the size is overridden and the global mode is auto. The merge must still give custom, or
  // the size would have no effect.
  l.memory_mb = 3000;
  l.jvm_args = "";
  const auto e = merge_launch_override(config, l);
  EXPECT_EQ(e.memory_mode, MemoryMode::Custom);
  EXPECT_EQ(e.memory_mb, 3000U);
  EXPECT_EQ(e.jvm_args, "");  // an empty override wins over the global arguments
  EXPECT_EQ(e.java_path, "/opt/java/bin/java");
  EXPECT_EQ(launch_config_view(config).jvm_args, "-Xss1M");

  // This path reads the file itself and must clamp just as the view does.
  write_text(file(), "[launch]\nmemoryMb = 100\njavaPath = \"/x/java\"\n");
  const auto resolved = resolve_effective_launch_settings(config, data.dirs(), "1.20.1");
  EXPECT_EQ(resolved.memory_mb, 256U);
  EXPECT_EQ(resolved.java_path, "/x/java");
  // One value of the wrong type makes the whole file count as unset, so the global settings apply
  // and a launch can still go on.
  write_text(file(), "[launch]\nfullscreen = \"yes\"\n");
  EXPECT_EQ(resolve_effective_launch_settings(config, data.dirs(), "1.20.1"), launch_config_view(config));
}

TEST_F(VersionSettings, DamagedFileIsMovedAsideBeforeAWriterReplacesIt) {
  // The text is valid TOML, but fullscreen has the wrong type, which is enough to count as
  // damaged.
  const std::string damaged = "description = \"mine\"\n[launch]\nfullscreen = \"yes\"\n";
  write_text(file(), damaged);
  // The two readers differ: this one turns damage into empty settings, while the next one gives no
  // value, so a caller can tell a damaged file from one that sets nothing.
  EXPECT_EQ(read_instance_settings_file(file()), InstanceSettings{});
  EXPECT_FALSE(load_instance_settings(data.dirs(), "1.20.1").has_value());

  record_last_played(data.dirs(), "1.20.1");  // a background writer
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    if (e.path().filename().native().starts_with("instance.toml.broken-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1U);
  EXPECT_EQ(read_text(aside[0]), damaged);
  const auto now = read_instance_settings_file(file());
  ASSERT_TRUE(now.last_played_ms.has_value());
  EXPECT_GT(*now.last_played_ms, 1'700'000'000'000ULL);
  // Nothing is carried over from the damaged file. The description survives only in the copy that
  // was moved aside.
  EXPECT_FALSE(now.description.has_value());
}

TEST_F(VersionSettings, UnreadableFileIsNotOverwritten) {
  // A folder where the file belongs cannot be read; it is moved aside, never written through.
  fs::create_directories(file());
  // Marks the folder, so that it can be recognised with its content after it has been moved.
  write_text(file() / "inside", "x");
  ASSERT_TRUE(record_instance_game_version(data.dirs(), "1.20.1", "1.20.1"));
  EXPECT_EQ(read_text(file()), "gameVersion = \"1.20.1\"\n");
  bool found = false;
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    found = found || (e.path().filename().native().starts_with("instance.toml.broken-") && fs::exists(e.path() / "inside"));
  EXPECT_TRUE(found);

  // A file far larger than any settings is refused unread, counts as unset, and is kept aside whole.
  fs::remove_all(file().parent_path());
  // Valid text throughout, so only the bound refuses it.
  write_text(file(), "description = \"mine\"" + std::string(kvr_core::platform::kProgramFileLimit - 19, '\n'));
  // The text before the line breaks is 20 bytes long, so 20 + (limit - 19) gives limit + 1, a
  // single byte over the bound.
  ASSERT_EQ(fs::file_size(file()), kvr_core::platform::kProgramFileLimit + 1);
  EXPECT_EQ(read_instance_settings_file(file()), InstanceSettings{});
  ASSERT_TRUE(record_instance_game_version(data.dirs(), "1.20.1", "1.20.1"));
  EXPECT_EQ(read_text(file()), "gameVersion = \"1.20.1\"\n");
  std::uintmax_t aside_size = 0;
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    if (e.path().filename().native().starts_with("instance.toml.broken-")) aside_size = fs::file_size(e.path());
  // The full size shows that the file was moved and not copied through the bounded reader, which
  // would have refused it.
  EXPECT_EQ(aside_size, kvr_core::platform::kProgramFileLimit + 1);
}

TEST_F(VersionSettings, GameVersionIsWrittenOnlyWhenItChanges) {
  ASSERT_TRUE(record_instance_game_version(data.dirs(), "1.20.1", "1.20.1"));
  // The file gets an old time stamp. A needless rewrite in the second call would replace it with
  // the present time.
  kvr_test::set_mtime(file(), 1'000'000'000);
  ASSERT_TRUE(record_instance_game_version(data.dirs(), "1.20.1", "1.20.1"));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
}

TEST_F(VersionSettings, ConcurrentWritersKeepEachOthersChanges) {
  // Sixteen writers each own one field of the record; every change must survive.
  std::vector<std::thread> threads;
  const char* keys[] = {"windowWidth", "windowHeight", "memoryMb", "jvmArgs", "gameArgs", "language", "javaPath", "fullscreen"};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Each patch carries a single key. The fields of the other threads survive only if
        // reading, changing and writing back happen as one step.
        nlohmann::json p;
        const std::string key = keys[t];
        if (key == "fullscreen") p[key] = (i % 2) == 0;
        else if (key.ends_with("Args") || key == "language" || key == "javaPath") p[key] = "v" + std::to_string(i);
        else p[key] = 1000 + i;
        ASSERT_TRUE(patch(p));
      }
    });
  }
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) record_last_played(data.dirs(), "1.20.1");
  });
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] {
    // Every value is different, because an unchanged game version is not written and would put no
    // load on the file.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(record_instance_game_version(data.dirs(), "1.20.1", "g" + std::to_string(t * 100 + i)));
  });
  for (auto& th : threads) th.join();
  const auto s = read_instance_settings_file(file());
  ASSERT_TRUE(s.launch.has_value());
  // The last round has i = 19, which gives 1000 + 19 = 1019, "v19", and false for fullscreen since
  // 19 is odd. Each of these fields has just one writer, so its final value is certain.
  EXPECT_EQ(s.launch->window_width, 1019U);
  EXPECT_EQ(s.launch->window_height, 1019U);
  EXPECT_EQ(s.launch->memory_mb, 1019U);
  EXPECT_EQ(s.launch->jvm_args, "v19");
  EXPECT_EQ(s.launch->java_path, "v19");
  EXPECT_EQ(s.launch->fullscreen, false);
  EXPECT_TRUE(s.last_played_ms.has_value());
  // Four threads write this field and any of them may come last, so only its presence can be
  // checked.
  EXPECT_TRUE(s.game_version.has_value());
  // No temporary file may be left over, and no copy set aside as broken, which would mean that a
  // writer had seen a half-written file.
  for (const auto& e : fs::directory_iterator(file().parent_path()))
    EXPECT_EQ(e.path().filename(), "instance.toml") << "left behind: " << e.path();
}

TEST_F(VersionSettings, WrittenFileReadsBackInAnIndependentReader) {
  // The values contain a space, quotes and backslashes, so the writer has to escape them
  // correctly.
  ASSERT_TRUE(patch(nlohmann::json::parse(
      R"({"memoryMb": 3072, "javaPath": "/opt/java 17/bin/java", "jvmArgs": "-Dname=\"x\" -Dpath=C:\\tmp", "language": "zh_cn", "waitCommand": false})")));
  record_last_played(data.dirs(), "1.20.1");
  // Reading with the same code that wrote the file could hide a shared mistake, so Python's
  // tomllib reads it here. The path stands in single quotes and must not contain one itself.
  const std::string cmd =
      "python3 -c 'import json,sys,tomllib; print(json.dumps(tomllib.load(open(sys.argv[1],\"rb\")), sort_keys=True))' '" +
      file().native() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  // Reads to the end before pclose, so the script cannot stall on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Not zero as well when python3 or its tomllib is missing, so this test needs both on the
  // machine.
  ASSERT_EQ(::pclose(p), 0) << out;
  const auto v = nlohmann::json::parse(out);
  EXPECT_EQ(v.at("launch"), nlohmann::json::parse(
                                R"({"memoryMode":"custom","memoryMb":3072,"javaPath":"/opt/java 17/bin/java","jvmArgs":"-Dname=\"x\" -Dpath=C:\\tmp","language":"zh_cn","waitCommand":false})"));
  EXPECT_EQ(v.at("lastPlayedMs"), read_instance_settings_file(file()).last_played_ms.value());
}

}  // namespace
