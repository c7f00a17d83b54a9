// The reactor against real servers on 127.0.0.1: bodies, limits, cancellation, refusals and
// many transfers through a small number of active handles.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "kvr/net/async.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/reactor.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/sinks.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

using namespace std::chrono_literals;
using kvr_net::TransferErrorKind;
using kvr_net::TransferRequest;
using kvr_net::TransferResult;
namespace asio = boost::asio;

// Blocking submit for tests that do not need a coroutine.
TransferResult fetch(kvr_net::Reactor& reactor, std::shared_ptr<const kvr_net::HttpProfile> profile,
                     TransferRequest request) {
  std::promise<TransferResult> done;
  auto future = done.get_future();
  reactor.submit(std::move(profile), std::move(request),
                 [&done](TransferResult r) mutable { done.set_value(std::move(r)); });
  return future.get();
}

class ReactorTest : public ::testing::Test {
 protected:
  // The server outlives the reactor, so pooled connections close before the server stops.
  kvr_testing::TestServer server;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  std::shared_ptr<const kvr_net::HttpProfile> metadata =
      std::make_shared<const kvr_net::HttpProfile>(kvr_net::metadata_profile());

  TransferRequest get(const std::string& url, std::shared_ptr<kvr_net::BodySink> sink = nullptr) {
    TransferRequest r;
    r.url = url;
    r.sink = std::move(sink);
    return r;
  }
};

TEST_F(ReactorTest, BodyStatusAndUserAgentArriveForEveryStatus) {
  server.answer("/ok", 200, "hello");
  server.answer("/missing", 404, "<html>nope</html>", "text/html");
  server.answer("/empty", 204, "");
  for (auto [path, status, body] : {std::tuple{"/ok", 200, "hello"}, std::tuple{"/missing", 404, "<html>nope</html>"},
                                     std::tuple{"/empty", 204, ""}}) {
    auto sink = std::make_shared<kvr_net::MemorySink>();
    const auto r = fetch(*reactor, metadata, get(server.url(path), sink));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error->detail;
    ASSERT_TRUE(r.head.has_value());
    EXPECT_EQ(r.head->status, status) << path;
    EXPECT_EQ(sink->body(), body) << path;
    EXPECT_EQ(r.body_bytes, std::string(body).size());
  }
  EXPECT_EQ(server.hits_for("/ok").at(0).user_agent, "KVR/0.1.0 (Minecraft Launcher)");
}

