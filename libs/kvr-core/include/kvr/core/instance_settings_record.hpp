#pragma once
// The declaration of a version's own settings record: the keys of `instance.toml` and of the
// launch overrides the page edits. The launch keys are one field list shared by every record
// with the same members (the overrides and the settings a launch ends up with).

#include <tuple>

#include "kvr/core/config_enums.hpp"
#include "kvr/core/instance_settings.hpp"
#include "kvr/core/json.hpp"

namespace kvr_core {

// A text field whose blank patch value clears it (otherwise an empty text is kept as set).
inline constexpr unsigned kBlankClears = json::first_own_flag;

template <class T>
constexpr auto launch_settings_fields() {
  namespace j = kvr_core::json;
  return std::make_tuple(j::field("memoryMode", &T::memory_mode), j::field("memoryMb", &T::memory_mb).limits(256, 65'536),
                         j::field("javaPath", &T::java_path, kBlankClears), j::field("jvmArgs", &T::jvm_args),
                         j::field("gameArgs", &T::game_args), j::field("windowWidth", &T::window_width).limits(160, 16'384),
                         j::field("windowHeight", &T::window_height).limits(160, 16'384),
                         j::field("fullscreen", &T::fullscreen), j::field("language", &T::language, kBlankClears),
                         j::field("preLaunchCommand", &T::pre_launch_command), j::field("waitCommand", &T::wait_command));
}

}  // namespace kvr_core

KVR_JSON_ENUM(kvr_core::IsolationSource, "IsolationSource",
              kvr_core::json::variant("user", kvr_core::IsolationSource::User),
              kvr_core::json::variant("auto", kvr_core::IsolationSource::Auto),
              kvr_core::json::variant("policy", kvr_core::IsolationSource::Policy));
KVR_JSON_RECORD_FIELDS(kvr_core::LaunchOverride, "LaunchOverride", kvr_core::json::record_no_array,
                       kvr_core::launch_settings_fields<kvr_core::LaunchOverride>());
KVR_JSON_RECORD_OPTS(kvr_core::InstanceSettings, "InstanceSettings", kvr_core::json::record_no_array,
                     kvr_core::json::field("isolate", &kvr_core::InstanceSettings::isolate),
                     kvr_core::json::field("source", &kvr_core::InstanceSettings::source),
                     kvr_core::json::field("description", &kvr_core::InstanceSettings::description),
                     kvr_core::json::field("favorite", &kvr_core::InstanceSettings::favorite),
                     kvr_core::json::field("lastPlayedMs", &kvr_core::InstanceSettings::last_played_ms),
                     kvr_core::json::field("gameVersion", &kvr_core::InstanceSettings::game_version),
                     kvr_core::json::field("launch", &kvr_core::InstanceSettings::launch));
