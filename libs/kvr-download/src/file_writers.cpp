#include "file_writers.hpp"

#include <algorithm>

namespace kvr_download::detail {

FileWriters& FileWriters::shared() {
  // Two to four writers: each one moves about a gigabyte per second into the page cache.
  static FileWriters writers(std::clamp(std::thread::hardware_concurrency() / 4, 2u, kMaxThreads));
  return writers;
}

FileWriters::FileWriters(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
}

FileWriters::~FileWriters() {
  for (auto& t : threads_) t.request_stop();
  ready_.notify_all();
  threads_.clear();  // joins
}

void FileWriters::schedule(std::shared_ptr<WriteQueue> queue) {
  {
    std::lock_guard lock(mutex_);
    runnable_.push_back(std::move(queue));
  }
  ready_.notify_one();
}

void FileWriters::work(const std::stop_token& stop) {
  while (true) {
    std::shared_ptr<WriteQueue> queue;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [this] { return !runnable_.empty(); })) return;
      queue = std::move(runnable_.front());
      runnable_.pop_front();
    }
    queue->run_queue();
  }
}

}  // namespace kvr_download::detail
