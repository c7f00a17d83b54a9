#pragma once
// Fixed durations and bounds of the download engine, in one place so tests can scale them.

#include <chrono>
#include <cstdint>

namespace kvr_download {

struct EngineTimings {
  using ms = std::chrono::milliseconds;
  ms tick{250};             // progress and segment speed checks
  ms pool_wait{2'000};      // a segmented file's wait for its first connection permit
  ms header_timeout{30'000};
  ms idle_timeout{30'000};
  std::chrono::steady_clock::duration speed_window = std::chrono::seconds(4);
  // A file listed without a size or length is still bounded, so a source that never ends its
  // body cannot fill the disk: at most this many bytes, within this long for the whole body.
  // The largest honest unsized file (a loader installer, a library) is a few tens of MiB.
  std::uint64_t unsized_file_ceiling = std::uint64_t{1} << 30;  // 1 GiB
  ms unsized_file_deadline{30 * 60'000};                        // 30 minutes

  // Scales the network waits (header and idle limits) only; ticks stay as they are.
  [[nodiscard]] EngineTimings with_network_waits(ms header, ms idle) const {
    auto t = *this;
    t.header_timeout = header;
    t.idle_timeout = idle;
    return t;
  }
};

}  // namespace kvr_download
