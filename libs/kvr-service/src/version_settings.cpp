/*
 * Keeps per-version settings in a TOML file and combines them with the global configuration into
 * the values a launch uses. Changes to the file pass through one read-change-write routine that
 * holds a lock for that file, so patches, last-played times and game versions build on each
 * other's results. Reads take no lock and rely on the file being replaced atomically. Launch
 * overrides are normalized before they are merged, which keeps memory mode and size consistent. A
 * missing or unusable file reads as no overrides.
 */
#include "kvr/service/version_settings.hpp"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"
#include "kvr/core/instance_settings_record.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"
#include "kvr/service/version_admin.hpp"
#include "version_files.hpp"

KVR_JSON_RECORD_FIELDS(kvr_service::version_settings::EffectiveLaunchSettings, "EffectiveLaunchSettings", 0U,
                       kvr_core::launch_settings_fields<kvr_service::version_settings::EffectiveLaunchSettings>());
KVR_JSON_RECORD(kvr_service::version_settings::VersionSettingsView, "VersionSettingsView",
                kvr_core::json::field("versionId", &kvr_service::version_settings::VersionSettingsView::version_id),
                kvr_core::json::field("overrides", &kvr_service::version_settings::VersionSettingsView::overrides),
                kvr_core::json::field("effective", &kvr_service::version_settings::VersionSettingsView::effective),
                kvr_core::json::field("global", &kvr_service::version_settings::VersionSettingsView::global));

namespace kvr_service::version_settings {
namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::MemoryMode;
using kvr_core::Result;
using kvr_core::VoidResult;

namespace {

constexpr std::string_view kDamageTarget = "kvr_service::isolation";
constexpr std::string_view kSettingsTarget = "kvr_service::version_settings";

// One lock per settings file, so that two writers of one version (a patch and the last-played
// record, say) never lose each other's change.
std::shared_ptr<std::mutex> lock_for(const fs::path& path) {
  // The guard protects only the map; the returned mutex is locked by the caller afterwards, so
  // work on one file does not hold up another. Normalizing makes "a/./b" and "a/b" share a lock,
  // but links are not resolved. Entries stay for the life of the process, and other processes are
  // not held back.
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  const std::lock_guard lock(guard);
  auto& slot = locks[path.lexically_normal().native()];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

struct Missing {};
struct Unusable {  // exists but cannot be read, is not UTF-8, or does not parse
  std::string why;
  bool damaged = false;  // read as text but not a valid record
};
using RawRead = std::variant<Missing, Unusable, InstanceSettings>;

// Keeps three outcomes apart because writers treat them differently: a missing file can simply be
// created, while an unusable one must first be moved aside. Only text that fails to parse as a
// record is flagged as damaged; read errors and invalid UTF-8 are not.
RawRead read_raw(const fs::path& path) {
  auto text = kvr_core::platform::read_file(path, kvr_core::platform::kProgramFileLimit);
  if (!text) {
    if (text.error().effective_kind() == kvr_core::IoErrorKind::NotFound) return Missing{};
    return Unusable{text.error().text, false};
  }
  if (!kvr_core::is_valid_utf8(*text)) return Unusable{"stream did not contain valid UTF-8", false};
  auto record = kvr_core::instance_settings_from_toml(*text);
  if (!record) return Unusable{std::move(record.error()), true};
  return std::move(*record);
}

void warn_damaged(const fs::path& path, const Unusable& u) {
  // Only damaged records are logged here; a file that could not be read, or is not UTF-8, passes
  // without this warning.
  if (u.damaged) KVR_WARN(kDamageTarget, "版本设置损坏，按未设置处理").with("path", path).with("error", u.why);
}

VoidResult remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return {};
  const auto err = kvr_core::IoError::from_errno(errno);
  // A file that is already gone counts as removed. An update relies on this when nothing was
  // stored, or when the unusable file has just been moved aside and the new record is empty.
  if (err.effective_kind() == kvr_core::IoErrorKind::NotFound) return {};
  return std::unexpected(kvr_core::file_operation_error(err, "删除版本设置"));
}

// The record is serialized before the file is touched, and the new content takes effect only at
// commit, so a failure at any earlier step leaves the previous settings in place.
VoidResult store(const fs::path& path, const InstanceSettings& record) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建版本设置目录"));
  auto text = kvr_core::instance_settings_to_toml(record);
  if (!text) return std::unexpected(kvr_core::parse_error("版本设置序列化失败", std::move(text.error())));
  auto file = kvr_core::platform::AtomicFile::create(path);
  if (!file) return std::unexpected(kvr_core::file_operation_error(file.error(), "写入版本设置"));
  if (auto w = file->write(*text); !w) return std::unexpected(kvr_core::file_operation_error(w.error(), "写入版本设置"));
  if (auto c = file->commit(); !c) return std::unexpected(kvr_core::file_operation_error(c.error(), "替换版本设置"));
  return {};
}

AppError value_error(std::string message) { return kvr_core::validation_error("设置值不合法", std::move(message)); }

template <class T>
VoidResult set_typed(std::optional<T>& field, const nlohmann::json& value) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  // The field is assigned only after the value parses, so a rejected value leaves the old setting
  // as it was.
  auto parsed = kvr_core::json::from_value<T>(value);
  if (!parsed) return std::unexpected(value_error(parsed.error().message));
  field = *parsed;
  return {};
}

