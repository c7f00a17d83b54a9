#pragma once
// The one bridge from std::stop_token (how a task is asked to stop: a user's cancel, a job that
// ends) to Asio: an awaitable that ends when the stop is requested. Race it against the work
// (`co_await (work() || kvr_core::until_stopped(stop))`), or check `stop.stop_requested()`.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/external_wait.hpp"

namespace kvr_core {

// Ends once `stop` is requested (at once when it already is); a cancelled await (a lost race)
// ends it too. The stop callback is gone before this returns, and its removal waits for a
// callback that is running at that moment.
inline boost::asio::awaitable<void> until_stopped(std::stop_token stop) {
  if (stop.stop_requested()) co_return;
  if (!stop.stop_possible()) {
    // Nothing can ask it to stop: only a cancellation of the await ends it.
    auto never = [](ExternalCompletion<bool>) -> std::function<void()> { return {}; };
    (void)co_await await_external<bool>(never);
    co_return;
  }
  struct Fired {};
  auto register_waiter = [stop](ExternalCompletion<Fired> done) -> std::function<void()> {
    auto call = [done] { done(Fired{}); };
    auto callback = std::make_shared<std::stop_callback<decltype(call)>>(stop, std::move(call));
    return [callback]() mutable { callback.reset(); };
  };
  (void)co_await await_external<Fired>(register_waiter);
}

}  // namespace kvr_core
