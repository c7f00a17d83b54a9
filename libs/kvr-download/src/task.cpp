/*
 * Keeps the progress record of each download task and turns it into JSON. new_task_progress builds
 * a record, apply_progress_to_task copies counters into it, and TaskRegistry stores it beside the
 * stop_source that can cancel the work. Registry methods take lock_ and hand out copies, so a
 * caller changes a task by editing its copy and passing it to update_task_snapshot.
 * finish_task_and_notify does this for a task that ended with an error, then tells the sink.
 */
#include "kvr/download/task.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "kvr/core/json.hpp"

// task_phase_json looks up these same names, so a renamed string changes both the payload and that
// function's result.
KVR_JSON_ENUM(kvr_download::TaskPhase, "TaskPhase", kvr_core::json::variant("running", kvr_download::TaskPhase::Running),
              kvr_core::json::variant("done", kvr_download::TaskPhase::Done),
              kvr_core::json::variant("failed", kvr_download::TaskPhase::Failed),
              kvr_core::json::variant("cancelled", kvr_download::TaskPhase::Cancelled));
// The "download://progress" payload: keys in this order, absent values as null.
KVR_JSON_RECORD(kvr_download::TaskProgress, "TaskProgress",
                kvr_core::json::field("taskId", &kvr_download::TaskProgress::task_id),
                kvr_core::json::field("versionId", &kvr_download::TaskProgress::version_id),
                kvr_core::json::field("title", &kvr_download::TaskProgress::title),
                kvr_core::json::field("parentId", &kvr_download::TaskProgress::parent_id),
                kvr_core::json::field("target", &kvr_download::TaskProgress::target),
                kvr_core::json::field("phase", &kvr_download::TaskProgress::phase),
                kvr_core::json::field("totalFiles", &kvr_download::TaskProgress::total_files),
                kvr_core::json::field("finishedFiles", &kvr_download::TaskProgress::finished_files),
                kvr_core::json::field("totalBytes", &kvr_download::TaskProgress::total_bytes),
                kvr_core::json::field("doneBytes", &kvr_download::TaskProgress::done_bytes),
                kvr_core::json::field("fraction", &kvr_download::TaskProgress::fraction),
                kvr_core::json::field("speedBps", &kvr_download::TaskProgress::speed_bps),
                kvr_core::json::field("etaSeconds", &kvr_download::TaskProgress::eta_seconds),
                kvr_core::json::field("downloaded", &kvr_download::TaskProgress::downloaded),
                kvr_core::json::field("skipped", &kvr_download::TaskProgress::skipped),
                kvr_core::json::field("failed", &kvr_download::TaskProgress::failed),
                kvr_core::json::field("failures", &kvr_download::TaskProgress::failures),
                kvr_core::json::field("message", &kvr_download::TaskProgress::message),
                kvr_core::json::field("startedAtMs", &kvr_download::TaskProgress::started_at_ms));

