// Replacing the installed program and putting it back, with the system calls made busy for a
// while or made to cross file systems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <vector>

#include "kvr/update/replace.hpp"
#include "support.hpp"

namespace kvr_update::replace {
namespace {

namespace fs = std::filesystem;
using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;

// The real calls, except that the first `busy` calls of a kind fail with `busy_error`, and every
// rename or link across folders fails with EXDEV when `cross_device` is set. Pauses are recorded.
struct FaultyOps {
  int busy_renames = 0;
  int busy_error = EBUSY;
  bool cross_device = false;
  std::vector<Pause> pauses;
  int renames = 0;

  FileOps ops() {
    FileOps real = system_file_ops();
    FileOps o = real;
    o.rename = [this, real](const fs::path& from, const fs::path& to) {
      ++renames;
      if (busy_renames > 0) {
        --busy_renames;
        return busy_error;
      }
      if (cross_device && from.parent_path() != to.parent_path()) return EXDEV;
      return real.rename(from, to);
    };
    o.link = [this, real](const fs::path& from, const fs::path& to) {
      if (cross_device && from.parent_path() != to.parent_path()) return EXDEV;
      return real.link(from, to);
    };
    o.pause = [this](Pause p) { pauses.push_back(p); };
    return o;
  }
};

struct Install {
  TempDir dir;
  fs::path target = dir / "Kavrel";
  fs::path update = dir / "data" / "update";
  fs::path new_file = update / ".Kavrel-new-0.2.0";
  Install() {
    fs::create_directories(update);
    write_file(target, "build A");
    ::chmod(target.c_str(), 0750);
    write_file(new_file, "build B");
    ::chmod(new_file.c_str(), 0644);
  }
  [[nodiscard]] unsigned target_mode() const {
    struct stat st {};
    ::lstat(target.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST(ExecutableReplacement, BackupGoesToTheUpdateFolderAndTheTargetKeepsItsMode) {
  EXPECT_EQ(backup_path("/games/Kavrel"), fs::path("/games/Kavrel.old"));
  EXPECT_EQ(replacement_backup_path("/games/Kavrel", "/games/data/update/.Kavrel-new-1.2.0"),
            fs::path("/games/data/update/Kavrel.old"));
  EXPECT_EQ(replacement_backup_path("/games/Kavrel", ".Kavrel-new-1.2.0"), fs::path("/games/Kavrel.old"));
  EXPECT_EQ(replacement_backup_path("/games/", "/u/.new"), fs::path("/u/Kavrel.old"));

  // The plain road, and the road where the update folder is another file system.
  for (bool cross : {false, true}) {
    Install in;
    write_file(in.update / "Kavrel.old", "a backup of an earlier update");
    FaultyOps faults;
    faults.cross_device = cross;
    auto backup = replace_executable(in.target, in.new_file, faults.ops());
    ASSERT_TRUE(backup) << cross << " " << backup.error().message;
    EXPECT_EQ(*backup, in.update / "Kavrel.old");
    EXPECT_EQ(read_file(in.target), "build B") << cross;
    EXPECT_EQ(read_file(*backup), "build A") << cross;
    EXPECT_FALSE(fs::exists(in.new_file)) << cross;
    EXPECT_EQ(in.target_mode(), 0750u) << "the new build takes the installed program's mode, " << cross;
    EXPECT_TRUE(faults.pauses.empty());
    // Nothing half-made is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(in.dir.path()), fs::directory_iterator()), 2) << cross;
  }
}

TEST(ExecutableReplacement, BusyTargetIsRetriedOnTheScheduleAndOtherErrorsAreNot) {
  {
    Install in;
    FaultyOps faults;
    faults.busy_renames = 11;  // free again during the first 1 s pause
    auto backup = replace_executable(in.target, in.new_file, faults.ops());
    ASSERT_TRUE(backup);
    EXPECT_EQ(read_file(in.target), "build B");
    std::vector<Pause> expected(10, Pause(200));
    expected.push_back(Pause(1000));
    EXPECT_EQ(faults.pauses, expected);
  }
  {
    // Busy through all 15 attempts: every pause taken, then the plain renames (busy no longer) work.
    Install in;
    FaultyOps faults;
    faults.busy_renames = 15;
    auto backup = replace_executable(in.target, in.new_file, faults.ops());
    ASSERT_TRUE(backup);
    EXPECT_EQ(faults.pauses, std::vector<Pause>(kRetrySchedule.begin(), kRetrySchedule.end()));
    EXPECT_EQ(read_file(in.target), "build B");
    EXPECT_EQ(read_file(*backup), "build A");
  }
  {
    // A fault that no wait mends goes to the fallback at once, which fails the same way: the old
    // build stays at the target, with the texts that say so.
    Install in;
    FaultyOps faults;
    faults.busy_renames = 1000;
    faults.busy_error = ENOSPC;
    auto r = replace_executable(in.target, in.new_file, faults.ops());
    ASSERT_FALSE(r);
    EXPECT_TRUE(faults.pauses.empty());
    EXPECT_EQ(r.error().title, "替换文件失败");
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Io);
    EXPECT_TRUE(r.error().retryable);
    EXPECT_TRUE(r.error().message.contains("(os error 28)；退化方案也失败：备份旧文件失败：")) << r.error().message;
    EXPECT_EQ(r.error().hint, "旧版本已保留。可能是文件被占用或被安全软件拦截，可稍后重试或手动覆盖");
    EXPECT_EQ(read_file(in.target), "build A");
    EXPECT_EQ(read_file(in.new_file), "build B");
  }
}

TEST(ExecutableReplacement, MissingFilesAndAnUndeletableBackupStopBeforeAnyChange) {
  Install in;
  auto no_target = replace_executable(in.dir / "gone", in.new_file);
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error(), (kvr_core::AppError{kvr_core::ErrorCode::NotFound, "找不到当前程序",
                                                   (in.dir / "gone").string() + " 不存在或不是文件", std::nullopt,
                                                   false}));
  auto no_new = replace_executable(in.target, in.update);
  ASSERT_FALSE(no_new);
  EXPECT_EQ(no_new.error().title, "找不到更新文件");
  EXPECT_EQ(no_new.error().hint, "文件可能已被安全软件隔离，请重新下载");

  // A folder where the backup goes cannot be cleared away.
  fs::create_directories(in.update / "Kavrel.old" / "inside");
  auto blocked = replace_executable(in.target, in.new_file);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("清理上次的更新备份：")) << blocked.error().message;
  EXPECT_EQ(blocked.error().hint, "可能是备份文件被占用，请重启电脑后重试");
  EXPECT_EQ(read_file(in.target), "build A");
}

TEST(ExecutableRestore, PutsTheBackupBackAcrossFileSystemsAndRetriesABusyTarget) {
  for (bool cross : {false, true}) {
    Install in;
    auto backup = replace_executable(in.target, in.new_file);
    ASSERT_TRUE(backup);
    FaultyOps faults;
    faults.cross_device = cross;
    faults.busy_renames = 2;
    ASSERT_TRUE(restore_previous_version(in.target, *backup, faults.ops())) << cross;
    EXPECT_EQ(read_file(in.target), "build A") << cross;
    EXPECT_FALSE(fs::exists(*backup)) << cross;
    EXPECT_EQ(faults.pauses, (std::vector<Pause>{Pause(200), Pause(200)}));
    EXPECT_EQ(in.target_mode(), 0750u);
  }
  {
    // Nothing at the target: the backup is only moved.
    Install in;
    fs::rename(in.target, in.update / "Kavrel.old");
    ASSERT_TRUE(restore_previous_version(in.target, in.update / "Kavrel.old"));
    EXPECT_EQ(read_file(in.target), "build A");
  }
  Install in;
  auto missing = restore_previous_version(in.target, in.update / "Kavrel.old");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().title, "找不到旧版本备份");
  EXPECT_EQ(missing.error().hint, "请手动下载新版启动器覆盖");
  // A target that cannot be replaced (a folder in its place) fails without a wait.
  write_file(in.update / "Kavrel.old", "build A");
  fs::remove(in.target);
  fs::create_directories(in.target / "x");
  FaultyOps faults;
  auto blocked = restore_previous_version(in.target, in.update / "Kavrel.old", faults.ops());
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("恢复旧版本：")) << blocked.error().message;
  EXPECT_EQ(blocked.error().hint, "旧版本仍在 `KVR.exe.old`，可手动改回 `KVR.exe`");
  EXPECT_TRUE(faults.pauses.empty());
}

}  // namespace
}  // namespace kvr_update::replace
