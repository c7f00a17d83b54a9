#include "kvr/core/runtime.hpp"

#include <algorithm>

namespace kvr_core {

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(asio::make_work_guard(context_)),
      blocking_(options.blocking_threads == 0 ? 4 : options.blocking_threads) {
  unsigned n = options.task_threads;
  // Tasks only await and hand work on; more threads than this cost wake-ups, not gain speed.
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  stop();
  blocking_.join();
}

void Runtime::stop() {
  keep_running_.reset();
  context_.stop();
  threads_.clear();  // joins
}

}  // namespace kvr_core
