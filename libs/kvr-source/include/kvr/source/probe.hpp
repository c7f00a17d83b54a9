#pragma once
// The one speed probe of the official metadata source: its stored outcome steers `auto`.

#include <cstdint>
#include <mutex>
#include <optional>

#include "kvr/net/source_settings.hpp"

namespace kvr_source {

struct SourceProbe {
  std::optional<std::uint64_t> official_ms;  // absent when the mirror's answer was taken
  bool official_fast = false;
  friend bool operator==(const SourceProbe&, const SourceProbe&) = default;
};

// A field of the application state; empty at start and after every change of the mirror
// settings. The lock is held only to copy the value in or out.
class SourceProbeSlot {
 public:
  [[nodiscard]] std::optional<SourceProbe> read() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(SourceProbe probe) {
    std::lock_guard lock(mutex_);
    value_ = probe;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SourceProbe> value_;
};

// The settings' source choice (provider and one strategy) with the stored probe applied:
// `prefer_official` is the probe's `official_fast`, false while none is stored.
[[nodiscard]] inline kvr_net::SourceSettings with_probe(kvr_net::SourceSettings from_settings,
                                                        const SourceProbeSlot& slot) {
  const auto probe = slot.read();
  from_settings.prefer_official = probe && probe->official_fast;
  return from_settings;
}

}  // namespace kvr_source
