/*
 * Starts a download job and reports its progress until it ends. start_download_job registers the
 * task, tells the sink and spawns run_download_job, so its caller gets the first snapshot without
 * waiting for any file. That coroutine lets run_job_workers fetch the files while it publishes the
 * shared progress counter on a tick. A stop source links the registry to the workers, and the
 * workers' outcome decides the final phase.
 */
#include "kvr/download/job.hpp"

#include <numeric>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "async_util.hpp"
#include "kvr/download/speed_sampler.hpp"
#include "kvr/core/runtime.hpp"

namespace kvr_download {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string failed_files_message(std::uint64_t failed) {
  return fmt::format("{} 个文件下载失败，其余已完成；重试只会补下缺失部分", failed);
}

kvr_core::Result<TaskProgress> start_download_job(const JobContext& context, DownloadJob job) {
  auto items = drop_duplicate_destinations(std::move(job.items));
  if (items.empty()) {
    return std::unexpected(kvr_core::unsupported_error("没有需要下载的文件", job.version_id + "：任务里没有文件"));
  }
  std::uint64_t total_bytes = 0;
  // The sum stops at UINT64_MAX instead of wrapping: with the total 10 below the maximum, a
  // 20-byte item gives UINT64_MAX.
  for (const auto& item : items) total_bytes = total_bytes > UINT64_MAX - item.size ? UINT64_MAX : total_bytes + item.size;
  const std::uint64_t total_files = items.size();
  auto task_id = job.task_id ? *job.task_id : new_task_id();
  std::stop_source cancel;
  auto progress = new_progress_counter(total_bytes, total_files);
  auto snapshot = new_task_progress(task_id, job.version_id, total_files, total_bytes);
  snapshot.title = job.title;
  snapshot.parent_id = job.parent_id;
  snapshot.target = job.target;
  // The registry gets a copy of the stop source, which shares its state with the token given to
  // the workers below. Registering before the spawn means the coroutine finds its snapshot.
  context.registry->register_task(task_id, cancel, snapshot);
  if (job.sink) job.sink(snapshot);

  RunningJob running;
  running.concurrency = effective_download_concurrency(context.settings, context.official_preferred);
  running.attempts = attempts_per_address(context.settings);
  running.options = build_download_engine_options(context.settings, true);
  // The limit is set on the engine's client, which this job shares, and not on the job itself.
  context.engine.client->set_speed_limit(speed_limit_bytes_per_second(context.settings));
  running.registry = context.registry;
  running.task_id = task_id;
  running.items = std::move(items);
  running.engine = context.engine;
  running.progress = std::move(progress);
  running.cancel = cancel.get_token();
  running.sink = std::move(job.sink);
  running.finish = std::move(job.finish);
  asio::co_spawn(context.engine.runtime->make_task_executor(), run_download_job(std::move(running)), asio::detached);
  return snapshot;
}

// The job is taken by value, so the coroutine frame owns what the loop uses after the caller has
// returned.
asio::awaitable<void> run_download_job(RunningJob job) {
  auto ex = co_await asio::this_coro::executor;
  auto wake = std::make_shared<detail::Wakeup>(ex);
  auto finished = std::make_shared<std::optional<WorkersOutcome>>();
  asio::co_spawn(job.engine.runtime->make_task_executor(),
                 run_job_workers(job.engine, std::move(job.items), job.progress, job.cancel, job.options, job.concurrency,
                                 job.attempts),
                 [ex, wake, finished](std::exception_ptr e, WorkersOutcome outcome) {
                   // An exception becomes one failed file with its text; an untouched outcome
                   // would have failed at 0 and could read as success.
                   if (e) {
                     outcome = WorkersOutcome{};
                     outcome.failed = 1;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       outcome.failures.push_back(std::string("任务异常：") + ex.what());
                     } catch (...) {
                       outcome.failures.push_back("任务异常：未知错误");
                     }
                   }
                   // The outcome is stored by a handler on this coroutine's executor, and the poke
                   // follows the store so that the woken loop finds it.
                   asio::post(ex, [wake, finished, outcome = std::move(outcome)]() mutable {
                     *finished = std::move(outcome);
                     wake->poke();
                   });
                 });

  SpeedSampler sampler(job.engine.timings.speed_window);
  // Empty at first, so the first tick is published even at 0 bytes and 0 speed.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_published;
  TaskProgress p = job.registry->get_task_snapshot(job.task_id).value_or(new_task_progress(job.task_id, "", 0, 0));
  auto next_tick = Clock::now();

  while (!*finished) {
    const auto now = Clock::now();
    if (now < next_tick) {
      co_await wake->wait_until(next_tick);
      // A poke can end the wait early, so finished is tested again before the next tick.
      continue;
    }
    next_tick = now + job.engine.timings.tick;
    const auto c = copy_progress_snapshot(*job.progress);
    const auto speed = sampler.add_sample(c.done_bytes, now);
    apply_progress_to_task(p, c);
    p.speed_bps = speed.value_or(0);
    // Whole seconds, rounded down: 10 bytes left at 4 per second gives 2. Without a speed sample
    // this line leaves the earlier estimate alone.
    if (speed) p.eta_seconds = c.done_bytes < c.total_bytes ? (c.total_bytes - c.done_bytes) / *speed : 0;
    const std::pair<std::uint64_t, std::uint64_t> pair{c.done_bytes, p.speed_bps};
    // Only bytes and speed count as a change; a file count that moves alone waits for the next
    // published update.
    if (last_published == pair) continue;
    last_published = pair;
    job.registry->update_task_snapshot(p);
    if (job.sink) job.sink(p);
  }

  auto& outcome = **finished;
  apply_progress_to_task(p, copy_progress_snapshot(*job.progress));
  p.speed_bps = 0;
  p.eta_seconds.reset();
  // At most five failure texts are kept: of 12, the first five; the message still gives the full
  // number.
  p.failures.assign(outcome.failures.begin(),
                    outcome.failures.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(outcome.failures.size(), 5)));
  if (outcome.cancelled) {
    p.phase = TaskPhase::Cancelled;
    p.message = std::string(kCancelledJobMessage);
  } else if (outcome.failed == 0) {
    // A default result means success, so a job without a finish step ends as Done.
    kvr_core::VoidResult finished_files;
    // Runs only when no file failed, on the blocking pool, and Done is published after it has
    // succeeded.
    if (job.finish) finished_files = co_await kvr_core::run_blocking(job.engine.runtime->blocking_pool(), job.finish);
    p.phase = finished_files ? TaskPhase::Done : TaskPhase::Failed;
    if (finished_files) {
      p.message.reset();
    } else {
      p.message = finished_files.error().message;
    }
  } else {
    p.phase = TaskPhase::Failed;
    p.message = failed_files_message(outcome.failed);
  }
  // The end state is published without the change test of the loop. The registry comes first
  // because the sink call moves p away.
  job.registry->update_task_snapshot(p);
  if (job.sink) job.sink(std::move(p));
}

}  // namespace kvr_download
