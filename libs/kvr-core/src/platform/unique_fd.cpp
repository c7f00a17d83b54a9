/*
 * Closes an owned descriptor, either silently on replacement or with the result handed back.
 */
#include "kvr/core/platform/unique_fd.hpp"

#include <unistd.h>

namespace kvr_core::platform {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::close() noexcept {
  if (fd_ < 0) return 0;
  // The field is cleared before the call, so a failed close is not repeated by a later reset.
  return ::close(std::exchange(fd_, -1));
}

}  // namespace kvr_core::platform
