/*
 * Holds the one record of update progress that checks, downloads and status readers share, and
 * turns a snapshot of it into JSON. Related fields change together under one lock, so a snapshot
 * does not show half a transition. A check publishes an offer or an up-to-date result; a download
 * then begins, reports progress, and finishes as Ready or falls back to Available. Whether an
 * update is forced is not stored as a flag but worked out from the forced version each time a
 * snapshot is taken.
 */
#include "kvr/core/text.hpp"
#include "kvr/service/update.hpp"
#include "kvr/update/version.hpp"

namespace kvr_service::update {
namespace {

// The IPC error form, in its own key order.
struct ErrorCodec {
  static void write_text(const std::optional<kvr_core::AppError>& e, std::string& out) {
    out += e ? kvr_core::app_error_json_text(*e) : "null";
  }
  static nlohmann::json write(const std::optional<kvr_core::AppError>& e) {
    return e ? kvr_core::app_error_to_value(*e) : nlohmann::json(nullptr);
  }
};

}  // namespace
}  // namespace kvr_service::update

// The quoted names are what readers of the JSON see, so changing one breaks them, while a member
// can be renamed without that effect. Only error needs a codec of its own.
KVR_JSON_RECORD(kvr_service::update::UpdateStatus, "UpdateStatus",
                kvr_core::json::field("phase", &kvr_service::update::UpdateStatus::phase),
                kvr_core::json::field("currentVersion", &kvr_service::update::UpdateStatus::current_version),
                kvr_core::json::field("latestVersion", &kvr_service::update::UpdateStatus::latest_version),
                kvr_core::json::field("notes", &kvr_service::update::UpdateStatus::notes),
                kvr_core::json::field("changelog", &kvr_service::update::UpdateStatus::changelog),
                kvr_core::json::field("title", &kvr_service::update::UpdateStatus::title),
                kvr_core::json::field("notesUrl", &kvr_service::update::UpdateStatus::notes_url),
                kvr_core::json::field("critical", &kvr_service::update::UpdateStatus::critical),
                kvr_core::json::field("belowMinSupported", &kvr_service::update::UpdateStatus::below_min_supported),
                kvr_core::json::field("forced", &kvr_service::update::UpdateStatus::forced),
                kvr_core::json::field("forceTitle", &kvr_service::update::UpdateStatus::force_title),
                kvr_core::json::field("forceNotes", &kvr_service::update::UpdateStatus::force_notes),
                kvr_core::json::field("forceChangelog", &kvr_service::update::UpdateStatus::force_changelog),
                kvr_core::json::field("skippedVersion", &kvr_service::update::UpdateStatus::skipped_version),
                kvr_core::json::field("totalBytes", &kvr_service::update::UpdateStatus::total_bytes),
                kvr_core::json::field("doneBytes", &kvr_service::update::UpdateStatus::done_bytes),
                kvr_core::json::field("fraction", &kvr_service::update::UpdateStatus::fraction),
                kvr_core::json::field("speedBps", &kvr_service::update::UpdateStatus::speed_bps),
                kvr_core::json::field("etaSeconds", &kvr_service::update::UpdateStatus::eta_seconds),
                kvr_core::json::field<kvr_service::update::ErrorCodec>("error", &kvr_service::update::UpdateStatus::error),
                kvr_core::json::field("canAutoUpdate", &kvr_service::update::UpdateStatus::can_auto_update),
                kvr_core::json::field("installDir", &kvr_service::update::UpdateStatus::install_dir));

