/*
 * Runs whole downloads through the engine against local servers and checks when a file is fetched
 * in byte ranges and when it goes back to one connection. A test builds an item, passes it to the
 * engine, mostly through run_one, and then compares the file on disk, the progress counter and
 * what the server or the debug log saw. The counter has to equal the kept bytes exactly, so a
 * discarded range that stayed counted would show up as a surplus. Handlers run on server threads,
 * which is why their tallies are atomic.
 */
#include <thread>

#include "debug_log.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/download/split.hpp"
#include "kvr/core/sync.hpp"
#include "nginx.hpp"
#include "support.hpp"

namespace kvr_download {
namespace {

using namespace testing;

DownloadOptions split_options(std::uint64_t file_connections = 16, std::uint64_t total = 32) {
  DownloadOptions o;
  o.file_connections = file_connections;
  o.total_connections = total;
  return o;
}

// Blocks until the one-item job ends. The 4 is the worker concurrency, which a single item cannot
// use up; the connections per file come from the options instead.
WorkersOutcome run_one(Engine& engine, const DownloadItem& item, std::shared_ptr<ProgressCounter> progress,
                       DownloadOptions options = split_options(), std::uint32_t attempts = 2) {
  return engine.run(run_job_workers(engine.context, {item}, std::move(progress), std::stop_token{}, options, 4, attempts));
}

TEST(SegmentedDownload, LargeFileFromNginxWithAPerConnectionLimit) {
  DebugLog log;
  // The limit applies to each connection, so adding connections is what raises the speed. At 800
  // KiB/s the 100 MiB body needs about 32 s over 4 connections but about 8 s over 16, which leaves
  // time for the ramps to happen.
  Nginx nginx("    location /limited/ { limit_rate 800k; }");
  const std::uint64_t size = 100ull * 1024 * 1024;
  const std::string data = random_bytes(size, 7);
  write_file(nginx.www() / "limited" / "big.bin", data);
  // Generous network waits: on a loaded machine a limited connection can fall silent for a while.
  auto timings = test_timings();
  timings.header_timeout = timings.idle_timeout = std::chrono::seconds(15);
  Engine engine(timings);
  TempDir dir;
  const auto digest = sha1_of(data);
  auto item = item_for({nginx.url("/limited/big.bin")}, dir / "big.bin", digest, size);
  auto progress = new_progress_counter(size, 1);
  auto out = run_one(engine, item, progress);
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(sha1_of(read_file(dir / "big.bin")), digest);
  EXPECT_EQ(progress->done_bytes.load(), size);
  EXPECT_FALSE(fs::exists(temp_part_path(item.destination)));
  std::vector<std::pair<std::string, std::string>> ramps;
  for (const auto& line : log.lines_with("分片速度不足，扩容")) ramps.emplace_back(field(line, "from"), field(line, "to"));
  // 4 → 8 → 16; a connection that fails under load halves the target, which may ramp up again.
  ASSERT_GE(ramps.size(), 2u);
  EXPECT_EQ(ramps[0], (std::pair<std::string, std::string>{"4", "8"}));
  EXPECT_EQ(ramps[1], (std::pair<std::string, std::string>{"8", "16"}));
  // 16 is file_connections from split_options, the ceiling for a ramp even after a failure has
  // halved the target.
  for (const auto& [from, to] : ramps) EXPECT_LE(std::stoi(to), 16);
  EXPECT_TRUE(log.lines_with("回退单连接").empty());
}

// The handler drops the parsed ranges, so httplib sends the full body instead of the requested
// part. The 3 MiB size is above the 1 MiB minimum for splitting, so ranges are tried first and the
// refusal has to be noticed from the answer.
TEST(SegmentedDownload, ASourceWithoutRangesFallsBackToOneConnection) {
  DebugLog log;
  kvr_testing::TestServer server;
  const std::string data = random_bytes(3 * 1024 * 1024, 8);
  std::atomic<int> requests{0};
  server.raw().Get("/whole", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    keep_whole_body(req);
    res.set_content(data, "application/octet-stream");
  });
  Engine engine;
  TempDir dir;
  auto item = item_for({server.url("/whole")}, dir / "w.bin", sha1_of(data), data.size());
  auto progress = new_progress_counter(data.size(), 1);
  auto out = run_one(engine, item, progress);
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(read_file(dir / "w.bin"), data);
  EXPECT_EQ(progress->done_bytes.load(), data.size());
  auto incomplete = log.lines_with("分片未完成，回退单连接");
  ASSERT_EQ(incomplete.size(), 1u);
  EXPECT_EQ(field(incomplete[0], "unsupported"), "true");
}

TEST(SegmentedDownload, RepeatedFailuresTakeTheirBytesBackAndFallBack) {
  kvr_testing::TestServer server;
  const std::string data = random_bytes(4 * 1024 * 1024, 9);
  std::atomic<int> range_requests{0};
  std::atomic<int> errors{0};
  std::atomic<int> whole{0};
  server.raw().Get("/flaky", [&](const httplib::Request& req, httplib::Response& res) {
    // A request without a Range header can only be the single-connection fallback here, so this
    // branch counts fallbacks and lets them succeed.
    if (req.ranges.empty()) {
      ++whole;
      res.set_content(data, "application/octet-stream");
      return;
    }
    // The post-increment lets exactly one range request through even when several arrive together.
    // Its bytes get counted and must later be taken back.
    if (range_requests++ == 0) {
      res.set_content(data, "application/octet-stream");  // one good range first
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++errors;
    res.status = 500;
  });
  Engine engine;
  TempDir dir;
  auto item = item_for({server.url("/flaky")}, dir / "f.bin", sha1_of(data), data.size());
  auto progress = new_progress_counter(data.size(), 1);
  auto out = run_one(engine, item, progress, split_options(), 2);  // failure budget 9
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(read_file(dir / "f.bin"), data);
  // The good range was taken back before the whole file was counted once more.
  EXPECT_EQ(progress->done_bytes.load(), data.size());
  EXPECT_GE(errors.load(), 9);
  // The ninth failure ends the splitting, but with four connections at the start up to three other
  // requests may already be under way, and their errors still reach the tally.
  EXPECT_LE(errors.load(), 9 + 3);
  EXPECT_EQ(whole.load(), 1);
  EXPECT_FALSE(fs::exists(temp_part_path(item.destination)));
}

TEST(SegmentedDownload, AWrongDigestFallsBackAndABusyPoolGivesUpOnSplitting) {
  DebugLog log;
  kvr_testing::TestServer server;
  const std::string data = random_bytes(2 * 1024 * 1024, 10);
  std::atomic<int> whole{0};
  server.raw().Get("/f", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.ranges.empty()) ++whole;
    res.set_content(data, "application/octet-stream");
  });
  Engine engine;
  TempDir dir;

