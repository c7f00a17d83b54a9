#include "kvr/download/task.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace kvr_download {

namespace {

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

// Shortest decimal that reads back as the same 32-bit value.
void append_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep it a float in JSON readers that tell integers apart.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

std::atomic<std::uint64_t> g_task_sequence{0};

}  // namespace

std::string_view task_phase_json(TaskPhase phase) noexcept {
  switch (phase) {
    case TaskPhase::Running: return "running";
    case TaskPhase::Done: return "done";
    case TaskPhase::Failed: return "failed";
    case TaskPhase::Cancelled: return "cancelled";
  }
  return "running";
}

std::string task_progress_json_text(const TaskProgress& t) {
  std::string out;
  out.reserve(384);
  out += "{\"taskId\":";
  append_string(out, t.task_id);
  out += ",\"versionId\":";
  append_string(out, t.version_id);
  out += ",\"title\":";
  append_optional(out, t.title);
  out += ",\"parentId\":";
  append_optional(out, t.parent_id);
  out += ",\"target\":";
  append_optional(out, t.target);
  out += ",\"phase\":";
  append_string(out, task_phase_json(t.phase));
  out += fmt::format(",\"totalFiles\":{},\"finishedFiles\":{},\"totalBytes\":{},\"doneBytes\":{},\"fraction\":",
                     t.total_files, t.finished_files, t.total_bytes, t.done_bytes);
  append_float(out, t.fraction);
  out += fmt::format(",\"speedBps\":{},\"etaSeconds\":", t.speed_bps);
  out += t.eta_seconds ? fmt::format("{}", *t.eta_seconds) : std::string("null");
  out += fmt::format(",\"downloaded\":{},\"skipped\":{},\"failed\":{},\"failures\":[", t.downloaded, t.skipped, t.failed);
  for (std::size_t i = 0; i < t.failures.size(); ++i) {
    if (i) out += ',';
    append_string(out, t.failures[i]);
  }
  out += "],\"message\":";
  append_optional(out, t.message);
  out += fmt::format(",\"startedAtMs\":{}}}", t.started_at_ms);
  return out;
}

std::string task_list_json_text(const std::vector<TaskProgress>& tasks) {
  std::string out = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i) out += ',';
    out += task_progress_json_text(tasks[i]);
  }
  out += ']';
  return out;
}

std::uint64_t unix_time_ms() noexcept {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string new_task_id() {
  auto ms = unix_time_ms();
  auto seq = g_task_sequence.fetch_add(1);
  return fmt::format("dl-{}-{}", ms, seq);
}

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

void apply_progress_to_task(TaskProgress& p, const ProgressSnapshot& c) {
  p.total_bytes = std::max(p.total_bytes, c.total_bytes);
  p.done_bytes = c.done_bytes;
  p.total_files = c.total_files;
  p.finished_files = c.finished_files;
  p.downloaded = c.downloaded;
  p.skipped = c.skipped;
  p.failed = c.failed;
  if (c.total_bytes != 0) {
    double f = static_cast<double>(c.done_bytes) / static_cast<double>(c.total_bytes);
    p.fraction = static_cast<float>(std::min(f, 1.0));
  } else {
    p.fraction = (c.total_files > 0 && c.finished_files >= c.total_files) ? 1.0f : 0.0f;
  }
}

void TaskRegistry::register_task(const std::string& key, std::stop_source cancel, TaskProgress snapshot) {
  std::lock_guard guard(lock_);
  if (map_.size() >= kKeep) {
    std::vector<std::pair<std::string, std::uint64_t>> finished;
    for (const auto& [id, entry] : map_) {
      if (entry.snapshot.phase != TaskPhase::Running) finished.emplace_back(id, entry.snapshot.started_at_ms);
    }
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
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at_ms > b.started_at_ms; });
  return out;
}

bool TaskRegistry::cancel(std::string_view id) {
  std::lock_guard guard(lock_);
  auto it = map_.find(std::string(id));
  if (it == map_.end() || it->second.snapshot.phase != TaskPhase::Running) return false;
  it->second.cancel.request_stop();
  return true;
}

bool TaskRegistry::forget(std::string_view id) {
  std::lock_guard guard(lock_);
  auto it = map_.find(std::string(id));
  if (it == map_.end() || it->second.snapshot.phase == TaskPhase::Running) return false;
  map_.erase(it);
  return true;
}

void TaskRegistry::update_task_snapshot(TaskProgress snapshot) {
  std::lock_guard guard(lock_);
  auto it = map_.find(snapshot.task_id);
  if (it == map_.end()) return;
  it->second.snapshot = std::move(snapshot);
}

std::size_t TaskRegistry::size() const {
  std::lock_guard guard(lock_);
  return map_.size();
}

void finish_task_and_notify(TaskRegistry& registry, std::string_view id, const kvr_core::AppError& error,
                            const ProgressSink& sink) {
  auto snapshot = registry.get_task_snapshot(id);
  if (!snapshot) return;
  snapshot->phase = error.code == kvr_core::ErrorCode::Canceled ? TaskPhase::Cancelled : TaskPhase::Failed;
  snapshot->speed_bps = 0;
  snapshot->eta_seconds.reset();
  snapshot->message = error.message.empty() ? error.title : error.message;
  registry.update_task_snapshot(*snapshot);
  if (sink) sink(std::move(*snapshot));
}

}  // namespace kvr_download
