/*
 * Decides whether a version runs in its own folder or in the shared data root, and stores and
 * reports that decision. A stored setting is consulted first; without a usable one, the version's
 * folder is inspected and then the global policy applies, and the outcome is saved for later
 * calls. The view functions resolve the decision through the same path, so even a read may write
 * the settings. Setting a choice stores or clears it and then rebuilds the view.
 */
#include "kvr/service/isolation.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kvr/core/config_enums.hpp"
#include "kvr/core/instance_settings_record.hpp"
#include "kvr/core/json.hpp"

#include "kvr/core/logging.hpp"
#include "kvr/core/version_id.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/versions.hpp"
#include "version_files.hpp"

KVR_JSON_RECORD(kvr_service::isolation::IsolationView, "IsolationView",
                kvr_core::json::field("versionId", &kvr_service::isolation::IsolationView::version_id),
                kvr_core::json::field("enabled", &kvr_service::isolation::IsolationView::enabled),
                kvr_core::json::field("source", &kvr_service::isolation::IsolationView::source),
                kvr_core::json::derived<&kvr_service::isolation::source_label>("sourceLabel", &kvr_service::isolation::IsolationView::source),
                kvr_core::json::field("gameDir", &kvr_service::isolation::IsolationView::game_dir),
                kvr_core::json::field("gameDirLabel", &kvr_service::isolation::IsolationView::game_dir_label),
                kvr_core::json::field("policy", &kvr_service::isolation::IsolationView::policy),
                kvr_core::json::derived<&kvr_service::isolation::policy_label>("policyLabel", &kvr_service::isolation::IsolationView::policy));

namespace kvr_service::isolation {
namespace fs = std::filesystem;
using kvr_core::InstanceSettings;
using kvr_core::IsolationPolicy;
using kvr_core::Result;
using kvr_core::VersionKind;
using kvr_core::VoidResult;

namespace {

constexpr std::string_view kTarget = "kvr_service::isolation";

enum class Wanted { RegularFile, Directory };

// Links (our stand-in for junctions) never count: they point at somebody else's files.
bool holds_entry(const fs::path& dir, Wanted wanted) {
  // A folder that is missing or cannot be opened counts as holding nothing.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  // The error-code form of `increment` is used because a range-based for loop would throw on a
  // read error.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    // A separate code, so an entry whose status cannot be read is skipped without ending the walk.
    std::error_code sec;
    // Does not follow links: a link to a directory has the type symlink and matches neither test.
    const auto status = it->symlink_status(sec);
    if (sec) continue;
    if (wanted == Wanted::RegularFile ? fs::is_regular_file(status) : fs::is_directory(status)) return true;
  }
  return false;
}

}  // namespace

std::string_view source_label(IsolationSource source) noexcept {
  switch (source) {
    case IsolationSource::User: return "手动设置";
    case IsolationSource::Auto: return "版本目录里有 mods 或存档，已自动隔离";
    case IsolationSource::Policy: return "跟随全局策略";
  }
  return "跟随全局策略";
}

std::string_view policy_label(IsolationPolicy policy) noexcept {
  switch (policy) {
    case IsolationPolicy::Off: return "不隔离";
    case IsolationPolicy::Modable: return "仅隔离可装 Mod 的版本";
    case IsolationPolicy::NonRelease: return "仅隔离非正式版";
    case IsolationPolicy::NonReleaseOrModable: return "隔离非正式版和可装 Mod 的版本";
    case IsolationPolicy::All: return "隔离所有版本";
  }
  return "隔离所有版本";
}

// A missing type counts as not a release. Under NonRelease, no type or "snapshot" isolates and
// "release" does not; under NonReleaseOrModable, a "release" is still isolated if its kind is
// modable.
bool policy_isolates(IsolationPolicy policy, VersionKind kind, const std::optional<std::string>& type) noexcept {
  const bool release = type && *type == "release";
  switch (policy) {
    case IsolationPolicy::Off: return false;
    case IsolationPolicy::Modable: return versions::is_modable(kind);
    case IsolationPolicy::NonRelease: return !release;
    case IsolationPolicy::NonReleaseOrModable: return !release || versions::is_modable(kind);
    case IsolationPolicy::All: return true;
  }
  return true;
}

std::string isolation_view_json_text(const IsolationView& v) { return kvr_core::json::to_text(v); }

