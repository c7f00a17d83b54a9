#pragma once
// Whether the awaiting coroutine has been asked to stop (a lost race, a deadline, a task cancel).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

namespace kvr_net::detail {

inline boost::asio::awaitable<bool> stop_requested() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace kvr_net::detail
