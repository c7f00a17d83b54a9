#include <sys/mount.h>

#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>

#include "file_writers.hpp"
#include "support.hpp"

namespace kvr_download {
namespace {

using namespace testing;
using kvr_core::ErrorCode;

struct RangeCase {
  const char* name;
  std::function<void(const httplib::Request&, httplib::Response&)> answer;
  std::uint64_t start, end;  // [start, end)
  std::optional<std::string> title;  // none: success
  ErrorCode code = ErrorCode::Network;
  std::uint64_t written = 0;
};

void chunked(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_chunked_content_provider("application/octet-stream", [body](std::size_t, httplib::DataSink& sink) {
    sink.write(body.data(), body.size());
    sink.done();
    return true;
  });
}

TEST(RangeFetcher, AnswersToARangeRequest) {
  const std::string data = random_bytes(4000, 1);
  const std::vector<RangeCase> cases = {
      {"real range", [&](auto&, auto& res) { res.set_content(data, "application/octet-stream"); }, 100, 1100, {}, {}, 1000},
      {"206 without length", [&](auto&, auto& res) { chunked(res, 206, data.substr(100, 1000)); }, 100, 1100, {}, {}, 1000},
      {"206 one byte short", [&](auto&, auto& res) { chunked(res, 206, data.substr(100, 999)); }, 100, 1100,
       "分段数据不完整", ErrorCode::Network, 999},
      {"206 too long", [&](auto&, auto& res) { chunked(res, 206, data.substr(100, 1500)); }, 100, 1100,
       "分段数据不完整", ErrorCode::Network, 1000},
      {"206 wrong declared length",
       [&](const auto& req, auto& res) {
         keep_whole_body(req);
         res.status = 206;
         res.set_content(data.substr(100, 999), "application/octet-stream");
       },
       100, 1100, "分段大小不一致", ErrorCode::Unsupported, 0},
      {"206 of another range",
       [&](const auto& req, auto& res) {
         keep_whole_body(req);
         res.status = 206;
         res.set_header("Content-Range", "bytes 0-999/4000");
         res.set_content(data.substr(0, 1000), "application/octet-stream");
       },
       100, 1100, "分段大小不一致", ErrorCode::Unsupported, 0},
      {"200 for a range",
       [&](const auto& req, auto& res) {
         keep_whole_body(req);
         res.set_content(data, "application/octet-stream");
       },
       100, 1100, "下载源不支持分段下载", ErrorCode::Unsupported, 0},
      {"416", [&](auto&, auto& res) { res.status = 416; }, 100, 1100, "分段区间无效", ErrorCode::Unsupported, 0},
      {"404", [&](auto&, auto& res) { res.status = 404; }, 100, 1100, "下载源返回错误", ErrorCode::Network, 0},
  };
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  for (std::size_t i = 0; i < cases.size(); ++i) server.raw().Get("/c" + std::to_string(i), cases[i].answer);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto part = dir / "x.bin.kvrpart";
    write_file(part, std::string(4000, '\0'));
    auto progress = new_progress_counter(4000, 1);
    auto segment = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto r = engine.run(engine.client->fetch_range(server.url("/c" + std::to_string(i)), part, c.start, c.end, progress,
                                                   segment, std::stop_token{}));
    EXPECT_EQ(r.written, c.written);
    EXPECT_EQ(segment->load(), c.written);
    EXPECT_EQ(progress->done_bytes.load(), c.written);  // a range fetch takes nothing back
    if (!c.title) {
      EXPECT_FALSE(r.error) << kvr_core::app_error_display(*r.error);
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->title, *c.title);
      EXPECT_EQ(r.error->code, c.code);
      EXPECT_EQ(r.error->retryable, c.code == ErrorCode::Network);
    }
    const auto bytes = read_file(part);
    ASSERT_EQ(bytes.size(), 4000u);
    // Only the range's own bytes were written; nothing past its end.
    EXPECT_EQ(bytes.substr(c.start, c.written), data.substr(c.start, c.written));
    EXPECT_EQ(bytes.substr(c.end), std::string(4000 - c.end, '\0'));
  }
}

