/*
 * Appends time-stamped lines to a log that several processes can share by its path; each call
 * opens and closes the file itself, and a failure is dropped silently so that logging never stops
 * an update.
 */
#include "kvr/update/apply_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_update {

namespace fs = std::filesystem;

fs::path apply_log_path(const kvr_core::RootInputs& in) { return kvr_core::cache_root_dir(in) / "update" / "apply.log"; }

fs::path apply_log_path() { return apply_log_path(kvr_core::process_root_inputs()); }

std::string apply_log_entry(std::string_view text, std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // A time before 1970 is written as 0; 1.5 seconds after the epoch gives "[1500] ".
  const long long ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::string line = "[" + std::to_string(ms) + "] ";
  line.append(text);
  line += '\n';
  return line;
}

void append_apply_log_to(const fs::path& path, std::string_view text) {
  if (kvr_core::create_private_dirs(path.parent_path())) return;
  // O_APPEND places each write at the file's current end, even if another process has written
  // since the open. O_NOFOLLOW refuses a link in the log's place.
  kvr_core::platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return;
  const std::string line = apply_log_entry(text, std::chrono::system_clock::now());
  // One write per entry, so that entries of two processes never interleave.
  for (std::size_t off = 0; off < line.size();) {
    const ssize_t n = ::write(fd.get(), line.data() + off, line.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

void append_apply_log(std::string_view text) { append_apply_log_to(apply_log_path(), text); }

}  // namespace kvr_update
