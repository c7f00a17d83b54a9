#pragma once
// The update service: the update state of the running program, the status the page receives
// (`UpdateStatus`, the "update://state" payload), and the commands that check for a new build,
// download it, hand it to the helper, cancel a download, report the status and skip a version.
//
// The state's one lock is held only inside each operation below, never across a request, a
// file operation or another lock; the emitter is called after it has been released.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/json.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/update/helper.hpp"
#include "kvr/update/manifest.hpp"

namespace kvr_service::settings {
class SettingsStore;
}
namespace kvr_service::sources {
struct SourceAccess;
}

namespace kvr_service::update {

enum class UpdatePhase : std::uint8_t { Idle, Checking, UpToDate, Available, Downloading, Verifying, Ready, Applying, Failed };

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::Idle;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> notes;
  std::vector<std::string> changelog;
  std::optional<std::string> title;
  std::optional<std::string> notes_url;
  bool critical = false;
  bool below_min_supported = false;
  bool forced = false;
  std::optional<std::string> force_title;
  std::optional<std::string> force_notes;
  std::vector<std::string> force_changelog;
  std::optional<std::string> skipped_version;
  std::uint64_t total_bytes = 0;
  std::uint64_t done_bytes = 0;
  float fraction = 0;
  std::uint64_t speed_bps = 0;
  std::optional<std::uint64_t> eta_seconds;
  std::optional<kvr_core::AppError> error;
  bool can_auto_update = true;
  std::string install_dir;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// All 22 keys in declared order, none left out (absent values as null); a fraction that is not
// finite is written as null.
[[nodiscard]] std::string update_status_json_text(const UpdateStatus& status);

// A forced version counts while it reads as a version above the running one.
[[nodiscard]] bool forced_update_active(std::string_view force_version);

class UpdateState {
 public:
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

 private:
  explicit UpdateState(const kvr_core::UpdateConfig& config);

  friend std::unique_ptr<UpdateState> new_update_state(const kvr_core::UpdateConfig& config);
  friend UpdateStatus snapshot_update_status(const UpdateState& state);
  friend void set_update_phase(UpdateState& state, UpdatePhase phase);
  friend void set_update_failed(UpdateState& state, kvr_core::AppError error);
  friend void set_update_progress(UpdateState& state, std::uint64_t done, std::uint64_t total, std::uint64_t speed,
                                  std::optional<std::uint64_t> eta);
  friend void replace_forced_update_fields(UpdateState& state, std::string version, std::string title,
                                           std::string notes, std::vector<std::string> changelog);
  friend void publish_available_update(UpdateState& state, const kvr_update::Manifest& manifest,
                                       const kvr_update::UpdateComparison& comparison, bool can_auto_update,
                                       std::string install_dir);
  friend void publish_up_to_date(UpdateState& state, std::string version, bool can_auto_update,
                                 std::string install_dir);
  friend void set_skipped_version(UpdateState& state, std::string version);
  friend void reset_update_to_idle(UpdateState& state);
  friend bool update_offer_in_hand(const UpdateState& state);
  friend std::optional<kvr_update::Manifest> read_available_manifest(const UpdateState& state);
  friend void begin_update_download(UpdateState& state, std::stop_source cancel, std::uint64_t total);
  friend void finish_update_download(UpdateState& state, bool ok);
  friend void set_ready_package(UpdateState& state, std::filesystem::path path);
  friend std::optional<std::filesystem::path> read_ready_package(const UpdateState& state);
  friend bool cancel_update_download(UpdateState& state);

