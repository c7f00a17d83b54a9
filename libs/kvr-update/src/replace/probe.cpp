/*
 * Finds out whether a folder can be written to by creating a small file there, writing one byte
 * and removing it again.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/update/replace.hpp"

namespace kvr_update::replace {

bool probe_dir_writable(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / kWriteProbeName;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  kvr_core::platform::UniqueFd fd(::open(probe.c_str(), kFlags, 0600));
  // A probe left by an interrupted run would make O_EXCL fail for good, so it is removed and
  // creation tried once more.
  if (!fd && errno == EEXIST && ::unlink(probe.c_str()) == 0) fd = kvr_core::platform::UniqueFd(::open(probe.c_str(), kFlags, 0600));
  if (!fd) return false;
  ssize_t n;
  do {
    n = ::write(fd.get(), "1", 1);
  } while (n < 0 && errno == EINTR);
  fd = kvr_core::platform::UniqueFd();
  (void)::unlink(probe.c_str());
  return n == 1;
}

}  // namespace kvr_update::replace