TEST_F(ReactorTest, OnlyHttpAndHttpsAreSpoken) {
  // A file address never reaches the file system, and neither does a redirect to one.
  server.script("/to-file", [](int, const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  for (const std::string& url : {std::string("file:///etc/passwd"), server.url("/to-file"),
                                std::string("ftp://127.0.0.1:1/x"), std::string("not a url")}) {
    auto sink = std::make_shared<kvr_net::MemorySink>();
    const auto r = fetch(*reactor, metadata, get(url, sink));
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error->kind, TransferErrorKind::Failed) << url;
    EXPECT_FALSE(r.error->detail.empty());
    EXPECT_EQ(sink->body(), "") << url;
  }
}

TEST_F(ReactorTest, RefusedAndRedirectLoopAreTold) {
  const int closed = kvr_testing::closed_port();
  const auto refused = fetch(*reactor, metadata, get("http://127.0.0.1:" + std::to_string(closed) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->kind, TransferErrorKind::Connect);
  // No server, of this test or of one running beside it, can take the port and answer instead.
  httplib::Server taker;
  EXPECT_FALSE(taker.bind_to_port("127.0.0.1", closed));

  server.script("/loop", [](int, const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  const auto loop = fetch(*reactor, metadata, get(server.url("/loop")));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error->kind, TransferErrorKind::Failed);
  EXPECT_NE(loop.error->detail.find("redirect"), std::string::npos) << loop.error->detail;
  EXPECT_EQ(server.hits_for("/loop").size(), 11u);  // the first request and ten redirects
}

TEST_F(ReactorTest, RedirectIsFollowedToTheFinalHead) {
  server.script("/old", [](int, const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  server.answer("/new", 200, "moved");
  auto sink = std::make_shared<kvr_net::MemorySink>();
  const auto r = fetch(*reactor, metadata, get(server.url("/old"), sink));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.head->status, 200);
  EXPECT_EQ(r.head->effective_url, server.url("/new"));
  EXPECT_EQ(sink->body(), "moved");
}

TEST_F(ReactorTest, HeaderIdleAndDeadlineLimits) {
  kvr_testing::SilentPort silent;
  auto r1 = get(silent.base() + "/");
  r1.limits.header_timeout = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto headers = fetch(*reactor, metadata, std::move(r1));
  ASSERT_FALSE(headers.ok());
  EXPECT_EQ(headers.error->kind, TransferErrorKind::HeaderTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // Headers at once, one chunk, then silence.
  server.raw().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("abc", 3);
        return true;
      }
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  auto r2 = get(server.url("/stall"), std::make_shared<kvr_net::MemorySink>());
  r2.limits.idle_timeout = 300ms;
  const auto idle = fetch(*reactor, metadata, std::move(r2));
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.error->kind, TransferErrorKind::IdleTimeout);
  EXPECT_EQ(idle.body_bytes, 3u);
  ASSERT_TRUE(idle.head.has_value());

  // Headers and then nothing at all: still an idle timeout, and the head is told.
  server.raw().Get("/quiet", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  auto quiet_request = get(server.url("/quiet"));
  quiet_request.limits.header_timeout = 300ms;
  quiet_request.limits.idle_timeout = 300ms;
  const auto quiet = fetch(*reactor, metadata, std::move(quiet_request));
  ASSERT_FALSE(quiet.ok());
  EXPECT_EQ(quiet.error->kind, TransferErrorKind::IdleTimeout);
  ASSERT_TRUE(quiet.head.has_value());
  EXPECT_EQ(quiet.head->status, 200);
  EXPECT_EQ(quiet.body_bytes, 0u);

  auto r3 = get(silent.base() + "/");
  r3.limits.deadline = 200ms;
  const auto deadline = fetch(*reactor, metadata, std::move(r3));
  ASSERT_FALSE(deadline.ok());
  EXPECT_EQ(deadline.error->kind, TransferErrorKind::Deadline);
}

// Takes chunks while its queue is short and lets another thread drain the queue, as a sink
// that writes off the reactor thread does.
class QueueingSink final : public kvr_net::BodySink {
 public:
  QueueingSink(std::shared_ptr<kvr_net::Reactor> reactor, std::size_t room, std::chrono::milliseconds pause)
      : reactor_(std::move(reactor)), room_(room), pause_(pause), drainer_([this](std::stop_token stop) { drain(stop); }) {}
  ~QueueingSink() override {
    drainer_.request_stop();
    changed_.notify_all();
  }

  kvr_net::SinkAnswer offer(std::span<const std::byte> chunk) override {
    std::lock_guard lock(mutex_);
    if (queued_.size() >= room_) {
      ++full_answers_;
      return kvr_net::SinkAnswer::Full;
    }
    queued_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    changed_.notify_all();
    return kvr_net::SinkAnswer::Taken;
  }
  [[nodiscard]] bool ready() const override {
    std::lock_guard lock(mutex_);
    return queued_.size() < room_;
  }
  std::string body() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queued_.empty(); });
    return body_;
  }
  int full_answers() {
    std::lock_guard lock(mutex_);
    return full_answers_;
  }

 private:
  void drain(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [&] { return !queued_.empty(); })) {
      // A slow disk: the queue stays full for a while, longer than the idle limit.
      lock.unlock();
      std::this_thread::sleep_for(pause_);
      lock.lock();
      body_ += std::exchange(queued_, {});
      changed_.notify_all();
      lock.unlock();
      reactor_->wake();
      lock.lock();
    }
  }

  std::shared_ptr<kvr_net::Reactor> reactor_;
  std::size_t room_;
  std::chrono::milliseconds pause_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::string queued_, body_;
  int full_answers_ = 0;
  std::jthread drainer_;
};

