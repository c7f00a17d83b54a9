#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "debug_log.hpp"
#include "kvr/download/claims.hpp"
#include "support.hpp"

namespace kvr_download {
namespace {

using namespace testing;

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

DownloadOptions small_file_options() {
  DownloadOptions o;
  o.file_connections = 16;
  o.total_connections = 32;
  return o;
}

WorkersOutcome run_workers(Engine& engine, std::vector<DownloadItem> items, std::shared_ptr<ProgressCounter> progress,
                           std::uint64_t concurrency = 4, std::uint32_t attempts = 2, std::stop_token cancel = {}) {
  return engine.run(run_job_workers(engine.context, std::move(items), std::move(progress), cancel, small_file_options(),
                                    concurrency, attempts));
}

TEST(JobWorkers, EveryAttemptOnEveryAddressThenFailure) {
  DebugLog log;
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  server.answer("/broken", 500, "oops");
  TempDir dir;
  auto item = item_for({server.url("/broken?a"), server.url("/broken?b"), server.url("/broken?c")}, dir / "f.bin",
                       std::nullopt, 1000);
  auto progress = new_progress_counter(1000, 1);
  auto out = run_workers(engine, {item}, progress);
  EXPECT_EQ(out.failed, 1u);
  // The last attempt's fault is the file's reason, in the failure text and in one warning.
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_TRUE(out.failures[0].starts_with(item.label + "：")) << out.failures[0];
  EXPECT_NE(out.failures[0].find("500"), std::string::npos) << out.failures[0];
  const auto warned = log.lines_with("文件下载失败");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("reason="), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("500"), std::string::npos) << warned[0];
  EXPECT_EQ(server.hits_for("/broken?a").size(), 2u);
  EXPECT_EQ(server.hits_for("/broken?b").size(), 2u);
  EXPECT_EQ(server.hits_for("/broken?c").size(), 2u);
  std::vector<std::string> attempts;
  for (const auto& line : log.lines_with("下载失败")) attempts.push_back(field(line, "attempt"));
  EXPECT_EQ(attempts, (std::vector<std::string>{"0", "1", "0", "1", "0", "1"}));
  auto p = copy_progress_snapshot(*progress);
  EXPECT_EQ(p.failed, 1u);
  EXPECT_EQ(p.finished_files, 1u);
  EXPECT_EQ(p.done_bytes, 0u);
  EXPECT_FALSE(fs::exists(temp_part_path(item.destination)));
}

TEST(JobWorkers, AnItemsSizeBoundsItsBody) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string good = random_bytes(5000, 8);
  serve_file(server, "/good", good);
  serve_file(server, "/long", good + "tail");
  TempDir dir;
  auto progress = new_progress_counter(10000, 2);
  // Listed with a digest and a size: a longer body is refused and the next address is tried.
  auto listed = item_for({server.url("/long"), server.url("/good")}, dir / "a.bin", sha1_of(good), good.size());
  auto only_long = item_for({server.url("/long")}, dir / "b.bin", sha1_of(good), good.size());
  auto out = run_workers(engine, {listed, only_long}, progress, 4, 1);
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(read_file(dir / "a.bin"), good);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_TRUE(out.failures[0].starts_with(only_long.label + "：下载文件超出预期大小：")) << out.failures[0];
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
  EXPECT_FALSE(fs::exists(temp_part_path(only_long.destination)));
}

