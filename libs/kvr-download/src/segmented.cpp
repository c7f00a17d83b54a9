/*
 * Downloads one file over several connections into a part file and commits it once it is complete
 * and checked. The coordinating coroutine claims runs of chunks from a shared plan and spawns a
 * connection for each; a connection settles its claim in the plan, and its end comes back through
 * a channel. Failures lower the number of connections and slow transfer raises it. All connections
 * must have ended before the part file is judged or removed. FallBack hands the file back for a
 * download over a single connection.
 */
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>

#include "async_util.hpp"
#include "blocking.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/download/claims.hpp"
#include "kvr/download/checks.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/split.hpp"

namespace kvr_download {

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using detail::blocking;
using detail::kLogTarget;
using Clock = std::chrono::steady_clock;

// Failed leaves the plan open for further connections until the failure budget is spent; Cancelled
// and Unsupported stop it at once.
enum class ConnectionOutcome : std::uint8_t { Finished, Cancelled, Unsupported, Failed };

// The lock guards the whole plan, since connections settle their claims from executors other than
// the coordinator's.
struct SharedPlan {
  std::mutex lock;
  ChunkPlan plan;
};

// Each connection's end, in the order they end.
using Outcomes = asio::experimental::concurrent_channel<void(boost::system::error_code, ConnectionOutcome)>;

std::string errno_text(int err) { return kvr_core::IoError::from_errno(err).text; }

// Creates the part file at its full length; an error text on failure. A part file is never
// resumed (a stale one is removed), so its length need not reach the disk before its bytes:
// flush_part makes both durable at once.
std::optional<std::string> preallocate(const fs::path& part, std::uint64_t size) {
  std::error_code ec;
  if (part.has_parent_path()) {
    fs::create_directories(part.parent_path(), ec);
    if (ec) return ec.message();
  }
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> error;
  // This sets the length without reserving disk blocks, so a full disk may show only when the
  // bytes are written. A right length is therefore no proof that the bytes arrived.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) error = errno_text(errno);
  // The descriptor is closed on both paths, and an earlier error is kept over one from close.
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  return error;
}

// The bytes and the length (what reading them back needs), not the times.
std::optional<std::string> flush_part(const fs::path& part) {
  int fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return errno_text(errno);
  std::optional<std::string> error;
  // A sync covers the file's data, whichever descriptor wrote it, so a newly opened one is enough.
  if (::fdatasync(fd) != 0) error = errno_text(errno);
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  return error;
}

// Parameters are taken by value because the connection runs apart from the loop pass that started
// it.
asio::awaitable<ConnectionOutcome> run_segment_connection(std::shared_ptr<DownloadTransport> client, ChunkClaim claim,
                                                          std::string url, fs::path part, kvr_core::SemaphorePermit permit,
                                                          std::shared_ptr<ProgressCounter> progress,
                                                          SegmentBytes segment_bytes, std::stop_token cancel,
                                                          std::shared_ptr<SharedPlan> plan) {
  auto fetched = co_await client->fetch_range(std::move(url), std::move(part), claim.start, claim.end,
                                              std::move(progress), std::move(segment_bytes), std::move(cancel));
  {
    std::lock_guard guard(plan->lock);
    // The claim is settled with the bytes really written, after an error too, and before the
    // coordinator hears of the end.
    finish_claim(plan->plan, claim.pieces, fetched.written);
  }
  { auto given_back = std::move(permit); }
  // The permit is already back by now, so a coordinator waiting for one can go on before it has
  // taken this outcome.
  if (!fetched.error) co_return ConnectionOutcome::Finished;
  switch (fetched.error->code) {
    case kvr_core::ErrorCode::Canceled: co_return ConnectionOutcome::Cancelled;
    case kvr_core::ErrorCode::Unsupported: co_return ConnectionOutcome::Unsupported;
    default: co_return ConnectionOutcome::Failed;
  }
}

}  // namespace

