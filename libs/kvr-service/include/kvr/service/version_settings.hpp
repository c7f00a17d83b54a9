#pragma once
// A version's own settings file `versions/<id>/KVR/instance.toml`: the lenient reader, the one
// guarded read-change-replace that every writer goes through, and the launch settings of a
// version once its overrides are laid over the global ones.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/core/instance_settings.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/service/version_context.hpp>

namespace kvr_service::version_settings {

using kvr_core::InstanceSettings;
using kvr_core::LaunchOverride;

// What the launch uses: only `java_path` can be absent.
struct EffectiveLaunchSettings {
  kvr_core::MemoryMode memory_mode = kvr_core::MemoryMode::Auto;
  std::uint32_t memory_mb = 0;
  std::optional<std::string> java_path;
  std::string jvm_args;
  std::string game_args;
  std::uint32_t window_width = 0;
  std::uint32_t window_height = 0;
  bool fullscreen = false;
  std::string language;
  std::string pre_launch_command;
  bool wait_command = false;
  friend bool operator==(const EffectiveLaunchSettings&, const EffectiveLaunchSettings&) = default;
};

struct VersionSettingsView {
  std::string version_id;
  LaunchOverride overrides;
  EffectiveLaunchSettings effective;
  EffectiveLaunchSettings global;
};

// The page's records as ordered JSON text (absent overrides as null).
[[nodiscard]] std::string launch_override_json_text(const LaunchOverride& launch);
[[nodiscard]] std::string effective_launch_settings_json_text(const EffectiveLaunchSettings& settings);
[[nodiscard]] std::string version_settings_view_json_text(const VersionSettingsView& view);

// Missing or unreadable: empty, silently. Damaged: empty and a warning. Never fails.
[[nodiscard]] InstanceSettings read_instance_settings_file(const std::filesystem::path& path);
// As above, but none instead of the empty record.
[[nodiscard]] std::optional<InstanceSettings> load_instance_settings(const kvr_core::DataDirs& dirs, std::string_view id);

// Under the version's lock: reads the record (empty when missing or damaged), lets `change` edit
// it, then writes it, or removes the file when the record has become empty. A damaged or
// unreadable file is moved aside to "instance.toml.broken-<ms>" before it is replaced. When
// `change` fails nothing is written. Returns the record as stored.
using SettingsChange = std::function<kvr_core::VoidResult(InstanceSettings&)>;
[[nodiscard]] kvr_core::Result<InstanceSettings> update_instance_settings(const kvr_core::DataDirs& dirs,
                                                                         std::string_view id,
                                                                         const SettingsChange& change);
// Replaces the whole record; none (or an empty record) removes the file.
[[nodiscard]] kvr_core::VoidResult write_instance_settings(const kvr_core::DataDirs& dirs, std::string_view id,
                                                           const std::optional<InstanceSettings>& record);

[[nodiscard]] kvr_core::VoidResult apply_override_key(LaunchOverride& launch, std::string_view key,
                                                      const nlohmann::json& value);
[[nodiscard]] LaunchOverride normalize_launch_override(LaunchOverride launch);
[[nodiscard]] EffectiveLaunchSettings merge_launch_override(const kvr_core::Config& config, const LaunchOverride& launch);
[[nodiscard]] EffectiveLaunchSettings launch_config_view(const kvr_core::Config& config);

[[nodiscard]] kvr_core::Result<VersionSettingsView> get_version_settings_view(const VersionContext& ctx,
                                                                             std::string_view id);
[[nodiscard]] kvr_core::Result<VersionSettingsView> patch_version_settings(const VersionContext& ctx,
                                                                          std::string_view id,
                                                                          const nlohmann::json& patch);

// For the launch; never fails and does not check that the version exists.
[[nodiscard]] EffectiveLaunchSettings resolve_effective_launch_settings(const kvr_core::Config& config,
                                                                        const kvr_core::DataDirs& dirs,
                                                                        std::string_view id);
// Stores the current time as `lastPlayedMs`; a failure is only logged.
void record_last_played(const kvr_core::DataDirs& dirs, std::string_view id);
[[nodiscard]] kvr_core::VoidResult record_instance_game_version(const kvr_core::DataDirs& dirs, std::string_view id,
                                                                std::string_view game_version);

}  // namespace kvr_service::version_settings