// A file listed without any size is held to the engine's ceiling and its whole-body deadline:
// a body that never ends stops at the ceiling, one that stalls below it at the deadline.
TEST(JobWorkers, AnUnsizedItemHasACeilingAndADeadline) {
  auto timings = test_timings();
  timings.unsized_file_ceiling = 256 << 10;
  // Shorter than the idle limit, so a stalled body meets the deadline first.
  timings.unsized_file_deadline = 400ms;
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine(timings);
  auto block = std::make_shared<const std::string>(64 << 10, 'z');
  server.raw().Get("/endless", [block](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [block](std::size_t, httplib::DataSink& sink) {
      return sink.write(block->data(), block->size());
    });
  });
  // One block, then nothing until the test ends (the client has given up by then).
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.raw().Get("/stalls", [block, released](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [block, released](std::size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write(block->data(), block->size());
      released->wait(false);
      return false;
    });
  });
  const std::string small = random_bytes(5000, 9);
  serve_file(server, "/small", small);
  TempDir dir;
  auto unsized = [&](const std::string& path, const std::string& name) {
    return item_for({server.url(path)}, dir / name, std::nullopt, 0, false);
  };
  auto progress = new_progress_counter(0, 3);
  auto out = run_workers(engine, {unsized("/endless", "endless.bin"), unsized("/stalls", "stalls.bin"), unsized("/small", "small.bin")},
                         progress, 4, 1);
  released->store(true);
  released->notify_all();
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(read_file(dir / "small.bin"), small);
  ASSERT_EQ(out.failures.size(), 2u);
  const std::map<std::string, std::string> expected{{"endless.bin", "下载文件超出预期大小"}, {"stalls.bin", "下载超时"}};
  for (const auto& [name, title] : expected) {
    const auto label = path_to_display_string(dir / name);
    const auto it = std::find_if(out.failures.begin(), out.failures.end(), [&](const std::string& f) { return f.starts_with(label); });
    ASSERT_NE(it, out.failures.end()) << name;
    EXPECT_TRUE(it->starts_with(label + "：" + title + "：")) << *it;
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  EXPECT_EQ(copy_progress_snapshot(*progress).done_bytes, small.size());
}

// Hostile sources on a small disk: a 64 MiB tmpfs, endless bodies and 2 GiB lengths for files
// listed at 1 MiB, twelve of them at once. Were any body written past its listed size, the disk
// would fill and the files would fail with "No space left on device"; each fails with the bound
// instead, and the honest files beside them arrive whole.
TEST(JobWorkers, HostileBodiesNeverFillASmallDisk) {
  TempDir dir;
  const auto disk = dir / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64m") != 0)
    GTEST_SKIP() << "mounting a tmpfs needs root (CI runs as root): " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};

  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  auto block = std::make_shared<const std::string>(256 << 10, 'z');
  server.raw().Get("/endless", [block](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [block](std::size_t, httplib::DataSink& sink) {
      return sink.write(block->data(), block->size());
    });
  });
  server.raw().Get("/liar", [block](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(std::size_t{2} << 30, "application/octet-stream", [block](std::size_t, std::size_t length, httplib::DataSink& sink) {
      return sink.write(block->data(), std::min(length, block->size()));
    });
  });
  const std::string honest = random_bytes(3 << 20, 11);
  serve_file(server, "/honest", honest);

  const std::uint64_t listed = 1 << 20;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 12; ++i) {
    const std::string route = i % 2 == 0 ? "/endless" : "/liar";
    items.push_back(item_for({server.url(route + "?" + std::to_string(i))}, disk / ("hostile-" + std::to_string(i)),
                             sha1_of(std::string(listed, 'z')), listed, false));
  }
  for (int i = 0; i < 2; ++i)
    items.push_back(item_for({server.url("/honest")}, disk / ("honest-" + std::to_string(i)), sha1_of(honest), honest.size()));
  auto progress = new_progress_counter(12 * listed + 2 * honest.size(), items.size());
  auto out = run_workers(engine, items, progress, 14, 1);

  EXPECT_EQ(out.downloaded, 2u);
  ASSERT_EQ(out.failures.size(), 12u);
  for (const auto& failure : out.failures) {
    EXPECT_NE(failure.find("：下载文件超出预期大小："), std::string::npos) << failure;
    EXPECT_EQ(failure.find("No space left"), std::string::npos) << failure;
  }
  for (int i = 0; i < 2; ++i) EXPECT_EQ(read_file(disk / ("honest-" + std::to_string(i))), honest);
  for (const auto& entry : fs::directory_iterator(disk)) EXPECT_TRUE(entry.path().filename().string().starts_with("honest-")) << entry.path();
}

