/*
 * Tests the bookkeeping that divides a file into chunks and hands out runs of them, with no
 * network involved. plan_file_chunks builds a plan, claim_next_run moves bytes from missing to in
 * flight, and finish_claim records the written prefix and returns the rest to missing. The fixed
 * examples pin down exact ranges, while the random test at the end drives the same cycle through
 * many orders and recounts the ownership of each byte after each step.
 */
#include <gtest/gtest.h>

#include <random>

#include "kvr/download/split.hpp"

namespace kvr_download {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * 1024;

DownloadOptions job_options(std::uint64_t file_connections) {
  DownloadOptions o;
  o.file_connections = file_connections;
  o.total_connections = 32;
  return o;
}

// Needs a size of at least 1 MiB and more than one connection. Other inputs yield no plan, and the
// result is dereferenced here regardless.
ChunkPlan plan_for(std::uint64_t size, std::uint64_t connections) {
  auto plan = plan_file_chunks(size, split_options_for_file(job_options(connections), size));
  EXPECT_TRUE(plan.has_value());
  return std::move(*plan);
}

// Nothing is finished here, so the claimed ranges stay in flight in the plan. The result is
// shorter than wants when the plan runs out early.
std::vector<ByteRange> claim_sequence(ChunkPlan& plan, std::vector<std::uint64_t> wants) {
  std::vector<ByteRange> out;
  for (auto want : wants) {
    auto claim = claim_next_run(plan, want);
    if (!claim) break;
    out.push_back({claim->start, claim->end});
  }
  return out;
}

TEST(SegmentPlanning, ChunkSizeFollowsSizeAndConnections) {
  struct Case {
    std::uint64_t size, connections, chunk, chunks;
  };
  // Most rows fit the size divided by twice the connections, rounded down to a power of two: 100
  // MiB over 16 gives 3.125 MiB, so 2 MiB. The 1024 MiB row would give 8 MiB and is held at 4 MiB,
  // and the row with two connections still gets eight chunks.
  const Case cases[] = {
      {1 * MiB, 4, 128 * KiB, 8},   {2 * MiB, 4, 256 * KiB, 8},  {10 * MiB, 4, 1 * MiB, 10},
      {32 * MiB, 4, 4 * MiB, 8},    {100 * MiB, 16, 2 * MiB, 50}, {1024 * MiB, 64, 4 * MiB, 256},
      {1 * MiB, 2, 128 * KiB, 8},   {10 * MiB, 16, 256 * KiB, 40}, {3158073, 4, 256 * KiB, 13},
  };
  for (const auto& c : cases) {
    auto per_file = split_options_for_file(job_options(c.connections), c.size);
    EXPECT_EQ(per_file.chunk_size, c.chunk) << c.size;
    EXPECT_EQ(per_file.min_run, c.chunk);
    EXPECT_EQ(per_file.max_run, 4 * MiB);
    auto plan = plan_file_chunks(c.size, per_file);
    ASSERT_TRUE(plan);
    // A remainder gets its own short chunk: 3158073 bytes are 12 chunks of 256 KiB plus 12345
    // bytes, so 13.
    EXPECT_EQ(plan->chunks.size(), c.chunks) << c.size;
    EXPECT_EQ(plan->unclaimed_bytes, c.size);
  }
}

TEST(SegmentPlanning, SmallFilesAndSingleConnectionsGetNoPlan) {
  // The lower limit is inclusive: 1 MiB is split in the table above, and one byte less is not.
  EXPECT_FALSE(plan_file_chunks(1 * MiB - 1, split_options_for_file(job_options(4), 1 * MiB - 1)));
  EXPECT_FALSE(plan_file_chunks(10 * MiB, split_options_for_file(job_options(1), 10 * MiB)));
}

TEST(SegmentPlanning, ClaimSequencesOfTheWorkedExamples) {
  auto ten = plan_for(10 * MiB, 4);
  // The wanted number is how many ways the remaining chunks are shared. Ten among 4 is 2.5 and
  // gives 2, eight among 3 is 2.67 and gives 3, five among 2 gives 2, and the last claim takes the
  // remaining 3.
  EXPECT_EQ(claim_sequence(ten, {4, 3, 2, 1}),
            (std::vector<ByteRange>{{0, 2 * MiB}, {2 * MiB, 5 * MiB}, {5 * MiB, 7 * MiB}, {7 * MiB, 10 * MiB}}));
  // All bytes are in flight now, so there is nothing to hand out even though none has been
  // written.
  EXPECT_FALSE(claim_next_run(ten, 1));

  auto odd = plan_for(3158073, 4);
  EXPECT_EQ(claim_sequence(odd, {4, 3, 2, 1}),
            (std::vector<ByteRange>{{0, 786432}, {786432, 1572864}, {1572864, 2359296}, {2359296, 3158073}}));

  auto hundred = plan_for(100 * MiB, 4);
  auto seq = claim_sequence(hundred, {4, 3, 2, 1});
  ASSERT_EQ(seq.size(), 4u);
  // An even share would be 25 MiB, so max_run cuts each claim to 4 MiB.
  for (std::size_t i = 0; i < seq.size(); ++i) EXPECT_EQ(seq[i], (ByteRange{i * 4 * MiB, (i + 1) * 4 * MiB}));

  auto defaults = plan_for(10 * MiB, 16);
  EXPECT_EQ(claim_sequence(defaults, {4, 3, 2, 1}),
            (std::vector<ByteRange>{{0, 2560 * KiB}, {2560 * KiB, 5 * MiB}, {5 * MiB, 7680 * KiB}, {7680 * KiB, 10 * MiB}}));
  EXPECT_FALSE(claim_next_run(defaults, 4));

  auto big = plan_for(100 * MiB, 16);
  auto first = claim_next_run(big, 4);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->end - first->start, 4 * MiB);
  EXPECT_EQ(first->pieces.size(), 2u);
}

