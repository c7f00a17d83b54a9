#pragma once
// Runs one coroutine on a runtime strand and waits for its value (tests only).

#include <future>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kvr/core/runtime.hpp"

namespace kvr_testing {

template <class T>
T run_sync(kvr_core::Runtime& runtime, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(runtime.make_task_executor(), std::move(task), boost::asio::use_future);
  return future.get();
}

}  // namespace kvr_testing
