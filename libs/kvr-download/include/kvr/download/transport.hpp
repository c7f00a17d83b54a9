#pragma once
// The download client: a whole file or one byte range streamed into a part file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/stop.hpp"
#include "kvr/download/checks.hpp"
#include "kvr/download/progress.hpp"
#include "kvr/download/timings.hpp"
#include "kvr/net/http_client.hpp"

namespace kvr_core {
class AsyncSemaphore;
}

namespace kvr_download {

namespace detail {
class FileWriters;
}
class DestinationClaims;

// What the downloads of one engine share, and nothing else does: the writer threads with their
// memory budget, the claims of part files, and the bound on file digests read at once. The
// application state owns one; every test makes its own, so no test inherits another's queue.
struct EngineShared {
  std::shared_ptr<detail::FileWriters> writers;
  std::shared_ptr<DestinationClaims> claims;
  std::shared_ptr<kvr_core::AsyncSemaphore> digests;
};

// `writer_threads` 0: two to four by the hardware.
[[nodiscard]] std::shared_ptr<EngineShared> new_engine_shared(unsigned writer_threads = 0);

using SegmentBytes = std::shared_ptr<std::atomic<std::uint64_t>>;

struct RangeFetch {
  std::uint64_t written = 0;                // bytes this attempt wrote (and counted)
  std::optional<kvr_core::AppError> error;  // absent on success
};

struct FileFetch {
  std::uint64_t written = 0;
  // The digests asked for, of the body as it was written; the bytes went to the part file as
  // one stream from offset 0, so these are the digests of the finished file.
  std::vector<FileDigest> digests;
};

class DownloadTransport {
 public:
  virtual ~DownloadTransport() = default;
  // Creates or empties `path` and writes the whole body; a failure takes its own bytes back
  // from done_bytes. The body is hashed on its way to disk for each of `digests`. A body longer
  // than `max_bytes` fails (refused at the head when its length says so) with at most
  // `max_bytes` written; a transfer still running at `deadline` fails.
  virtual boost::asio::awaitable<kvr_core::Result<FileFetch>> fetch_file(
      std::string url, std::filesystem::path path, std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
      std::vector<kvr_core::DigestKind> digests, std::optional<std::uint64_t> max_bytes = std::nullopt,
      std::optional<std::chrono::milliseconds> deadline = std::nullopt) = 0;
  // Writes bytes [start, end) into the existing `path` at their offsets; takes nothing back.
  virtual boost::asio::awaitable<RangeFetch> fetch_range(std::string url, std::filesystem::path path,
                                                         std::uint64_t start, std::uint64_t end,
                                                         std::shared_ptr<ProgressCounter> progress,
                                                         SegmentBytes segment_bytes, std::stop_token cancel) = 0;
  // Process-wide, bytes per second; 0 lifts the limit.
  virtual void set_speed_limit(std::uint64_t bytes_per_second) = 0;
};

class DownloadClient final : public DownloadTransport {
 public:
  DownloadClient(kvr_net::HttpClient http, std::shared_ptr<EngineShared> shared, EngineTimings timings)
      : http_(std::move(http)), shared_(std::move(shared)), timings_(timings) {}

  boost::asio::awaitable<kvr_core::Result<FileFetch>> fetch_file(
      std::string url, std::filesystem::path path, std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
      std::vector<kvr_core::DigestKind> digests, std::optional<std::uint64_t> max_bytes = std::nullopt,
      std::optional<std::chrono::milliseconds> deadline = std::nullopt) override;
  boost::asio::awaitable<RangeFetch> fetch_range(std::string url, std::filesystem::path path, std::uint64_t start,
                                                 std::uint64_t end, std::shared_ptr<ProgressCounter> progress,
                                                 SegmentBytes segment_bytes, std::stop_token cancel) override;
  void set_speed_limit(std::uint64_t bytes_per_second) override;

 private:
  struct Fetch;
  boost::asio::awaitable<RangeFetch> fetch_to_file(Fetch fetch);

  kvr_net::HttpClient http_;
  std::shared_ptr<EngineShared> shared_;  // its writers
  EngineTimings timings_;
};

// The download profile on the shared reactor, writing through the engine's writers.
[[nodiscard]] kvr_core::Result<std::shared_ptr<DownloadClient>> new_download_client(
    std::shared_ptr<kvr_net::Reactor> reactor, std::shared_ptr<EngineShared> shared, EngineTimings timings = {});

// "bytes a-b/total" (or "bytes a-b/*") naming exactly [start, end).
[[nodiscard]] bool content_range_matches(std::string_view header, std::uint64_t start, std::uint64_t end);

}  // namespace kvr_download
