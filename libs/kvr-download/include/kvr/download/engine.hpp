#pragma once
// The job workers: files in parallel, each skipped when complete or fetched with fail-over
// over its candidates (segmented when large), checked and renamed into place.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/runtime_fwd.hpp"
#include "kvr/core/stop.hpp"
#include "kvr/download/options.hpp"
#include "kvr/download/progress.hpp"
#include "kvr/download/timings.hpp"
#include "kvr/download/transport.hpp"

namespace kvr_core {
class AsyncSemaphore;
}  // namespace kvr_core

namespace kvr_download {


// What every part of the engine shares: the client, the runtime (task strands and the
// blocking pool), the fixed durations and the engine's own registries.
struct EngineContext {
  std::shared_ptr<DownloadTransport> client;
  kvr_core::Runtime* runtime = nullptr;
  EngineTimings timings;
  std::shared_ptr<EngineShared> shared;
};

// A fresh engine on the shared reactor: its own writers, claims and digest bound, the download
// client over them, and `runtime` for its tasks.
[[nodiscard]] kvr_core::Result<EngineContext> new_download_engine(std::shared_ptr<kvr_net::Reactor> reactor,
                                                                  kvr_core::Runtime& runtime, EngineTimings timings = {});

struct WorkersOutcome {
  std::vector<std::string> failures;  // "<label>：<reason>" per failed file
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  bool cancelled = false;
};

enum class FileOutcomeKind : std::uint8_t { Downloaded, Skipped, Failed };

struct FileOutcome {
  std::string label;
  FileOutcomeKind kind = FileOutcomeKind::Failed;
  std::string reason;  // why a failed file failed (its last attempt), empty otherwise
};

enum class SegmentedOutcome : std::uint8_t { Done, FallBack, Cancelled, Failed };

// Keeps the first item of each destination.
[[nodiscard]] std::vector<DownloadItem> drop_duplicate_destinations(std::vector<DownloadItem> items);

[[nodiscard]] boost::asio::awaitable<WorkersOutcome> run_job_workers(EngineContext context, std::vector<DownloadItem> items,
                                                                     std::shared_ptr<ProgressCounter> progress,
                                                                     std::stop_token cancel, DownloadOptions options,
                                                                     std::uint64_t concurrency, std::uint32_t attempts);

[[nodiscard]] boost::asio::awaitable<FileOutcome> download_file_with_failover(
    const EngineContext& context, DownloadItem item, std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
    DownloadOptions options, std::shared_ptr<kvr_core::AsyncSemaphore> connection_pool, std::uint32_t attempts);

[[nodiscard]] boost::asio::awaitable<bool> existing_file_matches(const EngineContext& context, const DownloadItem& item);

[[nodiscard]] std::vector<std::filesystem::path> stale_part_paths(const std::vector<DownloadItem>& items,
                                                                  const std::set<std::string>& claimed);
// Deletes each leftover part file that no running download claims at the moment of deletion.
[[nodiscard]] boost::asio::awaitable<void> remove_stale_part_files(const EngineContext& context,
                                                                   std::vector<std::filesystem::path> paths);

[[nodiscard]] boost::asio::awaitable<SegmentedOutcome> download_file_segmented(
    const EngineContext& context, std::filesystem::path part_path, DownloadOptions options, const DownloadItem& item,
    std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
    std::shared_ptr<kvr_core::AsyncSemaphore> connection_pool, std::uint32_t attempts);

}  // namespace kvr_download
