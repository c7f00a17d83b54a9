/*
 * Stores incoming chunks in a string or, by positioned writes, in a file; on_data returns false
 * when a chunk was not stored whole.
 */
#include "kvr/net/sinks.hpp"

#include <cerrno>
#include <unistd.h>

namespace kvr_net {

bool MemorySink::on_data(std::span<const std::byte> chunk) {
  body_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  return true;
}

FileSink::FileSink(int fd, std::uint64_t offset, std::optional<std::uint64_t> limit)
    : fd_(fd), offset_(offset), limit_(limit) {}

bool FileSink::on_data(std::span<const std::byte> chunk) {
  // With limit 10 and 8 written, a 3-byte chunk is refused before any of it reaches the file.
  if (limit_ && chunk.size() > *limit_ - written_) {
    overflowed_ = true;
    return false;
  }
  std::size_t done = 0;
  while (done < chunk.size()) {
    const ssize_t n = ::pwrite(fd_, chunk.data() + done, chunk.size() - done,
                               static_cast<off_t>(offset_ + written_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      write_error_ = errno;
      // Bytes from earlier partial writes are already in the file, so they still count and are
      // reported.
      written_ += done;
      if (done > 0 && on_written) on_written(done);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += done;
  if (on_written) on_written(done);
  return true;
}

}  // namespace kvr_net