// The stored source is tried in the order Auto, Policy, then an explicit flag, and detection runs
// only if none of them settles the matter.
IsolationDecision decide_version_isolation(const kvr_core::DataDirs& dirs, const kvr_core::Config& config,
                                           std::string_view id, VersionKind kind, const std::optional<std::string>& type) {
  auto version_dir = kvr_core::version_dir(dirs, id);
  // An id that yields no folder gets the shared root, and nothing is saved for it.
  if (!version_dir) return {dirs.root, false, IsolationSource::Policy};
  const auto decided = [&](bool isolated, IsolationSource source) {
    return IsolationDecision{isolated ? *version_dir : dirs.root, isolated, source};
  };

  if (const auto record = version_settings::load_instance_settings(dirs, id)) {
    const auto source = record->source;
    // Stays isolated without another look at the folder, so emptying `mods` later does not move
    // the game back to the shared root.
    if (source == IsolationSource::Auto) return decided(true, IsolationSource::Auto);
    // Only the source is relied on here; the answer is worked out again from the current config,
    // so a changed global policy takes effect at once.
    if (source == IsolationSource::Policy) return decided(policy_isolates(config.launch.isolation, kind, type), IsolationSource::Policy);
    // A flag without a source is treated as the user's choice. A record with no flag, such as one
    // just cleared by `store_isolation_choice`, falls through to detection.
    if (record->isolate) return decided(*record->isolate, IsolationSource::User);
  }

  IsolationDecision decision;
  // Empty folders do not count: `mods` needs a regular file directly inside it, and `saves` needs
  // a subdirectory.
  if (holds_entry(*version_dir / "mods", Wanted::RegularFile) || holds_entry(*version_dir / "saves", Wanted::Directory))
    decision = decided(true, IsolationSource::Auto);
  else
    decision = decided(policy_isolates(config.launch.isolation, kind, type), IsolationSource::Policy);

  // Saved so that later calls take the stored path above and skip the folder scan.
  auto saved = version_settings::update_instance_settings(dirs, id, [&](InstanceSettings& s) -> VoidResult {
    // A choice stored meanwhile by another writer is kept as it is.
    if (s.isolate || (s.source && *s.source != IsolationSource::User)) return {};
    s.source = decision.source;
    // Under Policy the flag is cleared, because a stored value would go stale when the global
    // policy changes.
    if (decision.source == IsolationSource::Auto) s.isolate = true;
    else s.isolate.reset();
    return {};
  });
  // A failed save costs only a new detection next time; the decision returned is still the one
  // made above.
  if (!saved) KVR_WARN(kTarget, "保存版本隔离判定失败").with("version", id).with("error", saved.error());
  return decision;
}

// Reads the installed description first, since the policy needs the version's kind and type. An
// unreadable version is an error here and does not fall back to the shared root.
Result<IsolationDecision> resolve_version_game_dir(const kvr_core::DataDirs& dirs, const kvr_core::Config& config,
                                                   std::string_view id) {
  auto detail = versions::read_installed_version(dirs, id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  const VersionKind kind = kvr_core::detect_version_kind(id, detail->type, detail->main_class, detail->libraries);
  return decide_version_isolation(dirs, config, id, kind, detail->type);
}

// An empty choice clears both flag and source, which sends the next decision back to detection.
// False is a real choice and is stored as one.
VoidResult store_isolation_choice(const kvr_core::DataDirs& dirs, std::string_view id, std::optional<bool> choice) {
  auto r = version_settings::update_instance_settings(dirs, id, [choice](InstanceSettings& s) -> VoidResult {
    s.isolate = choice;
    if (choice) s.source = IsolationSource::User;
    else s.source.reset();
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

Result<IsolationView> build_isolation_view(const kvr_core::DataDirs& dirs, const kvr_core::Config& config,
                                           std::string_view id) {
  auto decision = resolve_version_game_dir(dirs, config, id);
  if (!decision) return std::unexpected(std::move(decision.error()));
  IsolationView view;
  view.version_id = std::string(id);
  view.enabled = decision->isolated;
  view.source = decision->source;
  view.game_dir = detail::display_path(decision->game_dir);
  view.game_dir_label = decision->isolated ? fmt::format("versions/{}", id) : std::string("数据根目录（共享）");
  // Shows the current global policy even when a user choice or detection decided the matter.
  view.policy = config.launch.isolation;
  return view;
}

Result<IsolationView> get_version_isolation_view(const VersionContext& ctx, std::string_view id) {
  if (auto ok = kvr_core::validate_version_id(id); !ok) return std::unexpected(std::move(ok.error()));
  return build_isolation_view(ctx.dirs, ctx.config(), id);
}

Result<IsolationView> set_version_isolation(const VersionContext& ctx, std::string_view id, std::optional<bool> isolate) {
  if (auto ok = kvr_core::validate_version_id(id); !ok) return std::unexpected(std::move(ok.error()));
  // Requires a readable installed version before writing, so no settings are stored for an id that
  // is not installed.
  if (auto detail = versions::read_installed_version(ctx.dirs, id); !detail) return std::unexpected(std::move(detail.error()));
  if (auto ok = store_isolation_choice(ctx.dirs, id, isolate); !ok) return std::unexpected(std::move(ok.error()));
  // Resolves afresh after the write. If the choice was cleared and `mods` holds a file, the view
  // comes back enabled with the Auto source.
  return get_version_isolation_view(ctx, id);
}

}  // namespace kvr_service::isolation
