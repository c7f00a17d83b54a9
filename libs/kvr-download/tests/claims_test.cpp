/*
 * Checks the rules a download keeps around its files and limits: who may write a path, how a part
 * file becomes the destination, how progress is counted and how settings turn into engine numbers.
 * The claims test is one ordered story, in which each expectation depends on the claim state left
 * by the lines before it. The settings test likewise edits a single settings object step by step,
 * so moving a block changes what later ones see.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kvr/download/claims.hpp"
#include "kvr/download/options.hpp"
#include "kvr/download/progress.hpp"

namespace kvr_download {
namespace {

namespace fs = std::filesystem;

TEST(DestinationClaims, ClaimsAreExclusiveAndHandedOverInOrder) {
  const fs::path path = "/tmp/kvr-claims-test/a.jar.kvrpart";
  auto claims = DestinationClaims::create();
  auto first = claims->try_claim(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(claims->snapshot().contains(claim_key(path)));
  // Same path spelled with a doubled separator and a "." part.
  EXPECT_FALSE(claims->try_claim("/tmp//kvr-claims-test/./a.jar.kvrpart"));
  // Letter case makes another path.
  auto other = claims->try_claim("/tmp/kvr-claims-test/A.jar.kvrpart");
  EXPECT_TRUE(other);

  std::vector<int> granted;
  // Holds the granted claim beyond the callback; a claim dropped there would free the path at
  // once.
  std::optional<DestinationClaim> second;
  auto ticket2 = claims->request(path, [&](DestinationClaim c) {
    granted.push_back(2);
    second.emplace(std::move(c));
  });
  auto ticket3 = claims->request(path, [&](DestinationClaim) { granted.push_back(3); });
  EXPECT_NE(ticket2, 0u);
  // A request can be withdrawn once, while it still waits; the repeat finds nothing. The release
  // below therefore grants only request 2.
  EXPECT_TRUE(claims->withdraw(ticket3));
  EXPECT_FALSE(claims->withdraw(ticket3));
  first->release();
  EXPECT_EQ(granted, std::vector<int>{2});
  ASSERT_TRUE(second && second->held());
  EXPECT_TRUE(claims->snapshot().contains(claim_key(path)));
  // Destroying the holder releases the path too, and with nobody waiting its key leaves the
  // snapshot.
  second.reset();
  EXPECT_FALSE(claims->snapshot().contains(claim_key(path)));
  EXPECT_TRUE(claims->try_claim(path));
}

TEST(PartFiles, NamesAndCommit) {
  EXPECT_EQ(temp_part_path("/d/x.json"), fs::path("/d/x.json.kvrpart"));
  EXPECT_EQ(temp_part_path("/d/x"), fs::path("/d/x.kvrpart"));

  // The process id keeps test processes running at the same time out of each other's folder.
  auto dir = fs::temp_directory_path() / ("kvr-part-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto part = dir / "f.bin.kvrpart";
  std::ofstream(part) << "data";
  auto dest = dir / "sub" / "deeper" / "f.bin";
  // The result is an error, so false means success. Neither "sub" nor "deeper" exists beforehand:
  // the commit creates them.
  EXPECT_FALSE(commit_part_file(part, dest));
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(part));
  remove_part_file(part);  // missing: ignored
  // A destination that is a directory makes the rename fail.
  std::ofstream(part) << "data";
  fs::create_directories(dir / "asdir" / "inner");
  EXPECT_TRUE(commit_part_file(part, dir / "asdir"));
  fs::remove_all(dir);
}

TEST(ProgressCounters, SaturateBothWays) {
  auto c = new_progress_counter(1000, 3);
  EXPECT_EQ(copy_progress_snapshot(*c), (ProgressSnapshot{1000, 0, 3, 0, 0, 0, 0}));
  c->add_done_bytes(4);
  // Only 4 bytes were counted, so asking for 10 yields 4 and leaves 0 instead of wrapping below
  // zero.
  EXPECT_EQ(c->take_back_done_bytes(10), 4u);
  EXPECT_EQ(c->done_bytes.load(), 0u);
  c->add_done_bytes(UINT64_MAX - 1);
  // Plain unsigned addition would wrap to 3 here; the counter stays at its maximum.
  c->add_done_bytes(5);
  EXPECT_EQ(c->done_bytes.load(), UINT64_MAX);
}

TEST(EngineOptions, FromTheDownloadSettings) {
  DownloadSettings s;
  EXPECT_EQ(build_download_engine_options(s, true), (DownloadOptions{524288, 1048576, 524288, 4194304, 16, 32}));
  s.split_enabled = false;
  EXPECT_EQ(build_download_engine_options(s, true).file_connections, 1u);
  EXPECT_EQ(build_download_engine_options(s, true).total_connections, 32u);
  s.split_enabled = true;
  s.split_connections = 1;
  s.split_total_connections = 0;
  // With splitting on, both counts are raised to at least 2, from 1 and 0 here.
  EXPECT_EQ(build_download_engine_options(s, true).file_connections, 2u);
  EXPECT_EQ(build_download_engine_options(s, true).total_connections, 2u);
  // A false flag means one connection per file, even with splitting enabled.
  EXPECT_EQ(build_download_engine_options(s, false).file_connections, 1u);
  // A hand-edited settings file cannot go past what the settings page offers.
  s.split_connections = 4000;
  s.split_total_connections = 100000;
  EXPECT_EQ(build_download_engine_options(s, true).file_connections, 64u);
  EXPECT_EQ(build_download_engine_options(s, true).total_connections, 128u);

  // While no concurrency is set, the flag picks 16 or 64; an explicit value such as 7 replaces
  // that default.
  EXPECT_EQ(effective_download_concurrency(s, false), 16u);
  EXPECT_EQ(effective_download_concurrency(s, true), 64u);
  s.concurrency = 7;
  EXPECT_EQ(effective_download_concurrency(s, true), 7u);
  s.retries = 0;
  // The first try is not a retry, hence 0 gives 1 and 10 gives 11. At UINT32_MAX adding one would
  // wrap to 0 attempts, so the sum saturates.
  EXPECT_EQ(attempts_per_address(s), 1u);
  s.retries = 10;
  EXPECT_EQ(attempts_per_address(s), 11u);
  s.retries = UINT32_MAX;
  EXPECT_EQ(attempts_per_address(s), UINT32_MAX);
  s.speed_limit_kbps = 100;
  EXPECT_EQ(speed_limit_bytes_per_second(s), 102400u);
}

TEST(EngineOptions, DisplayPaths) {
  EXPECT_EQ(path_to_display_string("/data/版本/a b.jar"), "/data/版本/a b.jar");
  // Byte 0xff never occurs in UTF-8 and becomes U+FFFD. The literal is split because "A" would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(path_to_display_string(std::string("/d/\xff\x41")), "/d/\xEF\xBF\xBD" "A");
}

}  // namespace
}  // namespace kvr_download