namespace kvr_service::update {

std::string update_status_json_text(const UpdateStatus& status) { return kvr_core::json::to_text(status); }

bool forced_update_active(std::string_view force_version) {
  if (kvr_core::is_blank(force_version)) return false;
  const auto forced = kvr_update::parse_version_text(force_version);
  const auto running = kvr_update::parse_version_text(kvr_update::kRunningVersion);
  // Strictly newer: 2.1.0 is active while 2.0.0 runs and stops being active once 2.1.0 runs. If
  // either text cannot be parsed the answer is false, so an unreadable value imposes no
  // restriction.
  return forced && running && *forced > *running;
}

// The forced fields come from config, so a restriction recorded before a restart shows in the
// first snapshot, although no manifest is held yet.
UpdateState::UpdateState(const kvr_core::UpdateConfig& config)
    : force_version_(config.force_version),
      force_title_(config.force_title),
      force_notes_(config.force_notes),
      force_changelog_(config.force_changelog) {
  status_.current_version = kvr_update::running_version_text();
  if (!config.skipped_version.empty()) status_.skipped_version = config.skipped_version;
}

std::unique_ptr<UpdateState> new_update_state(const kvr_core::UpdateConfig& config) {
  return std::unique_ptr<UpdateState>(new UpdateState(config));
}

UpdateStatus snapshot_update_status(const UpdateState& state) {
  std::lock_guard guard(state.lock_);
  UpdateStatus out = state.status_;
  out.forced = forced_update_active(state.force_version_);
  if (out.forced) {
    if (!state.force_title_.empty()) out.force_title = state.force_title_;
    if (!state.force_notes_.empty()) out.force_notes = state.force_notes_;
    out.force_changelog = state.force_changelog_;
    // Before the first check there is no latest version, so the forced one stands in and the user
    // can see what is required.
    if (!out.latest_version) out.latest_version = state.force_version_;
  } else {
    out.force_title.reset();
    out.force_notes.reset();
    out.force_changelog.clear();
  }
  return out;
}

void set_update_phase(UpdateState& state, UpdatePhase phase) {
  std::lock_guard guard(state.lock_);
  state.status_.phase = phase;
  // Leaving Failed drops the old error. The other fields stay, so an earlier offer's version and
  // notes remain in the status while a new check runs.
  if (phase != UpdatePhase::Failed) state.status_.error.reset();
}

void set_update_failed(UpdateState& state, kvr_core::AppError error) {
  std::lock_guard guard(state.lock_);
  state.status_.phase = UpdatePhase::Failed;
  state.status_.error = std::move(error);
  state.status_.speed_bps = 0;
  state.status_.eta_seconds.reset();
  // Dropping the handle means cancel_update_download has nothing left to stop. The manifest is
  // kept, so the offer is still in hand.
  state.download_cancel_.reset();
}

void set_update_progress(UpdateState& state, std::uint64_t done, std::uint64_t total, std::uint64_t speed,
                         std::optional<std::uint64_t> eta) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.done_bytes = done;
  // total_bytes only grows here, so a report with total 0 does not erase the size taken from the
  // manifest.
  s.total_bytes = std::max(s.total_bytes, total);
  // 30 of 120 gives 0.25, an unknown total of 0 gives 0, and 130 of 120 is held at 1.
  s.fraction = total == 0 ? 0.0F : std::min(1.0F, static_cast<float>(done) / static_cast<float>(total));
  s.speed_bps = speed;
  if (speed != 0) s.eta_seconds = eta;
}

void replace_forced_update_fields(UpdateState& state, std::string version, std::string title, std::string notes,
                                  std::vector<std::string> changelog) {
  std::lock_guard guard(state.lock_);
  // Passing empty values lifts the restriction, since a blank version is never active.
  state.force_version_ = std::move(version);
  state.force_title_ = std::move(title);
  state.force_notes_ = std::move(notes);
  state.force_changelog_ = std::move(changelog);
}

void publish_available_update(UpdateState& state, const kvr_update::Manifest& manifest,
                              const kvr_update::UpdateComparison& comparison, bool can_auto_update,
                              std::string install_dir) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.phase = UpdatePhase::Available;
  s.latest_version = comparison.latest_version;
  s.notes = comparison.notes;
  s.changelog = comparison.changelog;
  s.title = comparison.title.empty() ? std::nullopt : std::optional(comparison.title);
  s.notes_url = comparison.notes_url;
  s.critical = manifest.severity == kvr_update::UpdateSeverity::Critical;
  s.below_min_supported = comparison.below_min_supported;
  s.total_bytes = manifest.exe.size;
  s.done_bytes = 0;
  s.speed_bps = 0;
  s.fraction = 0;
  s.eta_seconds.reset();
  s.error.reset();
  s.can_auto_update = can_auto_update;
  s.install_dir = std::move(install_dir);
  // Held so that it can be read back through read_available_manifest. A package that was ready
  // belongs to the previous offer, so its path is dropped here.
  state.available_manifest_ = manifest;
  state.ready_package_.reset();
  state.download_cancel_.reset();
}

