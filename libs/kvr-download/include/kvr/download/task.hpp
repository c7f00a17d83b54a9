#pragma once
// Watched tasks: their snapshots, the registry that holds them and the "download://progress" payload.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/download/progress.hpp"

namespace kvr_download {

inline constexpr std::string_view kProgressEvent = "download://progress";

enum class TaskPhase : std::uint8_t { Running = 0, Done = 1, Failed = 2, Cancelled = 3 };

[[nodiscard]] std::string_view task_phase_json(TaskPhase phase) noexcept;
[[nodiscard]] constexpr bool task_phase_is_final(TaskPhase phase) noexcept { return phase != TaskPhase::Running; }

struct TaskProgress {
  std::string task_id;
  std::string version_id;
  std::optional<std::string> title;
  std::optional<std::string> parent_id;
  std::optional<std::string> target;
  TaskPhase phase = TaskPhase::Running;
  std::uint64_t total_files = 0;
  std::uint64_t finished_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  float fraction = 0;
  std::uint64_t speed_bps = 0;
  std::optional<std::uint64_t> eta_seconds;
  std::uint64_t downloaded = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> failures;
  std::optional<std::string> message;
  std::uint64_t started_at_ms = 0;

  friend bool operator==(const TaskProgress&, const TaskProgress&) = default;
};

// The payload object, keys in their fixed order, absent values as null.
[[nodiscard]] std::string task_progress_json_text(const TaskProgress& task);
// A JSON array of payload objects.
[[nodiscard]] std::string task_list_json_text(const std::vector<TaskProgress>& tasks);

// A shared, thread-safe callable that receives every published snapshot.
using ProgressSink = std::function<void(TaskProgress)>;

[[nodiscard]] std::uint64_t unix_time_ms() noexcept;
// "dl-<ms>-<seq>", the sequence from one process-wide counter starting at 0.
[[nodiscard]] std::string new_task_id();
[[nodiscard]] TaskProgress new_task_progress(std::string_view task_id, std::string_view version_id,
                                             std::uint64_t total_files, std::uint64_t total_bytes);

// Copies a job's counters into a snapshot and computes its fraction.
void apply_progress_to_task(TaskProgress& task, const ProgressSnapshot& counters);

class TaskRegistry {
 public:
  static constexpr std::size_t kKeep = 20;

  void register_task(const std::string& key, std::stop_source cancel, TaskProgress snapshot);
  [[nodiscard]] std::optional<TaskProgress> get_task_snapshot(std::string_view id) const;
  [[nodiscard]] std::optional<TaskProgress> find_active_task_for_target(std::string_view key) const;
  // Newest startedAtMs first.
  [[nodiscard]] std::vector<TaskProgress> list() const;
  // True when a running task was found and its token fired.
  bool cancel(std::string_view id);
  // True when a finished task was found and removed.
  bool forget(std::string_view id);
  void update_task_snapshot(TaskProgress snapshot);
  [[nodiscard]] std::size_t size() const;

 private:
  struct TaskEntry {
    TaskProgress snapshot;
    std::stop_source cancel;
  };
  mutable std::mutex lock_;
  std::unordered_map<std::string, TaskEntry> map_;
};

// Ends a stored task as failed or cancelled from an error, stores it, then publishes it.
void finish_task_and_notify(TaskRegistry& registry, std::string_view id, const kvr_core::AppError& error,
                            const ProgressSink& sink);

}  // namespace kvr_download