TEST(RangeFetcher, StatusErrorsTouchNothingOnDisk) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  server.answer("/missing", 404, "no");
  TempDir dir;
  const auto part = dir / "sub" / "x.bin.kvrpart";
  auto progress = new_progress_counter(0, 1);
  auto r = engine.run(engine.client->fetch_range(server.url("/missing"), part, 0, 10, progress, nullptr, std::stop_token{}));
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->message.ends_with("HTTP 404")) << r.error->message;
  EXPECT_FALSE(fs::exists(dir / "sub"));

  auto whole = engine.run(engine.client->fetch_file(server.url("/missing"), part, progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().title, "下载源返回错误");
  EXPECT_FALSE(fs::exists(dir / "sub"));

  // A range into a part file that does not exist: the folder is made, the open fails.
  server.raw().Get("/data", [](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789", "text/plain"); });
  auto missing = engine.run(engine.client->fetch_range(server.url("/data"), part, 0, 5, progress, nullptr, std::stop_token{}));
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(missing.error->message.starts_with("打开临时文件")) << missing.error->message;
  EXPECT_TRUE(fs::is_directory(dir / "sub"));
}

// Sends half the declared body, then drops the connection. `data` must outlive the server.
void serve_half_then_reset(kvr_testing::TestServer& server, const std::string& path, const std::string& data) {
  server.raw().Get(path, [&data](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(data.size(), "application/octet-stream", [&data](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset >= data.size() / 2) return false;
      sink.write(data.data() + offset, data.size() / 2);
      return true;
    });
  });
}

TEST(FileFetcher, WholeFilesAndTheirFailures) {
  // The server's threads may still be sending the body when the test ends: it goes last.
  const std::string data = random_bytes(300000, 2);
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  serve_file(server, "/ok", data);
  server.raw().Get("/partial", [](const httplib::Request&, httplib::Response& res) { chunked(res, 206, "abc"); });
  serve_half_then_reset(server, "/reset", data);
  TempDir dir;
  const auto part = dir / "f.kvrpart";

  auto progress = new_progress_counter(0, 1);
  using kvr_core::DigestKind;
  auto ok = engine.run(
      engine.client->fetch_file(server.url("/ok"), part, progress, std::stop_token{}, {DigestKind::Sha512, DigestKind::Sha1}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->written, data.size());
  // Hashed on the way in, every kind asked for: the digests of the file on disk.
  EXPECT_EQ(ok->digests, (std::vector<FileDigest>{{DigestKind::Sha512, kvr_core::hex_digest(DigestKind::Sha512, data)},
                                                  {DigestKind::Sha1, sha1_of(data)}}));
  EXPECT_EQ(read_file(part), data);
  EXPECT_EQ(progress->done_bytes.load(), data.size());

  auto partial = engine.run(engine.client->fetch_file(server.url("/partial"), part, progress, std::stop_token{}, {}));
  ASSERT_TRUE(partial);  // a whole file accepts any 2xx
  EXPECT_EQ(read_file(part), "abc");
  EXPECT_TRUE(partial->digests.empty());  // none asked for

  const auto before = progress->done_bytes.load();
  auto reset = engine.run(engine.client->fetch_file(server.url("/reset"), part, progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().title, "下载中断");
  EXPECT_EQ(progress->done_bytes.load(), before);  // its own bytes were taken back

  auto refused = engine.run(engine.client->fetch_file("http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/x",
                                                      part, progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().title, "无法连接下载源");
  EXPECT_TRUE(refused.error().retryable);
}

// A body that never ends: 64 KiB blocks until the client goes away.
void serve_endless(kvr_testing::TestServer& server, const std::string& path) {
  auto block = std::make_shared<const std::string>(64 << 10, 'z');
  server.raw().Get(path, [block](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [block](std::size_t, httplib::DataSink& sink) {
      return sink.write(block->data(), block->size());
    });
  });
}

TEST(FileFetcher, ABodyPastItsBoundStopsThereAndALongerLengthIsRefusedAtTheHead) {
  const std::string data = random_bytes(100000, 7);
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  serve_file(server, "/exact", data);
  serve_endless(server, "/endless");
  // Declares 2 GiB; sends its bytes only when asked for them.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  server.raw().Get("/liar", [sent](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{2} << 30, "application/octet-stream", [sent](std::size_t, std::size_t length, httplib::DataSink& sink) {
      const std::string block(std::min<std::size_t>(length, 64 << 10), 'z');
      sent->fetch_add(block.size());
      return sink.write(block.data(), block.size());
    });
  });
  TempDir dir;
  const auto part = dir / "f.kvrpart";
  auto progress = new_progress_counter(0, 1);
  const std::uint64_t bound = data.size();

  auto exact = engine.run(engine.client->fetch_file(server.url("/exact"), part, progress, std::stop_token{}, {}, bound));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(read_file(part), data);
  fs::remove(part);
  // One byte less allowed than sent: refused at the head, nothing written.
  auto short_bound = engine.run(engine.client->fetch_file(server.url("/exact"), part, progress, std::stop_token{}, {}, bound - 1));
  ASSERT_FALSE(short_bound);
  EXPECT_EQ(short_bound.error().title, "下载文件超出预期大小");
  EXPECT_EQ(fs::exists(part) ? fs::file_size(part) : 0u, 0u);

  const auto before = progress->done_bytes.load();
  auto endless = engine.run(engine.client->fetch_file(server.url("/endless"), part, progress, std::stop_token{}, {}, bound));
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().title, "下载文件超出预期大小");
  EXPECT_LE(fs::file_size(part), bound);
  EXPECT_EQ(progress->done_bytes.load(), before);
  fs::remove(part);

  auto liar = engine.run(engine.client->fetch_file(server.url("/liar"), part, progress, std::stop_token{}, {}, bound));
  ASSERT_FALSE(liar);
  EXPECT_EQ(liar.error().title, "下载文件超出预期大小");
  EXPECT_NE(liar.error().message.find(std::to_string(std::uint64_t{2} << 30)), std::string::npos) << liar.error().message;
  EXPECT_EQ(fs::exists(part) ? fs::file_size(part) : 0u, 0u);
  EXPECT_LT(sent->load(), std::uint64_t{64} << 20) << "the body was not taken";
}