// The caller keeps context and item alive until this ends, and item.split_urls must not be empty,
// as an address is picked modulo its size.
asio::awaitable<SegmentedOutcome> download_file_segmented(const EngineContext& context, fs::path part_path,
                                                          DownloadOptions options, const DownloadItem& item,
                                                          std::shared_ptr<ProgressCounter> progress, std::stop_token cancel,
                                                          std::shared_ptr<kvr_core::AsyncSemaphore> connection_pool,
                                                          std::uint32_t attempts) {
  const auto per_file = split_options_for_file(options, item.size);
  auto prepare = [part_path, size = item.size] { return preallocate(part_path, size); };
  if (auto error = co_await blocking(context, std::move(prepare))) {
    KVR_DEBUG(kLogTarget, "预分配失败，回退单连接").with("error", *error);
    co_return SegmentedOutcome::FallBack;
  }
  auto made = plan_file_chunks(item.size, per_file);
  if (!made) co_return SegmentedOutcome::FallBack;

  auto plan = std::make_shared<SharedPlan>();
  plan->plan = std::move(*made);
  const std::uint64_t max_connections = std::max<std::uint64_t>(per_file.file_connections, 1);
  // Starts with at most four connections; the ticks below may raise this up to max_connections.
  std::uint64_t target = std::min<std::uint64_t>(max_connections, 4);
  std::uint64_t active = 0;
  // Failures in a row that are tolerated: 3 attempts give 12. The test beforehand keeps the
  // product from overflowing.
  const std::uint32_t budget =
      attempts > (UINT32_MAX - 3) / 3 ? UINT32_MAX : 3 * attempts + 3;
  std::uint32_t consecutive_failures = 0;
  // Unlike consecutive_failures this is never reset, because it also selects the address for new
  // connections.
  std::uint64_t failed_connections = 0;
  bool cancel_seen = false;
  bool unsupported_seen = false;
  // Bytes of this file alone, used to measure its speed; progress is the counter handed in by the
  // caller.
  auto segment_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t last_bytes = 0;

  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<detail::Wakeup>(ex);
  // Room for one outcome per connection, as no more than max_connections are active at once.
  auto outcomes = std::make_shared<Outcomes>(ex, static_cast<std::size_t>(max_connections));
  // Its removal at the end waits for a run that is under way, so the wake-up outlives it.
  auto poke_on_stop = [ex, wake] { asio::post(ex, [wake] { wake->poke(); }); };
  std::stop_callback<decltype(poke_on_stop)> on_stop(cancel, poke_on_stop);

  // Only sets the flag: connections under way keep their claims and run to their own end.
  auto stop_plan = [&] {
    std::lock_guard guard(plan->lock);
    plan->plan.stopped = true;
  };
  // Bytes claimed and no longer in flight: size 100 with 30 unclaimed and 20 in flight gives 50.
  // Both steps stop at 0 instead of wrapping.
  auto confirmed_bytes = [&] {
    std::lock_guard guard(plan->lock);
    const auto& p = plan->plan;
    auto claimed = p.size > p.unclaimed_bytes ? p.size - p.unclaimed_bytes : 0;
    return claimed > p.in_flight_bytes ? claimed - p.in_flight_bytes : 0;
  };
  auto pop_result = [&]() -> std::optional<ConnectionOutcome> {
    std::optional<ConnectionOutcome> o;
    (void)outcomes->try_receive([&](boost::system::error_code, ConnectionOutcome got) { o = got; });
    return o;
  };

  // The first tick is due at once and taken before the loop.
  auto last_tick = Clock::now();
  auto next_tick = last_tick + context.timings.tick;

  bool running = true;
  while (running) {
    // 1. Start connections up to the target.
    bool to_end = false;
    while (active < target) {
      auto permit = connection_pool->try_acquire();
      if (!permit) {
        // With nothing active, no connection of this file will return a permit, so the wait is
        // limited to pool_wait. With some active, the wait below has no time limit.
        if (active == 0) {
          asio::steady_timer timer(ex, context.timings.pool_wait);
          boost::system::error_code ec;
          auto r = co_await (connection_pool->acquire() || kvr_core::until_stopped(cancel) ||
                             timer.async_wait(asio::redirect_error(asio::use_awaitable, ec)));
          // Index 0 is the permit, 1 the cancellation, 2 the timer. The token is checked too,
          // since a permit may win while a stop is already requested.
          if (r.index() == 1 || cancel.stop_requested()) {
            cancel_seen = true;
            to_end = true;
            break;
          }
          if (r.index() == 2 || !std::get<0>(r)) {
            KVR_DEBUG(kLogTarget, "分片连接池繁忙，退回单连接").with("name", item.label);
            // The single connection starts over, so bytes already counted here would otherwise be
            // counted twice.
            progress->take_back_done_bytes(confirmed_bytes());
            co_return SegmentedOutcome::FallBack;
          }
          permit = std::move(std::get<0>(r));
        } else {
          auto r = co_await (connection_pool->acquire() || kvr_core::until_stopped(cancel));
          if (r.index() == 1) {
            cancel_seen = true;
            to_end = true;
            break;
          }
          // No permit was given although the wait ended: no more connections are started, and
          // those active are drained in the end phase.
          if (!std::get<0>(r)) {
            to_end = true;
            break;
          }
          permit = std::move(std::get<0>(r));
        }
      }
      std::optional<ChunkClaim> claim;
      {
        std::lock_guard guard(plan->lock);
        // Passes the number of open slots including this one: target 4 with 1 active gives 3.
        claim = claim_next_run(plan->plan, target - active);
      }
      // Nothing to claim ends the file only when no connection is active; an active one may still
      // change the plan when it settles. The permit goes back at once for others to use.
      if (!claim) {
        permit.reset();
        if (active == 0) to_end = true;
        break;
      }
      // Each failure moves new connections to the next address: with 3 addresses, the fourth
      // failure selects index 1.
      const auto& url = item.split_urls[failed_connections % item.split_urls.size()];
      asio::co_spawn(context.runtime->make_task_executor(),
                     run_segment_connection(context.client, std::move(*claim), url, part_path, std::move(*permit),
                                            progress, segment_bytes, cancel, plan),
                     [outcomes, wake, ex](std::exception_ptr e, ConnectionOutcome outcome) {
                       // A crashed connection never settled its claim; it counts as failed. Queued
                       // when the buffer is full, never dropped.
                       outcomes->async_send(boost::system::error_code{}, e ? ConnectionOutcome::Failed : outcome,
                                            asio::detached);
                       // Poked after the send, so the coordinator finds the outcome when it wakes.
                       asio::post(ex, [wake] { wake->poke(); });
                     });
      ++active;
    }
    if (to_end || active == 0) break;

    // 3. One event: cancellation, a connection's end, or a tick.
    while (true) {
      // Cancellation is looked at first, then ended connections, then the tick. One event is
      // handled per pass, after which the outer loop refills free slots.
      if (cancel.stop_requested()) {
        cancel_seen = true;
        stop_plan();
        running = false;
        break;
      }
      if (auto outcome = pop_result()) {
        --active;
        switch (*outcome) {
          case ConnectionOutcome::Finished: consecutive_failures = 0; break;
          case ConnectionOutcome::Cancelled:
            cancel_seen = true;
            stop_plan();
            break;
          case ConnectionOutcome::Unsupported:
            unsupported_seen = true;
            stop_plan();
            break;
          case ConnectionOutcome::Failed:
            ++consecutive_failures;
            // From the second failure in a row the target halves, for example 8, 4, 2, 1, and
            // stays at 1. Connections above it are not cut off, just not replaced.
            if (consecutive_failures >= 2) target = std::max<std::uint64_t>(target / 2, 1);
            ++failed_connections;
            if (consecutive_failures >= budget) stop_plan();
            break;
        }
        break;
      }
      const auto now = Clock::now();
      if (now >= next_tick) {
        const double elapsed = std::chrono::duration<double>(now - last_tick).count();
        const std::uint64_t bytes = segment_bytes->load();
        const std::uint64_t delta = bytes > last_bytes ? bytes - last_bytes : 0;
        last_bytes = bytes;
        last_tick = now;
        // Counted from now, so a late tick is not followed by a burst of overdue ones.
        next_tick = now + context.timings.tick;
        std::uint64_t unclaimed = 0;
        {
          std::lock_guard guard(plan->lock);
          unclaimed = plan->plan.unclaimed_bytes;
        }
        // Slow means under 1 MiB per second for each active connection: 6 MiB in 2 seconds over 4
        // is 0.75. An elapsed time of 0 counts as slow and skips the division.
        const bool slow = elapsed <= 0 ||
                          static_cast<double>(delta) / elapsed / static_cast<double>(std::max<std::uint64_t>(active, 1)) <
                              1048576.0;
        // Growing needs bytes that nobody has claimed, since a new connection would otherwise find
        // no work. The target doubles up to the cap: with a cap of 6, 4 becomes 6.
        if (unclaimed > 0 && slow && target < max_connections) {
          const auto grown = std::min(max_connections, 2 * target);
          KVR_DEBUG(kLogTarget, "分片速度不足，扩容")
              .with("name", item.label)
              .with("active", active)
              .with("from", target)
              .with("to", grown)
              .with("bytes_per_sec", static_cast<double>(delta) / std::max(elapsed, 0.001));
          target = grown;
        }
        break;
      }
      // Ends at the tick or at a poke from a stop or an ended connection; the checks above then
      // find out which.
      co_await wake->wait_until(next_tick);
    }
  }

  // End phase: every connection settles its claim first.
  for (; active > 0; --active) (void)co_await outcomes->async_receive(asio::use_awaitable);

  std::uint64_t confirmed = 0;
  bool complete = false;
  {
    std::lock_guard guard(plan->lock);
    const auto& p = plan->plan;
    auto claimed = p.size > p.unclaimed_bytes ? p.size - p.unclaimed_bytes : 0;
    confirmed = claimed > p.in_flight_bytes ? claimed - p.in_flight_bytes : 0;
    // Both tests are needed: a connection that crashed leaves its pieces in flight, so the file is
    // not complete even with nothing unclaimed.
    complete = p.unclaimed_bytes == 0 && p.in_flight_pieces == 0;
  }
  auto remove = [part_path] { remove_part_file(part_path); };
  // Undoes this attempt by taking back the counted bytes and deleting the part file. It is called
  // only after the drain above, when no connection can still write.
  auto give_up = [&]() -> asio::awaitable<void> {
    progress->take_back_done_bytes(confirmed);
    co_await blocking(context, remove);
  };
  // Cancellation wins over completeness: even a fully received file is dropped here.
  if (cancel_seen) {
    co_await give_up();
    co_return SegmentedOutcome::Cancelled;
  }
  if (!complete) {
    KVR_DEBUG(kLogTarget, "分片未完成，回退单连接").with("name", item.label).with("unsupported", unsupported_seen).with("confirmed", confirmed);
    co_await give_up();
    co_return SegmentedOutcome::FallBack;
  }
  // The bytes go to the disk while they are read back for the verdict: a large file's tail is
  // the slower of the two, not their sum. Both end before the file is judged or committed.
  auto flush = [part_path] { return flush_part(part_path); };
  auto flushing = blocking(context, std::move(flush));
  auto judging = file_on_disk_passes(part_path, item.checks, context.shared->digests, context.runtime->blocking_pool());
  auto [flush_error, passes] = co_await (std::move(flushing) && std::move(judging));
  // Tested before the verdict, because the read-back can pass from the page cache although the
  // disk refused the bytes.
  if (flush_error) {
    KVR_DEBUG(kLogTarget, "分片结果刷盘失败，回退单连接").with("error", *flush_error);
    co_await give_up();
    co_return SegmentedOutcome::FallBack;
  }
  auto measure = [part_path]() -> std::expected<std::uint64_t, std::string> {
    std::error_code ec;
    auto n = fs::file_size(part_path, ec);
    if (ec) return std::unexpected(ec.message());
    return n;
  };
  auto length = co_await blocking(context, std::move(measure));
  if (!length) {
    KVR_DEBUG(kLogTarget, "读取分片结果失败").with("error", length.error());
    co_await give_up();
    co_return SegmentedOutcome::FallBack;
  }
  if (*length != item.size) {
    KVR_DEBUG(kLogTarget, "分片结果长度不符，回退单连接").with("expected", item.size).with("actual", *length);
    co_await give_up();
    co_return SegmentedOutcome::FallBack;
  }
  // A failed check leads to FallBack, not Failed, so the file gets another try over one
  // connection.
  if (!passes) {
    KVR_DEBUG(kLogTarget, "分片结果校验失败，回退单连接").with("name", item.label);
    co_await give_up();
    co_return SegmentedOutcome::FallBack;
  }
  auto commit = [part_path, destination = item.destination] { return commit_part_file(part_path, destination); };
  auto committed = co_await blocking(context, std::move(commit));
  // The commit returns an error if it has one, so an empty result is success.
  if (!committed) co_return SegmentedOutcome::Done;
  co_await blocking(context, remove);
  // The bytes were complete and had passed their checks, so a failed commit ends as Failed instead
  // of asking for another download.
  co_return SegmentedOutcome::Failed;
}

}  // namespace kvr_download
