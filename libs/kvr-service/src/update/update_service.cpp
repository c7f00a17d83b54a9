/*
 * Runs the update check and keeps its outcome in two places: the in-memory state that status
 * snapshots come from, and the stored config that survives a restart. A check fetches the manifest
 * and its signature, verifies and parses them, compares the result with the running version, then
 * writes the outcome to the state and emits it. Forced and skipped versions are saved to config
 * first and reach the state's own fields for them only after the save succeeds. Failures inside a
 * check go through one helper, so the emitted status and the returned error agree.
 */
#include <chrono>
#include <system_error>

#include "kvr/core/logging.hpp"
#include "kvr/core/text.hpp"
#include "kvr/service/settings.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/service/update.hpp"
#include "kvr/update/replace.hpp"
#include "kvr/update/verify.hpp"
#include "kvr/update/version.hpp"
#include "../version_files.hpp"

namespace kvr_service::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_service::detail::display_path;
using kvr_core::Result;
using kvr_core::VoidResult;

constexpr std::string_view kTarget = "kvr_service::update";

std::uint64_t seconds_since_epoch() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, for example -5, which would wrap to a huge
  // unsigned number, so it becomes 0.
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace

UpdateTrust built_in_update_trust(std::string manifest_url) {
  return UpdateTrust{std::move(manifest_url), std::string(kvr_update::built_in_update_public_key())};
}

Result<fs::path> running_executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "定位当前程序"));
  return exe;
}

Result<fs::path> locate_install_dir(const ExecutableLocator& locate) {
  auto exe = locate();
  if (!exe) return std::unexpected(std::move(exe.error()));
  // /opt/kvr/kvr gives /opt/kvr. A bare file name has no parent and the root is its own parent, so
  // both are refused.
  if (!exe->has_parent_path() || exe->parent_path() == *exe) {
    return std::unexpected(AppError{kvr_core::ErrorCode::Io, "无法确定安装目录", display_path(*exe), std::nullopt, false});
  }
  return exe->parent_path();
}

// state_ is built from the settings reached through parts_, so parts_ must be declared before
// state_ in the class: members are initialised in declaration order, whatever this list says.
UpdateService::UpdateService(UpdateServiceParts parts)
    : parts_(std::move(parts)),
      state_(new_update_state(settings::read_config_snapshot(*parts_.settings).update)) {}

UpdateService::~UpdateService() = default;

UpdateStatus UpdateService::status() const { return snapshot_update_status(*state_); }

UpdateStatus UpdateService::publish(const StatusEmitter& emit) const {
  // The snapshot is a copy and the state lock is already released when emit runs, so the callback
  // may ask for the status again. An empty emitter is allowed.
  UpdateStatus s = snapshot_update_status(*state_);
  if (emit) emit(s);
  return s;
}

Result<UpdateStatus> UpdateService::fail_published(AppError error, const StatusEmitter& emit) {
  set_update_failed(*state_, error);
  publish(emit);
  return std::unexpected(std::move(error));
}

