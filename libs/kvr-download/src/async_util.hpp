#pragma once
// Waits that the engine races against a job's stop token.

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

#include "kvr/core/stop.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/core/external_wait.hpp"
#include "kvr/core/sync.hpp"

namespace kvr_download::detail {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Completes once: with a value from any thread, or empty when the awaiting operation is
// cancelled (then the withdraw that `register_waiter` returned runs).
template <class T, class Register>
asio::awaitable<std::optional<T>> await_callback(Register register_waiter) {
  return kvr_core::await_external<T>(std::move(register_waiter));
}

// A permit, or none when the stop came first; when both are ready, the stop wins.
inline asio::awaitable<std::optional<kvr_core::SemaphorePermit>> acquire_or_cancel(
    const std::shared_ptr<kvr_core::AsyncSemaphore>& semaphore, std::stop_token token) {
  if (token.stop_requested()) co_return std::nullopt;
  if (auto permit = semaphore->try_acquire()) co_return permit;
  auto r = co_await (semaphore->acquire() || kvr_core::until_stopped(token));
  if (r.index() != 0 || token.stop_requested()) co_return std::nullopt;
  co_return std::move(std::get<0>(r));
}

// The exclusive claim of a path, waiting for another holder to let go; none when cancelled.
inline asio::awaitable<std::optional<DestinationClaim>> claim_or_cancel(DestinationClaims& claims,
                                                                        std::filesystem::path path,
                                                                        std::stop_token token) {
  if (token.stop_requested()) co_return std::nullopt;
  if (auto claim = claims.try_claim(path)) co_return claim;
  auto register_waiter = [path, owner = claims.shared_from_this()](auto deliver) -> std::function<void()> {
    auto ticket = owner->request(path, [deliver](DestinationClaim c) mutable { deliver(std::move(c)); });
    return [owner, ticket] { (void)owner->withdraw(ticket); };
  };
  auto r = co_await (await_callback<DestinationClaim>(std::move(register_waiter)) || kvr_core::until_stopped(token));
  if (r.index() != 0 || token.stop_requested()) co_return std::nullopt;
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
