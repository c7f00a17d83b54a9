/*
 * Swaps the installed executable for a new build, keeping the old one as a backup, and can put
 * that backup back. replace_executable tries replace_once on a retry schedule and, if that gives
 * up, falls back to two plain renames with a rollback. restore_previous_version moves the backup
 * over the target on the same schedule. Renames, links, pauses and most removals go through
 * FileOps, so a caller can substitute them. Helpers pass errors around as errno values, 0 meaning
 * success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <thread>

#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/core/text.hpp"
#include "kvr/update/replace.hpp"

namespace kvr_update::replace {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::ErrorCode;
using kvr_core::IoError;
using kvr_core::platform::UniqueFd;

std::string shown(const fs::path& p) { return kvr_core::replace_invalid_utf8_bytes(p.native()); }
std::string os_text(int err) { return IoError::from_errno(err).text; }

// Has to wrap the system call directly, since any call in between could overwrite errno.
int errno_of(int rc) { return rc == 0 ? 0 : errno; }

// Uses lstat, so a symbolic link is not a regular file here even when it points to one.
bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool entry_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Reads the result of an unlink: 0 means it was just removed, ENOENT or ENOTDIR that there was
// nothing to remove. In each case the name is free.
bool not_there(int err) { return err == 0 || err == ENOENT || err == ENOTDIR; }

// A rename is an entry in the folder, so it takes an fsync of the folder, not of the file, to make
// it survive a power loss. An empty path stands for the current folder.
int fsync_folder(const fs::path& dir) {
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return errno_of(::fsync(fd.get()));
}

// Copies `from` to a fresh temporary file beside `to`, with `mode`, on disk, then renames it to
// `to`. For moves between file systems, where one rename cannot do it.
int copy_into_place(const fs::path& from, const fs::path& to, mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return errno;
  // Sits in the destination folder because the final rename must stay within one file system. For
  // a target "app" the name is ".app.kvr-copy"; a leftover of that name is removed first, as
  // O_EXCL would refuse it.
  const fs::path temp = to.parent_path() / ("." + to.filename().string() + ".kvr-copy");
  (void)::unlink(temp.c_str());
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return errno;
  // The error is passed by value, so errno is captured before the close and unlink here can change
  // it.
  auto fail = [&](int err) {
    out.reset();
    (void)::unlink(temp.c_str());
    return err;
  };
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the block is sent again from the
    // offset reached.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return fail(errno);
      off += w;
    }
  }
  // Mode and contents must be settled before the rename: otherwise a crash could leave the final
  // name on a file that is incomplete or not executable.
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return fail(errno);
  if (out.close() != 0) return fail(errno);
  if (::rename(temp.c_str(), to.c_str()) != 0) return fail(errno);
  (void)fsync_folder(to.parent_path());
  return 0;
}

// Moves `from` to `to` in one rename; across file systems a durable copy and a rename beside
// `to`, then the source goes.
int move_file(const FileOps& ops, const fs::path& from, const fs::path& to, mode_t mode) {
  const int err = ops.rename(from, to);
  // Any result other than EXDEV, success included, is final; copying is meant for crossing file
  // systems and not for getting past a busy file.
  if (err != EXDEV) return err;
  if (const int copied = copy_into_place(from, to, mode); copied != 0) return copied;
  (void)ops.unlink(from);
  return 0;
}

// The mask drops the file type and keeps permission, setuid, setgid and sticky bits. If the file
// cannot be examined, 0755 keeps the result executable.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
}

// One attempt of the main route: the target linked (or copied) to the backup, the new build
// given the target's mode and renamed over the target.
int replace_once(const FileOps& ops, const fs::path& target, const fs::path& new_file, const fs::path& backup) {
  const mode_t mode = mode_of(target);
  // Repeated on each attempt, because an earlier one may have made the backup and then failed at a
  // later step; link would then stop with EEXIST.
  if (const int gone = ops.unlink(backup); !not_there(gone)) return gone;
  // A hard link keeps the old build reachable under both names, so the target path stays filled
  // until the rename replaces it. EXDEV means the backup is on another file system and EPERM can
  // mean that links are not supported; both are answered with a copy.
  if (int linked = ops.link(target, backup); linked != 0) {
    if (linked != EXDEV && linked != EPERM) return linked;
    if (const int copied = copy_into_place(target, backup, mode); copied != 0) return copied;
  }
  if (::chmod(new_file.c_str(), mode) != 0) return errno;
  if (const int moved = move_file(ops, new_file, target, mode); moved != 0) return moved;
  (void)fsync_folder(target.parent_path());
  return 0;
}

AppError missing_file(std::string_view title, const fs::path& p, std::optional<std::string> hint) {
  return AppError{ErrorCode::NotFound, std::string(title), shown(p) + " 不存在或不是文件", std::move(hint), false};
}

}  // namespace

// Errors that may pass by themselves, such as a file still being executed or briefly held. Others
// end the retry loops at once.
bool worth_a_retry(int os_error) noexcept {
  return os_error == EBUSY || os_error == ETXTBSY || os_error == EACCES || os_error == EPERM;
}

FileOps system_file_ops() {
  FileOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) { return errno_of(::rename(from.c_str(), to.c_str())); };
  ops.link = [](const fs::path& existing, const fs::path& name) {
    return errno_of(::link(existing.c_str(), name.c_str()));
  };
  ops.unlink = [](const fs::path& p) { return errno_of(::unlink(p.c_str())); };
  ops.pause = [](Pause p) { std::this_thread::sleep_for(p); };
  return ops;
}

fs::path backup_path(const fs::path& target) { return fs::path(target.native() + ".old"); }

// Puts the backup next to the new file, under the target's name: /opt/app with /var/up/app-2 gives
// /var/up/app.old. Without a usable parent folder it goes beside the target. The caller should
// keep the path replace_executable returns instead of deriving it again.
fs::path replacement_backup_path(const fs::path& target, const fs::path& new_file) {
  if (!new_file.has_parent_path() || new_file.parent_path() == new_file) return backup_path(target);
  const std::string name = target.has_filename() ? target.filename().native() : std::string("Kavrel");
  return new_file.parent_path() / (name + ".old");
}

kvr_core::Result<fs::path> replace_executable(const fs::path& target, const fs::path& new_file, const FileOps& ops) {
  if (!regular_file_at(target)) return std::unexpected(missing_file("找不到当前程序", target, std::nullopt));
  if (!regular_file_at(new_file))
    return std::unexpected(missing_file("找不到更新文件", new_file, "文件可能已被安全软件隔离，请重新下载"));
  const fs::path backup = replacement_backup_path(target, new_file);

  // Cleared ahead of the loop so that a backup that cannot be removed gets its own error while the
  // target is still untouched.
  if (const int gone = ops.unlink(backup); !not_there(gone)) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::file_operation_error(IoError::from_errno(gone), "清理上次的更新备份"),
        "可能是备份文件被占用，请重启电脑后重试"));
  }

  int last = 0;
  for (const Pause pause : kRetrySchedule) {
    last = replace_once(ops, target, new_file, backup);
    if (last == 0) return backup;
    if (!worth_a_retry(last)) break;
    ops.pause(pause);
  }

  // The main route gave up: plain renames, the old build moved aside first.
  std::string fallback;
  // A failed attempt may have left the backup as a hard link to the target. Renaming one link of a
  // file onto another succeeds without doing anything, so the link must go for the old build to be
  // really moved aside.
  if (entry_at(backup)) {
    if (const int gone = ops.unlink(backup); gone != 0) fallback = "备份旧文件失败：" + os_text(gone);
  }
  if (fallback.empty()) {
    if (const int aside = ops.rename(target, backup); aside != 0) fallback = "备份旧文件失败：" + os_text(aside);
  }
  if (fallback.empty()) {
    const int moved = ops.rename(new_file, target);
    if (moved == 0) return backup;
    // Between the two renames the target path is empty, so a failed second one is undone straight
    // away. The message tells whether that worked, and if not, where the old build lies.
    const int back = ops.rename(backup, target);
    fallback = back == 0 ? "移入新文件失败：" + os_text(moved) + "（已恢复旧文件）"
                         : "移入新文件失败：" + os_text(moved) + "；恢复旧文件也失败：" + os_text(back) + "（旧文件仍在 " +
                               shown(backup) + "）";
  }
  return std::unexpected(AppError{ErrorCode::Io, "替换文件失败", os_text(last) + "；退化方案也失败：" + fallback,
                                  "旧版本已保留。可能是文件被占用或被安全软件拦截，可稍后重试或手动覆盖", true});
}

kvr_core::VoidResult restore_previous_version(const fs::path& target, const fs::path& backup, const FileOps& ops) {
  if (!regular_file_at(backup)) {
    return std::unexpected(AppError{ErrorCode::NotFound, "找不到旧版本备份", shown(backup) + " 不存在，无法自动回滚",
                                    "请手动下载新版启动器覆盖", false});
  }
  // Needed when the backup is on another file system: the copy is created with 0600 and has to
  // regain the backup's permissions.
  const mode_t mode = mode_of(backup);
  int last = 0;
  for (const Pause pause : kRetrySchedule) {
    // rename(2) replaces whatever the target path holds in one step, so the path never stands empty.
    last = move_file(ops, backup, target, mode);
    if (last == 0) {
      (void)fsync_folder(target.parent_path());
      return {};
    }
    if (!worth_a_retry(last)) break;
    ops.pause(pause);
  }
  return std::unexpected(kvr_core::app_error_with_hint(
      kvr_core::file_operation_error(IoError::from_errno(last), "恢复旧版本"), "旧版本仍在 `KVR.exe.old`，可手动改回 `KVR.exe`"));
}

}  // namespace kvr_update::replace
