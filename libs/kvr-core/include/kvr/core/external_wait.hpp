#pragma once
// Waits that a thread outside the runtime ends: a permit given back, a stop request, a writer
// done with its queue, a claim handed over.
//
// Until it is ended the waiting handler is parked in a service of the awaiting executor's
// context, and the context destroys whatever is still parked when it goes. A wait that outlives
// its runtime then ends nothing and holds nothing: the waiting coroutine goes with the runtime,
// and a late completion from the other thread is a no-op.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kvr_core {

namespace detail {

class Parked {
 public:
  virtual ~Parked() = default;
  // The context is going: drop the handler without running it.
  virtual void abandon() noexcept = 0;
};

// One per execution context: everything parked in it.
class Parking final : public boost::asio::execution_context::service {
 public:
  using key_type = Parking;
  static inline boost::asio::execution_context::id id;

  explicit Parking(boost::asio::execution_context& context) : service(context) {}

  void park(const std::shared_ptr<Parked>& parked) {
    std::lock_guard lock(mutex_);
    parked_.emplace(parked.get(), parked);
  }
  void unpark(Parked* parked) {
    std::lock_guard lock(mutex_);
    parked_.erase(parked);
  }

 private:
  void shutdown() override {
    std::unordered_map<Parked*, std::shared_ptr<Parked>> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(parked_);
    }
    for (auto& [raw, parked] : all) parked->abandon();
  }

  std::mutex mutex_;
  std::unordered_map<Parked*, std::shared_ptr<Parked>> parked_;
};

template <class T, class Handler>
class ParkedHandler final : public Parked, public std::enable_shared_from_this<ParkedHandler<T, Handler>> {
 public:
  explicit ParkedHandler(Handler handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)),
        parking_(&boost::asio::use_service<Parking>(
            boost::asio::query(work_, boost::asio::execution::context))) {}

  void start() { parking_->park(this->shared_from_this()); }

  // Any thread, any time; true when this call ended the wait.
  bool complete(std::optional<T> value) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    closed_ = true;
    {
      auto ex = std::move(work_);
      // The withdraw is not needed any more, but it may hold what is calling this (a stop
      // callback): it goes with the posted handler, on the awaiting side.
      boost::asio::post(ex, [handler = std::move(*handler_), value = std::move(value),
                             unused = std::exchange(withdraw_, {})]() mutable {
        boost::asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(std::move(value));
      });
      handler_.reset();
    }
    // Unparked only once nothing here touches the context any more: a context going meanwhile
    // finds this wait still parked and its abandon() waits on the lock until the post is done.
    parking_->unpark(this);
    return true;
  }

  void set_withdraw(std::function<void()> withdraw) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    withdraw_ = std::move(withdraw);
  }
  std::function<void()> take_withdraw() {
    std::lock_guard lock(mutex_);
    return std::exchange(withdraw_, {});
  }

  void abandon() noexcept override {
    std::optional<Handler> dropped;
    boost::asio::any_io_executor work;
    std::function<void()> withdraw;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      if (handler_) dropped.emplace(std::move(*handler_));
      handler_.reset();
      work = std::move(work_);
      withdraw = std::move(withdraw_);
    }
    if (withdraw) withdraw();
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
  boost::asio::any_io_executor work_;
  std::optional<Handler> handler_;
  Parking* parking_;  // used only while not closed: the context outlives every open wait
  std::function<void()> withdraw_;
};

}  // namespace detail

// What the outside thread holds to end a wait: copyable, callable from any thread, and
// harmless after the wait ended, was cancelled or lost its runtime.
template <class T>
class ExternalCompletion {
 public:
  explicit ExternalCompletion(std::function<bool(std::optional<T>)> complete) : complete_(std::move(complete)) {}
  // True when this call ended the wait.
  bool operator()(T value) const { return complete_(std::optional<T>(std::move(value))); }

 private:
  std::function<bool(std::optional<T>)> complete_;
};

// Ends with the value the outside thread delivers, or empty when the awaiting operation is
// cancelled first. `register_waiter(ExternalCompletion<T>)` hands the completion out and returns
// what withdraws it (run on cancellation, or when the context goes; may be empty).
template <class T, class Register>
boost::asio::awaitable<std::optional<T>> await_external(Register register_waiter) {
  namespace asio = boost::asio;
  auto initiate = [](auto handler, Register register_waiter) {
    using Op = detail::ParkedHandler<T, decltype(handler)>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto op = std::make_shared<Op>(std::move(handler));
    op->start();
    std::weak_ptr<Op> weak = op;
    if (slot.is_connected()) {
      slot.assign([weak](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        auto op = weak.lock();
        if (!op) return;
        if (auto withdraw = op->take_withdraw()) withdraw();
        op->complete(std::nullopt);
      });
    }
    // The outside thread's copy keeps the op: the parking keeps it too until it ends.
    auto withdraw = register_waiter(ExternalCompletion<T>([op](std::optional<T> value) { return op->complete(std::move(value)); }));
    if (withdraw) op->set_withdraw(std::move(withdraw));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      initiate, asio::use_awaitable, std::move(register_waiter));
}

}  // namespace kvr_core
