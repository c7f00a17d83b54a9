/*
 * Cuts a file into fixed-size chunks and hands out byte runs of it to connections. A ChunkPlan
 * carries all state: each chunk's missing ranges and claimed flag, plus totals of unclaimed and
 * in-flight bytes. claim_next_run moves bytes from missing to in flight, first from chunks nobody
 * has claimed, then from ranges that came back. finish_claim ends a claim and puts unwritten bytes
 * back, so every claim needs exactly one finish_claim. Nothing here locks, so callers must
 * serialise access to a plan.
 */
#include "kvr/download/split.hpp"

#include <algorithm>
#include <limits>

namespace kvr_download {

namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr u64 kBaseChunk = 131072;
constexpr u64 kMaxChunk = 4194304;

u64 sat_add(u64 a, u64 b) { return a > std::numeric_limits<u64>::max() - b ? std::numeric_limits<u64>::max() : a + b; }
u64 sat_sub(u64 a, u64 b) { return a > b ? a - b : 0; }
u64 ceil_div(u64 a, u64 b) { return a / b + (a % b != 0 ? 1 : 0); }

// A run of neighbouring chunks that were never claimed. end_byte is clipped to the file size, so
// length() can be less than chunk_count() times the chunk size.
struct Span {
  u64 first = 0;
  u64 end = 0;  // chunk index just after the span
  u64 start_byte = 0;
  u64 end_byte = 0;
  [[nodiscard]] u64 length() const { return end_byte - start_byte; }
  [[nodiscard]] u64 chunk_count() const { return end - first; }
};

// a.length / a_count > b.length / b_count, exactly.
bool ratio_greater(u64 len_a, u64 count_a, u64 len_b, u64 count_b) {
  // Cross-multiplied in 128 bits, since a 64-bit product can wrap and a floating-point quotient
  // can make close ratios equal.
  return static_cast<u128>(len_a) * count_b > static_cast<u128>(len_b) * count_a;
}

u64 chunk_end(const ChunkPlan& plan, u64 index) {
  auto c = plan.options.chunk_size;
  // 128 bits, because the unclipped end of the last chunk can pass the 64-bit range.
  auto end = static_cast<u128>(index + 1) * c;
  return end > plan.size ? plan.size : static_cast<u64>(end);
}

void count_in(ChunkPlan& plan, u64 length) {
  plan.unclaimed_bytes = sat_sub(plan.unclaimed_bytes, length);
  plan.in_flight_bytes = sat_add(plan.in_flight_bytes, length);
  plan.in_flight_pieces = sat_add(plan.in_flight_pieces, 1);
}

void count_out(ChunkPlan& plan, u64 length) {
  plan.in_flight_pieces = sat_sub(plan.in_flight_pieces, 1);
  plan.in_flight_bytes = sat_sub(plan.in_flight_bytes, length);
}

}  // namespace

// Picks the largest doubling of base that does not exceed goal. With 20971520 bytes, 8 connections
// and a large max_run, the divisor is 16 and the goal 1310720, so 131072 doubles to 1048576.
// Comparing with goal / 2 keeps the doubling from passing the goal or overflowing.
DownloadOptions split_options_for_file(const DownloadOptions& options, std::uint64_t size) {
  const u64 max_run = std::max<u64>(options.max_run, 1);
  const u64 base = std::min(max_run, kBaseChunk);
  const u64 connections = options.file_connections == 0 ? 1 : options.file_connections;
  const u64 divisor = std::clamp<u64>(connections > std::numeric_limits<u64>::max() / 2 ? 256 : 2 * connections, 8, 256);
  const u64 goal = std::min({max_run, std::max(size / divisor, base), kMaxChunk});
  u64 chunk = base;
  while (chunk <= goal / 2) chunk *= 2;
  DownloadOptions out = options;
  out.chunk_size = chunk;
  out.min_run = chunk;
  return out;
}

std::optional<ChunkPlan> plan_file_chunks(std::uint64_t size, const DownloadOptions& per_file) {
  const u64 c = per_file.chunk_size;
  // No plan means the file is not worth splitting; a size equal to one chunk counts as that too.
  if (per_file.file_connections < 2 || c == 0 || size <= c || size < per_file.min_split_size) return std::nullopt;
  ChunkPlan plan;
  plan.options = per_file;
  plan.size = size;
  plan.unclaimed_bytes = size;
  const u64 count = ceil_div(size, c);
  plan.chunks.resize(count);
  // With 131072-byte chunks, 300000 bytes give three, the last being 262144 to 300000.
  for (u64 i = 0; i < count; ++i) plan.chunks[i].missing.push_back({i * c, chunk_end(plan, i)});
  return plan;
}