namespace kvr_download {

namespace {

// Shared by the whole process, so ids made within the same millisecond still differ.
std::atomic<std::uint64_t> g_task_sequence{0};

}  // namespace

std::string_view task_phase_json(TaskPhase phase) noexcept { return kvr_core::json::enum_name(phase); }

std::string task_progress_json_text(const TaskProgress& t) {
  std::string out;
  // Only a starting capacity; long messages or failure lists make the string grow.
  out.reserve(384);
  kvr_core::json::write_text(t, out);
  return out;
}

std::string task_list_json_text(const std::vector<TaskProgress>& tasks) { return kvr_core::json::to_text(tasks); }

std::uint64_t unix_time_ms() noexcept {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before the epoch gives a negative count, which would become a huge number
  // when cast to unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string new_task_id() {
  auto ms = unix_time_ms();
  auto seq = g_task_sequence.fetch_add(1);
  // At millisecond 5000 with sequence 3 this gives dl-5000-3.
  return fmt::format("dl-{}-{}", ms, seq);
}

// Fields not set here keep the defaults of TaskProgress.
TaskProgress new_task_progress(std::string_view task_id, std::string_view version_id, std::uint64_t total_files,
                               std::uint64_t total_bytes) {
  TaskProgress t;
  t.task_id = std::string(task_id);
  t.version_id = std::string(version_id);
  t.total_files = total_files;
  t.total_bytes = total_bytes;
  t.started_at_ms = unix_time_ms();
  return t;
}

// Copies the counters only; phase, speed, remaining time and message are left to the caller.
void apply_progress_to_task(TaskProgress& p, const ProgressSnapshot& c) {
  // The stored total never shrinks, while the fraction below is taken from the snapshot's own
  // total.
  p.total_bytes = std::max(p.total_bytes, c.total_bytes);
  p.done_bytes = c.done_bytes;
  p.total_files = c.total_files;
  p.finished_files = c.finished_files;
  p.downloaded = c.downloaded;
  p.skipped = c.skipped;
  p.failed = c.failed;
  if (c.total_bytes != 0) {
    // 50 of 200 bytes gives 0.25. More bytes done than expected is capped at 1.
    double f = static_cast<double>(c.done_bytes) / static_cast<double>(c.total_bytes);
    p.fraction = static_cast<float>(std::min(f, 1.0));
  } else {
    // Without a byte total there is no partial progress: the value is 0 until all files are
    // finished, and an empty job stays at 0.
    p.fraction = (c.total_files > 0 && c.finished_files >= c.total_files) ? 1.0f : 0.0f;
  }
}

// key must equal snapshot.task_id, because update_task_snapshot looks entries up by that field.
// Registering an existing key replaces its record and stop_source without requesting a stop on the
// old one.
void TaskRegistry::register_task(const std::string& key, std::stop_source cancel, TaskProgress snapshot) {
  std::lock_guard guard(lock_);
  if (map_.size() >= kKeep) {
    // Ids are collected first and erased afterwards, since erasing inside the loop over map_ would
    // invalidate its iterator. Running tasks are not candidates, so the map can grow past kKeep
    // when too few have finished.
    std::vector<std::pair<std::string, std::uint64_t>> finished;
    for (const auto& [id, entry] : map_) {
      if (entry.snapshot.phase != TaskPhase::Running) finished.emplace_back(id, entry.snapshot.started_at_ms);
    }
    // Oldest start first; erasing stops as soon as there is room for one more entry.
    std::stable_sort(finished.begin(), finished.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [id, started] : finished) {
      map_.erase(id);
      if (map_.size() < kKeep) break;
    }
  }
  map_.insert_or_assign(key, TaskEntry{std::move(snapshot), std::move(cancel)});
}

std::optional<TaskProgress> TaskRegistry::get_task_snapshot(std::string_view id) const {
  std::lock_guard guard(lock_);
  auto it = map_.find(std::string(id));
  if (it == map_.end()) return std::nullopt;
  return it->second.snapshot;
}

std::optional<TaskProgress> TaskRegistry::find_active_task_for_target(std::string_view key) const {
  std::lock_guard guard(lock_);
  for (const auto& [id, entry] : map_) {
    // The key is compared with version_id, not with target or the task id. If several running
    // tasks match, the first in map order is returned.
    if (entry.snapshot.phase == TaskPhase::Running && entry.snapshot.version_id == key) return entry.snapshot;
  }
  return std::nullopt;
}

std::vector<TaskProgress> TaskRegistry::list() const {
  std::vector<TaskProgress> out;
  {
    std::lock_guard guard(lock_);
    out.reserve(map_.size());
    for (const auto& [id, entry] : map_) out.push_back(entry.snapshot);
  }
  // Newest first, sorted on the copies after the lock is released.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  return out;
}

// Only asks for the stop. The phase remains Running until a later snapshot reports the end, so a
// second call still returns true in the meantime.
bool TaskRegistry::cancel(std::string_view id) {
  std::lock_guard guard(lock_);
  auto it = map_.find(std::string(id));
  if (it == map_.end() || it->second.snapshot.phase != TaskPhase::Running) return false;
  // Stop callbacks run on this thread while lock_ is held, so they must not call back into the
  // registry.
  it->second.cancel.request_stop();
  return true;
}

bool TaskRegistry::forget(std::string_view id) {
  std::lock_guard guard(lock_);
  auto it = map_.find(std::string(id));
  // A running task is refused, as erasing it would lose the stop_source kept for it and make its
  // later updates vanish.
  if (it == map_.end() || it->second.snapshot.phase == TaskPhase::Running) return false;
  map_.erase(it);
  return true;
}

void TaskRegistry::update_task_snapshot(TaskProgress snapshot) {
  std::lock_guard guard(lock_);
  auto it = map_.find(snapshot.task_id);
  // An unknown id is ignored, so a late update cannot bring back a forgotten task.
  if (it == map_.end()) return;
  it->second.snapshot = std::move(snapshot);
}

std::size_t TaskRegistry::size() const {
  std::lock_guard guard(lock_);
  return map_.size();
}

// The read and the write take the lock separately, so an update arriving between them is
// overwritten; call this once the task has stopped reporting. A task that is no longer registered
// sends no notification.
void finish_task_and_notify(TaskRegistry& registry, std::string_view id, const kvr_core::AppError& error,
                            const ProgressSink& sink) {
  auto snapshot = registry.get_task_snapshot(id);
  if (!snapshot) return;
  snapshot->phase = error.code == kvr_core::ErrorCode::Canceled ? TaskPhase::Cancelled : TaskPhase::Failed;
  snapshot->speed_bps = 0;
  snapshot->eta_seconds.reset();
  snapshot->message = error.message.empty() ? error.title : error.message;
  // Stored before the sink runs, so a sink that queries the registry sees the final phase. The
  // sink is called without the lock.
  registry.update_task_snapshot(*snapshot);
  if (sink) sink(std::move(*snapshot));
}

}  // namespace kvr_download
