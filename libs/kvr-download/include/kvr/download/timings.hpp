#pragma once
// Fixed durations of the download engine, in one place so tests can scale them.

#include <chrono>

namespace kvr_download {

struct EngineTimings {
  using ms = std::chrono::milliseconds;
  ms tick{250};             // progress and segment speed checks
  ms pool_wait{2'000};      // a segmented file's wait for its first connection permit
  ms header_timeout{30'000};
  ms idle_timeout{30'000};
  std::chrono::steady_clock::duration speed_window = std::chrono::seconds(4);

  // Scales the network waits (header and idle limits) only; ticks stay as they are.
  [[nodiscard]] EngineTimings with_network_waits(ms header, ms idle) const {
    auto t = *this;
    t.header_timeout = header;
    t.idle_timeout = idle;
    return t;
  }
};

}  // namespace kvr_download