TEST_F(ReactorTest, AFullSinkHoldsItsTransferWithoutLosingOrRepeatingBytes) {
  std::string body(3 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 5);
  server.answer("/big", 200, body);
  for (auto pause : {0ms, 400ms}) {
    auto sink = std::make_shared<QueueingSink>(reactor, 1 << 20, pause);
    auto request = get(server.url("/big"), sink);
    request.limits.idle_timeout = 300ms;  // held time is not silence of the server
    const auto r = fetch(*reactor, metadata, std::move(request));
    ASSERT_TRUE(r.ok()) << r.error->detail;
    EXPECT_EQ(r.body_bytes, body.size());
    EXPECT_TRUE(sink->body() == body) << "pause " << pause.count();
    if (pause > 0ms) {
      EXPECT_GT(sink->full_answers(), 0);
    }
  }
}

// Refuses every chunk, the first one after a Full answer when `hold_first`.
class RefusingSink final : public kvr_net::BodySink {
 public:
  explicit RefusingSink(bool hold_first) : hold_(hold_first) {}
  kvr_net::SinkAnswer offer(std::span<const std::byte>) override {
    if (!std::exchange(hold_, false)) return kvr_net::SinkAnswer::Refused;
    held_at_ = std::chrono::steady_clock::now();
    return kvr_net::SinkAnswer::Full;
  }
  // Ready again a little later, after more of the body has reached the connection.
  [[nodiscard]] bool ready() const override { return std::chrono::steady_clock::now() - held_at_ > 100ms; }

 private:
  bool hold_;
  std::chrono::steady_clock::time_point held_at_;
};

TEST_F(ReactorTest, AChunkRefusedOnResumeEndsTheTransferAtOnce) {
  // One chunk, then the server stalls with the connection open: only the refusal can end the
  // transfer before the idle limit.
  server.raw().Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("abc", 3);
      std::this_thread::sleep_for(20ms);
      return sink.is_writable();
    });
  });
  auto download = std::make_shared<const kvr_net::HttpProfile>(kvr_net::download_profile());
  // A held chunk comes again once the sink is ready; a chunk held back by the speed limit (a
  // new limit starts with an empty bucket) once there is credit. Either way it is refused then.
  for (const bool by_sink : {true, false}) {
    reactor->set_rate_limit(by_sink ? 0 : 64 * 1024);
    auto request = get(server.url("/stall"), std::make_shared<RefusingSink>(by_sink));
    request.limits.idle_timeout = 20s;
    const auto start = std::chrono::steady_clock::now();
    const auto r = fetch(*reactor, download, std::move(request));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << "by sink " << by_sink;
    EXPECT_EQ(r.error->kind, TransferErrorKind::Sink) << "by sink " << by_sink;
    EXPECT_EQ(r.body_bytes, 0u) << "by sink " << by_sink;
    EXPECT_LT(took, 10s) << "by sink " << by_sink << ": ended by the idle limit, not by the refusal";
  }
  reactor->set_rate_limit(0);
}

TEST_F(ReactorTest, BodyCapStopsDeclaredAndUndeclaredLengths) {
  server.answer("/big", 200, std::string(5000, 'x'));
  server.raw().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 5000) {
        sink.done();
        return true;
      }
      std::string block(1000, 'y');
      sink.write(block.data(), block.size());
      return true;
    });
  });
  for (const char* path : {"/big", "/chunked"}) {
    auto sink = std::make_shared<kvr_net::MemorySink>();
    auto request = get(server.url(path), sink);
    request.limits.max_body_bytes = 4096;
    const auto r = fetch(*reactor, metadata, std::move(request));
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error->kind, TransferErrorKind::TooLarge) << path;
    EXPECT_LE(sink->body().size(), 4096u) << path;
  }
  auto sink = std::make_shared<kvr_net::MemorySink>();
  auto exact = get(server.url("/big"), sink);
  exact.limits.max_body_bytes = 5000;
  EXPECT_TRUE(fetch(*reactor, metadata, std::move(exact)).ok());
}

