#pragma once
// The update helper's own run (a copy of the program started with the helper command line) and
// the start-up hooks of every ordinary start: applying a waiting update, removing leftovers.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/update/helper.hpp"
#include "kvr/update/pending.hpp"

namespace kvr_update {

// What the user sees of a running update: a small splash while it works, a box when it fails.
class UpdateUi {
 public:
  virtual ~UpdateUi() = default;
  // True when the splash came up (within 2 s).
  virtual bool start_splash() = 0;
  // Returns at once; nothing when no splash is up.
  virtual void close_splash() = 0;
  // Returns once the user has dismissed the box.
  virtual void show_error(std::string_view caption, std::string_view text) = 0;
};

// No display: no splash, and the error box's text goes to the apply log. Never blocks.
class LogOnlyUi final : public UpdateUi {
 public:
  explicit LogOnlyUi(std::filesystem::path apply_log) : log_(std::move(apply_log)) {}
  bool start_splash() override { return false; }
  void close_splash() override {}
  void show_error(std::string_view caption, std::string_view text) override;

 private:
  std::filesystem::path log_;
};

inline constexpr std::string_view kErrorCaption = "Kavrel 更新失败";

// The box's text: the title, an empty line and the message, then an empty line and the advice.
[[nodiscard]] std::string update_error_text(const kvr_core::AppError& error);

struct ApplyTimings {
  std::chrono::milliseconds launcher_exit = std::chrono::seconds(30);
  std::chrono::milliseconds watch = std::chrono::seconds(5);
  std::chrono::milliseconds before_error_box = std::chrono::milliseconds(200);
};

struct UpdatePlaces {
  std::filesystem::path runtime_dir;  // lock and ready signals
  std::filesystem::path apply_log;
  [[nodiscard]] static UpdatePlaces of_process();
};

// The helper mode. False (and nothing done) when `args` is no helper command line; otherwise the
// helper ran, whatever its outcome, and the process is to end with exit code 0.
[[nodiscard]] bool run_apply_mode(std::span<const std::string> args, UpdateUi& ui, const UpdatePlaces& places,
                                  const ApplyTimings& timings = {});

// Puts the backup back and starts the old build; the outcome goes to the log only.
void rollback_update(const std::filesystem::path& target, const std::filesystem::path& backup,
                     const std::filesystem::path& apply_log);

// True when a record says `current` is older than the record's version (both readable).
[[nodiscard]] bool version_is_newer(const PendingUpdate& record, std::string_view current);

struct PendingCheck {
  std::filesystem::path running_exe;
  std::string running_version;
  UpdatePlaces places;
};
// A newer, verified update waits beside the program: the splash comes up, the helper is started
// for it, and true says the process must end now. Any fault gives the update up (false).
[[nodiscard]] bool check_pending_update(const PendingCheck& check, UpdateUi& ui);

struct CleanupReport {
  std::vector<std::string> removed;  // names as they were, in listing order
  bool keep_old = false;
};
// Deletes the downloaded packages, helper copies and (unless `keep_old`) ".old" backups in
// `dir`; `exempt` is never removed.
[[nodiscard]] CleanupReport cleanup_update_leftovers(const std::filesystem::path& dir,
                                                     const std::optional<std::filesystem::path>& exempt,
                                                     bool keep_old);

// What the ordinary start does before the shell: the clean-up, unless a helper is at work.
struct StartupCleanup {
  bool updated = false;      // started by a helper ("--kvr-updated")
  bool in_progress = false;  // a helper holds the lock: nothing was removed
  CleanupReport report;
};
[[nodiscard]] StartupCleanup clean_up_on_start(std::span<const std::string> args, const PendingCheck& check);

}  // namespace kvr_update
