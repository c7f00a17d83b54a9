#pragma once
// Cutting one file into chunks that parallel connections claim without ever overlapping.
// All ranges are half-open [start, end).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kvr/download/options.hpp"
#include "kvr/net/transfer.hpp"

namespace kvr_download {

using ByteRange = kvr_net::ByteRange;

struct PlanChunk {
  std::vector<ByteRange> missing;  // sorted, neither overlapping nor touching
  bool claimed = false;
};

struct ClaimPiece {
  std::uint64_t chunk = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ClaimPiece&, const ClaimPiece&) = default;
};

struct ChunkClaim {
  std::vector<ClaimPiece> pieces;  // adjacent, in file order
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct ChunkPlan {
  std::vector<PlanChunk> chunks;
  DownloadOptions options;
  std::uint64_t size = 0;
  std::uint64_t unclaimed_bytes = 0;
  std::uint64_t in_flight_bytes = 0;
  std::uint64_t in_flight_pieces = 0;
  std::uint64_t cursor = 0;
  bool stopped = false;
};

// The job's options adapted to one file: chunk_size and min_run become the file's chunk size.
[[nodiscard]] DownloadOptions split_options_for_file(const DownloadOptions& options, std::uint64_t size);
// None when the file is not to be split.
[[nodiscard]] std::optional<ChunkPlan> plan_file_chunks(std::uint64_t size, const DownloadOptions& per_file);
// `want`: connections the caller still means to start, counting this one.
[[nodiscard]] std::optional<ChunkClaim> claim_next_run(ChunkPlan& plan, std::uint64_t want);
// `written`: bytes written from the claim's start without a gap. True when the file is complete.
bool finish_claim(ChunkPlan& plan, std::span<const ClaimPiece> pieces, std::uint64_t written);

bool take_missing_range(PlanChunk& chunk, std::uint64_t start, std::uint64_t end);
void return_missing_range(ChunkPlan& plan, std::uint64_t chunk, std::uint64_t start, std::uint64_t end);

}  // namespace kvr_download
