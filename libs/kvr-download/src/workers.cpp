/*
 * Downloads a list of files concurrently and tallies how each ended. run_job_workers prepares the
 * list, starts one run_file_task per item as permits come free, and collects the results through a
 * channel. Each task runs download_file_with_failover, which tries the file on disk, a body
 * already in hand, a segmented download and then each address in turn. Data is written to a part
 * file, checked, and only then committed to its destination. The claim on the part path keeps
 * other downloads that use the same claims off that file.
 */
#include <deque>
#include <exception>
#include <expected>
#include <mutex>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include "async_util.hpp"
#include "blocking.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/split.hpp"

namespace kvr_download {

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using detail::blocking;
using detail::kLogTarget;

// run_job_workers compares reasons with this text to keep cancelled files out of the warnings, so
// each cancelled end has to use it unchanged.
constexpr std::string_view kCancelledReason = "已取消";

// Must be called once for each file: it raises one of the three kinds and finished_files together,
// so that the three add up to the finished count.
FileOutcome end_file(ProgressCounter& progress, const DownloadItem& item, FileOutcomeKind kind,
                     std::string reason = {}) {
  switch (kind) {
    case FileOutcomeKind::Downloaded: saturating_add(progress.downloaded, 1); break;
    case FileOutcomeKind::Skipped: saturating_add(progress.skipped, 1); break;
    case FileOutcomeKind::Failed: saturating_add(progress.failed, 1); break;
  }
  saturating_add(progress.finished_files, 1);
  return FileOutcome{item.label, kind, std::move(reason)};
}

// Parameters are taken by value because the spawned coroutine's frame has to own them. The inner
// coroutine borrows context by reference from that frame, which outlives the await.
asio::awaitable<FileOutcome> run_file_task(EngineContext context, DownloadItem item, kvr_core::SemaphorePermit permit,
                                           std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
                                           DownloadOptions options, std::shared_ptr<kvr_core::AsyncSemaphore> pool,
                                           std::uint32_t attempts) {
  // The permit is released right after this await, not when the frame is destroyed, so the next
  // file can start before this result is delivered.
  auto outcome = co_await download_file_with_failover(context, std::move(item), std::move(progress), std::move(cancel),
                                                      options, std::move(pool), attempts);
  { auto given_back = std::move(permit); }
  co_return outcome;
}

// Each file task's end, in the order they end.
using Outcomes = asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, FileOutcome)>;

// An exception_ptr can only be inspected by rethrowing it. Anything not derived from
// std::exception gets the fixed text.
std::string crash_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("任务异常：") + ex.what();
  } catch (...) {
    return "任务异常：未知错误";
  }
}

}  // namespace

// The first item for a destination wins and the order is kept. Two items for one destination would
// otherwise contend for the same part file.
std::vector<DownloadItem> drop_duplicate_destinations(std::vector<DownloadItem> items) {
  std::unordered_set<std::string> seen;
  std::vector<DownloadItem> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (seen.insert(claim_key(item.destination)).second) out.push_back(std::move(item));
  }
  return out;
}

// Only names candidates. The claimed set may be out of date by the time they are deleted, which is
// why remove_stale_part_files claims each path again.
std::vector<fs::path> stale_part_paths(const std::vector<DownloadItem>& items, const std::set<std::string>& claimed) {
  std::vector<fs::path> out;
  for (const auto& item : items) {
    auto part = temp_part_path(item.destination);
    if (!claimed.contains(claim_key(part))) out.push_back(std::move(part));
  }
  return out;
}

asio::awaitable<void> remove_stale_part_files(const EngineContext& context, std::vector<fs::path> paths) {
  // Owns the paths and shares the claims, since it runs away from this coroutine through
  // blocking().
  auto remove_all = [paths = std::move(paths), claims = context.shared->claims] {
    for (const auto& path : paths) {
      // Checked and deleted under the path's claim, so a download that started since the
      // snapshot keeps its part file.
      if (auto claim = claims->try_claim(path)) remove_part_file(path);
    }
  };
  co_await blocking(context, std::move(remove_all));
}

asio::awaitable<bool> existing_file_matches(const EngineContext& context, const DownloadItem& item) {
  co_return co_await file_on_disk_passes(item.destination, item.checks, context.shared->digests,
                                         context.runtime->blocking_pool());
}