  // The digest never matches: the segmented result is thrown away, then the single fetch too.
  auto wrong = item_for({server.url("/f")}, dir / "x.bin", std::string(40, '0'), data.size());
  auto progress = new_progress_counter(data.size(), 1);
  auto out = run_one(engine, wrong, progress);
  EXPECT_EQ(out.failed, 1u);
  // Two complete bodies arrived and both were rejected, so both must have been subtracted again.
  EXPECT_EQ(progress->done_bytes.load(), 0u);
  EXPECT_EQ(log.lines_with("分片结果校验失败，回退单连接").size(), 1u);
  EXPECT_EQ(whole.load(), 1);  // a wrong file is not asked for again from the same address
  EXPECT_FALSE(fs::exists(dir / "x.bin"));

  // No connection permit frees up: the file goes over one connection.
  auto pool = kvr_core::AsyncSemaphore::create(1);
  // Holds the pool's one permit to the end of the test, so the wait for a connection runs into the
  // 400 ms pool_wait of the test timings.
  auto held = pool->try_acquire();
  auto item = item_for({server.url("/f")}, dir / "y.bin", sha1_of(data), data.size());
  auto counter = new_progress_counter(data.size(), 1);
  // Goes below the job workers, because this call accepts the caller's own pool.
  auto file = engine.run(download_file_with_failover(engine.context, item, counter, std::stop_token{}, split_options(), pool, 1));
  EXPECT_EQ(file.kind, FileOutcomeKind::Downloaded);
  EXPECT_EQ(read_file(dir / "y.bin"), data);
  // The tally carries over from the first half: one whole request there and one here.
  EXPECT_EQ(whole.load(), 2);
  EXPECT_EQ(counter->done_bytes.load(), data.size());
}

}  // namespace
}  // namespace kvr_download
