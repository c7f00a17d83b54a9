/*
 * Hands out a limited number of permits to coroutines, queueing those that find none free. A
 * permit gives itself back when destroyed or overwritten, and a returned permit goes to the oldest
 * waiter before it counts as available again. The mutex guards the count, the queue and the ticket
 * numbers; waiters are called only after it is unlocked, because a waiter may call release() and
 * lock it again.
 */
#include "kvr/core/sync.hpp"

#include "kvr/core/external_wait.hpp"

namespace kvr_core {

namespace asio = boost::asio;

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    // The permit held so far must be returned before it is overwritten, or its slot would be lost.
    if (owner_) owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (owner_) owner_->release();
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  // try_acquire() and acquire() call shared_from_this(), which throws unless a shared_ptr owns the
  // object.
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  // A newcomer is refused while others queue, so it cannot overtake them.
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return SemaphorePermit(shared_from_this());
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void AsyncSemaphore::release() {
  std::move_only_function<void(bool)> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front().second);
    waiters_.pop_front();
  }
  next(true);  // the permit passes straight to the next waiter
}

// Ends a queued wait without a permit. Returns false when the ticket has already left the queue,
// so a grant and a withdrawal cannot both take the same waiter.
bool AsyncSemaphore::withdraw(std::uint64_t ticket) {
  std::move_only_function<void(bool)> waiter;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w.first == ticket; });
    if (it == waiters_.end()) return false;
    waiter = std::move(it->second);
    waiters_.erase(it);
  }
  waiter(false);
  return true;
}

asio::awaitable<std::optional<SemaphorePermit>> AsyncSemaphore::acquire() {
  auto self = shared_from_this();
  if (auto permit = try_acquire()) co_return permit;
  // Named, not a temporary inside the co_await expression (see runtime.hpp).
  auto enqueue = [self](ExternalCompletion<bool> done) -> std::function<void()> {
    std::uint64_t ticket = 0;
    {
      std::unique_lock lock(self->mutex_);
      // Checked again under the lock: a permit may have been released since try_acquire() failed,
      // and queueing now would miss it.
      if (self->available_ > 0 && self->waiters_.empty()) {
        --self->available_;
        lock.unlock();
        done(true);
        return {};
      }
      ticket = self->next_ticket_++;
      // A permit handed to a wait that has just ended goes straight back.
      self->waiters_.emplace_back(ticket, [weak = std::weak_ptr<AsyncSemaphore>(self), done](bool granted) {
        if (!done(granted) && granted) {
          if (auto s = weak.lock()) s->release();
        }
      });
    }
    return [weak = std::weak_ptr<AsyncSemaphore>(self), ticket] {
      if (auto s = weak.lock()) s->withdraw(ticket);
    };
  };
  const auto granted = co_await await_external<bool>(enqueue);
  if (!granted || !*granted) co_return std::nullopt;
  co_return SemaphorePermit(self);
}

}  // namespace kvr_core
