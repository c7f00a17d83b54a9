/*
 * Keeps the byte and file counters of a job as atomics that are changed without a lock, clamp at
 * their limits instead of wrapping, and can be copied for display.
 */
#include "kvr/download/progress.hpp"

#include <limits>

namespace kvr_download {

std::uint64_t saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t n) noexcept {
  auto current = counter.load(std::memory_order_relaxed);
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  while (true) {
    // Compares with max - n because current + n could itself wrap. A counter 5 below the maximum
    // plus 10 becomes the maximum.
    auto next = current > max - n ? max : current + n;
    // A failed exchange reloads current, so next is worked out afresh. The value before the change
    // is returned.
    if (counter.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed)) return current;
  }
}

std::uint64_t saturating_sub(std::atomic<std::uint64_t>& counter, std::uint64_t n) noexcept {
  auto current = counter.load(std::memory_order_relaxed);
  while (true) {
    // 3 minus 5 leaves 0 and returns 3.
    auto next = current > n ? current - n : 0;
    if (counter.compare_exchange_weak(current, next, std::memory_order_acq_rel, std::memory_order_relaxed)) return current;
  }
}

std::shared_ptr<ProgressCounter> new_progress_counter(std::uint64_t total_bytes, std::uint64_t total_files) {
  auto counter = std::make_shared<ProgressCounter>();
  counter->total_bytes = total_bytes;
  counter->total_files = total_files;
  return counter;
}

// The fields are loaded one after another, so they may come from slightly different moments.
ProgressSnapshot copy_progress_snapshot(const ProgressCounter& c) noexcept {
  return {c.total_bytes.load(), c.done_bytes.load(), c.total_files.load(), c.finished_files.load(),
          c.downloaded.load(), c.skipped.load(), c.failed.load()};
}

}  // namespace kvr_download
