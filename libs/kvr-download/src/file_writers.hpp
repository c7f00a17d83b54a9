#pragma once
// Writes of downloaded bodies happen here rather than on the reactor thread, which then only
// receives: the copy into the page cache (and the digest of whole files) costs more than the
// receive itself and would otherwise cap the speed of every download at one core.
//
// A queue hands its work to a few writer threads; one queue runs on one writer at a time, in
// order. Queued bytes of all queues share one budget, so a slow disk holds the transfers back
// (their sinks answer Full) instead of filling memory.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kvr_download::detail {

class WriteQueue {
 public:
  virtual ~WriteQueue() = default;
  // Runs queued work until none is left; never called on two threads at once for one queue.
  virtual void run_queue() = 0;
};

class FileWriters {
 public:
  static constexpr std::size_t kBudgetBytes = 8u << 20;
  static constexpr unsigned kMaxThreads = 4;

  // The process's writers, started on first use.
  static FileWriters& shared();

  explicit FileWriters(unsigned threads);
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  void schedule(std::shared_ptr<WriteQueue> queue);

  void add_queued(std::size_t bytes) noexcept { queued_.fetch_add(bytes); }
  void remove_queued(std::size_t bytes) noexcept { queued_.fetch_sub(bytes); }
  [[nodiscard]] bool over_budget() const noexcept { return queued_.load() >= kBudgetBytes; }
  [[nodiscard]] std::size_t queued() const noexcept { return queued_.load(); }

 private:
  void work(const std::stop_token& stop);

  std::atomic<std::size_t> queued_{0};
  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::shared_ptr<WriteQueue>> runnable_;
  std::vector<std::jthread> threads_;
};

}  // namespace kvr_download::detail