// Takes [start, end) out of the one range that holds it whole, and returns false with the list
// untouched if none does. Taking 30..50 from 0..100 leaves 0..30 and 50..100. The tail goes in
// first so that the head can be inserted before it, which keeps the list sorted.
bool take_missing_range(PlanChunk& chunk, std::uint64_t start, std::uint64_t end) {
  auto& list = chunk.missing;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->start <= start && it->end >= end) {
      const ByteRange whole = *it;
      it = list.erase(it);
      if (end < whole.end) it = list.insert(it, ByteRange{end, whole.end});
      if (whole.start < start) list.insert(it, ByteRange{whole.start, start});
      return true;
    }
  }
  return false;
}

// Puts bytes back and merges every range they touch: 30..50 joins 0..30 and 50..100 into 0..100.
// The range must not overlap bytes already missing, because unclaimed_bytes grows by its full
// length regardless. The claimed flag stays set.
void return_missing_range(ChunkPlan& plan, std::uint64_t index, std::uint64_t start, std::uint64_t end) {
  auto& list = plan.chunks[index].missing;
  ByteRange merged{start, end};
  auto it = list.begin();
  while (it != list.end() && it->end < start) ++it;
  while (it != list.end() && it->start <= end) {
    merged.start = std::min(merged.start, it->start);
    merged.end = std::max(merged.end, it->end);
    it = list.erase(it);
  }
  list.insert(it, merged);
  plan.unclaimed_bytes = sat_add(plan.unclaimed_bytes, end - start);
}