  mutable std::mutex lock_;
  UpdateStatus status_;
  std::string force_version_;
  std::string force_title_;
  std::string force_notes_;
  std::vector<std::string> force_changelog_;
  std::optional<kvr_update::Manifest> available_manifest_;
  std::optional<std::filesystem::path> ready_package_;
  // The running download's token; released (never fired) when a result replaces it.
  std::optional<std::stop_source> download_cancel_;
};

[[nodiscard]] std::unique_ptr<UpdateState> new_update_state(const kvr_core::UpdateConfig& config);
[[nodiscard]] UpdateStatus snapshot_update_status(const UpdateState& state);
void set_update_phase(UpdateState& state, UpdatePhase phase);
void set_update_failed(UpdateState& state, kvr_core::AppError error);
void set_update_progress(UpdateState& state, std::uint64_t done, std::uint64_t total, std::uint64_t speed,
                         std::optional<std::uint64_t> eta);
void replace_forced_update_fields(UpdateState& state, std::string version, std::string title, std::string notes,
                                  std::vector<std::string> changelog);
void publish_available_update(UpdateState& state, const kvr_update::Manifest& manifest,
                              const kvr_update::UpdateComparison& comparison, bool can_auto_update,
                              std::string install_dir);
void publish_up_to_date(UpdateState& state, std::string version, bool can_auto_update, std::string install_dir);
void set_skipped_version(UpdateState& state, std::string version);
void reset_update_to_idle(UpdateState& state);
// This process holds a checked offer (or a download of one is under way).
[[nodiscard]] bool update_offer_in_hand(const UpdateState& state);
[[nodiscard]] std::optional<kvr_update::Manifest> read_available_manifest(const UpdateState& state);
// Phase downloading with the counters at 0; `cancel` replaces the previous token (not fired).
void begin_update_download(UpdateState& state, std::stop_source cancel, std::uint64_t total);
// Phase ready (all bytes done) or available; the token is released.
void finish_update_download(UpdateState& state, bool ok);
void set_ready_package(UpdateState& state, std::filesystem::path path);
[[nodiscard]] std::optional<std::filesystem::path> read_ready_package(const UpdateState& state);
// Fires the running download's token while downloading or verifying; false otherwise.
[[nodiscard]] bool cancel_update_download(UpdateState& state);

// Where the check looks and whose signature it accepts. The application takes both from the
// build (built_in_update_trust); only a test builds a service with its own key.
struct UpdateTrust {
  std::string manifest_url;  // ends in "/update.json"; the signature is at the same URL + ".sig"
  std::string public_key;    // Base64 of the Ed25519 key
};
[[nodiscard]] UpdateTrust built_in_update_trust(std::string manifest_url);

// The running program's path (the system's answer, or an injected one in tests).
using ExecutableLocator = std::function<kvr_core::Result<std::filesystem::path>()>;
[[nodiscard]] kvr_core::Result<std::filesystem::path> running_executable_path();
// The folder of the running executable.
[[nodiscard]] kvr_core::Result<std::filesystem::path> locate_install_dir(const ExecutableLocator& locate);

using StatusEmitter = std::function<void(const UpdateStatus&)>;

// Starts the helper for a ready package (blocking; the real one copies the running program).
using HelperLauncher = std::function<kvr_core::VoidResult(const kvr_update::HelperLaunch&)>;

struct UpdateTimings {
  std::chrono::milliseconds progress_tick{250};
  std::chrono::milliseconds speed_window{4000};
};

struct UpdateServiceParts {
  settings::SettingsStore* settings = nullptr;
  const sources::SourceAccess* sources = nullptr;
  UpdateTrust trust;
  ExecutableLocator locate_executable = running_executable_path;
  // The download engine of the package (its runtime's blocking pool runs the file checks).
  std::optional<kvr_download::EngineContext> download;
  HelperLauncher launch_helper = kvr_update::launch_update_helper;
  UpdateTimings timings;
};

class UpdateService {
 public:
  // The state starts from the settings' update section.
  explicit UpdateService(UpdateServiceParts parts);
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  [[nodiscard]] UpdateState& state() noexcept { return *state_; }

  // update_check: fetches and verifies the manifest and publishes what it offers; every status
  // change is handed to `emit`. Runs on a strand of the task runtime.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<UpdateStatus>> check(bool automatic, StatusEmitter emit);
  // update_status
  [[nodiscard]] UpdateStatus status() const;
  // update_skip
  [[nodiscard]] kvr_core::Result<UpdateStatus> skip(std::string_view version);
  // update_download: fetches, checks and unpacks the offered package beside the program and
  // records it as pending; progress and every phase change go to `emit`.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<UpdateStatus>> download(StatusEmitter emit);
  // update_apply: hands the ready package to the helper. On success the helper waits for this
  // process to end, which the caller then arranges.
  [[nodiscard]] boost::asio::awaitable<kvr_core::VoidResult> apply();
  // update_cancel
  [[nodiscard]] bool cancel();

 private:
  // The status now, handed to `emit` (when there is one).
  UpdateStatus publish(const StatusEmitter& emit) const;
  // Failed with `error`, published, and the error back.
  [[nodiscard]] kvr_core::Result<UpdateStatus> fail_published(kvr_core::AppError error, const StatusEmitter& emit);
  [[nodiscard]] kvr_core::VoidResult record_forced_update(const kvr_update::UpdateComparison& comparison);
  [[nodiscard]] kvr_core::VoidResult release_reached_forced_update();

  UpdateServiceParts parts_;
  std::unique_ptr<UpdateState> state_;
};

}  // namespace kvr_service::update

KVR_JSON_ENUM(kvr_service::update::UpdatePhase, "UpdatePhase",
              kvr_core::json::variant("idle", kvr_service::update::UpdatePhase::Idle),
              kvr_core::json::variant("checking", kvr_service::update::UpdatePhase::Checking),
              kvr_core::json::variant("upToDate", kvr_service::update::UpdatePhase::UpToDate),
              kvr_core::json::variant("available", kvr_service::update::UpdatePhase::Available),
              kvr_core::json::variant("downloading", kvr_service::update::UpdatePhase::Downloading),
              kvr_core::json::variant("verifying", kvr_service::update::UpdatePhase::Verifying),
              kvr_core::json::variant("ready", kvr_service::update::UpdatePhase::Ready),
              kvr_core::json::variant("applying", kvr_service::update::UpdatePhase::Applying),
              kvr_core::json::variant("failed", kvr_service::update::UpdatePhase::Failed));