TEST(JobWorkers, AWrongFileMovesOnToTheNextAddressAndIsNotCounted) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string good = random_bytes(5000, 3);
  std::string bad = good;
  bad[10] ^= 1;
  serve_file(server, "/good", good);
  serve_file(server, "/bad", bad);
  serve_file(server, "/short", good.substr(0, 4999));
  TempDir dir;

  auto progress = new_progress_counter(10000, 2);
  auto with_digest = item_for({server.url("/bad"), server.url("/good")}, dir / "a.bin", sha1_of(good), good.size());
  // Without a digest, only the expected length is accepted.
  auto size_only = item_for({server.url("/short"), server.url("/good")}, dir / "b.bin", std::nullopt, good.size());
  auto out = run_workers(engine, {with_digest, size_only}, progress);
  EXPECT_EQ(out.downloaded, 2u);
  EXPECT_EQ(server.hits_for("/bad").size(), 1u);
  EXPECT_EQ(server.hits_for("/short").size(), 1u);
  EXPECT_EQ(read_file(dir / "a.bin"), good);
  EXPECT_EQ(read_file(dir / "b.bin"), good);
  // Rejected deliveries were taken back: only the kept files are counted.
  EXPECT_EQ(progress->done_bytes.load(), 10000u);
}

TEST(JobWorkers, ARetryAfterAMidBodyResetIsVerifiedOnItsOwnBytes) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string good = random_bytes(400000, 5);
  std::string bad = good;
  bad[300000] ^= 1;  // late in the body, well after the first blocks went to disk
  // The first request of each path sends half the body and drops the connection; later ones
  // send `second` whole.
  auto flaky = [&](const std::string& path, std::string second) {
    auto hits = std::make_shared<std::atomic<int>>(0);
    auto first = std::make_shared<const std::string>(good);
    server.raw().Get(path, [first, hits, second = std::move(second)](const httplib::Request&, httplib::Response& res) {
      if (hits->fetch_add(1) > 0) return res.set_content(second, "application/octet-stream");
      res.set_content_provider(first->size(), "application/octet-stream", [first](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= first->size() / 2) return false;
        sink.write(first->data() + offset, first->size() / 2);
        return true;
      });
    });
  };
  flaky("/then-good", good);
  flaky("/then-bad", bad);
  serve_file(server, "/bad", bad);
  TempDir dir;

  auto progress = new_progress_counter(2 * good.size(), 2);
  // Refused whole, then cut off, then whole and right.
  auto recovers = item_for({server.url("/bad"), server.url("/then-good")}, dir / "a.bin", sha1_of(good), good.size());
  // Cut off, then whole but corrupted: refused, nothing left.
  auto refused = item_for({server.url("/then-bad")}, dir / "b.bin", sha1_of(good), good.size());
  auto out = run_workers(engine, {recovers, refused}, progress);
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(out.failures, std::vector<std::string>{refused.label + "：文件校验不符：" + server.url("/then-bad")});
  EXPECT_EQ(server.hits_for("/bad").size(), 1u);
  EXPECT_EQ(server.hits_for("/then-good").size(), 2u);
  EXPECT_EQ(server.hits_for("/then-bad").size(), 2u);
  EXPECT_EQ(read_file(dir / "a.bin"), good);
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
  EXPECT_FALSE(fs::exists(temp_part_path(refused.destination)));
  EXPECT_EQ(progress->done_bytes.load(), good.size());
}

TEST(JobWorkers, CompleteFilesAreSkippedWithoutRequests) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string data = random_bytes(3000, 4);
  serve_file(server, "/f", data);
  TempDir dir;
  write_file(dir / "digest.bin", data);
  write_file(dir / "upper.bin", data);
  write_file(dir / "any.bin", "whatever");
  write_file(dir / "short.bin", data.substr(0, 2999));
  fs::create_directories(dir / "folder.bin" / "x");
  std::vector<DownloadItem> items = {
      item_for({server.url("/f?1")}, dir / "digest.bin", sha1_of(data), 3000),
      item_for({server.url("/f?2")}, dir / "upper.bin", upper(sha1_of(data)), 3000),
      item_for({server.url("/f?3")}, dir / "any.bin", std::nullopt, 0),          // no size: any file counts
      item_for({server.url("/f?4")}, dir / "short.bin", std::nullopt, 3000),     // one byte short: fetched again
      item_for({server.url("/f?5")}, dir / "folder.bin", sha1_of(data), 3000),  // a folder: fails at the rename
  };
  auto progress = new_progress_counter(12000, 5);
  auto out = run_workers(engine, items, progress);
  EXPECT_EQ(out.skipped, 3u);
  EXPECT_EQ(out.downloaded, 1u);
  EXPECT_EQ(out.failed, 1u);
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_TRUE(out.failures[0].starts_with(items[4].label + "：")) << out.failures[0];
  EXPECT_NE(out.failures[0].find("写入下载文件"), std::string::npos) << out.failures[0];
  EXPECT_EQ(server.hit_count(), 2u);
  EXPECT_EQ(read_file(dir / "short.bin"), data);
}

