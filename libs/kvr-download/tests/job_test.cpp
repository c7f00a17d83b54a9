/*
 * Runs whole download jobs against an HTTP server inside the test process and checks their
 * snapshots, their counts, the files on disk and the requests the server saw. A job is started
 * with a sink that records what it publishes, and the test thread blocks until the snapshot with a
 * final phase arrives. The registry is the shared state: the sink compares each snapshot with it,
 * and cancellation goes through it by task id. The speed test goes below the jobs and calls the
 * client's fetches directly.
 */
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "kvr/core/sync.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/download/job.hpp"
#include "support.hpp"

namespace kvr_download {
namespace {

using namespace testing;

// Collects what a job publishes and checks that each snapshot is already stored.
struct Watch {
  explicit Watch(std::shared_ptr<TaskRegistry> r) : registry(std::move(r)) {}
  ProgressSink sink() {
    // Captures this, so the Watch has to stay in place and outlive the job's last publication.
    return [this](TaskProgress p) {
      std::lock_guard guard(lock);
      // The lookup happens inside the sink call, so a job that published first and stored
      // afterwards would be counted in unstored.
      auto stored = registry->get_task_snapshot(p.task_id);
      if (!stored || *stored != p) unstored += 1;
      // Read before p is moved into seen; afterwards p must not be used.
      const bool final = task_phase_is_final(p.phase);
      seen.push_back(std::move(p));
      // A promise takes one value, and a second final snapshot would make set_value throw. One
      // Watch therefore serves one job.
      if (final) ended.set_value(seen.back());
    };
  }
  TaskProgress wait() {
    // get_future works once per promise, so wait() can be called once per Watch.
    auto f = ended.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }
  std::shared_ptr<TaskRegistry> registry;
  std::mutex lock;
  std::vector<TaskProgress> seen;
  int unstored = 0;
  std::promise<TaskProgress> ended;
};

// Keeps one engine and one registry across several run() calls, so that a test can rerun a job and
// still find the earlier task in the registry.
struct JobFixture {
  // Assigned in the body because the context is built from engine and registry, which exist by
  // then although they are declared in front of it.
  JobFixture() { context = JobContext{engine.context, registry, DownloadSettings{}, false}; }
  TaskProgress run(std::vector<DownloadItem> items, std::string version = "1.20.1") {
    Watch watch(registry);
    DownloadJob job;
    job.items = std::move(items);
    job.version_id = std::move(version);
    job.sink = watch.sink();
    auto first = start_download_job(context, std::move(job));
    // An EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    EXPECT_TRUE(first);
    auto last = watch.wait();
    // wait() can return while the sink call that set the promise still holds the lock. Taking it
    // here lets that call finish before seen is read and the Watch is destroyed.
    std::lock_guard guard(watch.lock);
    EXPECT_EQ(watch.unstored, 0);
    // The snapshot returned to the caller has to be the same one the sink received first.
    EXPECT_EQ(watch.seen.front(), *first);
    publications = watch.seen.size();
    return last;
  }
  Engine engine;
  std::shared_ptr<TaskRegistry> registry = std::make_shared<TaskRegistry>();
  JobContext context;
  std::size_t publications = 0;
};

TEST(DownloadJobs, TwentyFilesThenARerunThatFetchesNothing) {
  kvr_testing::TestServer server;
  JobFixture f;
  TempDir dir;
  std::vector<DownloadItem> items;
  std::uint64_t total = 0;
  for (int i = 0; i < 20; ++i) {
    // Lengths run from 1000 bytes for i = 0 to 2843 for i = 19, 38430 in all, so a mixed-up file
    // or a wrong sum shows.
    auto data = random_bytes(1000 + 97 * i, 100 + i);
    serve_file(server, "/f" + std::to_string(i), data);
    items.push_back(item_for({server.url("/f" + std::to_string(i))}, dir / ("o" + std::to_string(i)) / "f.bin",
                             sha1_of(data), data.size()));
    total += data.size();
  }
  auto done = f.run(items);
  EXPECT_EQ(done.phase, TaskPhase::Done);
  EXPECT_EQ(done.downloaded, 20u);
  EXPECT_EQ(done.done_bytes, total);
  EXPECT_EQ(done.fraction, 1.0f);
  EXPECT_EQ(done.speed_bps, 0u);
  EXPECT_FALSE(done.message);
  EXPECT_GE(f.publications, 2u);
  const auto hits = server.hit_count();
  // Exactly one request per file: no retries and no splitting at these sizes.
  EXPECT_EQ(hits, 20u);

  // The same destinations now hold files of the expected size and SHA-1, so each is skipped and
  // the hit count stays where it was.
  auto again = f.run(items);
  EXPECT_EQ(again.phase, TaskPhase::Done);
  EXPECT_EQ(again.skipped, 20u);
  EXPECT_EQ(again.downloaded, 0u);
  EXPECT_EQ(server.hit_count(), hits);
  // A finished task stays listed, so both runs are there.
  EXPECT_EQ(f.registry->list().size(), 2u);
}

// Items 0 to 6 ask for the 404 route and items 7 to 9 for the good one. The failed counter covers
// all seven while the list of failure texts holds five, so the number of failures must be read
// from the counter.
TEST(DownloadJobs, SevenOfTenFailing) {
  kvr_testing::TestServer server;
  server.answer("/gone", 404, "");
  serve_file(server, "/ok", "fine");
  JobFixture f;
  TempDir dir;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 10; ++i)
    items.push_back(item_for({server.url(i < 7 ? "/gone" : "/ok")}, dir / ("f" + std::to_string(i)), std::nullopt, 4));
  auto end = f.run(items);
  EXPECT_EQ(end.phase, TaskPhase::Failed);
  EXPECT_EQ(end.message, "7 个文件下载失败，其余已完成；重试只会补下缺失部分");
  EXPECT_EQ(end.failures.size(), 5u);
  EXPECT_EQ(end.failed, 7u);
  EXPECT_EQ(end.downloaded, 3u);
}

TEST(DownloadJobs, CancelledWhileThreeFilesRun) {
  kvr_testing::TestServer server;
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::atomic<int> sending{0};  // bodies that have sent their first chunk
  server.raw().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++started;
    res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
      // Ends the body once the test releases it; the offset bound stops it even if that never
      // happens.
      if (release || offset > 1000000) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sink.write("0123456789", 10);
      // The offset is 0 only on a body's first call, so each body is counted once.
      if (offset == 0) ++sending;
      return true;
    });
  });
  JobFixture f;
  // Three of the ten items can run at once, which leaves seven waiting when the cancel comes.
  f.context.settings.concurrency = 3;
  TempDir dir;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 10; ++i)
    items.push_back(item_for({server.url("/slow?" + std::to_string(i))}, dir / ("f" + std::to_string(i)), std::nullopt, 0));

  Watch watch(f.registry);
  DownloadJob job;
  job.items = items;
  job.version_id = "1.12.2";
  job.sink = watch.sink();
  auto first = start_download_job(f.context, std::move(job));
  ASSERT_TRUE(first);
  // The three are under way, each with part of its body sent.
  for (int i = 0; i < 2000 && sending < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(sending.load(), 3);
  EXPECT_TRUE(f.registry->cancel(first->task_id));
  auto end = watch.wait();
  // Set only after the job has ended, so the end came from the cancel and not from the server
  // closing the bodies.
  release = true;
  EXPECT_EQ(end.phase, TaskPhase::Cancelled);
  EXPECT_EQ(end.message, "已取消，已完成的文件保留");
  // The three interrupted files count as failed and as finished; the seven that never began count
  // as neither.
  EXPECT_EQ(end.failed, 3u);
  EXPECT_EQ(end.finished_files, 3u);
  EXPECT_EQ(end.failures.size(), 3u);
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ(end.done_bytes, 0u);  // cut-off fetches took their bytes back
  for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".kvrpart")) << entry.path();
}

