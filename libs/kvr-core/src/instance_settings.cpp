/*
 * Converts instance settings to and from TOML through the shared record codec, and tells whether a
 * settings object or its launch override holds anything.
 */
#include "kvr/core/instance_settings.hpp"

#include "kvr/core/instance_settings_record.hpp"
#include "kvr/core/toml_record.hpp"

namespace kvr_core {

std::string_view isolation_source_name(IsolationSource source) noexcept { return json::enum_name(source); }

bool launch_override_is_empty(const LaunchOverride& launch) noexcept { return launch == LaunchOverride{}; }

bool instance_settings_is_empty(const InstanceSettings& s) noexcept {
  // A launch override that is present but equal to a default-built one counts as empty, so
  // settings that hold nothing else are still empty.
  return !s.isolate && !s.source && !s.description && !s.favorite && !s.last_played_ms && !s.game_version &&
         (!s.launch || launch_override_is_empty(*s.launch));
}

std::expected<InstanceSettings, std::string> instance_settings_from_toml(std::string_view text) {
  return toml_record::from_toml<InstanceSettings>(text);
}

std::expected<std::string, std::string> instance_settings_to_toml(const InstanceSettings& s) {
  // One-line basic strings, so that a description reads the same in any editor.
  return toml_record::to_toml(s, TomlLayout{TomlStrings::Basic, TomlArrayLayout::SingleLine});
}

}  // namespace kvr_core
