/*
 * Checks how the data and cache roots are chosen from the environment and the program's location,
 * and how paths are built below them. Tests of the choice feed made-up values through `inputs`, so
 * the real environment stays out of them, and use temporary folders where the choice touches the
 * disk. The path tests start from a DataDirs pair: fixed places come back as plain paths, while
 * places built from an outside name come back as a result that can refuse the name.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "kvr/core/paths.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_core::DataDirs;
using kvr_core::RootInputs;

using kvr_test::TempDir;

// Values as the environment would give them: only KVR_HOME is passed raw.
RootInputs inputs(std::map<std::string, std::string> env, std::optional<fs::path> exe, fs::path temp = "/tmp") {
  RootInputs in;
  // A name missing from the map becomes an absent value, which keeps "unset" apart from "set but
  // blank".
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.kvr_home = get("KVR_HOME");
  in.executable = std::move(exe);
  in.user.home = get("HOME");
  in.user.xdg_data_home = get("XDG_DATA_HOME");
  in.user.xdg_cache_home = get("XDG_CACHE_HOME");
  in.user.temp_base = std::move(temp);
  // The real user id is needed because the fallback cache folder carries it in its name.
  in.user.uid = ::getuid();
  return in;
}

TEST(DataRoots, KvrHomeIsTrimmedAndWins) {
  TempDir t;
  const fs::path exe = t.path() / "kavrel";
  // U+3000, the ideographic space, is trimmed like ASCII blanks, while the blank inside the path
  // stays.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"KVR_HOME", " \t/srv/my data\u3000"}}, exe)), "/srv/my data");
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"KVR_HOME", "rel/dir"}}, exe)), "rel/dir");
  // Choosing by KVR_HOME must create nothing, neither the named folder nor the portable one. This
  // has to be checked before the blank value below, which does create `data`.
  EXPECT_FALSE(fs::exists(t.path() / "data"));
  EXPECT_FALSE(fs::exists("/srv/my data"));
  // Blank and non-UTF-8 values count as unset: the portable test runs.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"KVR_HOME", "   "}}, exe)), t.path() / "data");
  // The byte 0xFF cannot occur in UTF-8.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"KVR_HOME", "/x\xff"}}, exe)), t.path() / "data");
}

TEST(DataRoots, PortableFolderAndFallbacks) {
  TempDir t;
  const fs::path exe = t.path() / "kavrel";
  // With no KVR_HOME, the choice itself creates `data` beside the program, tries a write there,
  // and removes the probe file again.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({}, exe)), t.path() / "data");
  EXPECT_TRUE(fs::is_directory(t.path() / "data"));
  EXPECT_FALSE(fs::exists(t.path() / "data" / ".kvr-write-probe"));

  // `data` can be made but not written into (a folder where the probe file goes).
  TempDir u;
  // A folder at the probe's path makes the write fail for any user, whereas permission bits would
  // not stop root.
  fs::create_directories(u.path() / "data" / ".kvr-write-probe");
  const fs::path exe2 = u.path() / "kavrel";
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/p"}}, exe2)), "/xdg/data/KVR");
  EXPECT_TRUE(fs::is_directory(u.path() / "data"));

  // A file where `data` would be: no portable mode.
  TempDir v;
  std::ofstream(v.path() / "data") << "x";
  const fs::path exe3 = v.path() / "kavrel";
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"HOME", "/home/p"}}, exe3)), "/home/p/.local/share/KVR");
  // A relative XDG_DATA_HOME is ignored, and the choice moves on to HOME.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/p"}}, exe3)),
            "/home/p/.local/share/KVR");
  // With neither variable set, the last resort is a relative folder.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({}, exe3)), "KVR");
  // Without a known program path there is no portable folder to try.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({{"HOME", "/home/p"}}, std::nullopt)), "/home/p/.local/share/KVR");
  // Programs installed into the system never keep their data beside themselves.
  EXPECT_EQ(kvr_core::choose_data_root(inputs({}, fs::path("/usr/bin/kavrel"))), "KVR");
}

TEST(DataRoots, CacheRootIgnoresTheDataRoot) {
  // KVR_HOME moves the data root only; the cache still follows XDG_CACHE_HOME.
  EXPECT_EQ(kvr_core::cache_root_dir(inputs({{"KVR_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, std::nullopt)),
            "/c/KVR/cache");
  EXPECT_EQ(kvr_core::cache_root_dir(inputs({{"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}}, std::nullopt)), "/h/.cache/KVR/cache");

  TempDir t;
  // With neither XDG_CACHE_HOME nor HOME, the cache goes into a per-user folder below the
  // temporary one.
  const fs::path cache = kvr_core::cache_root_dir(inputs({}, std::nullopt, t.path()));
  const fs::path priv = t.path() / ("kavrel-" + std::to_string(::getuid()));
  EXPECT_EQ(cache, priv / "KVR" / "cache");
  struct stat st {};
  // `lstat` does not follow links, so a link at this name would show its own mode and not that of
  // its target.
  ASSERT_EQ(::lstat(priv.c_str(), &st), 0);
  // The mask drops the file type bits: a folder's 040700 becomes 0700, access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // A name held by something else (here a link) is not used.
  TempDir u;
  const fs::path taken = u.path() / ("kavrel-" + std::to_string(::getuid()));
  fs::create_directory_symlink(u.path(), taken);
  const fs::path other = kvr_core::cache_root_dir(inputs({}, std::nullopt, u.path()));
  // Two parent steps strip `KVR/cache` and leave the per-user folder, which must have another name
  // than the taken one. A third step shows that it still sits in the same temporary folder.
  EXPECT_NE(other.parent_path().parent_path(), taken);
  EXPECT_EQ(other.parent_path().parent_path().parent_path(), u.path());
}

TEST(DataRoots, DataRootIsCreatedPrivate) {
  TempDir t;
  const DataDirs dirs{t.path() / "a" / "b", t.path() / "cache"};
  // The missing parent `a` is created along with `b`.
  ASSERT_TRUE(kvr_core::ensure_data_root(dirs));
  struct stat st {};
  ASSERT_EQ(::stat(dirs.root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_TRUE(kvr_core::ensure_data_root(dirs));  // an existing folder is fine
  // Only the data root is made here; the cache folder is not touched.
  EXPECT_FALSE(fs::exists(dirs.cache));

  std::ofstream(t.path() / "file") << "x";
  // A regular file stands where a parent folder is needed, so creation must fail.
  auto bad = kvr_core::ensure_data_root({t.path() / "file" / "root", {}});
  ASSERT_FALSE(bad);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the system's
  // own error text may follow.
  EXPECT_EQ(bad.error().message.rfind("创建数据目录：", 0), 0U) << bad.error().message;
}

TEST(DataPaths, Layout) {
  const DataDirs d{"/r", "/c"};
  EXPECT_EQ(kvr_core::config_file_path(d), "/r/config.toml");
  EXPECT_EQ(kvr_core::accounts_file_path(d), "/r/accounts.toml");
  EXPECT_EQ(kvr_core::authlib_injector_jar_path(d), "/r/authlib-injector.jar");
  EXPECT_EQ(kvr_core::versions_dir(d), "/r/versions");
  EXPECT_EQ(kvr_core::libraries_dir(d), "/r/libraries");
  EXPECT_EQ(kvr_core::asset_indexes_dir(d), "/r/assets/indexes");
  EXPECT_EQ(kvr_core::java_runtimes_dir(d), "/r/java");
  EXPECT_EQ(kvr_core::http_cache_dir(d), "/c/http");
  EXPECT_EQ(kvr_core::temp_cache_dir(d), "/c/temp");
  EXPECT_EQ(kvr_core::skin_blob_dir(d), "/c/skin/blob");
  // The name appears both as the folder and as the file stem. The dereference is needed because
  // these functions can refuse a name.
  EXPECT_EQ(*kvr_core::version_json_path(d, "1.20.1"), "/r/versions/1.20.1/1.20.1.json");
  EXPECT_EQ(*kvr_core::version_jar_path(d, "1.20.1"), "/r/versions/1.20.1/1.20.1.jar");
  EXPECT_EQ(*kvr_core::version_natives_dir(d, "x"), "/r/versions/x/natives");
  EXPECT_EQ(*kvr_core::instance_settings_path(d, "1.20.1"), "/r/versions/1.20.1/KVR/instance.toml");
  EXPECT_EQ(*kvr_core::java_runtime_exe_path(d, "java-runtime-gamma"), "/r/java/java-runtime-gamma/bin/java");
  EXPECT_EQ(*kvr_core::skin_index_path(d, "0123abcd"), "/c/skin/index/0123abcd.json");
  const std::string hash = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
  // Objects are spread over folders named by the first two digits of the hash, here `a1`.
  EXPECT_EQ(*kvr_core::asset_object_path(d, hash), "/r/assets/objects/a1/" + hash);
  EXPECT_EQ(kvr_core::config_file_path({"rel", "c"}), "rel/config.toml");
}

TEST(DataPaths, OutsideNamesThatAreNotPlainAreRefused) {
  const DataDirs d{"/r", "/c"};
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", "C:x", std::string("a\0b", 3)}) {
    auto v = kvr_core::version_dir(d, bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_FALSE(kvr_core::instance_settings_path(d, bad)) << bad;
    EXPECT_FALSE(kvr_core::java_runtime_exe_path(d, bad)) << bad;
    EXPECT_FALSE(kvr_core::skin_index_path(d, bad)) << bad;
  }
  // Two leading dots are fine as long as the name is not exactly "..".
  EXPECT_TRUE(kvr_core::version_dir(d, "..x"));
  // The hash must be 40 hex digits. Lengths 39 and 41 sit on either side of that, while the `g`
  // string and the `../` string are both 40 characters long, so only the check of the characters
  // can refuse them.
  for (const std::string& bad : std::vector<std::string>{"a", "ab", "../../../../../../../../../../etc/passwd", std::string(39, 'a'), std::string(41, 'a'),
                          std::string(39, 'a') + "g"})
    EXPECT_FALSE(kvr_core::asset_object_path(d, bad)) << bad;
}

TEST(DataPaths, LibraryPath) {
  // A coordinate is group:artifact:version with an optional :classifier and @extension.
  // `grp.sub:config:1.20.1@zip` turns the dots of the group into folders, keeps those of the
  // version, and replaces the default `jar`. In `a@x:b:c@zip` only the last @ starts the
  // extension. Empty parts, separators inside a part and a doubled dot give no path.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"grp.sub:art:3.3.1", "grp/sub/art/3.3.1/art-3.3.1.jar"},
      {"grp.sub:art:3.3.1:natives-windows", "grp/sub/art/3.3.1/art-3.3.1-natives-windows.jar"},
      {"grp.sub:config:1.20.1@zip", "grp/sub/config/1.20.1/config-1.20.1.zip"},
      {"a@x:b:c@zip", "a@x/b/c/b-c.zip"},
      {" a:b:c ", "a/b/c/b-c.jar"},
      {"a:b:1.0.2", "a/b/1.0.2/b-1.0.2.jar"},
      {"a:b:c:x.y", "a/b/c/b-c-x.y.jar"},
      {"a:b:c@tar.gz", "a/b/c/b-c.tar.gz"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a:b", std::nullopt},
      {"a:b:c:d:e", std::nullopt},
      {"a::c", std::nullopt},
      {"a:b:c@", std::nullopt},
      {"@zip", std::nullopt},
      {"a/b:c:d", std::nullopt},
      {"a:b\\c:d", std::nullopt},
      {"a:b:1..2", std::nullopt},
      {"a:b:c@x/y", std::nullopt},
      {"a:b:c@..", std::nullopt},
      {".a:b:c", std::nullopt},
      {"a:b:c:x\\y", std::nullopt},
      {std::string("a:b:c\0", 6), std::nullopt},
  };
  for (const auto& [coord, want] : cases) EXPECT_EQ(kvr_core::library_path(coord), want) << coord;
}

TEST(DataPaths, CountDirsInDir) {
  TempDir t;
  // A missing folder counts as 0 and is not an error.
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path() / "missing"), 0U);
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path()), 0U);
  for (const char* d : {"w1", "w2", "w3"}) fs::create_directory(t.path() / d);
  // `a` and `b` lie below `w1`, so they must not add to the count for the top folder.
  fs::create_directories(t.path() / "w1" / "a" / "b");
  for (const char* f : {"f1", "f2"}) std::ofstream(t.path() / f) << "x";
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path()), 3U);
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path() / "f1"), 0U);
  fs::create_directory_symlink(t.path() / "w2", t.path() / "link");
  // A link to a folder is not counted, so the result stays at 3.
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path()), 3U);
  // `w1` holds `a` directly and `b` one level deeper, so only `a` counts.
  EXPECT_EQ(kvr_core::count_dirs_in_dir(t.path() / "w1"), 1U);
}

}  // namespace
