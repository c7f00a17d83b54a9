/*
 * Checks the settings file on disk: loading, saving and importing. A missing or empty file loads
 * as the defaults, and out-of-range numbers are clamped in memory, while a file that cannot be
 * read or parsed is an error. Saving creates the data root, writes through config.toml.tmp or
 * another name if that one is blocked, and leaves the old file alone on failure. Importing is
 * stricter than loading, since the text must contain schemaVersion.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvr/core/config_file.hpp"
#include "kvr/core/config_toml.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_core::Config;
using kvr_core::DataDirs;
using kvr_core::ErrorCode;

// Replaces any old content and closes the file at the end of the statement. It does not create
// folders, and a failed open goes unreported, so callers make the parent folder first.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// A file that cannot be opened gives an empty string, so comparisons with non-empty text also
// prove that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigFile, LoadMissingEmptyAndClampedFiles) {
  kvr_test::TempDir t;
  const DataDirs dirs{t / "root", t / "cache"};
  auto c = kvr_core::load_config(dirs);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Config{});
  EXPECT_FALSE(fs::exists(dirs.root));  // nothing is written

  fs::create_directory(dirs.root);
  write(dirs.root / "config.toml", "");
  EXPECT_EQ(*kvr_core::load_config(dirs), Config{});

  write(dirs.root / "config.toml", "[download]\nconcurrency = 500\n");
  c = kvr_core::load_config(dirs);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->download.concurrency, 128U);
  // Clamping 500 to 128 happens in the loaded value alone; loading must not rewrite what the user
  // typed.
  EXPECT_EQ(read(dirs.root / "config.toml"), "[download]\nconcurrency = 500\n");
}

TEST(ConfigFile, LoadFailures) {
  kvr_test::TempDir t;
  const DataDirs dirs{t.path(), t / "cache"};
  const fs::path file = dirs.root / "config.toml";

  // The byte FF is not valid UTF-8, and that is reported as a read failure with code Io, before
  // any TOML parsing could give Parse.
  write(file, "[launch]\nplayerName = \"\xff\"\n");
  auto c = kvr_core::load_config(dirs);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, ErrorCode::Io);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(c.error().message.rfind("读取配置文件：", 0), 0U) << c.error().message;

  write(file, "[launch\n");
  c = kvr_core::load_config(dirs);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, ErrorCode::Parse);
  EXPECT_EQ(c.error().title, "配置文件格式错误");
  EXPECT_EQ(c.error().message.rfind(file.string() + "：", 0), 0U) << c.error().message;
  EXPECT_EQ(c.error().hint, "可以删除该文件，程序启动时会重建默认配置");
  EXPECT_FALSE(c.error().retryable);

  // Something that exists but is no readable file is an error, never the defaults.
  fs::remove(file);
  fs::create_directory(file);
  c = kvr_core::load_config(dirs);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message.rfind("读取配置文件：", 0), 0U) << c.error().message;

  // A data root below a file: the query fails with "not a directory", not "not found".
  write(t / "plain", "x");
  c = kvr_core::load_config({t / "plain", t / "cache"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message.rfind("读取配置文件：", 0), 0U) << c.error().message;
}

TEST(ConfigFile, SaveCreatesThePrivateRootAndLeavesNoTemporary) {
  kvr_test::TempDir t;
  // Neither "new" nor "root" exists yet, so saving has to create two levels.
  const DataDirs dirs{t / "new" / "root", t / "cache"};
  Config c;
  c.ui.theme_mode = kvr_core::ThemeMode::Dark;
  ASSERT_TRUE(kvr_core::save_config(dirs, c));
  EXPECT_EQ(read(dirs.root / "config.toml"), *kvr_core::config_to_toml_text(c));
  EXPECT_FALSE(fs::exists(dirs.root / "config.toml.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(dirs.root.c_str(), &st), 0);
  // 0700 keeps the settings folder closed to other users.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_EQ(*kvr_core::load_config(dirs), c);

  // A stale temporary file from an earlier failed save is overwritten.
  write(dirs.root / "config.toml.tmp", std::string(5000, 'x'));
  ASSERT_TRUE(kvr_core::save_config(dirs, Config{}));
  EXPECT_EQ(*kvr_core::load_config(dirs), Config{});
  EXPECT_FALSE(fs::exists(dirs.root / "config.toml.tmp"));
}

TEST(ConfigFile, AForeignEntryAtTheTemporaryNameNeverBlocksASave) {
  kvr_test::TempDir t;
  const DataDirs dirs{t / "root", t / "cache"};
  fs::create_directories(dirs.root);
  write(t / "elsewhere", "not settings");
  Config c;
  c.launch.player_name = "Alex";
  // The folder case runs first, then the link. The player name changes between the passes, so the
  // second cannot pass merely because the file from the first is still there.
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "folder");
    if (link) fs::create_symlink(t / "elsewhere", dirs.root / "config.toml.tmp");
    else fs::create_directories(dirs.root / "config.toml.tmp" / "inner");
    ASSERT_TRUE(kvr_core::save_config(dirs, c));
    EXPECT_EQ(*kvr_core::load_config(dirs), c);
    EXPECT_EQ(read(dirs.root / "config.toml"), *kvr_core::config_to_toml_text(c));
    EXPECT_EQ(read(t / "elsewhere"), "not settings");
    // symlink_status looks at the entry itself; status would follow the link and report the file
    // behind it.
    EXPECT_EQ(fs::symlink_status(dirs.root / "config.toml.tmp").type(),
              link ? fs::file_type::symlink : fs::file_type::directory);
    fs::remove_all(dirs.root / "config.toml.tmp");
    c.launch.player_name = "Bob";
  }
}

TEST(ConfigFile, SaveFailuresLeaveTheFileAlone) {
  kvr_test::TempDir t;
  const DataDirs dirs{t.path(), t / "cache"};
  write(dirs.root / "config.toml", "schemaVersion = 3\n");

  // A non-empty folder in place of config.toml cannot be replaced by a rename.
  const DataDirs other{t / "other", t / "cache"};
  fs::create_directories(other.root / "config.toml" / "keep");
  auto r = kvr_core::save_config(other, Config{});
  ASSERT_FALSE(r);
  // The prefix names the step that failed: here it is the replacement, in the next case the
  // creation of the folder.
  EXPECT_EQ(r.error().message.rfind("替换配置文件：", 0), 0U) << r.error().message;
  EXPECT_TRUE(fs::is_directory(other.root / "config.toml" / "keep"));

  write(t / "file", "x");
  r = kvr_core::save_config({t / "file" / "root", t / "cache"}, Config{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("创建配置目录：", 0), 0U) << r.error().message;

  Config bad;
  // TOML integers are signed 64-bit, with a maximum of 9223372036854775807, so UINT64_MAX cannot
  // be written. The text is produced before the file is touched, which is why the old content is
  // still there below.
  bad.update.last_check_at = UINT64_MAX;
  r = kvr_core::save_config(dirs, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Parse);
  EXPECT_EQ(r.error().title, "配置序列化失败");
  EXPECT_EQ(r.error().message, "out-of-range value for u64 type");
  EXPECT_EQ(read(dirs.root / "config.toml"), "schemaVersion = 3\n");
  EXPECT_EQ(kvr_core::config_to_toml_text(bad).error().title, "配置序列化失败");
}

// The code separates two refusals: valid TOML without schemaVersion is Validation, while broken
// syntax or a value of the wrong type is Parse. A schemaVersion given as a string falls in the
// second group. The hints speak of choosing an exported file, unlike the load error, which
// suggests deleting the file.
TEST(ConfigFile, ImportChecks) {
  struct Case {
    std::string_view text;
    ErrorCode code;
    std::string_view title;
    std::string_view hint;
  };
  const Case refused[] = {
      {"[ui]\nthemeMode = \"dark\"\n", ErrorCode::Validation, "这不是 KVR 的设置文件", "请选择由「导出设置」生成的 .toml 文件"},
      {"not toml at all", ErrorCode::Parse, "配置文件格式错误", "请选择由 KVR 导出的设置文件"},
      {"schemaVersion = \"1\"\n", ErrorCode::Parse, "配置文件格式错误", "请选择由 KVR 导出的设置文件"},
      {"schemaVersion = 1\n[ui]\nthemeMode = 1\n", ErrorCode::Parse, "配置文件格式错误", "请选择由 KVR 导出的设置文件"},
  };
  for (const auto& tc : refused) {
    auto c = kvr_core::parse_imported_config(tc.text);
    ASSERT_FALSE(c) << tc.text;
    EXPECT_EQ(c.error().code, tc.code) << tc.text;
    EXPECT_EQ(c.error().title, tc.title) << tc.text;
    EXPECT_EQ(c.error().hint, tc.hint) << tc.text;
  }
  EXPECT_EQ(kvr_core::parse_imported_config("[ui]\n").error().message, "文件里没有 schemaVersion");

  EXPECT_EQ(*kvr_core::parse_imported_config("schemaVersion = 1\n"), Config{});
  auto c = kvr_core::parse_imported_config("schemaVersion = 2\n[launch]\nmemoryMb = 1\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->schema_version, 2U);
  // Import clamps as loading does, raising 1 to 512, but it keeps the schema version found in the
  // text.
  EXPECT_EQ(c->launch.memory_mb, 512U);

  Config held;
  held.mirror.provider = kvr_core::MirrorProvider::custom("https://m");
  held.update.force_changelog = {"a", "b"};
  // What export writes must import to an equal value, including a custom mirror and a list.
  EXPECT_EQ(*kvr_core::parse_imported_config(*kvr_core::config_to_toml_text(held)), held);
}

}  // namespace
