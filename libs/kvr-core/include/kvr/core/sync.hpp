#pragma once
// Small asynchronous counting semaphore and mutex for coroutines. Waiters are served in
// arrival order; a waiter whose operation is cancelled leaves the queue and gets no permit.

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace kvr_core {

class AsyncSemaphore;

// One permit; released when dropped.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();
  [[nodiscard]] explicit operator bool() const noexcept { return owner_ != nullptr; }

 private:
  friend class AsyncSemaphore;
  explicit SemaphorePermit(std::shared_ptr<AsyncSemaphore> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<AsyncSemaphore> owner_;
};

// Always held by shared_ptr (permits keep it alive): use AsyncSemaphore::create.
class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  [[nodiscard]] static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

  // A permit, or none when the awaiting operation was cancelled while it waited.
  [[nodiscard]] boost::asio::awaitable<std::optional<SemaphorePermit>> acquire();
  [[nodiscard]] std::optional<SemaphorePermit> try_acquire();
  [[nodiscard]] std::size_t available() const;

  struct Waiter;

 private:
  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  friend class SemaphorePermit;
  void release();
  bool withdraw(std::uint64_t ticket);  // true when the waiter was still queued

  mutable std::mutex mutex_;
  std::size_t available_;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::pair<std::uint64_t, std::move_only_function<void(bool)>>> waiters_;
};

// A mutex that a coroutine can wait for without blocking its thread.
class AsyncMutex {
 public:
  AsyncMutex() : semaphore_(AsyncSemaphore::create(1)) {}
  [[nodiscard]] boost::asio::awaitable<std::optional<SemaphorePermit>> lock() { return semaphore_->acquire(); }
  [[nodiscard]] std::optional<SemaphorePermit> try_lock() { return semaphore_->try_acquire(); }

 private:
  std::shared_ptr<AsyncSemaphore> semaphore_;
};

}  // namespace kvr_core