// emit is taken by value so that it lives in the coroutine frame; both lambdas still refer to it
// after the awaits.
asio::awaitable<Result<UpdateStatus>> UpdateService::check(bool automatic, StatusEmitter emit) {
  auto publish = [&] { return this->publish(emit); };
  auto fail = [&](AppError error) { return fail_published(std::move(error), emit); };

  // A forced update that this process already holds (or is downloading) is answered at once.
  // After a restart the stored forced version alone does not stop the check: the user must be
  // able to fetch the offer that the forced update asks for.
  if (const UpdateStatus now = snapshot_update_status(*state_); now.forced && update_offer_in_hand(*state_))
    co_return now;

  const bool allow_pre_release =
      settings::read_config_snapshot(*parts_.settings).update.channel == kvr_core::UpdateChannel::Preview;
  set_update_phase(*state_, UpdatePhase::Checking);
  publish();

  const std::string manifest_url = parts_.trust.manifest_url;
  auto manifest_text = co_await sources::fetch_metadata_text(*parts_.sources, manifest_url);
  if (!manifest_text) co_return fail(std::move(manifest_text.error()));
  const std::string signature_url = manifest_url + ".sig";
  auto signature = co_await sources::fetch_metadata_text(*parts_.sources, signature_url);
  if (!signature) {
    co_return fail(AppError{kvr_core::ErrorCode::Parse, "更新清单缺少签名",
                            "无法获取清单签名：" + kvr_core::app_error_display(signature.error()),
                            "本次更新已中止，请稍后重试", false});
  }
  // The signature covers the manifest text as fetched, so it is checked before parsing and only
  // the signature is trimmed. Trimming or reformatting the manifest would make a valid signature
  // fail.
  if (auto verified = kvr_update::verify_manifest_signature(
          manifest_text->text, kvr_core::trim_white_space(signature->text), parts_.trust.public_key);
      !verified) {
    co_return fail(std::move(verified.error()));
  }
  auto manifest = kvr_update::parse_update_manifest(manifest_text->text);
  if (!manifest) co_return fail(std::move(manifest.error()));

  const auto comparison =
      kvr_update::compare_with_manifest(*manifest, kvr_update::running_version_text(), allow_pre_release);
  auto install_dir = locate_install_dir(parts_.locate_executable);
  if (!install_dir) co_return fail(std::move(install_dir.error()));
  const bool can_auto_update = kvr_update::replace::probe_dir_writable(*install_dir);
  const std::string dir_text = display_path(*install_dir);
  // Read again after the network waits, so a version the user skipped while the fetch was running
  // counts.
  const std::string skipped = settings::read_config_snapshot(*parts_.settings).update.skipped_version;

  // Only an automatic check hides a skipped version; a manual check shows it, and a forced update
  // is shown either way. The match is on text, so skipping 2.1.0 does not hide 2.1.1.
  if (comparison.available && automatic && !comparison.forced && !skipped.empty() &&
      skipped == comparison.latest_version) {
    publish_up_to_date(*state_, comparison.latest_version, can_auto_update, dir_text);
  } else if (comparison.available) {
    publish_available_update(*state_, *manifest, comparison, can_auto_update, dir_text);
    if (comparison.forced) {
      // The offer is already in the state here. If the save fails, the phase turns to Failed but
      // the manifest stays held.
      if (auto recorded = record_forced_update(comparison); !recorded) co_return fail(std::move(recorded.error()));
    }
  } else {
    publish_up_to_date(*state_, comparison.latest_version, can_auto_update, dir_text);
    if (auto released = release_reached_forced_update(); !released) co_return fail(std::move(released.error()));
  }
  co_return publish();
}

VoidResult UpdateService::record_forced_update(const kvr_update::UpdateComparison& c) {
  if (!forced_update_active(c.latest_version)) return {};
  const kvr_core::UpdateConfig stored = settings::read_config_snapshot(*parts_.settings).update;
  const bool unchanged = stored.force_version == c.latest_version && stored.force_changelog == c.changelog;
  if (!unchanged) {
    auto saved = settings::modify_config(*parts_.settings, [&](kvr_core::Config& config) -> VoidResult {
      config.update.force_version = c.latest_version;
      config.update.force_title = c.title;
      config.update.force_notes = c.notes;
      config.update.force_changelog = c.changelog;
      config.update.last_check_at = seconds_since_epoch();
      return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
  }
  // Reached only when config already holds the version, so the state does not show a restriction
  // that a restart would lose.
  replace_forced_update_fields(*state_, c.latest_version, c.title, c.notes, c.changelog);
  return {};
}

VoidResult UpdateService::release_reached_forced_update() {
  const kvr_core::UpdateConfig stored = settings::read_config_snapshot(*parts_.settings).update;
  // With 2.1.0 stored, running 2.0.0 keeps the restriction, while running 2.1.0 or later clears
  // it. A stored text that cannot be parsed is not active either, so it is cleared too.
  if (stored.force_version.empty() || forced_update_active(stored.force_version)) return {};
  auto saved = settings::modify_config(*parts_.settings, [](kvr_core::Config& config) -> VoidResult {
    config.update.force_version.clear();
    config.update.force_title.clear();
    config.update.force_notes.clear();
    config.update.force_changelog.clear();
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  replace_forced_update_fields(*state_, {}, {}, {}, {});
  KVR_INFO(kTarget, "已追上强制更新版本，解除限制");
  return {};
}

Result<UpdateStatus> UpdateService::skip(std::string_view version) {
  const std::string trimmed(kvr_core::trim_white_space(version));
  if (trimmed.empty())
    return std::unexpected(AppError{kvr_core::ErrorCode::Validation, "没有指定版本", "要跳过的版本号是空的", std::nullopt, false});
  auto saved = settings::modify_config(*parts_.settings, [&](kvr_core::Config& config) -> VoidResult {
    config.update.skipped_version = trimmed;
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  set_skipped_version(*state_, trimmed);
  // This resets the phase, not the choice: the stored skipped version is what keeps later
  // automatic checks from offering it again.
  reset_update_to_idle(*state_);
  return snapshot_update_status(*state_);
}

}  // namespace kvr_service::update
