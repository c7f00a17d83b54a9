/*
 * Holds the live settings in memory and keeps them in step with the config file on disk. Whole
 * replacement, callback edits, JSON patches, reset and import all end in replace_locked, which
 * normalises, saves, swaps the held value and then calls the hooks. Two locks share the work:
 * writer_ puts whole changes in sequence, while lock_ guards held_ just long enough to copy or
 * assign it. Readers therefore don't wait for a save. Export and text conversion work on a copy or
 * on a config passed in.
 */
#include "kvr/service/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "kvr/core/config_file.hpp"
#include "kvr/core/config_json.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_service::settings {

namespace {

using kvr_core::AppError;
using kvr_core::Config;
using kvr_core::Result;

constexpr std::string_view kTarget = "kvr_service::settings";

AppError serialisation_error(std::string message) { return kvr_core::parse_error("配置序列化失败", std::move(message)); }

}  // namespace

SettingsStore::SettingsStore(kvr_core::DataDirs dirs, Config initial, bool file_unusable)
    : dirs_(std::move(dirs)), held_(std::move(initial)), move_aside_pending_(file_unusable) {}

// A failed load starts the store on defaults and sets move_aside_pending_, so the first save moves
// the unreadable file away instead of overwriting it.
SettingsStore::SettingsStore(kvr_core::DataDirs dirs, const Result<Config>& loaded)
    : SettingsStore(std::move(dirs), loaded ? *loaded : kvr_core::default_config(), !loaded.has_value()) {}

void SettingsStore::set_hooks(SettingsHooks hooks) {
  std::lock_guard writer(writer_);
  hooks_ = std::move(hooks);
}

// The caller gets its own copy, so it can go on using it after the lock is released and won't see
// later changes.
Config read_config_snapshot(const SettingsStore& store) {
  std::shared_lock lock(store.lock_);
  return kvr_core::clone_config(store.held_);
}

// The caller must hold writer_. An error return leaves held_ as it was, because the assignment
// comes after the save; the returned value is the normalised config, which may differ from the
// argument.
Result<Config> SettingsStore::replace_locked(Config config) {
  Config next = kvr_core::normalize_config(std::move(config));
  bool mirror_changed = false;
  {
    std::shared_lock lock(lock_);
    mirror_changed = !(next.mirror == held_.mirror);
  }

  if (move_aside_pending_) {
    // The file we could not read may still hold the user's settings: keep it beside the new one.
    const auto path = kvr_core::config_file_path(dirs_);
    auto aside = kvr_core::platform::move_aside(path);
    // A missing file counts as moved: there is nothing to keep. Other errors stop here with the
    // flag still set, so the next change tries again and the old file isn't overwritten.
    if (!aside && aside.error().effective_kind() != kvr_core::IoErrorKind::NotFound)
      return std::unexpected(kvr_core::file_operation_error(aside.error(), "移开无法读取的配置文件"));
    if (aside) KVR_WARN(kTarget, "无法读取的配置文件已移到一旁").with("path", *aside);
    move_aside_pending_ = false;
  }

  if (auto saved = kvr_core::save_config(dirs_, next); !saved) return std::unexpected(std::move(saved.error()));
  {
    // The exclusive lock covers the assignment alone; disk work is already done, so snapshots are
    // blocked only briefly.
    std::unique_lock lock(lock_);
    held_ = next;
  }
  // Hooks run after lock_ is released, so they can take a snapshot and will see the new config.
  // writer_ is still held, so a slow hook delays the next change.
  if (mirror_changed && hooks_.mirror_changed) hooks_.mirror_changed();
  if (hooks_.applied) hooks_.applied(next);
  return next;
}

Result<Config> replace_config(SettingsStore& store, Config config) {
  std::lock_guard writer(store.writer_);
  return store.replace_locked(std::move(config));
}

// Holding writer_ from the snapshot to the save keeps two concurrent edits from overwriting each
// other. The callback edits a copy, and its error drops that copy before anything is saved.
Result<Config> modify_config(SettingsStore& store, const std::function<kvr_core::VoidResult(Config&)>& change) {
  std::lock_guard writer(store.writer_);
  Config next = read_config_snapshot(store);
  if (auto changed = change(next); !changed) return std::unexpected(std::move(changed.error()));
  return store.replace_locked(std::move(next));
}

Result<Config> patch_config(SettingsStore& store, nlohmann::json patch) {
  return modify_config(store, [&](Config& config) -> kvr_core::VoidResult {
    auto value = kvr_core::config_to_json_value(config);
    if (!value) return std::unexpected(serialisation_error(std::move(value.error())));
    kvr_core::merge_json_patch(*value, std::move(patch));
    auto read = kvr_core::config_from_json(*value);
    if (!read) return std::unexpected(kvr_core::validation_error("设置值不合法", std::move(read.error())));
    // Assigned last, so a patch that yields an invalid config leaves the callback's copy
    // untouched.
    config = std::move(*read);
    return {};
  });
}

Result<Config> reset_config(SettingsStore& store) { return replace_config(store, kvr_core::default_config()); }

Result<std::string> config_json_text(const Config& config) {
  auto text = kvr_core::config_to_json_text(config);
  if (!text) return std::unexpected(serialisation_error(std::move(text.error())));
  return std::move(*text);
}

Result<std::string> config_export_text(const SettingsStore& store) {
  return kvr_core::config_to_toml_text(read_config_snapshot(store));
}

Result<std::string> write_exported_config(const std::filesystem::path& target, std::string_view text) {
  constexpr std::string_view kContext = "写入设置文件";
  // An existing target is emptied on open; a new one gets mode 0644, less the umask.
  kvr_core::platform::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), kContext));
  while (!text.empty()) {
    const ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), kContext));
    }
    // write may take fewer bytes than asked: if 4 of 10 are accepted, the loop goes round again
    // with the remaining 6.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so success is returned only after this
  // check.
  if (fd.close() != 0)
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), kContext));
  return target.string();
}

Result<Config> import_config_file(SettingsStore& store, const std::filesystem::path& source) {
  auto text = kvr_core::read_utf8_file(source, "读取设置文件");
  if (!text) return std::unexpected(std::move(text.error()));
  auto imported = kvr_core::parse_imported_config(*text);
  if (!imported) return std::unexpected(std::move(imported.error()));
  auto held = replace_config(store, std::move(*imported));
  if (!held) return held;
  // The level comes from the stored config, after normalisation, and is applied only once the save
  // has succeeded.
  kvr_core::apply_log_level(log_severity_of(held->log.level));
  return held;
}

kvr_core::LogSeverity log_severity_of(kvr_core::LogLevel level) noexcept {
  switch (level) {
    case kvr_core::LogLevel::Error: return kvr_core::LogSeverity::Error;
    case kvr_core::LogLevel::Warn: return kvr_core::LogSeverity::Warn;
    case kvr_core::LogLevel::Info: return kvr_core::LogSeverity::Info;
    case kvr_core::LogLevel::Debug: return kvr_core::LogSeverity::Debug;
    case kvr_core::LogLevel::Trace: return kvr_core::LogSeverity::Trace;
  }
  // Reached only by a value outside the enumerators. With no default case, the compiler can warn
  // when a new level isn't handled above.
  return kvr_core::LogSeverity::Warn;
}

}  // namespace kvr_service::settings
