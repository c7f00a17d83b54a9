#include "kvr/core/sync.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kvr_core {

namespace asio = boost::asio;

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (owner_) owner_->release();
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::shared_ptr<AsyncSemaphore>(new AsyncSemaphore(permits));
}

std::optional<SemaphorePermit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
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
  auto enqueue = [self](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    auto complete = [handler = std::move(handler), work = std::move(work)](bool granted) mutable {
      auto ex = work;
      asio::post(ex, [handler = std::move(handler), work = std::move(work), granted]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(granted);
      });
    };
    std::uint64_t ticket = 0;
    {
      std::unique_lock lock(self->mutex_);
      if (self->available_ > 0 && self->waiters_.empty()) {
        --self->available_;
        lock.unlock();
        complete(true);
        return;
      }
      ticket = self->next_ticket_++;
      self->waiters_.emplace_back(ticket, std::move(complete));
    }
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<AsyncSemaphore>(self), ticket](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto s = weak.lock()) s->withdraw(ticket);
      });
    }
  };
  const bool granted =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(enqueue, asio::use_awaitable);
  if (!granted) co_return std::nullopt;
  co_return SemaphorePermit(self);
}

}  // namespace kvr_core