// Which job gets the destination first is open, so the counts are checked as sums: one job
// downloads the file and the other finds it complete and skips it.
TEST(DownloadJobs, TwoJobsForOneDestination) {
  kvr_testing::TestServer server;
  const std::string data = random_bytes(2 * 1024 * 1024 + 17, 11);
  serve_file(server, "/f", data);
  JobFixture f;
  TempDir dir;
  auto item = item_for({server.url("/f")}, dir / "same.jar", sha1_of(data), data.size());
  // Each job needs its own Watch, since both will deliver a final snapshot.
  Watch a(f.registry), b(f.registry);
  DownloadJob ja, jb;
  ja.items = jb.items = {item};
  ja.version_id = jb.version_id = "x";
  ja.sink = a.sink();
  jb.sink = b.sink();
  ASSERT_TRUE(start_download_job(f.context, std::move(ja)));
  ASSERT_TRUE(start_download_job(f.context, std::move(jb)));
  auto ea = a.wait();
  auto eb = b.wait();
  EXPECT_EQ(ea.phase, TaskPhase::Done);
  EXPECT_EQ(eb.phase, TaskPhase::Done);
  EXPECT_EQ(ea.downloaded + eb.downloaded, 1u);
  EXPECT_EQ(ea.skipped + eb.skipped, 1u);
  EXPECT_EQ(read_file(dir / "same.jar"), data);
  EXPECT_FALSE(fs::exists(dir / "same.jar.kvrpart"));
}

