/*
 * Tests the apply log and the folder write probe on real files in temporary folders. The log tests
 * go from the choice of path, through the text of one entry, to appending and to failures that
 * must not reach the caller. Log and probe share one rule checked here: a symbolic link planted
 * under their file name must leave the file it points to unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvr/update/apply_log.hpp"
#include "kvr/update/replace.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;
namespace fs = std::filesystem;

TEST(ApplyLog, LivesInThePerUserCacheFolder) {
  kvr_core::RootInputs in;
  in.user.home = "/home/u";
  EXPECT_EQ(apply_log_path(in), fs::path("/home/u/.cache/KVR/cache/update/apply.log"));
  in.user.xdg_cache_home = "/c";
  EXPECT_EQ(apply_log_path(in), fs::path("/c/KVR/cache/update/apply.log"));
}

TEST(ApplyLog, EntriesAreAppendedAsTimedLines) {
  using namespace std::chrono;
  EXPECT_EQ(apply_log_entry("发现待应用的更新：0.2.0", system_clock::time_point(milliseconds(1700000000123))),
            "[1700000000123] 发现待应用的更新：0.2.0\n");
  // The stamp is whole milliseconds since the epoch, cut and not rounded: 1999999 ns gives 1. An
  // empty text still makes a line.
  EXPECT_EQ(apply_log_entry("", system_clock::time_point(nanoseconds(1999999))), "[1] \n");
  // A time before the epoch is written as 0, and a line break inside the text is kept as it is.
  EXPECT_EQ(apply_log_entry("a\nb", system_clock::time_point(milliseconds(-5))), "[0] a\nb\n");

  TempDir dir;
  // None of these folders exist yet, so the first append has to create them.
  const fs::path log = dir / "KVR" / "cache" / "update" / "apply.log";
  append_apply_log_to(log, "one");
  append_apply_log_to(log, "two");
  const std::string text = read_file(log);
  const auto first = text.find("] one\n");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from the first entry's position proves the order as well as the presence of the
  // second.
  EXPECT_NE(text.find("] two\n", first), std::string::npos) << text;
  EXPECT_EQ(text.front(), '[');
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // Log and folder are for their owner only: the file has mode 0600, its folder 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ApplyLog, FailuresLoseOnlyTheEntry) {
  TempDir dir;
  write_file(dir / "victim", "keep");
  const fs::path log = dir / "apply.log";
  ASSERT_EQ(::symlink((dir / "victim").c_str(), log.c_str()), 0);
  append_apply_log_to(log, "planted");
  EXPECT_EQ(read_file(dir / "victim"), "keep") << "a link in the log's place is not followed";

  write_file(dir / "file", "");
  // The append returns nothing, so the test can only check that the call comes back and the
  // blocking file is untouched.
  append_apply_log_to(dir / "file" / "update" / "apply.log", "lost");  // a file where a folder goes
  EXPECT_EQ(read_file(dir / "file"), "");
}

TEST(WriteProbe, TellsWhetherAFolderTakesNewFiles) {
  TempDir dir;
  EXPECT_TRUE(replace::probe_dir_writable(dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".KVR-write-probe"));

  // A probe file left by an earlier run must not make a writable folder look unwritable, and it is
  // cleared away too.
  write_file(dir / ".KVR-write-probe", "old leftover");
  EXPECT_TRUE(replace::probe_dir_writable(dir.path()));
  EXPECT_FALSE(fs::exists(dir / ".KVR-write-probe"));

  write_file(dir / "victim", "keep");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / ".KVR-write-probe").c_str()), 0);
  EXPECT_TRUE(replace::probe_dir_writable(dir.path()));
  EXPECT_EQ(read_file(dir / "victim"), "keep") << "a planted link is removed, never written through";

  // A missing folder and a path that is a plain file both count as not writable.
  EXPECT_FALSE(replace::probe_dir_writable(dir / "missing"));
  write_file(dir / "file", "");
  EXPECT_FALSE(replace::probe_dir_writable(dir / "file"));
}

}  // namespace
}  // namespace kvr_update
