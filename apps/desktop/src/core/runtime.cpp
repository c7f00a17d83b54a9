/*
 * Runs callables on two separate Asio thread pools, so that tasks which block do not take up the
 * worker threads. Both pools share one count of pending tasks under one mutex, which wait_idle
 * watches.
 */
#include "runtime.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace kvr_desktop {

struct Runtime::Pools {
  Pools(unsigned workers, unsigned blocking) : workers(workers), blocking(blocking) {}
  boost::asio::thread_pool workers;
  boost::asio::thread_pool blocking;
};

// A count of zero becomes one, since a pool without threads would never run its queue.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : pools_(std::make_unique<Pools>(workers == 0 ? 1 : workers, blocking_threads == 0 ? 1 : blocking_threads)) {}

Runtime::~Runtime() {
  pools_->workers.join();
  pools_->blocking.join();
}

void Runtime::track(std::function<void()>& task) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the post, so wait_idle cannot overlook a task that is still queued.
    ++pending_;
  }
  task = [this, inner = std::move(task)] {
    inner();
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) idle_.notify_all();
  };
}

void Runtime::spawn(std::function<void()> task) {
  track(task);
  boost::asio::post(pools_->workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> task) {
  track(task);
  boost::asio::post(pools_->blocking, std::move(task));
}

void Runtime::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace kvr_desktop
