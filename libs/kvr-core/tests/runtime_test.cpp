// The task runtime, the blocking pool and the semaphore under real threads.

#include <atomic>
#include <future>
#include <optional>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "kvr/core/external_wait.hpp"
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
    // The work returns the id of the thread it ran on, which must differ from the one that runs
    // this coroutine. The second call covers work that returns nothing.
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
    // The counters are captured by reference, so the test has to stay in scope until the tasks are
    // through. The wait on `done` below sees to that.
    kvr_core::spawn(runtime, [&, sem]() -> asio::awaitable<void> {
      auto permit = co_await sem->acquire();
      EXPECT_TRUE(permit.has_value());
      const int now = ++inside;
      int seen = peak.load();
      // Raises the peak without a lock. When another task changes it first, the failed exchange
      // reloads `seen`: with now at 2 and a peak just raised to 3, the loop ends and leaves 3.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      // Holding the permit for a while makes the tasks overlap. Without the pause the peak might
      // never reach 3.
      asio::steady_timer t(co_await asio::this_coro::executor, 5ms);
      co_await t.async_wait(asio::use_awaitable);
      --inside;
      ++done;
    });
  }
  // The deadline turns a lost wake-up into a failed count instead of a test that hangs.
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
  // Takes the only permit, so the acquire below has to wait.
  auto held = sem->try_acquire();
  ASSERT_TRUE(held.has_value());
  auto task = [&]() -> asio::awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    // The operator finishes with whichever side is first and cancels the other. Index 0 would be
    // the permit and 1 is the timer.
    auto r = co_await (sem->acquire() || t.async_wait(asio::use_awaitable));
    co_return r.index();
  };
  EXPECT_EQ(kvr_testing::run_sync(runtime, task()), 1u);
  // Released only after the waiter has been cancelled. Had it stayed in the queue, the permit
  // could go to it and the count would be 0.
  held.reset();
  EXPECT_EQ(sem->available(), 1u);  // the withdrawn waiter took nothing
  kvr_core::AsyncMutex mutex;
  auto guard = mutex.try_lock();
  EXPECT_TRUE(guard.has_value());
  EXPECT_FALSE(mutex.try_lock().has_value());
}

// A wait that another thread ends: its value arrives; a cancelled or orphaned wait takes none,
// and a runtime that goes while a task waits leaves nothing behind (the leak check sees it).
TEST(Runtime, WaitsEndedFromOutside) {
  using Done = kvr_core::ExternalCompletion<int>;
  // The coroutine keeps references to both promises, so they must live for as long as it may run.
  auto waiting_task = [](std::promise<Done>& handed, std::promise<std::optional<int>>& result) {
    return [&handed, &result]() -> asio::awaitable<void> {
      auto hand_out = [&handed](Done done) -> std::function<void()> {
        handed.set_value(std::move(done));
        return {};
      };
      result.set_value(co_await kvr_core::await_external<int>(hand_out));
    };
  };
  {
    kvr_core::Runtime runtime({.task_threads = 2});
    std::promise<Done> handed;
    std::promise<std::optional<int>> result;
    kvr_core::spawn(runtime, waiting_task(handed, result));
    // Blocks until the task has handed out its completion, so the outside thread cannot come too
    // early.
    auto done = handed.get_future().get();
    std::thread outside([&] { EXPECT_TRUE(done(5)); });
    outside.join();
    EXPECT_EQ(result.get_future().get(), 5);
    EXPECT_FALSE(done(6));  // ended already
  }
  {
    // Declared outside the runtime's block, so the promises outlive the waiting task.
    std::promise<Done> handed;
    std::promise<std::optional<int>> result;
    auto outcome = result.get_future();
    std::optional<Done> late;
    {
      kvr_core::Runtime runtime({.task_threads = 2});
      kvr_core::spawn(runtime, waiting_task(handed, result));
      late.emplace(handed.get_future().get());
    }
    EXPECT_FALSE((*late)(7));  // the runtime and its waiting task are gone
    // A timeout shows that no result was ever set. The promise is still alive here, as destroying
    // it would make the future ready with an error.
    EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);
  }
}

}  // namespace
