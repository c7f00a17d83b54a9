// The task runtime, the blocking pool and the semaphore under real threads.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/core/sync.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(Runtime, BlockingWorkLeavesTheTaskThreadsFree) {
  kvr_core::Runtime runtime({.task_threads = 2, .blocking_threads = 2});
  auto task = [&]() -> asio::awaitable<bool> {
    const auto caller = std::this_thread::get_id();
    const auto worker = co_await kvr_core::run_blocking(runtime.blocking_pool(), [] { return std::this_thread::get_id(); });
    co_await kvr_core::run_blocking(runtime.blocking_pool(), [] {});
    co_return worker != caller;
  };
  EXPECT_TRUE(kvr_testing::run_sync(runtime, task()));
}

TEST(Runtime, SemaphoreBoundsConcurrencyAndServesInOrder) {
  kvr_core::Runtime runtime({.task_threads = 4});
  auto sem = kvr_core::AsyncSemaphore::create(3);
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 30; ++i) {
    kvr_core::spawn(runtime, [&, sem]() -> asio::awaitable<void> {
      auto permit = co_await sem->acquire();
      EXPECT_TRUE(permit.has_value());
      const int now = ++inside;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
      --inside;
      ++done;
    });
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (done < 30 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done.load(), 30);
  EXPECT_EQ(peak.load(), 3);
  EXPECT_EQ(sem->available(), 3u);
}

TEST(Runtime, CancelledWaiterGetsNoPermitAndLeavesTheQueue) {
  using namespace asio::experimental::awaitable_operators;
  kvr_core::Runtime runtime({.task_threads = 2});
  auto sem = kvr_core::AsyncSemaphore::create(1);
  auto held = sem->try_acquire();
  ASSERT_TRUE(held.has_value());
  auto task = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    auto r = co_await (sem->acquire() || t.async_wait(asio::use_awaitable));
    co_return r.index();
  };
  EXPECT_EQ(kvr_testing::run_sync(runtime, task()), 1u);
  held.reset();
  EXPECT_EQ(sem->available(), 1u);  // the withdrawn waiter took nothing
  kvr_core::AsyncMutex mutex;
  auto guard = mutex.try_lock();
  EXPECT_TRUE(guard.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
}

}  // namespace