void publish_up_to_date(UpdateState& state, std::string version, bool can_auto_update, std::string install_dir) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.phase = UpdatePhase::UpToDate;
  // The version may be newer than the running one: an automatic check reports a skipped version
  // this way.
  s.latest_version = std::move(version);
  s.error.reset();
  s.speed_bps = 0;
  s.eta_seconds.reset();
  s.can_auto_update = can_auto_update;
  s.install_dir = std::move(install_dir);
  state.available_manifest_.reset();
  state.ready_package_.reset();
  state.download_cancel_.reset();
}

void set_skipped_version(UpdateState& state, std::string version) {
  std::lock_guard guard(state.lock_);
  state.status_.skipped_version = std::move(version);
}

void reset_update_to_idle(UpdateState& state) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.phase = UpdatePhase::Idle;
  s.error.reset();
  s.speed_bps = 0;
  s.eta_seconds.reset();
  state.download_cancel_.reset();
}

// Either a held manifest or a download handle counts. After a restart both are unset, so a check
// for a forced update fetches the manifest again.
bool update_offer_in_hand(const UpdateState& state) {
  std::lock_guard guard(state.lock_);
  return state.available_manifest_.has_value() || state.download_cancel_.has_value();
}

std::optional<kvr_update::Manifest> read_available_manifest(const UpdateState& state) {
  std::lock_guard guard(state.lock_);
  return state.available_manifest_;
}

}  // namespace kvr_service::update

namespace kvr_service::update {

void begin_update_download(UpdateState& state, std::stop_source cancel, std::uint64_t total) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.phase = UpdatePhase::Downloading;
  s.total_bytes = total;
  s.done_bytes = 0;
  s.speed_bps = 0;
  s.fraction = 0;
  s.eta_seconds.reset();
  s.error.reset();
  // Copies of a stop_source share one stop state, so a stop requested through this one also
  // reaches tokens taken from the caller's copy.
  state.download_cancel_ = std::move(cancel);
}

void finish_update_download(UpdateState& state, bool ok) {
  std::lock_guard guard(state.lock_);
  auto& s = state.status_;
  s.speed_bps = 0;
  s.eta_seconds.reset();
  state.download_cancel_.reset();
  if (ok) {
    s.fraction = 1.0F;
    // The last progress report may have come before the final bytes, so the numbers are made to
    // match. The package path is set apart from this, through set_ready_package.
    s.done_bytes = s.total_bytes;
    s.phase = UpdatePhase::Ready;
  } else {
    // An unsuccessful download returns to the offer, whose manifest this function leaves alone;
    // done_bytes keeps its last value until another download begins or an offer is published.
    s.phase = UpdatePhase::Available;
  }
}

void set_ready_package(UpdateState& state, std::filesystem::path path) {
  std::lock_guard guard(state.lock_);
  state.ready_package_ = std::move(path);
}

std::optional<std::filesystem::path> read_ready_package(const UpdateState& state) {
  std::lock_guard guard(state.lock_);
  return state.ready_package_;
}

bool cancel_update_download(UpdateState& state) {
  std::lock_guard guard(state.lock_);
  const auto phase = state.status_.phase;
  // Verification can be cancelled as well as the transfer. In other phases, or with no handle,
  // nothing is requested and the caller gets false.
  if (!state.download_cancel_ || (phase != UpdatePhase::Downloading && phase != UpdatePhase::Verifying)) return false;
  // This only asks for a stop: the phase and the handle stay as they are until the download ends
  // and they are updated.
  state.download_cancel_->request_stop();
  return true;
}

}  // namespace kvr_service::update