TEST_F(ReactorTest, RangeGoesToAFileAtItsOffset) {
  server.script("/file", [](int, const httplib::Request& req, httplib::Response& res) {
    EXPECT_EQ(req.get_header_value("Range"), "bytes=2-5");
    res.set_content("0123456789", "application/octet-stream");  // the server cuts the range
  });
  char path[] = "/tmp/kvr-net-sinkXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "..........", 10, 0), 10);
  auto sink = std::make_shared<kvr_net::FileSink>(fd, 2, 4);
  std::uint64_t counted = 0;
  sink->on_written = [&counted](std::uint64_t n) { counted += n; };
  auto request = get(server.url("/file"), sink);
  request.range = kvr_net::ByteRange{2, 6};
  const auto r = fetch(*reactor, std::make_shared<const kvr_net::HttpProfile>(kvr_net::download_profile()),
                       std::move(request));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.head->status, 206);
  EXPECT_EQ(r.head->content_range, "bytes 2-5/10");
  char back[11] = {};
  ASSERT_EQ(::pread(fd, back, 10, 0), 10);
  EXPECT_STREQ(back, "..2345....");
  EXPECT_EQ(counted, 4u);
  ::close(fd);
  ::unlink(path);

  // A body running past its range is refused before the extra byte lands.
  server.answer("/long", 206, "123456");
  char path2[] = "/tmp/kvr-net-sinkXXXXXX";
  const int fd2 = ::mkstemp(path2);
  auto bounded = std::make_shared<kvr_net::FileSink>(fd2, 0, 4);
  const auto over = fetch(*reactor, metadata, get(server.url("/long"), bounded));
  ASSERT_FALSE(over.ok());
  EXPECT_FALSE(over.head->content_range);  // none sent
  EXPECT_EQ(over.error->kind, TransferErrorKind::Sink);
  EXPECT_TRUE(bounded->overflowed());
  EXPECT_EQ(std::filesystem::file_size(path2), 0u);
  ::close(fd2);
  ::unlink(path2);
}

TEST_F(ReactorTest, ThousandsQueueBehindFewActiveHandles) {
  auto small = *kvr_net::start_reactor(kvr_net::ReactorOptions{.max_active = 8});
  std::atomic<int> concurrent{0};
  std::atomic<int> peak{0};
  server.script("/n", [&](int, const httplib::Request&, httplib::Response& res) {
    const int now = ++concurrent;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(1ms);
    --concurrent;
    res.set_content("x", "text/plain");
  });
  constexpr int kCount = 2000;
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;
  int good = 0;
  for (int i = 0; i < kCount; ++i) {
    small->submit(metadata, get(server.url("/n")), [&](TransferResult r) {
      std::lock_guard lock(m);
      ++finished;
      if (r.ok() && r.head->status == 200) ++good;
      cv.notify_one();
    });
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return finished == kCount; }));
  EXPECT_EQ(good, kCount);
  EXPECT_LE(peak.load(), 8);
  EXPECT_EQ(small->in_flight(), 0u);
}

TEST_F(ReactorTest, CancelEndsWaitingAndActiveTransfers) {
  // One active slot: the first transfer holds it at the server, the second waits behind it.
  auto single = *kvr_net::start_reactor(kvr_net::ReactorOptions{.max_active = 1});
  kvr_testing::HeldRoute held(server, "/held");
  server.answer("/queued", 200, "queued");
  std::promise<TransferResult> active_done;
  std::promise<TransferResult> waiting_done;
  const auto active = single->submit(metadata, get(server.url("/held")),
                                     [&](TransferResult r) { active_done.set_value(std::move(r)); });
  const auto waiting = single->submit(metadata, get(server.url("/queued")),
                                      [&](TransferResult r) { waiting_done.set_value(std::move(r)); });
  held.wait_for_arrivals(1);
  single->cancel(waiting);
  const auto w = waiting_done.get_future().get();
  single->cancel(active);
  const auto a = active_done.get_future().get();
  for (const auto* r : {&w, &a}) {
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error->kind, TransferErrorKind::Cancelled);
  }
  EXPECT_TRUE(server.hits_for("/queued").empty());
  EXPECT_EQ(single->in_flight(), 0u);
  single->cancel(active);  // a second cancel of a finished transfer is harmless
}