TEST(JobWorkers, LeftoverPartFilesGoUnlessAnotherDownloadHoldsThem) {
  Engine engine;
  TempDir dir;
  write_file(dir / "a.jar", "A");
  write_file(dir / "b.jar", "B");
  write_file(dir / "a.jar.kvrpart", "old");
  write_file(dir / "b.jar.kvrpart", "old");
  auto held = engine.shared->claims->try_claim(dir / "a.jar.kvrpart");
  ASSERT_TRUE(held);
  auto progress = new_progress_counter(2, 2);
  auto out = run_workers(engine,
                         {item_for({"http://127.0.0.1:1/a"}, dir / "a.jar", std::nullopt, 1),
                          item_for({"http://127.0.0.1:1/b"}, dir / "b.jar", std::nullopt, 1)},
                         progress);
  EXPECT_EQ(out.skipped, 2u);
  EXPECT_TRUE(fs::exists(dir / "a.jar.kvrpart"));
  EXPECT_FALSE(fs::exists(dir / "b.jar.kvrpart"));
}

TEST(JobWorkers, BytesInHandAreJudgedLikeAFetchedBodyAndAskedForOnlyWhenTheyFail) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string good = random_bytes(4000, 6);
  std::string bad = good;
  bad[100] ^= 1;
  serve_file(server, "/f", good);
  server.raw().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  TempDir dir;
  struct Case {
    std::string name;
    std::string in_hand;
    std::optional<std::string> sha1;
    std::string path;  // the item's one address
    std::size_t requests;
    std::optional<std::string> kept;  // the file's bytes at the end; none: no file
  };
  const std::vector<Case> cases = {
      {"right", good, sha1_of(good), "/f?right", 0, good},
      {"wrong, fetched instead", bad, sha1_of(good), "/f?wrong", 1, good},
      {"nothing to check it by", bad, std::nullopt, "/f?unchecked", 0, bad},
      {"wrong, nowhere else", bad, sha1_of(good), "/gone", 1, std::nullopt},
  };
  std::vector<DownloadItem> items;
  for (const auto& c : cases) {
    auto item = item_for({server.url(c.path)}, dir / (c.name + ".bin"), c.sha1, 0);
    item.body = std::make_shared<const std::string>(c.in_hand);
    items.push_back(std::move(item));
  }
  auto progress = new_progress_counter(0, items.size());
  auto out = run_workers(engine, items, progress, 4, 1);
  EXPECT_EQ(out.downloaded, 3u);
  EXPECT_EQ(out.failed, 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server.hits_for(c.path).size(), c.requests);
    const fs::path file = dir / (c.name + ".bin");
    if (c.kept) {
      EXPECT_EQ(read_file(file), *c.kept);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_FALSE(fs::exists(temp_part_path(file)));
  }
  // Only the bytes kept count as done: three files of 4000.
  EXPECT_EQ(progress->done_bytes.load(), 3 * good.size());
}

TEST(JobWorkers, DuplicateDestinationsRunOnce) {
  // The engine goes first, closing its pooled connections, so the server stops at once.
  kvr_testing::TestServer server;
  Engine engine;
  const std::string data = random_bytes(2000, 5);
  serve_file(server, "/f", data);
  TempDir dir;
  auto item = item_for({server.url("/f")}, dir / "same.bin", sha1_of(data), data.size());
  auto progress = new_progress_counter(2000, 1);
  auto out = run_workers(engine, {item, item, item}, progress);
  EXPECT_EQ(out.downloaded + out.skipped + out.failed, 1u);
  EXPECT_EQ(server.hit_count(), 1u);
}

}  // namespace
}  // namespace kvr_download
