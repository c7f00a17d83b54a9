#pragma once
// The counters a job's workers add to and its progress reports read; no lock, saturating.

#include <atomic>
#include <cstdint>
#include <memory>

namespace kvr_download {

// Adds with saturation at the largest value; returns the previous value.
std::uint64_t saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t n) noexcept;
// Subtracts with saturation at 0; returns the previous value.
std::uint64_t saturating_sub(std::atomic<std::uint64_t>& counter, std::uint64_t n) noexcept;

struct ProgressSnapshot {
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_files = 0;
  std::uint64_t finished_files = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

struct ProgressCounter {
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<std::uint64_t> total_files{0};
  std::atomic<std::uint64_t> finished_files{0};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};

  void add_done_bytes(std::uint64_t n) noexcept { saturating_add(done_bytes, n); }
  // Subtracts n from done_bytes (never below 0); returns the previous value.
  std::uint64_t take_back_done_bytes(std::uint64_t n) noexcept { return saturating_sub(done_bytes, n); }
};

[[nodiscard]] std::shared_ptr<ProgressCounter> new_progress_counter(std::uint64_t total_bytes, std::uint64_t total_files);
[[nodiscard]] ProgressSnapshot copy_progress_snapshot(const ProgressCounter& counter) noexcept;

}  // namespace kvr_download