TEST(SegmentPlanning, FinishKeepsTheWrittenPrefixAndGivesBackTheRest) {
  auto plan = plan_for(10 * MiB, 4);  // 1 MiB chunks
  auto claim = claim_next_run(plan, 1);  // one span, whole run capped at 4 MiB
  ASSERT_TRUE(claim);
  ASSERT_EQ(claim->pieces.size(), 4u);
  // A claim can be finished in parts, as long as each part is a run of its pieces. The last piece
  // is reported first to show that the order is free.
  std::vector<ClaimPiece> three(claim->pieces.begin(), claim->pieces.begin() + 3);
  std::vector<ClaimPiece> last(claim->pieces.begin() + 3, claim->pieces.end());
  EXPECT_FALSE(finish_claim(plan, last, last[0].end - last[0].start));
  // The 100 written bytes all fall into the first piece, so that chunk keeps a prefix and the
  // other two return whole.
  EXPECT_FALSE(finish_claim(plan, three, 100));
  EXPECT_EQ(plan.chunks[0].missing, (std::vector<ByteRange>{{100, 1 * MiB}}));
  EXPECT_EQ(plan.chunks[1].missing, (std::vector<ByteRange>{{1 * MiB, 2 * MiB}}));
  EXPECT_EQ(plan.chunks[2].missing, (std::vector<ByteRange>{{2 * MiB, 3 * MiB}}));
  EXPECT_TRUE(plan.chunks[3].missing.empty());
  EXPECT_EQ(plan.in_flight_pieces, 0u);
  // Of the 10 MiB, the fully written fourth chunk and the 100 bytes are gone from the count; the
  // returned bytes are back in it.
  EXPECT_EQ(plan.unclaimed_bytes, 10 * MiB - 100 - 1 * MiB);
  // Given-back bytes wait until no unclaimed span is left.
  auto next = claim_next_run(plan, 1);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->start, 4 * MiB);
}

TEST(SegmentPlanning, GivenBackRangesMergeOnlyWhenTheyTouch) {
  ChunkPlan plan;
  plan.chunks.resize(1);
  plan.chunks[0].missing = {{0, 10}, {30, 40}};
  return_missing_range(plan, 0, 10, 20);
  EXPECT_EQ(plan.chunks[0].missing, (std::vector<ByteRange>{{0, 20}, {30, 40}}));
  return_missing_range(plan, 0, 21, 29);
  EXPECT_EQ(plan.chunks[0].missing, (std::vector<ByteRange>{{0, 20}, {21, 29}, {30, 40}}));
  // This one byte touches a range on both sides and joins them into one. Byte 29 is still absent,
  // so the range from 30 stays separate.
  return_missing_range(plan, 0, 20, 21);
  EXPECT_EQ(plan.chunks[0].missing, (std::vector<ByteRange>{{0, 29}, {30, 40}}));
  // The counter covers just the three returns, 10 + 8 + 1; the ranges written directly into the
  // chunk never passed through it.
  EXPECT_EQ(plan.unclaimed_bytes, 19u);
  EXPECT_TRUE(take_missing_range(plan.chunks[0], 5, 7));
  EXPECT_EQ(plan.chunks[0].missing, (std::vector<ByteRange>{{0, 5}, {7, 29}, {30, 40}}));
  // Byte 29 lies between two missing ranges, so the request is not covered by a single one and is
  // refused.
  EXPECT_FALSE(take_missing_range(plan.chunks[0], 28, 31));
}

TEST(SegmentPlanning, StoppedAndCompletePlansHandOutNothing) {
  auto plan = plan_for(2 * MiB, 4);
  plan.stopped = true;
  EXPECT_FALSE(claim_next_run(plan, 4));
  plan.stopped = false;
  // Holds the answer of the latest finish. It has to be true by the time the plan has nothing left
  // to claim.
  bool complete = false;
  while (auto claim = claim_next_run(plan, 4)) complete = finish_claim(plan, claim->pieces, claim->end - claim->start);
  EXPECT_TRUE(complete);
  EXPECT_FALSE(claim_next_run(plan, 1));
}

