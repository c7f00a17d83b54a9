#pragma once
// The process-wide speed limit: a token bucket holding at most one second of the rate. The
// rate may change from any thread; the bucket itself is touched only by the reactor thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace kvr_net {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  void set_rate(std::uint64_t bytes_per_second, Clock::time_point) {
    rate_.store(bytes_per_second, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
  }
  [[nodiscard]] std::uint64_t rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

  // True when a chunk may be taken now (the bucket holds credit, or there is no limit).
  [[nodiscard]] bool admit(Clock::time_point now) {
    const std::uint64_t r = rate();
    if (r == 0) return true;
    refill(now, r);
    return tokens_ > 0;
  }

  // A taken chunk is paid after the fact; the debt holds back the next ones.
  void spend(std::uint64_t bytes) {
    if (rate() == 0) return;
    tokens_ -= static_cast<double>(bytes);
  }

  // Milliseconds until the bucket holds credit again.
  [[nodiscard]] long ms_until_credit(Clock::time_point now) {
    const std::uint64_t r = rate();
    if (r == 0) return 0;
    refill(now, r);
    if (tokens_ > 0) return 0;
    return static_cast<long>(std::ceil(-tokens_ * 1000.0 / static_cast<double>(r))) + 1;
  }

 private:
  void refill(Clock::time_point now, std::uint64_t r) {
    const std::uint64_t gen = generation_.load(std::memory_order_acquire);
    if (gen != seen_generation_) {
      // A new limit starts with an empty bucket.
      seen_generation_ = gen;
      tokens_ = 0;
      last_ = now;
      return;
    }
    const double elapsed = std::max(0.0, std::chrono::duration<double>(now - last_).count());
    last_ = now;
    tokens_ = std::min(tokens_ + elapsed * static_cast<double>(r), static_cast<double>(r));
  }

  std::atomic<std::uint64_t> rate_{0};
  std::atomic<std::uint64_t> generation_{0};
  double tokens_ = 0;
  Clock::time_point last_ = Clock::now();
  std::uint64_t seen_generation_ = 0;
};

}  // namespace kvr_net
