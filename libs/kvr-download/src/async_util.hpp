#pragma once
// Waits that the engine races against a job's cancellation token.

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvr/download/cancel.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/core/sync.hpp"

namespace kvr_download::detail {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Completes once: with `value` from any thread, or empty when the awaiting operation is
// cancelled (then `withdraw` runs). The result is posted to the awaiting executor.
template <class T, class Register>
asio::awaitable<std::optional<T>> await_callback(Register register_waiter) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
      [](auto handler, Register register_waiter) {
        using Handler = decltype(handler);
        struct Op {
          explicit Op(Handler h)
              : handler(std::move(h)),
                work(asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked)) {}
          Handler handler;
          asio::any_io_executor work;
          std::atomic<bool> done{false};
          std::mutex lock;
          std::function<void()> withdraw;
        };
        auto op = std::make_shared<Op>(std::move(handler));
        auto complete = [op](std::optional<T> value) {
          if (op->done.exchange(true)) return;  // a value arriving after cancellation is dropped here
          auto ex = op->work;
          asio::post(ex, [op, value = std::move(value)]() mutable {
            asio::get_associated_cancellation_slot(op->handler).clear();
            auto h = std::move(op->handler);
            op->work = {};
            std::move(h)(std::move(value));
          });
        };
        auto slot = asio::get_associated_cancellation_slot(op->handler);
        if (slot.is_connected()) {
          slot.assign([op, complete](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            std::function<void()> withdraw;
            {
              std::lock_guard guard(op->lock);
              withdraw = op->withdraw;
            }
            if (withdraw) withdraw();
            complete(std::nullopt);
          });
        }
        auto withdraw = register_waiter([complete](T value) mutable { complete(std::optional<T>(std::move(value))); });
        std::lock_guard guard(op->lock);
        op->withdraw = std::move(withdraw);
      },
      asio::use_awaitable, std::move(register_waiter));
}

struct Fired {};

// Ends when the token fires (at once when it already has).
inline asio::awaitable<void> wait_cancelled(const CancelToken& token) {
  if (token.is_cancelled()) co_return;
  // Named first: g++ 12 destroys a lambda temporary of a co_await expression twice.
  auto register_waiter = [token](auto deliver) -> std::function<void()> {
    auto id = token.on_cancel([deliver]() mutable { deliver(Fired{}); });
    return [token, id] { token.forget(id); };
  };
  (void)co_await await_callback<Fired>(std::move(register_waiter));
}

// A permit, or none when the token fired first; when both are ready, cancellation wins.
inline asio::awaitable<std::optional<kvr_core::SemaphorePermit>> acquire_or_cancel(
    const std::shared_ptr<kvr_core::AsyncSemaphore>& semaphore, const CancelToken& token) {
  if (token.is_cancelled()) co_return std::nullopt;
  if (auto permit = semaphore->try_acquire()) co_return permit;
  auto r = co_await (semaphore->acquire() || wait_cancelled(token));
  if (r.index() != 0 || token.is_cancelled()) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// The exclusive claim of a path, waiting for another holder to let go; none when cancelled.
inline asio::awaitable<std::optional<DestinationClaim>> claim_or_cancel(DestinationClaims& claims,
                                                                        std::filesystem::path path,
                                                                        const CancelToken& token) {
  if (token.is_cancelled()) co_return std::nullopt;
  if (auto claim = claims.try_claim(path)) co_return claim;
  auto register_waiter = [path, owner = claims.shared_from_this()](auto deliver) -> std::function<void()> {
    auto ticket = owner->request(path, [deliver](DestinationClaim c) mutable { deliver(std::move(c)); });
    return [owner, ticket] { (void)owner->withdraw(ticket); };
  };
  auto r = co_await (await_callback<DestinationClaim>(std::move(register_waiter)) || wait_cancelled(token));
  if (r.index() != 0 || token.is_cancelled()) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// A timer that other events cut short: wait_until() ends at the deadline or at poke().
// Both must run on the owner's strand.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& ex) : timer_(ex) {}
  asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline) {
    timer_.expires_at(deadline);
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  void poke() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

}  // namespace kvr_download::detail