// Every byte is in exactly one place: missing, in flight, or written.
void check_invariants(const ChunkPlan& plan, const std::vector<ChunkClaim>& active, const std::vector<bool>& written) {
  // Counts the holders of each byte. The ASSERT macros need a void function and leave just this
  // helper on failure, so the calling loop carries on with the failure recorded.
  std::vector<int> owners(plan.size, 0);
  std::uint64_t missing_total = 0;
  for (std::size_t i = 0; i < plan.chunks.size(); ++i) {
    const auto& chunk = plan.chunks[i];
    const std::uint64_t c0 = i * plan.options.chunk_size;
    const std::uint64_t c1 = std::min(plan.size, c0 + plan.options.chunk_size);
    // A chunk nobody has claimed yet must still list its full span as missing, cut at the file's
    // end for the last chunk.
    if (!chunk.claimed) {
      ASSERT_EQ(chunk.missing, (std::vector<ByteRange>{{c0, c1}}));
    }
    for (std::size_t k = 0; k < chunk.missing.size(); ++k) {
      const auto& r = chunk.missing[k];
      ASSERT_LT(r.start, r.end);
      ASSERT_GE(r.start, c0);
      ASSERT_LE(r.end, c1);
      if (k) {
        ASSERT_GT(r.start, chunk.missing[k - 1].end);  // sorted, not touching
      }
      missing_total += r.length();
      for (auto b = r.start; b < r.end; ++b) ++owners[b];
    }
  }
  std::uint64_t flight_bytes = 0, flight_pieces = 0;
  for (const auto& claim : active) {
    for (const auto& p : claim.pieces) {
      flight_bytes += p.end - p.start;
      ++flight_pieces;
      for (auto b = p.start; b < p.end; ++b) ++owners[b];
    }
  }
  // A sum of 0 is a lost byte and 2 is a byte that could be fetched or counted twice.
  for (std::uint64_t b = 0; b < plan.size; ++b) ASSERT_EQ(owners[b] + (written[b] ? 1 : 0), 1) << "byte " << b;
  // The plan keeps these totals as running counters, so they are compared with a full recount.
  ASSERT_EQ(plan.unclaimed_bytes, missing_total);
  ASSERT_EQ(plan.in_flight_bytes, flight_bytes);
  ASSERT_EQ(plan.in_flight_pieces, flight_pieces);
}

TEST(SegmentPlanning, RandomClaimsAndFinishesNeverOverlap) {
  // The fixed seed repeats the same sequence in each run, so a failing round can be reproduced.
  std::mt19937_64 rng(20261218);
  for (int round = 0; round < 30; ++round) {
    // Small options keep the byte map cheap while exercising every path.
    DownloadOptions o;
    o.min_split_size = 1;
    o.max_run = std::uniform_int_distribution<std::uint64_t>(1, 6)(rng) * 1024;
    o.file_connections = std::uniform_int_distribution<std::uint64_t>(2, 20)(rng);
    const std::uint64_t size = std::uniform_int_distribution<std::uint64_t>(3000, 40000)(rng);
    auto per_file = split_options_for_file(o, size);
    auto made = plan_file_chunks(size, per_file);
    if (!made) continue;
    auto plan = std::move(*made);
    std::vector<ChunkClaim> active;
    std::vector<bool> written(size, false);
    bool complete = false;
    // The step limit turns a plan that never completes into a failed assertion instead of a hang.
    for (int step = 0; step < 20000 && !complete; ++step) {
      const bool start = active.empty() || (active.size() < 8 && rng() % 2 == 0);
      if (start) {
        const std::uint64_t want = 1 + rng() % 8;
        auto claim = claim_next_run(plan, want);
        if (claim) {
          ASSERT_FALSE(claim->pieces.empty());
          for (std::size_t k = 1; k < claim->pieces.size(); ++k) ASSERT_EQ(claim->pieces[k].start, claim->pieces[k - 1].end);
          ASSERT_EQ(claim->start, claim->pieces.front().start);
          ASSERT_EQ(claim->end, claim->pieces.back().end);
          // A claim holds at least one chunk, so a chunk larger than max_run sets the bound.
          ASSERT_LE(claim->end - claim->start, std::max(per_file.max_run, per_file.chunk_size));
          active.push_back(std::move(*claim));
        } else {
          // Being refused is fine while others hold the remaining bytes. With nothing in flight,
          // it would mean that bytes were lost.
          ASSERT_FALSE(active.empty()) << "nothing to hand out while bytes are missing";
        }
      } else {
        const std::size_t pick = rng() % active.size();
        auto claim = std::move(active[pick]);
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(pick));
        const std::uint64_t length = claim.end - claim.start;
        // At least one finish in three writes the full run; the others stop anywhere from no bytes
        // at all to the end.
        const std::uint64_t done = rng() % 3 == 0 ? length : rng() % (length + 1);
        for (std::uint64_t b = claim.start; b < claim.start + done; ++b) written[b] = true;
        complete = finish_claim(plan, claim.pieces, done);
      }
      check_invariants(plan, active, written);
    }
    ASSERT_TRUE(complete) << "round " << round;
    ASSERT_TRUE(std::all_of(written.begin(), written.end(), [](bool b) { return b; }));
  }
}

}  // namespace
}  // namespace kvr_download