// The refusal comes back as the call's result, not as a failed task: nothing is registered and no
// sink is needed.
TEST(DownloadJobs, AnEmptyListStartsNothing) {
  JobFixture f;
  DownloadJob job;
  job.version_id = "1.20.1";
  auto r = start_download_job(f.context, std::move(job));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "没有需要下载的文件");
  EXPECT_EQ(r.error().message, "1.20.1：任务里没有文件");
  EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_FALSE(r.error().retryable);
  EXPECT_TRUE(f.registry->list().empty());
}

// With a total of 0 bytes, done divided by total has no value, so the fraction has to come from
// the file having ended.
TEST(DownloadJobs, ZeroByteTotalsReachOneWhenTheFileEnds) {
  kvr_testing::TestServer server;
  serve_file(server, "/n", "");
  JobFixture f;
  TempDir dir;
  auto end = f.run({item_for({server.url("/n")}, dir / "empty", std::nullopt, 0)});
  EXPECT_EQ(end.phase, TaskPhase::Done);
  EXPECT_EQ(end.total_bytes, 0u);
  EXPECT_EQ(end.fraction, 1.0f);
}

// The process-wide limit holds all fetches together to the rate.
TEST(SpeedLimit, HundredKibPerSecondForOneAndEightFetches) {
  kvr_testing::TestServer server;
  // At 102400 bytes per second the 5 s of sampling need about 512000 bytes, an eighth of this
  // file, so no fetch runs out of data while it is measured.
  const std::string data = random_bytes(4 * 1024 * 1024, 12);
  serve_file(server, "/big", data);
  Engine engine;
  for (int fetches : {1, 8}) {
    SCOPED_TRACE(fetches);
    TempDir dir;
    auto progress = new_progress_counter(0, 0);
    std::stop_source cancel;
    engine.client->set_speed_limit(102400);
    std::vector<std::future<kvr_core::Result<FileFetch>>> running;
    for (int i = 0; i < fetches; ++i)
      running.push_back(boost::asio::co_spawn(engine.runtime.make_task_executor(),
                                              engine.client->fetch_file(server.url("/big"), dir / std::to_string(i), progress, cancel.get_token(), {}),
                                              boost::asio::use_future));
    // Least-squares slope of the byte count over 5 s, sampled every 50 ms.
    const auto t0 = std::chrono::steady_clock::now();
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    // Gives 100 samples. Sleeping until fixed times keeps delays from adding up, and x is the time
    // really measured, so a late wake-up does not bend the line.
    for (auto next = t0; next < t0 + std::chrono::seconds(5); next += std::chrono::milliseconds(50)) {
      std::this_thread::sleep_until(next);
      const double x = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double y = static_cast<double>(progress->done_bytes.load());
      sx += x, sy += y, sxx += x * x, sxy += x * y, ++n;
    }
    // A slope ignores a constant head start such as an initial burst. For the points (0,0),
    // (1,100), (2,200): (3 * 500 - 3 * 300) / (3 * 5 - 3 * 3) = 600 / 6 = 100.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    cancel.request_stop();
    // Each fetch was cut off and so must report an error. get() also waits for it to end before
    // its folder goes away.
    for (auto& r : running) EXPECT_FALSE(r.get());
    // Ten percent either way, 92160 to 112640, and the same for eight fetches as for one because
    // they share the limit.
    EXPECT_NEAR(slope, 102400.0, 10240.0);
  }
  engine.client->set_speed_limit(0);
}