// Every return goes through end_file. After the claim is taken, each exit that may leave a part
// file has to await remove_part itself, because a destructor cannot co_await.
asio::awaitable<FileOutcome> download_file_with_failover(const EngineContext& context, DownloadItem item,
                                                         std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
                                                         DownloadOptions options,
                                                         std::shared_ptr<kvr_core::AsyncSemaphore> connection_pool,
                                                         std::uint32_t attempts) {
  if (cancel.stop_requested()) co_return end_file(*progress, item, FileOutcomeKind::Failed, std::string(kCancelledReason));
  if (co_await existing_file_matches(context, item)) {
    // Skipped files add their size too, so that the job's done bytes can still reach its total.
    progress->add_done_bytes(item.size);
    co_return end_file(*progress, item, FileOutcomeKind::Skipped);
  }

  const auto part = temp_part_path(item.destination);
  // Held until the coroutine returns, which covers writing, checking, committing and removing the
  // part file.
  auto claim = context.shared->claims->try_claim(part);
  if (!claim) {
    // Another download writes this file: wait for it, then look again at what it left.
    claim = co_await detail::claim_or_cancel(*context.shared->claims, part, cancel);
    if (!claim) co_return end_file(*progress, item, FileOutcomeKind::Failed, std::string(kCancelledReason));
    if (co_await existing_file_matches(context, item)) {
      progress->add_done_bytes(item.size);
      co_return end_file(*progress, item, FileOutcomeKind::Skipped);
    }
  }
  auto remove = [part] { remove_part_file(part); };
  // A coroutine lambda that captures by reference, so it may only be awaited while this frame is
  // alive.
  auto remove_part = [&]() -> asio::awaitable<void> { co_await blocking(context, remove); };

  // Zero attempts still means one try per address.
  const std::uint32_t per_address = std::max<std::uint32_t>(attempts, 1);

  if (item.body) {
    // Judged before a byte is written: a body that fails its checks is dropped for the addresses.
    auto settle = [part, destination = item.destination, body = item.body,
                   checks = item.checks]() -> std::expected<bool, std::error_code> {
      if (!file_passes(checks, facts_of_bytes(*body, checks))) return false;
      if (auto ec = write_part_file(part, *body)) return std::unexpected(ec);
      if (auto ec = commit_part_file(part, destination)) return std::unexpected(ec);
      return true;
    };
    auto settled = co_await blocking(context, std::move(settle));
    if (settled && *settled) {
      progress->add_done_bytes(item.body->size());
      co_return end_file(*progress, item, FileOutcomeKind::Downloaded);
    }
    // Not tried through the addresses, since they would write to the same part path and
    // destination.
    if (!settled) {
      co_await remove_part();
      co_return end_file(*progress, item, FileOutcomeKind::Failed,
                         kvr_core::app_error_display(kvr_core::file_operation_error(settled.error(), "写入下载文件")));
    }
    KVR_DEBUG(kLogTarget, "手头的内容校验不符，改为下载").with("file", item.label);
  }

  // The same limits as in plan_file_chunks, plus the need for split_urls. A file of exactly one
  // chunk takes the single-body path below.
  if (!item.split_urls.empty() && options.file_connections >= 2 && options.chunk_size != 0 &&
      item.size > options.chunk_size && item.size >= options.min_split_size) {
    auto outcome = co_await download_file_segmented(context, part, options, item, progress, cancel, connection_pool, per_address);
    switch (outcome) {
      case SegmentedOutcome::Done: co_return end_file(*progress, item, FileOutcomeKind::Downloaded);
      case SegmentedOutcome::Cancelled:
        co_await remove_part();
        co_return end_file(*progress, item, FileOutcomeKind::Failed, std::string(kCancelledReason));
      case SegmentedOutcome::Failed:
        co_await remove_part();
        co_return end_file(*progress, item, FileOutcomeKind::Failed, "分段下载失败");
      // Continues with the whole-body download below, with the claim still held.
      case SegmentedOutcome::FallBack: break;
    }
  }

  // A file's exact length, else its expected size, bounds every body: more is never written.
  // A file with neither has the engine's ceiling and a deadline for its whole body.
  std::optional<std::uint64_t> bound = item.checks.length;
  // A size of 0 counts as unknown and sets no bound.
  if (!bound && item.size > 0) bound = item.size;
  std::optional<std::chrono::milliseconds> deadline;
  if (!bound) {
    bound = context.timings.unsized_file_ceiling;
    deadline = context.timings.unsized_file_deadline;
  }
  // The last attempt's fault is the file's reason when every address failed.
  std::string reason = item.urls.empty() ? "没有下载地址" : "";
  // With 3 addresses and 2 tries each, at most 6 fetches are made. A stop request is looked at
  // before each one.
  for (const auto& url : item.urls) {
    for (std::uint32_t attempt = 0; attempt < per_address; ++attempt) {
      if (cancel.stop_requested()) {
        co_await remove_part();
        co_return end_file(*progress, item, FileOutcomeKind::Failed, std::string(kCancelledReason));
      }
      // The wanted digest kinds go along so that the body can be hashed while it is written.
      auto fetched = co_await context.client->fetch_file(url, part, progress, cancel, item.checks.digest_kinds(), bound, deadline);
      if (!fetched) {
        if (fetched.error().code == kvr_core::ErrorCode::Canceled) {
          co_await remove_part();
          co_return end_file(*progress, item, FileOutcomeKind::Failed, std::string(kCancelledReason));
        }
        KVR_DEBUG(kLogTarget, "下载失败").with("url", url).with("attempt", attempt).with("error", fetched.error());
        reason = kvr_core::app_error_display(fetched.error());
        // Each new try starts without the remains of the last one.
        co_await remove_part();
        // A network refusal that cannot change (an untrusted peer) is not tried again at this address.
        if (fetched.error().code == kvr_core::ErrorCode::Network && !fetched.error().retryable) break;
        continue;
      }
      bool accepted = false;
      // As many digests as the checks ask for means no second read is needed. With no digests to
      // check, 0 equals 0 and the written length is judged without reading the file back. A
      // shortfall sends the part file through a check on disk.
      if (fetched->digests.size() == item.checks.digests.size()) {
        // The body was hashed on its way to disk, in order from offset 0: no read-back.
        accepted = file_passes(item.checks, FileFacts{fetched->written, std::move(fetched->digests)});
      } else {
        accepted = co_await file_on_disk_passes(part, item.checks, context.shared->digests, context.runtime->blocking_pool());
      }
      if (!accepted) {
        KVR_DEBUG(kLogTarget, "校验失败，换下一个源").with("url", url);
        reason = "文件校验不符：" + url;
        // Bytes that are thrown away do not stay counted as done.
        progress->take_back_done_bytes(fetched->written);
        co_await remove_part();
        // Leaves the tries for this address at once; a body that fails its checks is not fetched
        // again from the same place.
        break;
      }
      auto commit = [part, destination = item.destination] { return commit_part_file(part, destination); };
      auto committed = co_await blocking(context, std::move(commit));
      // committed is an error code, so false means the file is in place.
      if (!committed) co_return end_file(*progress, item, FileOutcomeKind::Downloaded);
      co_await remove_part();
      // A failed commit ends the file without trying the remaining addresses.
      co_return end_file(*progress, item, FileOutcomeKind::Failed,
                         kvr_core::app_error_display(kvr_core::file_operation_error(committed, "写入下载文件")));
    }
  }
  co_await remove_part();
  co_return end_file(*progress, item, FileOutcomeKind::Failed, std::move(reason));
}

