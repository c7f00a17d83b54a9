/*
 * Gives a test everything between a server and a file on disk. Engine wires runtime, reactor and
 * client into the context that the download functions take, and its run turns a coroutine into a
 * plain call. item_for describes what to fetch, TempDir holds the result, and the byte helpers
 * create and compare contents.
 */
#pragma once
// Shared helpers of the engine tests: a runtime with a reactor, a private folder, items.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kvr/core/digest.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace kvr_download::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string sha1_of(std::string_view bytes) { return kvr_core::hex_digest(kvr_core::DigestKind::Sha1, bytes); }

// The same seed yields the same bytes, so tests can rebuild their data. Eight bytes are copied at
// a time, and the last copy is cut to fit: for n = 10 the second copy takes 2.
inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return out;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  std::string out(static_cast<std::size_t>(fs::file_size(path, ec)), '\0');
  if (ec) return {};
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before
  // the function returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> n{0};
    // The process id keeps parallel test processes apart, and the counter keeps folders within one
    // process apart.
    path_ = fs::temp_directory_path() / ("kvr-dl-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Short network waits so failures show within a second or two even under sanitizers.
inline EngineTimings test_timings() {
  EngineTimings t;
  t.header_timeout = 1500ms;
  t.idle_timeout = 1500ms;
  t.pool_wait = 400ms;
  return t;
}

// Declare it after the test server. Locals are destroyed in reverse order, so the client's
// connections close before the server stops.
struct Engine {
  explicit Engine(EngineTimings timings = test_timings(), kvr_net::ReactorOptions reactor_options = {})
      : runtime(kvr_core::RuntimeOptions{4, 4}) {
    auto reactor = kvr_net::start_reactor(std::move(reactor_options));
    if (reactor) this->reactor = *reactor;
    EXPECT_TRUE(reactor);
    auto made = new_download_client(*reactor, shared, timings);
    EXPECT_TRUE(made);
    client = *made;
    context = EngineContext{client, &runtime, timings, shared};
  }
  ~Engine() { client->set_speed_limit(0); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return kvr_testing::run_sync(runtime, std::move(task));
  }

  // Declared first and so destroyed last, after the client and reactor. The context keeps a plain
  // pointer to it and must not be used once the Engine is gone.
  kvr_core::Runtime runtime;
  std::shared_ptr<kvr_net::Reactor> reactor;
  // Initialised before the constructor body runs, which passes it to both the client and the
  // context, so the two share one state.
  std::shared_ptr<EngineShared> shared = new_engine_shared();
  std::shared_ptr<DownloadClient> client;
  EngineContext context;
};

inline DownloadItem item_for(std::vector<std::string> urls, const fs::path& destination, std::optional<std::string> sha1,
                             std::uint64_t size, bool split = true) {
  DownloadItem item;
  item.label = path_to_display_string(destination);
  item.urls = urls;
  // Without split, split_urls keeps its default and the item is not offered for range requests.
  if (split) item.split_urls = urls;
  item.destination = destination;
  item.checks = FileChecks::sha1_or_length(std::move(sha1), size);
  item.size = size;
  return item;
}

// Serves `body` with real ranges (httplib answers a Range header with 206 and Content-Range).
inline void serve_file(kvr_testing::TestServer& server, const std::string& path, std::string body) {
  // The handler owns the body, so the caller's string may go away while the server is still
  // running.
  server.raw().Get(path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
}

// A scripted answer that httplib must not cut to the requested range.
inline void keep_whole_body(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

}  // namespace kvr_download::testing
