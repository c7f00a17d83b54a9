/*
 * Checks how per-user folders follow from a UserEnvironment, filled in by hand or read from the
 * process. The path rules run on hand-made values alone, while the from_process tests go through
 * run_in_child with their own variables and report back through an exit code of 0. The private
 * temp folder tests point temp_base at a fresh TempDir, so what they create stays inside it and
 * goes away with it.
 */
#include "kvr/core/platform/user_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "kvr/core/platform/environment.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using kvr_core::platform::UserEnvironment;
namespace fs = std::filesystem;

TEST(UserDirsTest, XdgValuesWinAndRelativeOnesAreIgnored) {
  UserEnvironment env;
  env.home = "/home/ann";
  EXPECT_EQ(kvr_core::platform::data_home(env), fs::path("/home/ann/.local/share"));
  EXPECT_EQ(kvr_core::platform::config_home(env), fs::path("/home/ann/.config"));
  EXPECT_EQ(kvr_core::platform::cache_home(env), fs::path("/home/ann/.cache"));
  EXPECT_EQ(kvr_core::platform::runtime_dir(env), std::nullopt);

  env.xdg_data_home = "/d";
  env.xdg_config_home = "/c";
  env.xdg_cache_home = "/k";
  env.xdg_runtime_dir = "/run/user/1000";
  EXPECT_EQ(kvr_core::platform::data_home(env), fs::path("/d"));
  EXPECT_EQ(kvr_core::platform::config_home(env), fs::path("/c"));
  EXPECT_EQ(kvr_core::platform::cache_home(env), fs::path("/k"));
  EXPECT_EQ(kvr_core::platform::runtime_dir(env), fs::path("/run/user/1000"));

  // A relative value counts as unset. Data then falls back to the home default, but the runtime
  // folder has no home-based default and becomes nullopt.
  env.xdg_data_home = "rel/data";
  env.xdg_runtime_dir = "run";
  EXPECT_EQ(kvr_core::platform::data_home(env), fs::path("/home/ann/.local/share"));
  EXPECT_EQ(kvr_core::platform::runtime_dir(env), std::nullopt);

  // xdg_data_home still holds "rel/data" here, so without a home neither the variable nor the
  // default can give a path.
  env.home.reset();
  env.xdg_cache_home.reset();
  EXPECT_EQ(kvr_core::platform::data_home(env), std::nullopt);
  EXPECT_EQ(kvr_core::platform::cache_home(env), std::nullopt);
}

TEST(UserDirsTest, ProcessEnvironmentCountsOnlyUsableValues) {
  const auto r = kvr_test::run_in_child(
      {{"HOME", "/home/bob"},
       {"XDG_DATA_HOME", " \u3000 "},
       {"XDG_CACHE_HOME", "/cache\xff"},
       {"XDG_CONFIG_HOME", " /conf "},
       {"XDG_RUNTIME_DIR", std::nullopt},
       {"KVR_TEST_VALUE", "  x  "}},
      [] {
        const auto env = UserEnvironment::from_process();
        // Each failed check adds one, so the result is the number of mismatches and 0 means that
        // all held.
        int fails = 0;
        fails += env.home != "/home/bob";
        fails += env.xdg_data_home.has_value();     // blank
        fails += env.xdg_cache_home.has_value();    // not UTF-8
        fails += kvr_core::platform::config_home(env) != fs::path("/home/bob/.config");  // " /conf " is relative
        fails += env.xdg_runtime_dir.has_value();
        fails += env.uid != getuid();
        fails += kvr_core::platform::env_value("KVR_TEST_VALUE") != "  x  ";  // untrimmed
        return fails;
      });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(UserDirsTest, HomeFallsBackToThePasswordDatabase) {
  const auto r = kvr_test::run_in_child({{"HOME", std::nullopt}}, [] {
    const auto env = UserEnvironment::from_process();
    return env.home && env.home->starts_with('/') ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(PrivateTempDirTest, CreatesAndReusesAFolderOnlyTheUserCanEnter) {
  kvr_test::TempDir base;
  UserEnvironment env;
  env.uid = getuid();
  env.temp_base = base.path();
  const auto dir = kvr_core::platform::private_temp_dir(env);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, base / ("kavrel-" + std::to_string(env.uid)));
  // lstat does not follow links, so a symlink at this path would fail the directory check instead
  // of passing as its target.
  struct stat st {};
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(kvr_core::platform::private_temp_dir(env), *dir);  // again: reused
}

TEST(PrivateTempDirTest, RefusesWhatSomeoneElseCouldHavePlaced) {
  const auto uid = getuid();
  const struct {
    const char* what;
    void (*make)(const fs::path& at);
    // Added to the real uid to form env.uid. With 1, a folder made by this process belongs to a
    // different uid than the one being asked for.
    unsigned check_uid_offset;
  } rows[] = {
      {"open folder",
       [](const fs::path& at) {
         // mkdir masks its mode with the umask. Under a umask of 077 the folder would come out as
         // 0700 and no longer be the open folder this row needs.
         const mode_t old = umask(022);
         ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
         umask(old);
       },
       0},
      {"link to a folder", [](const fs::path& at) { fs::create_directory_symlink(at.parent_path(), at); }, 0},
      {"plain file", [](const fs::path& at) { std::ofstream(at) << "x"; }, 0},
      {"another user's folder", [](const fs::path& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    kvr_test::TempDir base;
    UserEnvironment env;
    env.uid = uid + r.check_uid_offset;
    env.temp_base = base.path();
    // The obstacle must sit at the exact name private_temp_dir derives from env.uid, and be there
    // before the call, or a new folder would simply be created.
    r.make(base / ("kavrel-" + std::to_string(env.uid)));
    const auto dir = kvr_core::platform::private_temp_dir(env);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().effective_kind(), kvr_core::IoErrorKind::PermissionDenied);
  }
}

}  // namespace
