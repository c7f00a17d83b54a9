#pragma once
// Writes of downloaded bodies happen here rather than on the reactor thread, which then only
// receives: the copy into the page cache (and the digest of whole files) costs more than the
// receive itself and would otherwise cap the speed of every download at one core.
//
// A queue hands its work to a few writer threads; one queue runs on one writer at a time, in
// order. Queued bytes of all queues share one budget, so a slow disk holds the transfers back
// (their sinks answer Full) instead of filling memory. One engine has one set of writers; the
// sinks keep it, and whatever is queued when it goes is still written.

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
  // The shared budget has room again after this queue asked (hold_for_budget); any thread.
  virtual void budget_freed() {}
};

class FileWriters {
 public:
  static constexpr std::size_t kBudgetBytes = 8u << 20;
  static constexpr unsigned kMaxThreads = 4;

  // 0: two to four by the hardware.
  explicit FileWriters(unsigned threads = 0);
  // Queued work still runs; may run on a writer thread (the last sink let go there).
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  void schedule(std::shared_ptr<WriteQueue> queue);

  void add_queued(std::size_t bytes) noexcept { pool_->queued.fetch_add(bytes); }
  // Below the budget again, it tells the queues that asked since the last time.
  void remove_queued(std::size_t bytes);
  // For a queue whose transfer waits for room: a queue held by the others' bytes has no write
  // of its own whose end would tell it. Ask first, then look at the room once more.
  void hold_for_budget(std::weak_ptr<WriteQueue> queue);
  [[nodiscard]] bool over_budget() const noexcept { return pool_->queued.load() >= kBudgetBytes; }
  [[nodiscard]] std::size_t queued() const noexcept { return pool_->queued.load(); }

 private:
  // Kept by every writer thread as well, so a thread that outlives the handle (see the
  // destructor) still has its queue.
  struct Pool {
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> budget_asked{false};
    std::mutex asked_mutex;
    std::vector<std::weak_ptr<WriteQueue>> asked;
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<std::shared_ptr<WriteQueue>> runnable;
  };
  static void work(const std::shared_ptr<Pool>& pool, const std::stop_token& stop);

  std::shared_ptr<Pool> pool_;
  std::vector<std::jthread> threads_;
};

}  // namespace kvr_download::detail
