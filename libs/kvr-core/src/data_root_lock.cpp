#include "kvr/core/data_root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "kvr/core/logging.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/core/text.hpp"

namespace kvr_core {

struct DataRootLock::Held {
  platform::UniqueFd fd;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t owner = 0;  // a forked child does not hold what its parent's list says
};

namespace {

// The locks this process holds, by the lock file's identity: a second open of the same file
// would be a second lock (flock belongs to the open file) and refuse the process itself.
std::mutex held_mutex;
std::vector<std::weak_ptr<DataRootLock::Held>> held_locks;

AppError root_busy(const std::filesystem::path& root) {
  return app_error_with_hint(
      validation_error("数据目录正被另一个程序使用",
                       fmt::format("{}：另一个 Kavrel 或 kvr-invoke 进程正在使用这个数据目录，同一时间只能有一个进程写入它",
                                   replace_invalid_utf8_bytes(root.native()))),
      "关掉另一个 Kavrel，或等它的命令结束后再试");
}

DataRootLock unheld(const std::filesystem::path& path, const AppError& why) {
  KVR_WARN("kvr_core", "数据目录没有加锁，照常继续").with("path", path).with("error", why);
  return DataRootLock(nullptr);
}

}  // namespace

Result<DataRootLock> lock_data_root(const std::filesystem::path& root) {
  if (auto ec = create_private_dirs(root)) return unheld(root, file_operation_error(ec, "创建数据目录"));
  const auto path = root / kDataRootLockFile;
  std::lock_guard guard(held_mutex);
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return unheld(path, file_operation_error(IoError::from_errno(errno), "打开数据目录的锁文件"));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return unheld(path, file_operation_error(IoError::of_kind(IoErrorKind::Other, "不是普通文件"), "打开数据目录的锁文件"));

  std::erase_if(held_locks, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : held_locks)
    if (auto held = weak.lock(); held && held->owner == ::getpid() && held->device == st.st_dev &&
                                          held->inode == st.st_ino) return DataRootLock(held);

  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) return std::unexpected(root_busy(root));
    // A file system without advisory locks cannot tell; the program still runs there.
    return unheld(path, file_operation_error(IoError::from_errno(err), "给数据目录加锁"));
  }
  auto held = std::make_shared<DataRootLock::Held>();
  held->fd = std::move(fd);
  held->device = st.st_dev;
  held->inode = st.st_ino;
  held->owner = ::getpid();
  held_locks.push_back(held);
  return DataRootLock(std::move(held));
}

}  // namespace kvr_core
