/*
 * Turns running byte totals into a smoothed bytes-per-second figure. Each add_sample call measures
 * the rate from the oldest kept sample to now and blends it into smoothed_. No lock is taken here,
 * so calls on one sampler must not overlap.
 */
#include "kvr/download/speed_sampler.hpp"

#include <cmath>
#include <limits>

namespace kvr_download {

namespace {

using Clock = SpeedSampler::Clock;

Clock::duration since(Clock::time_point later, Clock::time_point earlier) {
  return later > earlier ? later - earlier : Clock::duration::zero();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

SpeedSampler::SpeedSampler(Clock::duration window, Clock::time_point created) : window_(window), last_progress_at_(created) {}

std::optional<std::uint64_t> SpeedSampler::add_sample(std::uint64_t bytes, Clock::time_point now) {
  if (has_last_ && bytes < last_bytes_) {
    samples_.clear();
    smoothed_ = 0;
  }
  if (bytes > last_bytes_) last_progress_at_ = now;
  has_last_ = true;
  last_bytes_ = bytes;
  samples_.emplace_back(now, bytes);

  // One sample at or before the cutoff stays, so the span covers the whole window. If now -
  // window_ would underflow, the cutoff stays at now.
  auto cutoff = now;
  if (window_ >= Clock::duration::zero() && now.time_since_epoch() >= Clock::duration::min() + window_) cutoff = now - window_;
  while (samples_.size() > 2 && samples_[1].first <= cutoff) samples_.pop_front();

  const bool stalled = since(now, last_progress_at_) >= std::chrono::milliseconds(1200);
  const auto& oldest = samples_.front();
  const double span = seconds(since(now, oldest.first));
  double rate = smoothed_;
  if (stalled) {
    rate = 0;
  } else if (bytes >= oldest.second && span >= 0.15) {
    rate = static_cast<double>(bytes - oldest.second) / span;
  }
  // The first non-zero rate is taken as is. Later, 1000000 smoothed and 2000000 measured give
  // 1300000.
  smoothed_ = smoothed_ <= 0 ? rate : 0.3 * rate + 0.7 * smoothed_;
  if (smoothed_ < 1024) return std::nullopt;
  const double rounded = std::round(smoothed_);
  // Casting a double of 2^64 or more to uint64 is undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace kvr_download