// Returns nullopt for anything that is not a string, and for blank text unless keep_empty is set.
// The caller assigns the result straight to the field, so nullopt clears the override, while a
// kept empty string remains an override that hides the global text.
std::optional<std::string> trimmed_text(const nlohmann::json& value, bool keep_empty) {
  if (!value.is_string()) return std::nullopt;
  const auto trimmed = kvr_core::trim_white_space(value.get_ref<const std::string&>());
  if (trimmed.empty() && !keep_empty) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string launch_override_json_text(const LaunchOverride& launch) { return kvr_core::json::to_text(launch); }

std::string effective_launch_settings_json_text(const EffectiveLaunchSettings& settings) {
  return kvr_core::json::to_text(settings);
}

std::string version_settings_view_json_text(const VersionSettingsView& view) { return kvr_core::json::to_text(view); }

InstanceSettings read_instance_settings_file(const fs::path& path) {
  RawRead raw = read_raw(path);
  if (auto* record = std::get_if<InstanceSettings>(&raw)) return std::move(*record);
  if (auto* u = std::get_if<Unusable>(&raw)) warn_damaged(path, *u);
  return {};
}

// Unlike read_instance_settings_file, this tells "no usable record" (nullopt) apart from a record
// whose fields are all unset. An id that yields no path also gives nullopt.
std::optional<InstanceSettings> load_instance_settings(const kvr_core::DataDirs& dirs, std::string_view id) {
  auto path = kvr_core::instance_settings_path(dirs, id);
  if (!path) return std::nullopt;
  RawRead raw = read_raw(*path);
  if (auto* record = std::get_if<InstanceSettings>(&raw)) return std::move(*record);
  if (auto* u = std::get_if<Unusable>(&raw)) warn_damaged(*path, *u);
  return std::nullopt;
}

// Runs the change on the current record, or on an empty one if the file is missing or unusable,
// and then stores the result. The lock is held throughout and is not recursive, so the change must
// not update the same version's settings again.
Result<InstanceSettings> update_instance_settings(const kvr_core::DataDirs& dirs, std::string_view id,
                                                  const SettingsChange& change) {
  auto path = kvr_core::instance_settings_path(dirs, id);
  if (!path) return std::unexpected(std::move(path.error()));
  const auto file_lock = lock_for(*path);
  const std::lock_guard guard(*file_lock);

  RawRead raw = read_raw(*path);
  InstanceSettings record;
  if (auto* stored = std::get_if<InstanceSettings>(&raw)) record = std::move(*stored);
  // The change runs before anything on disk is touched, so one that is refused leaves even an
  // unusable file where it was.
  if (auto r = change(record); !r) return std::unexpected(std::move(r.error()));

  if (const auto* u = std::get_if<Unusable>(&raw)) {
    // Keep what the user had: a file we cannot use is never overwritten in place.
    warn_damaged(*path, *u);
    auto aside = kvr_core::platform::move_aside(*path);
    if (!aside) return std::unexpected(kvr_core::file_operation_error(aside.error(), "移开损坏的版本设置"));
    KVR_WARN(kSettingsTarget, "无法使用的版本设置已移到一旁").with("path", *path).with("aside", *aside);
  }

  // No file is kept for a record that holds nothing, so clearing the last setting deletes it.
  if (kvr_core::instance_settings_is_empty(record)) {
    if (auto r = remove_file(*path); !r) return std::unexpected(std::move(r.error()));
    return InstanceSettings{};
  }
  if (record.launch && kvr_core::launch_override_is_empty(*record.launch)) record.launch.reset();
  if (auto r = store(*path, record); !r) return std::unexpected(std::move(r.error()));
  return record;
}

VoidResult write_instance_settings(const kvr_core::DataDirs& dirs, std::string_view id,
                                   const std::optional<InstanceSettings>& record) {
  // Replaces the whole record, including fields the caller did not set; nullopt becomes an empty
  // record and so removes the file. Going through the update keeps the lock and the handling of
  // unusable files.
  auto r = update_instance_settings(dirs, id, [&](InstanceSettings& current) -> VoidResult {
    current = record.value_or(InstanceSettings{});
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

namespace {

// One key of a patch, by the field it names: null clears it; texts are trimmed (a blank one
// clears the fields marked so); the memory mode and size move together.
template <class F>
VoidResult apply_override_field(LaunchOverride& l, const F& f, const nlohmann::json& value) {
  auto& field = l.*(f.member);
  using V = typename std::decay_t<decltype(field)>::value_type;
  if constexpr (std::is_same_v<V, MemoryMode>) {
    if (value.is_null()) {
      l.memory_mode.reset();
      l.memory_mb.reset();
      return {};
    }
    auto mode = kvr_core::json::from_value<MemoryMode>(value);
    if (!mode)
      return std::unexpected(
          kvr_core::validation_error("内存设置格式不对", "memoryMode 只能是 \"auto\"、\"custom\" 或 null"));
    l.memory_mode = *mode;
    // An automatic mode cannot carry a size, so any earlier one goes with it.
    if (*mode == MemoryMode::Auto) l.memory_mb.reset();
    return {};
  } else if constexpr (std::is_same_v<V, std::string>) {
    // Fields flagged kBlankClears drop a blank text to nullopt; the others keep it as an empty
    // override.
    field = trimmed_text(value, !(f.flags & kvr_core::kBlankClears));
    return {};
  } else {
    bool memory_size = false;
    // Other fields may share the size's type, so the type test alone is not enough. It is still
    // needed, because member pointers of different types cannot be compared and the line would not
    // compile.
    if constexpr (std::is_same_v<typename F::Member, decltype(LaunchOverride::memory_mb)>)
      memory_size = f.member == &LaunchOverride::memory_mb;
    if (memory_size && value.is_null()) {
      l.memory_mb.reset();
      // A custom mode was tied to the size and goes with it, while an explicit automatic mode
      // stays.
      if (l.memory_mode == MemoryMode::Custom) l.memory_mode.reset();
      return {};
    }
    if (auto r = set_typed(field, value); !r) return r;
    if (memory_size) l.memory_mode = MemoryMode::Custom;
    return {};
  }
}

}  // namespace

VoidResult apply_override_key(LaunchOverride& l, std::string_view key, const nlohmann::json& value) {
  // The fold visits the fields in their JSON list, and the empty optional means no key has matched
  // yet. Once one has, later fields are skipped, and a failed value is returned as its own error
  // instead of as an unknown key.
  std::optional<VoidResult> applied;
  std::apply(
      [&](const auto&... f) {
        ((!applied && f.key == key ? (void)(applied = apply_override_field(l, f, value)) : void()), ...);
      },
      kvr_core::json::Codec<LaunchOverride>::fields());
  if (applied) return *applied;
  return std::unexpected(kvr_core::validation_error("不认识的设置项", fmt::format("没有名为 {} 的版本设置", key)));
}

LaunchOverride normalize_launch_override(LaunchOverride l) {
  kvr_core::json::apply_limits(l);
  // A size alone means a custom size; a size beside any other mode is dropped.
  if (!l.memory_mode && l.memory_mb) l.memory_mode = MemoryMode::Custom;
  else if (!(l.memory_mode == MemoryMode::Custom && l.memory_mb)) l.memory_mb.reset();
  return l;
}

// An override wins by being present, not by its value: fullscreen set to false beats a global
// true, and an empty text beats a global one. The memory mode also treats a lone size as Custom,
// so the merge gives the right mode even for overrides that were not normalized.
EffectiveLaunchSettings merge_launch_override(const kvr_core::Config& config, const LaunchOverride& l) {
  const auto& g = config.launch;
  EffectiveLaunchSettings e;
  e.memory_mode = l.memory_mode ? *l.memory_mode : (l.memory_mb ? MemoryMode::Custom : g.memory_mode);
  e.memory_mb = l.memory_mb.value_or(g.memory_mb);
  if (l.java_path) e.java_path = l.java_path;
  else if (config.java.manual_path) e.java_path = detail::display_path(*config.java.manual_path);
  e.jvm_args = l.jvm_args.value_or(g.extra_jvm_args);
  e.game_args = l.game_args.value_or(g.extra_game_args);
  e.window_width = l.window_width.value_or(g.window_width);
  e.window_height = l.window_height.value_or(g.window_height);
  e.fullscreen = l.fullscreen.value_or(g.fullscreen);
  e.language = l.language.value_or(g.language);
  e.pre_launch_command = l.pre_launch_command.value_or(g.pre_launch_command);
  e.wait_command = l.wait_command.value_or(g.wait_command);
  return e;
}

EffectiveLaunchSettings launch_config_view(const kvr_core::Config& config) { return merge_launch_override(config, {}); }

Result<VersionSettingsView> get_version_settings_view(const VersionContext& ctx, std::string_view id) {
  if (auto ok = version_admin::ensure_version_exists(ctx.dirs, id); !ok) return std::unexpected(std::move(ok.error()));
  auto path = kvr_core::instance_settings_path(ctx.dirs, id);
  if (!path) return std::unexpected(std::move(path.error()));
  const InstanceSettings record = read_instance_settings_file(*path);
  VersionSettingsView view;
  view.version_id = std::string(id);
  view.overrides = normalize_launch_override(record.launch.value_or(LaunchOverride{}));
  // The configuration is taken once, so that the effective and global parts of the view describe
  // the same moment.
  const kvr_core::Config config = ctx.config();
  view.effective = merge_launch_override(config, view.overrides);
  view.global = launch_config_view(config);
  return view;
}

// Applies a patch as a whole: keys it does not name keep their values, and a single bad key means
// nothing is saved. The returned view is read again after the lock is released, so it can already
// include another writer's later change.
Result<VersionSettingsView> patch_version_settings(const VersionContext& ctx, std::string_view id,
                                                   const nlohmann::json& patch) {
  if (auto ok = version_admin::ensure_version_exists(ctx.dirs, id); !ok) return std::unexpected(std::move(ok.error()));
  if (!patch.is_object()) return std::unexpected(kvr_core::validation_error("设置格式不对", "需要传一个 JSON 对象"));
  // Applied in ascending byte order of the keys, so `memoryMb` comes before `memoryMode`.
  std::map<std::string, const nlohmann::json*> entries;
  // The order settles conflicts: {"memoryMode":"auto","memoryMb":4096} sets the size and Custom
  // first, then Auto clears the size, leaving Auto alone. The map holds pointers into patch, which
  // outlives the update.
  for (auto it = patch.begin(); it != patch.end(); ++it) entries.emplace(it.key(), &it.value());
  auto stored = update_instance_settings(ctx.dirs, id, [&](InstanceSettings& record) -> VoidResult {
    // Works on a copy, so a key that fails halfway leaves the record's own overrides unchanged.
    LaunchOverride launch = record.launch.value_or(LaunchOverride{});
    for (const auto& [key, value] : entries)
      if (auto r = apply_override_key(launch, key, *value); !r) return r;
    launch = normalize_launch_override(std::move(launch));
    if (kvr_core::launch_override_is_empty(launch)) record.launch.reset();
    else record.launch = std::move(launch);
    return {};
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return get_version_settings_view(ctx, id);
}

// Does not check that the version exists. An id without a valid settings path, or with no usable
// file, gets the global settings.
EffectiveLaunchSettings resolve_effective_launch_settings(const kvr_core::Config& config, const kvr_core::DataDirs& dirs,
                                                          std::string_view id) {
  const auto path = kvr_core::instance_settings_path(dirs, id);
  const InstanceSettings record = path ? read_instance_settings_file(*path) : InstanceSettings{};
  return merge_launch_override(config, normalize_launch_override(record.launch.value_or(LaunchOverride{})));
}

void record_last_played(const kvr_core::DataDirs& dirs, std::string_view id) {
  // Taken before waiting for the lock, so the stored time is that of the call and not of the
  // write.
  const std::uint64_t now = detail::now_unix_ms();
  auto r = update_instance_settings(dirs, id, [now](InstanceSettings& record) -> VoidResult {
    record.last_played_ms = now;
    return {};
  });
  // A failure is only logged, because the caller gets no result to act on.
  if (!r) KVR_WARN(kSettingsTarget, "写入上次启动时间失败").with("error", r.error());
}

VoidResult record_instance_game_version(const kvr_core::DataDirs& dirs, std::string_view id, std::string_view game_version) {
  // Skips the rewrite when the stored value already matches. This check runs without the lock, but
  // the update reads the record again under it, so other fields changed in between are kept.
  if (const auto loaded = load_instance_settings(dirs, id); loaded && loaded->game_version == game_version) return {};
  auto r = update_instance_settings(dirs, id, [game_version](InstanceSettings& record) -> VoidResult {
    record.game_version = std::string(game_version);
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace kvr_service::version_settings
