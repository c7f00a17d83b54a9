#include "file_writers.hpp"

#include <algorithm>

namespace kvr_download::detail {

FileWriters::FileWriters(unsigned threads) : pool_(std::make_shared<Pool>()) {
  // Two to four writers: each one moves about a gigabyte per second into the page cache.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency() / 4, 2u, kMaxThreads);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i)
    threads_.emplace_back([pool = pool_](const std::stop_token& stop) { work(pool, stop); });
}

FileWriters::~FileWriters() {
  for (auto& t : threads_) t.request_stop();
  pool_->ready.notify_all();
  for (auto& t : threads_) {
    // A writer that let go of the last sink ends its loop by itself once the queue is empty.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void FileWriters::remove_queued(std::size_t bytes) {
  const std::size_t left = pool_->queued.fetch_sub(bytes) - bytes;
  if (left >= kBudgetBytes || !pool_->budget_asked.load()) return;
  std::vector<std::weak_ptr<WriteQueue>> asked;
  {
    std::lock_guard lock(pool_->asked_mutex);
    asked.swap(pool_->asked);
    pool_->budget_asked.store(false);
  }
  for (const auto& weak : asked)
    if (auto queue = weak.lock()) queue->budget_freed();
}

void FileWriters::hold_for_budget(std::weak_ptr<WriteQueue> queue) {
  std::lock_guard lock(pool_->asked_mutex);
  pool_->asked.push_back(std::move(queue));
  pool_->budget_asked.store(true);
}

void FileWriters::schedule(std::shared_ptr<WriteQueue> queue) {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->runnable.push_back(std::move(queue));
  }
  pool_->ready.notify_one();
}

void FileWriters::work(const std::shared_ptr<Pool>& pool, const std::stop_token& stop) {
  while (true) {
    std::shared_ptr<WriteQueue> queue;
    {
      std::unique_lock lock(pool->mutex);
      // After a stop request the loop still empties the queue.
      if (!pool->ready.wait(lock, stop, [&] { return !pool->runnable.empty(); })) return;
      queue = std::move(pool->runnable.front());
      pool->runnable.pop_front();
    }
    queue->run_queue();
  }
}

}  // namespace kvr_download::detail
