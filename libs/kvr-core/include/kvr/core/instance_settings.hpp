#pragma once
// One version's own settings, kept in `versions/<id>/KVR/instance.toml`: its isolation choice,
// description, favourite mark, last start, base game version and launch overrides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <kvr/core/config.hpp>

namespace kvr_core {

// Where a version's isolation decision comes from.
enum class IsolationSource : std::uint8_t { User, Auto, Policy };

// "user", "auto", "policy".
[[nodiscard]] std::string_view isolation_source_name(IsolationSource source) noexcept;

// Replacements for single entries of the global launch settings; absent follows the global one.
struct LaunchOverride {
  std::optional<MemoryMode> memory_mode;
  std::optional<std::uint32_t> memory_mb;
  std::optional<std::string> java_path;
  std::optional<std::string> jvm_args;
  std::optional<std::string> game_args;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<bool> fullscreen;
  std::optional<std::string> language;
  std::optional<std::string> pre_launch_command;
  std::optional<bool> wait_command;
  friend bool operator==(const LaunchOverride&, const LaunchOverride&) = default;
};

struct InstanceSettings {
  std::optional<bool> isolate;
  std::optional<IsolationSource> source;
  std::optional<std::string> description;
  std::optional<bool> favorite;
  std::optional<std::uint64_t> last_played_ms;
  std::optional<std::string> game_version;
  std::optional<LaunchOverride> launch;
  friend bool operator==(const InstanceSettings&, const InstanceSettings&) = default;
};

// No field set (an empty text counts as set).
[[nodiscard]] bool launch_override_is_empty(const LaunchOverride& launch) noexcept;
// No field set, and `launch` absent or empty: such a record is never written.
[[nodiscard]] bool instance_settings_is_empty(const InstanceSettings& settings) noexcept;

// Reads the file's text. Unknown keys are skipped; a known key of the wrong type or range, or
// text that is not TOML, fails with the reader's description.
[[nodiscard]] std::expected<InstanceSettings, std::string> instance_settings_from_toml(std::string_view text);

// The file's text: keys in their fixed order, absent fields left out, `[launch]` last. Fails on
// a value TOML cannot hold (a text that is not UTF-8, a time past the signed 64-bit range).
[[nodiscard]] std::expected<std::string, std::string> instance_settings_to_toml(const InstanceSettings& settings);

}  // namespace kvr_core
