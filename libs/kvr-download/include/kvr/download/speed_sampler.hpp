#pragma once
// Turns a growing byte count read at regular ticks into a smoothed speed with stall detection.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace kvr_download {

class SpeedSampler {
 public:
  using Clock = std::chrono::steady_clock;

  SpeedSampler(Clock::duration window, Clock::time_point created);
  explicit SpeedSampler(Clock::duration window) : SpeedSampler(window, Clock::now()) {}

  // Whole bytes per second (at least 1024), or none.
  [[nodiscard]] std::optional<std::uint64_t> add_sample(std::uint64_t bytes, Clock::time_point now);

  [[nodiscard]] std::size_t sample_count() const noexcept { return samples_.size(); }
  [[nodiscard]] double smoothed() const noexcept { return smoothed_; }

 private:
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
  Clock::duration window_;
  Clock::time_point last_progress_at_;
  double smoothed_ = 0;
  std::uint64_t last_bytes_ = 0;
  bool has_last_ = false;
};

[[nodiscard]] inline SpeedSampler new_speed_sampler(SpeedSampler::Clock::duration window) { return SpeedSampler(window); }

}  // namespace kvr_download
