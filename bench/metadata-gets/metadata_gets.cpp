// Many small GETs through the metadata client at a fixed number in flight: requests per second
// and latency percentiles. Usage: kvr_bench_metadata_gets URL [COUNT=10000] [IN_FLIGHT=64]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kvr/net/fetch.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/core/runtime.hpp"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Starts IN_FLIGHT coroutines on the runtime's task executor; they share one atomic counter, and
// each sends one GET at a time until COUNT indexes are handed out. The main thread blocks on their
// futures, then sorts the latencies and prints the figures. The exit code is 2 without a URL and 1
// when set-up or a request failed.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL [COUNT] [IN_FLIGHT]\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int in_flight = argc > 3 ? std::atoi(argv[3]) : 64;

  auto reactor = kvr_net::start_reactor();
  if (!reactor) return 1;
  auto client = kvr_net::new_metadata_client(*reactor, {});
  if (!client) return 1;
  kvr_core::RuntimeOptions options;
  if (const char* threads = std::getenv("KVR_BENCH_TASK_THREADS")) options.task_threads = static_cast<unsigned>(std::atoi(threads));
  kvr_core::Runtime runtime(options);

  std::atomic<int> next{0};
  std::atomic<int> failed{0};
  std::vector<double> latency_ms(static_cast<std::size_t>(count));
  auto worker = [&]() -> asio::awaitable<void> {
    // The atomic increment gives each index to one worker, so no two write the same latency slot.
    // With count 10 and 3 workers, the counter ends at 13.
    for (int i = next++; i < count; i = next++) {
      const auto start = Clock::now();
      auto body = co_await kvr_net::fetch_once(**client, url);
      latency_ms[static_cast<std::size_t>(i)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!body && failed++ == 0) std::fprintf(stderr, "first failure: %s\n", body.error().c_str());
    }
  };

  const auto start = Clock::now();
  std::vector<std::future<void>> workers;
  for (int w = 0; w < in_flight; ++w) {
    workers.push_back(asio::co_spawn(runtime.make_task_executor(), worker(), asio::use_future));
  }
  // The coroutines use these locals and the worker closure by reference, so all must end before
  // the results are read.
  for (auto& f : workers) f.get();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::sort(latency_ms.begin(), latency_ms.end());
  // Truncates to an index in the sorted list: for 10000 samples, p99 is 0.99 * 9999 = 9899.01, so
  // slot 9899.
  auto pct = [&](double p) { return latency_ms[static_cast<std::size_t>(p * (latency_ms.size() - 1))]; };
  std::printf("kavrel  requests=%d in_flight=%d failed=%d seconds=%.3f rps=%.0f p50_ms=%.3f p99_ms=%.3f\n", count,
              in_flight, failed.load(), seconds, count / seconds, pct(0.50), pct(0.99));
  return failed.load() == 0 ? 0 : 1;
}