std::optional<ChunkClaim> claim_next_run(ChunkPlan& plan, std::uint64_t want) {
  if (plan.unclaimed_bytes == 0 || plan.stopped) return std::nullopt;
  const u64 c = plan.options.chunk_size;
  const u64 count = plan.chunks.size();
  const u64 min_run = plan.options.min_run;
  const u64 max_run = plan.options.max_run;

  std::vector<Span> spans;
  for (u64 i = 0; i < count;) {
    if (plan.chunks[i].claimed) {
      ++i;
      continue;
    }
    Span s;
    s.first = i;
    while (i < count && !plan.chunks[i].claimed) ++i;
    s.end = i;
    s.start_byte = s.first * c;
    s.end_byte = std::min(plan.size, static_cast<u64>(std::min<u128>(static_cast<u128>(s.end) * c, plan.size)));
    spans.push_back(s);
  }

  if (!spans.empty()) {
    std::size_t chosen = 0;
    u64 candidate = 0;
    // With at least as many spans as wanted pieces, no span needs cutting: the longest is taken
    // from its start.
    if (want <= spans.size()) {
      for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].length() > spans[chosen].length()) chosen = i;
      candidate = spans[chosen].end;
    } else {
      // The smallest piece in bytes, rounded up to whole chunks. lo and hi below keep at least
      // this much on both sides of a cut.
      const u64 m = ceil_div(std::max(min_run, c), c) * c;
      struct Share {
        bool splittable = false;
        u64 lo = 0, hi = 0, capacity = 1, count = 1;
      };
      std::vector<Share> shares(spans.size());
      for (std::size_t i = 0; i < spans.size(); ++i) {
        const auto& s = spans[i];
        auto& sh = shares[i];
        sh.lo = s.first + ceil_div(m, c);
        sh.hi = std::min(s.end - 1, sat_sub(s.end_byte, m) / c);
        sh.splittable = s.length() / m >= 2 && s.chunk_count() >= 2 && sh.lo <= sh.hi;
        sh.capacity = sh.splittable ? std::max<u64>(1, std::min(s.length() / m, s.chunk_count())) : 1;
      }
      // Each extra piece goes to the span with the most bytes per share, until all spans are at
      // capacity.
      for (u64 extra = want - spans.size(); extra > 0; --extra) {
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < spans.size(); ++i) {
          if (shares[i].count >= shares[i].capacity) continue;
          if (!best || ratio_greater(spans[i].length(), shares[i].count, spans[*best].length(), shares[*best].count)) best = i;
        }
        if (!best) break;
        shares[*best].count += 1;
      }
      for (std::size_t i = 1; i < spans.size(); ++i)
        if (ratio_greater(spans[i].length(), shares[i].count, spans[chosen].length(), shares[chosen].count)) chosen = i;
      const auto& s = spans[chosen];
      const auto& sh = shares[chosen];
      if (sh.count >= 2 && sh.splittable) {
        // The cut lands on the nearest chunk boundary, an exact half rounding down. Ten
        // 131072-byte chunks shared by 4 cut at byte 327680, which is 2.5 chunks, so chunks 0 and
        // 1 are claimed.
        const u64 split_byte = s.start_byte + ceil_div(s.length(), sh.count);
        u64 at = split_byte / c;
        if (split_byte % c > c / 2) at += 1;
        candidate = std::clamp(at, sh.lo, sh.hi);
      } else {
        candidate = s.end;
      }
    }
    const auto& s = spans[chosen];
    candidate = std::clamp(candidate, s.first + 1, s.end);
    // Shortens the run to max_run, but keeps one chunk even if that alone is longer.
    while (candidate > s.first + 1 &&
           std::min<u128>(plan.size, static_cast<u128>(candidate) * c) > static_cast<u128>(s.start_byte) + max_run)
      --candidate;

    ChunkClaim claim;
    for (u64 j = s.first; j < candidate; ++j) {
      const u64 start = j * c;
      const u64 end = chunk_end(plan, j);
      if (!take_missing_range(plan.chunks[j], start, end)) {
        for (const auto& piece : claim.pieces) {
          return_missing_range(plan, piece.chunk, piece.start, piece.end);
          count_out(plan, piece.end - piece.start);
        }
        return std::nullopt;
      }
      plan.chunks[j].claimed = true;
      count_in(plan, end - start);
      claim.pieces.push_back({j, start, end});
    }
    claim.start = s.first * c;
    claim.end = claim.pieces.back().end;
    return claim;
  }

  // Every chunk was claimed once: hand out what finished connections gave back.
  std::optional<u64> found;
  for (u64 k = 0; k < count; ++k) {
    const u64 i = (plan.cursor + k) % count;
    if (!plan.chunks[i].missing.empty()) {
      found = i;
      break;
    }
  }
  if (!found) return std::nullopt;
  // The next search starts after this chunk, so returned ranges are served in turn.
  plan.cursor = *found + 1 >= count ? 0 : *found + 1;
  auto& chunk = plan.chunks[*found];
  const ByteRange range = chunk.missing.front();
  u64 s = range.start;
  u64 e = range.end;
  const u64 length = e - s;
  if (want >= 2 && min_run != 0 && length > min_run) {
    u64 busy = plan.in_flight_pieces;
    for (const auto& ch : plan.chunks) busy += ch.missing.size();
    if (want > busy) {
      // The range being cut is already counted in busy, hence the + 1: want 4 and busy 2 give 3
      // parts. Options from split_options_for_file set min_run to the chunk size, so their
      // returned ranges go out whole.
      const u64 parts = want - busy + 1;
      const u64 piece = std::max(ceil_div(length, parts), min_run);
      if (length > piece && length - piece >= min_run) e = s + piece;
    }
  }
  if (!take_missing_range(chunk, s, e)) return std::nullopt;
  chunk.claimed = true;
  count_in(plan, e - s);
  ChunkClaim claim;
  claim.pieces.push_back({*found, s, e});
  claim.start = s;
  claim.end = e;
  return claim;
}

// written counts from the start of the claim across its pieces in order. For 0..100, 100..200 and
// 200..300 with 150 written, 150..200 and 200..300 go back. True means that nothing is left to
// claim or in flight.
bool finish_claim(ChunkPlan& plan, std::span<const ClaimPiece> pieces, std::uint64_t written) {
  u64 rest = written;
  bool cut = false;
  for (const auto& piece : pieces) {
    const u64 length = piece.end - piece.start;
    count_out(plan, length);
    if (!cut && rest >= length) {
      rest -= length;
      continue;
    }
    if (!cut) {
      cut = true;
      return_missing_range(plan, piece.chunk, piece.start + rest, piece.end);
      continue;
    }
    return_missing_range(plan, piece.chunk, piece.start, piece.end);
  }
  return plan.unclaimed_bytes == 0 && plan.in_flight_pieces == 0;
}

}  // namespace kvr_download