TEST(DownloadJobs, TheRuntimeServesOtherWorkWhile64DownloadsAreInFlight) {
  // 64 downloads that the server holds open, then 200 other operations on the same runtime
  // (a timer, a shared semaphore, the blocking pool): all of them end while the downloads are
  // still held, so nothing waits on a download and no task thread is blocked.
  constexpr int kDownloads = 64;
  constexpr int kOperations = 200;
  kvr_testing::TestServer server(kDownloads + 8);
  kvr_testing::HeldRoute held(server, "/held");
  // Limits far beyond the test, so that no held download is retried meanwhile.
  auto patient = test_timings();
  patient.header_timeout = std::chrono::seconds(120);
  Engine engine(patient);
  auto registry = std::make_shared<TaskRegistry>();
  DownloadSettings settings;
  settings.concurrency = kDownloads;
  const JobContext context{engine.context, registry, settings, false};
  TempDir dir;
  std::vector<DownloadItem> items;
  for (int i = 0; i < kDownloads; ++i)
    items.push_back(item_for({server.url("/held?" + std::to_string(i))}, dir / ("f" + std::to_string(i)), std::nullopt, 0));
  Watch watch(registry);
  DownloadJob job;
  job.items = std::move(items);
  job.version_id = "1.20.1";
  job.sink = watch.sink();
  ASSERT_TRUE(start_download_job(context, std::move(job)));
  // The operations start only once all 64 requests have reached the server; otherwise they could
  // finish before the downloads were in flight.
  held.wait_for_arrivals(kDownloads);

  // Eight permits for 200 operations, so they also have to queue for one another.
  auto shared = kvr_core::AsyncSemaphore::create(8);
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  for (int i = 0; i < kOperations; ++i) {
    kvr_core::spawn(engine.runtime, [&, shared, i]() -> boost::asio::awaitable<void> {
      // Delays of 0 to 4 ms (i = 7 waits 2 ms) spread the operations out.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(i % 5));
      co_await timer.async_wait(boost::asio::use_awaitable);
      auto permit = co_await shared->acquire();
      EXPECT_TRUE(permit.has_value());
      const int square = co_await kvr_core::run_blocking(engine.runtime.blocking_pool(), [i] { return i * i; });
      EXPECT_EQ(square, i * i);
      // Each increment yields a different value, so exactly one operation sees 200 and sets the
      // promise.
      if (++finished == kOperations) all_done.set_value();
    });
  }
  EXPECT_EQ(all_done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(finished.load(), kOperations);
  EXPECT_EQ(held.arrivals(), kDownloads);  // still held: the operations did not wait for them
  // Has to come before the wait, because the job cannot end while its responses are held.
  held.release();
  const auto end = watch.wait();
  EXPECT_EQ(end.phase, TaskPhase::Done);
  EXPECT_EQ(end.downloaded, static_cast<std::uint64_t>(kDownloads));
}

}  // namespace
}  // namespace kvr_download
