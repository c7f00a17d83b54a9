/*
 * Drives one asio context from several threads and keeps a separate pool for blocking work, which
 * only the destructor joins.
 */
#include "kvr/net/runtime.hpp"

#include <algorithm>

namespace kvr_net {

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(asio::make_work_guard(context_)),
      blocking_(options.blocking_threads == 0 ? 4 : options.blocking_threads) {
  unsigned n = options.task_threads;
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
  blocking_.join();
}

void Runtime::stop() {
  keep_running_.reset();
  // Without this, the join below would wait for all outstanding work to finish.
  context_.stop();
  threads_.clear();  // joins
}

}  // namespace kvr_net
