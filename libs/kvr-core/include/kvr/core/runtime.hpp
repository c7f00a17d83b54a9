#pragma once
// The asynchronous runtime: a multi-threaded io_context for tasks and a separate thread pool
// for blocking work (hashing, archives, file scans).
//
// A g++ 12 pitfall for every coroutine: a braced temporary (an aggregate `T{...}` or a lambda
// with captures) in the same full-expression as a co_await is destroyed twice. Name it first:
//   auto request = Request{...};  co_await run(request);     not  co_await run(Request{...});

#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kvr_core {

namespace asio = boost::asio;

using TaskExecutor = asio::strand<asio::io_context::executor_type>;

struct RuntimeOptions {
  unsigned task_threads = 0;      // 0: one per hardware thread, 2 to 4
  unsigned blocking_threads = 0;  // 0: 4
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops the task context and joins both pools
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::io_context& context() noexcept { return context_; }
  // A new strand of the task context: a coroutine on it never runs on two threads at once.
  [[nodiscard]] TaskExecutor make_task_executor() { return asio::make_strand(context_); }
  [[nodiscard]] asio::thread_pool& blocking_pool() noexcept { return blocking_; }

  // Stops the task threads; pending handlers are destroyed with the context.
  void stop();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  asio::thread_pool blocking_;
  std::vector<std::jthread> threads_;
};

// Runs `task` (a callable returning an awaitable) detached on a fresh strand.
template <class Task>
void spawn(Runtime& runtime, Task task) {
  asio::co_spawn(runtime.make_task_executor(), std::move(task), asio::detached);
}

// Runs `f` on the blocking pool and resumes the awaiting coroutine on its own executor.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F&>;
  auto initiate = [&pool](auto handler, F f) {
    auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(pool, [handler = std::move(handler), work = std::move(work), f = std::move(f)]() mutable {
      auto ex = work;
      if constexpr (std::is_void_v<R>) {
        f();
        asio::post(ex, [handler = std::move(handler), work = std::move(work)]() mutable { std::move(handler)(); });
      } else {
        R value = f();
        asio::post(ex, [handler = std::move(handler), work = std::move(work), value = std::move(value)]() mutable {
          std::move(handler)(std::move(value));
        });
      }
    });
  };
  if constexpr (std::is_void_v<R>) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(initiate, asio::use_awaitable, std::move(f));
  } else {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(initiate, asio::use_awaitable,
                                                                                   std::move(f));
  }
}

}  // namespace kvr_core
