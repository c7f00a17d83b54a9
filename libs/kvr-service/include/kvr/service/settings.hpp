#pragma once
// The held settings: every reader takes its own copy; every change is one read-modify-write
// under a single writer lock (normalise, save, swap), so no writer works from an old snapshot.

#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_service::settings {

// What the rest of the program must hear about a replacement. Both run under the writer
// lock, after the new settings are stored and held; they may take snapshots but must not
// change the settings themselves.
struct SettingsHooks {
  // The mirror section changed: drop the metadata cache and the speed-probe result.
  std::function<void()> mirror_changed;
  // Every replacement: hand the new source choice to the metadata client.
  std::function<void(const kvr_core::Config&)> applied;
};

class SettingsStore {
 public:
  // `initial` becomes the held settings. `file_unusable` says that config.toml exists but could
  // not be read: it is moved aside before the first save writes a new one.
  SettingsStore(kvr_core::DataDirs dirs, kvr_core::Config initial, bool file_unusable = false);
  // From load_config's outcome: its settings, or the defaults when it failed.
  SettingsStore(kvr_core::DataDirs dirs, const kvr_core::Result<kvr_core::Config>& loaded);

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Set while the state is being built, before any other thread uses the store.
  void set_hooks(SettingsHooks hooks);

  [[nodiscard]] const kvr_core::DataDirs& dirs() const noexcept { return dirs_; }

 private:
  friend kvr_core::Config read_config_snapshot(const SettingsStore& store);
  friend kvr_core::Result<kvr_core::Config> modify_config(
      SettingsStore& store, const std::function<kvr_core::VoidResult(kvr_core::Config&)>& change);
  friend kvr_core::Result<kvr_core::Config> replace_config(SettingsStore& store, kvr_core::Config config);

  kvr_core::Result<kvr_core::Config> replace_locked(kvr_core::Config config);

  const kvr_core::DataDirs dirs_;
  std::mutex writer_;                // every read-modify-write, saves included
  mutable std::shared_mutex lock_;   // the held record: copies and the swap only
  kvr_core::Config held_;
  bool move_aside_pending_ = false;  // guarded by writer_
  SettingsHooks hooks_;
};

// A copy of the held settings (they have passed normalisation).
[[nodiscard]] kvr_core::Config read_config_snapshot(const SettingsStore& store);

// Normalises, stores config.toml, swaps the record in and tells the hooks. On failure the
// held settings and the file stay as they were.
[[nodiscard]] kvr_core::Result<kvr_core::Config> replace_config(SettingsStore& store, kvr_core::Config config);

// `change` edits a copy of the current settings under the writer lock; its error aborts.
[[nodiscard]] kvr_core::Result<kvr_core::Config> modify_config(
    SettingsStore& store, const std::function<kvr_core::VoidResult(kvr_core::Config&)>& change);

// Merges a JSON patch over the settings' JSON form and reads the result back.
[[nodiscard]] kvr_core::Result<kvr_core::Config> patch_config(SettingsStore& store, nlohmann::json patch);

[[nodiscard]] kvr_core::Result<kvr_core::Config> reset_config(SettingsStore& store);

// The held settings as the compact JSON text the page receives.
[[nodiscard]] kvr_core::Result<std::string> config_json_text(const kvr_core::Config& config);

// Export: the text is made from a snapshot before the dialog opens, then written straight to
// the chosen file (no temporary file: the user chose the path). Returns the path as text.
[[nodiscard]] kvr_core::Result<std::string> config_export_text(const SettingsStore& store);
[[nodiscard]] kvr_core::Result<std::string> write_exported_config(const std::filesystem::path& target,
                                                                  std::string_view text);

// Import of a chosen file: read, checked, made current, and its log level applied.
[[nodiscard]] kvr_core::Result<kvr_core::Config> import_config_file(SettingsStore& store,
                                                                    const std::filesystem::path& source);

[[nodiscard]] kvr_core::LogSeverity log_severity_of(kvr_core::LogLevel level) noexcept;

}  // namespace kvr_service::settings