TEST_F(ReactorTest, ACancelBeforeSubmitKeepsTheTransferFromStarting) {
  // One active slot: the transfers start in the order submitted, so once the second is done
  // the first has either reached the server or never will.
  auto single = *kvr_net::start_reactor(kvr_net::ReactorOptions{.max_active = 1});
  server.answer("/early", 200, "early");
  server.answer("/after", 200, "after");
  std::promise<TransferResult> early_done;
  std::promise<TransferResult> after_done;
  const auto id = single->next_id();
  single->cancel(id);
  single->submit(id, metadata, get(server.url("/early")),
                 [&](TransferResult r) { early_done.set_value(std::move(r)); });
  single->submit(metadata, get(server.url("/after")), [&](TransferResult r) { after_done.set_value(std::move(r)); });
  const auto after = after_done.get_future().get();
  const auto early = early_done.get_future().get();
  EXPECT_TRUE(after.ok());
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error->kind, TransferErrorKind::Cancelled);
  EXPECT_FALSE(early.head.has_value());
  EXPECT_TRUE(server.hits_for("/early").empty());
  EXPECT_EQ(single->in_flight(), 0u);
}

TEST_F(ReactorTest, DroppingTheReactorCompletesWhatIsLeft) {
  kvr_testing::HeldRoute held(server, "/held");
  std::promise<TransferResult> started_done;
  std::promise<TransferResult> unseen_done;
  auto started = started_done.get_future();
  auto unseen = unseen_done.get_future();
  {
    auto own = *kvr_net::start_reactor();
    own->submit(metadata, get(server.url("/held")), [&](TransferResult r) { started_done.set_value(std::move(r)); });
    held.wait_for_arrivals(1);
    // Handed in just before the end: it may never reach the loop, and still completes.
    own->submit(metadata, get(server.url("/held")), [&](TransferResult r) { unseen_done.set_value(std::move(r)); });
  }
  EXPECT_EQ(started.get().error->kind, TransferErrorKind::Cancelled);
  EXPECT_EQ(unseen.get().error->kind, TransferErrorKind::Cancelled);
}

TEST_F(ReactorTest, RateLimitHoldsTheWholeProcess) {
  const std::string body(64 * 1024, 'z');
  server.answer("/blob", 200, body);
  auto download = std::make_shared<const kvr_net::HttpProfile>(kvr_net::download_profile());
  reactor->set_rate_limit(128 * 1024);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<TransferResult>> all;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<TransferResult>>();
    all.push_back(p->get_future());
    reactor->submit(download, get(server.url("/blob"), std::make_shared<kvr_net::MemorySink>()),
                    [p](TransferResult r) { p->set_value(std::move(r)); });
  }
  for (auto& f : all) EXPECT_TRUE(f.get().ok());
  const auto took = std::chrono::steady_clock::now() - start;
  // 256 KiB at 128 KiB/s from an empty bucket: about two seconds; never much faster.
  EXPECT_GE(took, 1500ms);
  reactor->set_rate_limit(0);
  const auto quick = std::chrono::steady_clock::now();
  EXPECT_TRUE(fetch(*reactor, download, get(server.url("/blob"))).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - quick, 1000ms);
}

TEST_F(ReactorTest, AwaitableLosesARaceAndCancelsItsTransfer) {
  using namespace asio::experimental::awaitable_operators;
  kvr_core::Runtime runtime({.task_threads = 2});
  // A reactor of its own, gone before the runtime that runs its last completion.
  auto own = *kvr_net::start_reactor();
  kvr_testing::SilentPort silent;
  auto client = *kvr_net::build_http_client(own, kvr_net::ClientProfile::Metadata);
  auto task = [&]() -> asio::awaitable<int> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    auto outcome = co_await (kvr_net::transfer(client, get(silent.base() + "/")) || timer.async_wait(asio::use_awaitable));
    co_return static_cast<int>(outcome.index());
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kvr_testing::run_sync(runtime, task()), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(own->in_flight(), 0u);

  server.answer("/hi", 200, "hi");
  auto ok = [&]() -> asio::awaitable<std::string> {
    auto sink = std::make_shared<kvr_net::MemorySink>();
    auto r = co_await kvr_net::transfer(client, get(server.url("/hi"), sink));
    co_return r.ok() ? sink->take_body() : std::string("failed");
  };
  EXPECT_EQ(kvr_testing::run_sync(runtime, ok()), "hi");
}

}  // namespace