// Returns only after every started task has reported, even when the job is cancelled.
asio::awaitable<WorkersOutcome> run_job_workers(EngineContext context, std::vector<DownloadItem> items,
                                                std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
                                                DownloadOptions options, std::uint64_t concurrency,
                                                std::uint32_t attempts) {
  items = drop_duplicate_destinations(std::move(items));
  // Finished before the first task starts, so the cleanup does not compete with this job's own
  // part files.
  co_await remove_stale_part_files(context, stale_part_paths(items, context.shared->claims->snapshot()));

  // Bounds how many files run at once. Zero is raised to 1, because without permits no file could
  // start.
  auto file_permits = kvr_core::AsyncSemaphore::create(static_cast<std::size_t>(std::max<std::uint64_t>(concurrency, 1)));
  // Shared by all files of the job; download_file_with_failover passes it on to the segmented path
  // only.
  auto pool = kvr_core::AsyncSemaphore::create(static_cast<std::size_t>(std::max<std::uint64_t>(options.total_connections, 1)));
  auto ex = co_await asio::this_coro::executor;
  auto outcomes = std::make_shared<Outcomes>(ex, static_cast<std::size_t>(std::max<std::uint64_t>(concurrency, 1)));

  std::size_t started = 0;
  for (auto& item : items) {
    auto permit = co_await detail::acquire_or_cancel(file_permits, cancel);
    // Cancelled while waiting. Items not started appear in no count: if 4 of 10 were started, the
    // outcome covers 4.
    if (!permit) break;
    // The handler's copy of outcomes keeps the channel alive for its send. Receiving begins only
    // after the last start, so extra sends wait in the channel, and their tasks have already given
    // back their permits.
    asio::co_spawn(context.runtime->make_task_executor(),
                   run_file_task(context, std::move(item), std::move(*permit), progress, cancel, options, pool, attempts),
                   [outcomes](std::exception_ptr e, FileOutcome outcome) {
                     // Queued when the buffer is full, never dropped.
                     outcomes->async_send(boost::system::error_code{}, e, std::move(outcome), asio::detached);
                   });
    ++started;
  }

  WorkersOutcome out;
  for (std::size_t done = 0; done < started; ++done) {
    // use_awaitable strips the leading error_code and throws if it is set. The task's exception
    // travels as the next value, so one crashed file becomes a failure entry instead of unwinding
    // the job.
    auto [error, outcome] = co_await outcomes->async_receive(asio::use_awaitable);
    if (error) {
      ++out.failed;
      out.failures.push_back(crash_text(error));
      continue;
    }
    switch (outcome.kind) {
      case FileOutcomeKind::Downloaded: ++out.downloaded; break;
      case FileOutcomeKind::Skipped: ++out.skipped; break;
      case FileOutcomeKind::Failed:
        ++out.failed;
        // One line per failed file, so the reason is there without the debug log.
        if (outcome.reason != kCancelledReason)
          KVR_WARN(kLogTarget, "文件下载失败").with("file", outcome.label).with("reason", outcome.reason);
        // Cancelled files are listed here and counted as failed as well; only their warning is
        // left out.
        out.failures.push_back(outcome.label + "：" + outcome.reason);
        break;
    }
  }
  // Also true when the stop came after the last file had finished.
  out.cancelled = cancel.stop_requested();
  co_return out;
}

}  // namespace kvr_download