TEST(FileFetcher, SilenceTrickleAndCancellation) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  std::atomic<bool> stop{false};
  // Headers at once, then nothing.
  server.raw().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink&) {
      for (int i = 0; i < 50 && !stop; ++i) std::this_thread::sleep_for(100ms);
      return false;
    });
  });
  // A byte well within every idle limit, five times.
  server.raw().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 5) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(700ms);
      sink.write("t", 1);
      return true;
    });
  });
  server.raw().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      if (stop || offset > 100000) return false;
      std::this_thread::sleep_for(20ms);
      sink.write("0123456789", 10);
      return true;
    });
  });
  TempDir dir;
  auto progress = new_progress_counter(0, 1);

  auto silent = engine.run(engine.client->fetch_file(server.url("/silent"), dir / "s", progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().title, "下载超时");
  EXPECT_NE(silent.error().message.find("秒内没有收到新数据"), std::string::npos) << silent.error().message;

  auto trickle = engine.run(engine.client->fetch_file(server.url("/trickle"), dir / "t", progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_TRUE(trickle) << kvr_core::app_error_display(trickle.error());
  EXPECT_EQ(read_file(dir / "t"), std::string(5, 't'));
  EXPECT_EQ(trickle->digests, (std::vector<FileDigest>{{kvr_core::DigestKind::Sha1, sha1_of(std::string(5, 't'))}}));

  std::stop_source cancel;
  auto segment = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Cancelled once the first bytes are on disk: in the middle of the body.
  std::thread canceller([&] {
    while (segment->load() == 0) std::this_thread::sleep_for(1ms);
    cancel.request_stop();
  });
  write_file(dir / "c", std::string(200000, '\0'));
  auto cancelled =
      engine.run(engine.client->fetch_range(server.url("/slow"), dir / "c", 0, 200000, progress, segment, cancel.get_token()));
  canceller.join();
  stop = true;
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->title, "已取消");
  EXPECT_EQ(cancelled.error->code, ErrorCode::Canceled);
  EXPECT_GT(cancelled.written, 0u);
  EXPECT_EQ(read_file(dir / "c").substr(0, 10), "0123456789");
}

// A body larger than a sink's queue holds (so the writers may fall behind the network), served
// at /big, and an engine to fetch it (it goes before the server).
struct BigBody {
  explicit BigBody(std::uint64_t seed) : data(random_bytes(3 << 20, seed)) { serve_file(server, "/big", data); }
  const std::string data;
  kvr_testing::TestServer server;
  Engine engine;
  TempDir dir;
};

TEST(FileFetcher, WriteFailuresEndTheFetchAndFreeItsQueue) {
  BigBody big(8);
  const auto& [data, server, engine, dir] = std::tie(big.data, big.server, big.engine, big.dir);
  // Every write into /dev/full fails with ENOSPC; a 1 MiB tmpfs takes 1 MiB, then fails.
  fs::create_symlink("/dev/full", dir / "full.kvrpart");
  fs::create_directories(dir / "small");
  const bool small_disk = ::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=1m") == 0;
  struct Unmount {
    fs::path at;
    bool mounted;
    ~Unmount() {
      if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{dir / "small", small_disk};

  struct Case {
    const char* name;
    fs::path part;
    bool range;
    std::uint64_t written;  // what reached the file before the failure
  };
  std::vector<Case> cases = {{"whole file, no space at all", dir / "full.kvrpart", false, 0},
                             {"range, no space at all", dir / "full.kvrpart", true, 0}};
  if (small_disk) {
    cases.push_back({"whole file, disk full after 1 MiB", dir / "small" / "w.kvrpart", false, 1u << 20});
    cases.push_back({"range, disk full after 1 MiB", dir / "small" / "r.kvrpart", true, 1u << 20});
    write_file(dir / "small" / "r.kvrpart", "");  // sparse: its blocks are taken as the range is written
    fs::resize_file(dir / "small" / "r.kvrpart", data.size());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto progress = new_progress_counter(data.size(), 1);
    std::optional<kvr_core::AppError> error;
    if (c.range) {
      auto segment = std::make_shared<std::atomic<std::uint64_t>>(0);
      auto r = engine.run(engine.client->fetch_range(server.url("/big"), c.part, 0, data.size(), progress, segment, std::stop_token{}));
      error = r.error;
      EXPECT_EQ(r.written, c.written);
      EXPECT_EQ(segment->load(), c.written);
      EXPECT_EQ(progress->done_bytes.load(), c.written);  // counted as written, nothing taken back
    } else {
      auto r = engine.run(engine.client->fetch_file(server.url("/big"), c.part, progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
      if (!r) error = r.error();
      EXPECT_EQ(progress->done_bytes.load(), 0u);  // its own bytes taken back
    }
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.starts_with("写入文件")) << error->message;
    EXPECT_NE(error->message.find("No space left on device"), std::string::npos) << error->message;
    // Whatever was queued for the failed file is given back: later downloads are not held by it.
    EXPECT_EQ(engine.shared->writers->queued(), 0u);
    if (c.written > 0) fs::remove(c.part);  // as its caller does; the next case gets the space
  }
  auto progress = new_progress_counter(data.size(), 1);
  auto ok = engine.run(engine.client->fetch_file(server.url("/big"), dir / "ok.kvrpart", progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_TRUE(ok) << kvr_core::app_error_display(ok.error());
  EXPECT_EQ(ok->digests, (std::vector<FileDigest>{{kvr_core::DigestKind::Sha1, sha1_of(data)}}));
}

// Keeps every writer thread busy until released, as a disk that does not keep up: bodies then
// wait in their sinks' queues and their transfers are held.
class StalledWriters {
 public:
  explicit StalledWriters(detail::FileWriters& writers) : writers_(writers), released_(gate_.get_future().share()) {
    // Queued first and at least one per writer: no sink's writes run before release().
    for (unsigned i = 0; i < detail::FileWriters::kMaxThreads; ++i) writers_.schedule(std::make_shared<Stall>(released_));
  }
  ~StalledWriters() { release(); }
  void release() {
    if (!std::exchange(done_, true)) gate_.set_value();
  }
  // Until a sink's whole queue (1 MiB) waits for the writers: its transfer is held now.
  void wait_for_a_full_queue() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (writers_.queued() < (1u << 20) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_GE(writers_.queued(), 1u << 20);
  }

 private:
  struct Stall final : detail::WriteQueue {
    explicit Stall(std::shared_future<void> f) : released(std::move(f)) {}
    void run_queue() override { released.wait(); }
    std::shared_future<void> released;
  };
  detail::FileWriters& writers_;
  std::promise<void> gate_;
  std::shared_future<void> released_;
  bool done_ = false;
};

TEST(FileWriters, QueuesHeldByTheSharedBudgetHearOnceItHasRoomAgain) {
  detail::FileWriters writers(2);
  struct Asking final : detail::WriteQueue {
    void run_queue() override {}
    void budget_freed() override { ++told; }
    std::atomic<int> told{0};
  };
  constexpr std::size_t budget = detail::FileWriters::kBudgetBytes;
  auto first = std::make_shared<Asking>();
  auto second = std::make_shared<Asking>();
  auto gone = std::make_shared<Asking>();
  // Others' bytes fill the budget and one more MiB.
  writers.add_queued(budget + (1u << 20));
  writers.hold_for_budget(first);
  writers.hold_for_budget(second);
  writers.hold_for_budget(gone);
  gone.reset();  // a queue that went meanwhile is passed over
  writers.remove_queued(1u << 20);
  EXPECT_EQ(first->told.load(), 0) << "at the budget there is no room yet";
  writers.remove_queued(1);
  EXPECT_EQ(first->told.load(), 1);
  EXPECT_EQ(second->told.load(), 1);
  // Told once per request: later writes tell nobody until a queue asks again.
  writers.remove_queued(1000);
  EXPECT_EQ(first->told.load(), 1);
  writers.hold_for_budget(first);
  writers.remove_queued(1000);
  EXPECT_EQ(first->told.load(), 2);
  EXPECT_EQ(second->told.load(), 1);
  writers.remove_queued(writers.queued());
}

// Runs `action` on another thread after each pause, in order.
std::jthread after(std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> steps) {
  return std::jthread([steps = std::move(steps)] {
    for (const auto& [pause, action] : steps) {
      std::this_thread::sleep_for(pause);
      action();
    }
  });
}

TEST(FileFetcher, AWriteFailureOutranksTheBrokenConnectionAfterIt) {
  // Half the declared body, then the connection drops: the transfer has failed before the
  // stalled writers try (and fail) to write what it received.
  const std::string data = random_bytes(300000, 9);
  kvr_testing::TestServer server;
  Engine engine;
  serve_half_then_reset(server, "/reset", data);
  TempDir dir;
  fs::create_symlink("/dev/full", dir / "full.kvrpart");
  StalledWriters stalled(*engine.shared->writers);
  auto steps = after({{300ms, [&] { stalled.release(); }}});
  auto progress = new_progress_counter(0, 1);
  auto r = engine.run(engine.client->fetch_file(server.url("/reset"), dir / "full.kvrpart", progress, std::stop_token{}, {kvr_core::DigestKind::Sha1}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("写入文件")) << kvr_core::app_error_display(r.error());
  EXPECT_EQ(progress->done_bytes.load(), 0u);
}

TEST(RangeFetcher, CancellationWhileWritesAreQueued) {
  BigBody big(5);
  const auto& [data, server, engine, dir] = std::tie(big.data, big.server, big.engine, big.dir);
  const auto part = dir / "x.kvrpart";

  {
    SCOPED_TRACE("the job's token: nothing queued is written after it fired");
    write_file(part, std::string(data.size(), '\0'));
    StalledWriters stalled(*engine.shared->writers);
    std::stop_source cancel;
    auto progress = new_progress_counter(data.size(), 1);
    auto segment = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto steps = after({{0ms, [&] { stalled.wait_for_a_full_queue(); }},
                        {0ms, [&] { cancel.request_stop(); }},
                        {300ms, [&] { stalled.release(); }}});
    auto r = engine.run(
        engine.client->fetch_range(server.url("/big"), part, 0, data.size(), progress, segment, cancel.get_token()));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->title, "已取消");
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(segment->load(), 0u);
    EXPECT_EQ(progress->done_bytes.load(), 0u);
    EXPECT_TRUE(read_file(part) == std::string(data.size(), '\0'));
  }
  {
    SCOPED_TRACE("the awaiting task: it still returns its error, and only once its writes are done");
    write_file(part, std::string(data.size(), '\0'));
    StalledWriters stalled(*engine.shared->writers);
    auto progress = new_progress_counter(data.size(), 1);
    auto strand = engine.runtime.make_task_executor();
    boost::asio::cancellation_signal stop;
    auto fetched = boost::asio::co_spawn(
        strand, engine.client->fetch_range(server.url("/big"), part, 0, data.size(), progress, nullptr, std::stop_token{}),
        boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
    auto steps = after({{0ms, [&] { stalled.wait_for_a_full_queue(); }},
                        {0ms, [&] { boost::asio::post(strand, [&] { stop.emit(boost::asio::cancellation_type::terminal); }); }},
                        {300ms, [&] { stalled.release(); }}});
    RangeFetch r;
    ASSERT_NO_THROW(r = fetched.get());
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->title, "已取消");
    EXPECT_GE(r.written, 1u << 20);  // what was queued still went to disk
    EXPECT_EQ(progress->done_bytes.load(), r.written);
    const auto bytes = read_file(part);
    ASSERT_EQ(bytes.size(), data.size());
    EXPECT_TRUE(bytes.substr(0, r.written) == data.substr(0, r.written));
    EXPECT_TRUE(bytes.substr(r.written) == std::string(data.size() - r.written, '\0'));
  }
}

TEST(FileFetcher, RuntimeMayGoWhileWritesAreQueued) {
  const std::string data = random_bytes(3 << 20, 6);
  kvr_testing::TestServer server;
  serve_file(server, "/big", data);
  TempDir dir;
  const auto part = dir / "f.kvrpart";
  auto shared = new_engine_shared();
  std::weak_ptr<detail::FileWriters> writers = shared->writers;
  StalledWriters stalled(*shared->writers);
  auto runtime = std::make_unique<kvr_core::Runtime>(kvr_core::RuntimeOptions{2, 2});
  auto reactor = kvr_net::start_reactor();
  ASSERT_TRUE(reactor);
  auto client = new_download_client(*reactor, shared, test_timings());
  ASSERT_TRUE(client);
  reactor->reset();
  boost::asio::co_spawn(runtime->make_task_executor(),
                        (*client)->fetch_file(server.url("/big"), part, new_progress_counter(0, 1), std::stop_token{}, {kvr_core::DigestKind::Sha1}),
                        boost::asio::detached);
  stalled.wait_for_a_full_queue();
  client->reset();  // the reactor goes first and ends the transfer
  runtime.reset();
  shared.reset();
  stalled.release();
  // The queued writes still end (in the file), long after the runtime; the writers go with the
  // last sink.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!writers.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(writers.expired());
  std::error_code ec;
  EXPECT_GE(fs::file_size(part, ec), 1u << 20);
}

}  // namespace
}  // namespace kvr_download

namespace kvr_download {
namespace {

TEST(RangeFetcher, ContentRangeMustNameTheRequestedRange) {
  EXPECT_TRUE(content_range_matches("bytes 100-1099/4000", 100, 1100));
  EXPECT_TRUE(content_range_matches("bytes 100-1099/*", 100, 1100));
  EXPECT_TRUE(content_range_matches(" bytes  100-1099/1100", 100, 1100));
  EXPECT_FALSE(content_range_matches("bytes 0-999/4000", 100, 1100));
  EXPECT_FALSE(content_range_matches("bytes 100-1099/1099", 100, 1100));  // ends past the total
  EXPECT_FALSE(content_range_matches("bytes */4000", 100, 1100));
  EXPECT_FALSE(content_range_matches("items 100-1099/4000", 100, 1100));
  EXPECT_FALSE(content_range_matches("bytes 100-/4000", 100, 1100));
}

}  // namespace
}  // namespace kvr_download
