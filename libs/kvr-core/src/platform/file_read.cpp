/*
 * Reads a whole file into memory under a byte limit, and renames a file out of the way under a
 * name stamped with a time in milliseconds. Each operation has a short overload that supplies the
 * limit or the current time and calls the full one. System failures come back as errors built from
 * errno.
 */
#include "kvr/core/platform/file_read.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_core::platform {

namespace {

IoError too_large(std::uint64_t limit) {
  return IoError::of_kind(IoErrorKind::Other, "文件超过 " + std::to_string(limit) + " 字节，不予读取");
}

}  // namespace

IoResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  // Only a regular file's reported size is used, to refuse early and to reserve space; for a pipe
  // or device the loop below is the only bound. A file of exactly the limit is accepted.
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large(limit));
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      // The file may grow while it is read; the bound holds for what is read, not what stat said.
      if (out.size() + static_cast<std::size_t>(n) > limit) return std::unexpected(too_large(limit));
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return std::unexpected(IoError::from_errno(errno));
    }
  }
}

IoResult<std::string> read_file(const std::filesystem::path& path) {
  return read_file(path, std::numeric_limits<std::uint64_t>::max());
}

IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path, std::int64_t now_ms) {
  // A taken name moves the stamp on by one: with now_ms 5000 and ".broken-5000" present, the next
  // try is ".broken-5001". After 1000 taken names the call fails with EEXIST.
  for (std::int64_t ms = now_ms; ms < now_ms + 1000; ++ms) {
    std::filesystem::path aside = path;
    aside += ".broken-" + std::to_string(ms);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno == EINVAL) {
      // A file system without no-replace renames: check first, then rename.
      struct stat st {};
      // lstat sees a link itself, so even a dangling link counts as a taken name.
      if (::lstat(aside.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
    }
    if (errno != EEXIST) return std::unexpected(IoError::from_errno(errno));
  }
  return std::unexpected(IoError::from_errno(EEXIST));
}

IoResult<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return move_aside(path, now.count());
}

}  // namespace kvr_core::platform
