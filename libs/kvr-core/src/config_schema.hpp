/*
 * Describes how each settings record maps to keys, codecs and limits, and holds the codecs for
 * values that need their own rules. A codec reads from a source S and writes in two ways, as a
 * JSON value and as text appended to a string, and the two must describe the same JSON.
 * Enumerations and the mirror provider are first captured as a whole JSON value and then checked,
 * so several input forms can be accepted with exact messages. The record tables at the end tie
 * these codecs to the members, and normalize_config later applies the limits given there.
 */
#pragma once
// One description of the settings record — keys in field order, value kinds, enumeration
// names, limits — behind its JSON reader and writers, its TOML reader and writer and its repair.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kvr/core/config.hpp"
#include "kvr/core/config_enums.hpp"
#include "kvr/core/json.hpp"

namespace kvr_core::config_detail {

// Builds the refusal text shared by the enumeration reader and provider_from_json; `expected` is
// the phrase for the accepted form, such as "a string".
inline std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + json::describe_value(found) + ", expected " + std::string(expected);
}

template <class E>
std::string unknown_variant(std::string_view found) {
  return json::unknown_variant_message<E>(found);
}

// An enumeration from a JSON value: its name as a string, or {"name": null}.
template <class E>
std::expected<E, std::string> enum_from_json(const nlohmann::json& v) {
  // The string is the form the writers below produce; the object form is accepted on reading only.
  if (v.is_string()) {
    const auto& name = v.get_ref<const std::string&>();
    if (auto e = json::enum_from_name<E>(name)) return *e;
    return std::unexpected(unknown_variant<E>(name));
  }
  if (v.is_object()) {
    // Exactly one key is required, which also makes begin() valid below: an empty object is
    // refused here.
    if (v.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto it = v.begin();
    // The name is tested before its value, so an unknown name paired with a number is reported as
    // an unknown name and not as a wrong type.
    const auto e = json::enum_from_name<E>(it.key());
    if (!e) return std::unexpected(unknown_variant<E>(it.key()));
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
    return *e;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

// Defined in config.cpp and declared here because ProviderCodec::read calls it.
std::expected<MirrorProvider, std::string> provider_from_json(const nlohmann::json& v);

// Codec for the settings enumerations. Reading accepts both forms that enum_from_json knows, while
// writing gives the plain name, so settings read in the object form are saved in the string form.
template <class E>
struct SettingsEnumCodec {
  static constexpr std::string_view expected = "string or map";
  template <class S>
  static json::JsonResult<E> read(S& s) {
    // A failure to capture the value is already a reader error and passes through unchanged; a
    // refusal from enum_from_json is only a message, and error_here turns it into an error of the
    // reader.
    auto v = s.capture_value();
    if (!v) return std::unexpected(std::move(v.error()));
    auto e = enum_from_json<E>(*v);
    if (!e) return std::unexpected(s.error_here(std::move(e.error())));
    return *e;
  }
  static nlohmann::json write(E v) { return std::string(json::enum_name(v)); }
  static void write_text(E v, std::string& out) { json::append_json_string(out, json::enum_name(v)); }
};

// Codec for the mirror provider. It reads the object and the array form through provider_from_json
// but writes the object form alone. `value` is written only for Custom, the one kind for which the
// reader asks for it.
struct ProviderCodec {
  static constexpr std::string_view expected = "internally tagged enum MirrorProvider";
  template <class S>
  static json::JsonResult<MirrorProvider> read(S& s) {
    auto v = s.capture_value();
    if (!v) return std::unexpected(std::move(v.error()));
    auto p = provider_from_json(*v);
    if (!p) return std::unexpected(s.error_here(std::move(p.error())));
    return std::move(*p);
  }
  static nlohmann::json write(const MirrorProvider& p) {
    nlohmann::json obj = nlohmann::json::object();
    obj["kind"] = std::string(json::enum_name(p.kind));
    if (p.kind == MirrorProvider::Kind::Custom) obj["value"] = p.value;
    return obj;
  }
  // Puts the object together by hand with `kind` first. A change to the keys must be made in write
  // as well, or the text and the value would no longer agree.
  static void write_text(const MirrorProvider& p, std::string& out) {
    out += "{\"kind\":";
    json::append_json_string(out, json::enum_name(p.kind));
    if (p.kind == MirrorProvider::Kind::Custom) {
      out += ",\"value\":";
      json::append_json_string(out, p.value);
    }
    out += '}';
  }
};

// The optional Java path: null or a string ("path string" in its refusal).
struct OptionalPathCodec {
  static constexpr std::string_view expected = "path string";
  template <class S>
  static json::JsonResult<std::optional<std::filesystem::path>> read(S& s) {
    // The next kind is looked at before anything is consumed. Null gives an empty optional;
    // anything else has to be a string, so a number is refused by read_string with "path string"
    // as the expected form.
    if (s.peek() == json::Kind::Null) {
      if (auto n = s.read_null(expected); !n) return std::unexpected(std::move(n.error()));
      return std::optional<std::filesystem::path>{};
    }
    auto text = s.read_string(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    // An empty string gives an optional that holds an empty path, which is not the same as null.
    return std::optional<std::filesystem::path>{std::filesystem::path(std::move(*text))};
  }
  // Callers check that the path is valid UTF-8 before writing.
  static nlohmann::json write(const std::optional<std::filesystem::path>& p) {
    // native() hands over the path's bytes with no conversion. nlohmann::json accepts such a
    // string even when it is not valid UTF-8, and by default throws only later when it is dumped,
    // so the check has to come before this point.
    return p ? nlohmann::json(p->native()) : nlohmann::json(nullptr);
  }
  static void write_text(const std::optional<std::filesystem::path>& p, std::string& out) {
    if (p) json::append_json_string(out, p->native());
    else out += "null";
  }
};

}  // namespace kvr_core::config_detail

// The key is given apart from the member because the two are spelled differently, as in
// "speedLimitKbps" and speed_limit_kbps. Both macros are undefined at the end, so they do not
// reach the files that include this one.
#define KVR_CFG_FIELD(KEY, TYPE, MEMBER) kvr_core::json::field(KEY, &TYPE::MEMBER)
// Takes the enumeration from the member's declared type, so a member that changes to another
// enumeration picks up the matching codec without an edit in the tables.
#define KVR_CFG_ENUM(KEY, TYPE, MEMBER) \
  kvr_core::json::field<kvr_core::config_detail::SettingsEnumCodec<decltype(TYPE::MEMBER)>>(KEY, &TYPE::MEMBER)

// The provider is a record with a kind and a value and so needs its own codec; the two strategies
// are plain enumerations.
KVR_JSON_RECORD_OPTS(kvr_core::MirrorConfig, "MirrorConfig", kvr_core::json::record_all_default,
                     kvr_core::json::field<kvr_core::config_detail::ProviderCodec>("provider", &kvr_core::MirrorConfig::provider),
                     KVR_CFG_ENUM("downloadStrategy", kvr_core::MirrorConfig, download_strategy),
                     KVR_CFG_ENUM("versionStrategy", kvr_core::MirrorConfig, version_strategy));
// Only concurrency and retries have limits here. The speed limit and the split counts have none,
// so the limit step of normalize_config sets no bounds for them.
KVR_JSON_RECORD_OPTS(kvr_core::DownloadConfig, "DownloadConfig", kvr_core::json::record_all_default,
                     KVR_CFG_FIELD("concurrency", kvr_core::DownloadConfig, concurrency).limits(0, 128),
                     KVR_CFG_FIELD("speedLimitKbps", kvr_core::DownloadConfig, speed_limit_kbps),
                     KVR_CFG_FIELD("splitEnabled", kvr_core::DownloadConfig, split_enabled),
                     KVR_CFG_FIELD("splitConnections", kvr_core::DownloadConfig, split_connections),
                     KVR_CFG_FIELD("splitTotalConnections", kvr_core::DownloadConfig, split_total_connections),
                     KVR_CFG_FIELD("retries", kvr_core::DownloadConfig, retries).limits(0, 10));
// manualPath goes through OptionalPathCodec, so whoever writes this record must first check the
// path for valid UTF-8, as config_json.cpp does.
KVR_JSON_RECORD_OPTS(kvr_core::JavaConfig, "JavaConfig", kvr_core::json::record_all_default,
                     kvr_core::json::field<kvr_core::config_detail::OptionalPathCodec>("manualPath", &kvr_core::JavaConfig::manual_path),
                     KVR_CFG_FIELD("autoDownload", kvr_core::JavaConfig, auto_download));
// The window sizes are the only limits in these tables that use Below::Default for values under
// the floor, here 200. Their upper limit of UINT32_MAX is the largest 32-bit value and so cuts
// nothing off within that range. Blank player names and languages are not handled here but in
// normalize_config.
KVR_JSON_RECORD_OPTS(kvr_core::LaunchConfig, "LaunchConfig", kvr_core::json::record_all_default,
                     KVR_CFG_FIELD("playerName", kvr_core::LaunchConfig, player_name),
                     KVR_CFG_ENUM("memoryMode", kvr_core::LaunchConfig, memory_mode),
                     KVR_CFG_FIELD("memoryMb", kvr_core::LaunchConfig, memory_mb).limits(512, 65536),
                     KVR_CFG_FIELD("windowWidth", kvr_core::LaunchConfig, window_width).limits(200, UINT32_MAX, kvr_core::json::Below::Default),
                     KVR_CFG_FIELD("windowHeight", kvr_core::LaunchConfig, window_height).limits(200, UINT32_MAX, kvr_core::json::Below::Default),
                     KVR_CFG_FIELD("fullscreen", kvr_core::LaunchConfig, fullscreen),
                     KVR_CFG_FIELD("extraJvmArgs", kvr_core::LaunchConfig, extra_jvm_args),
                     KVR_CFG_FIELD("extraGameArgs", kvr_core::LaunchConfig, extra_game_args),
                     KVR_CFG_FIELD("language", kvr_core::LaunchConfig, language),
                     KVR_CFG_FIELD("preLaunchCommand", kvr_core::LaunchConfig, pre_launch_command),
                     KVR_CFG_FIELD("waitCommand", kvr_core::LaunchConfig, wait_command),
                     KVR_CFG_ENUM("isolation", kvr_core::LaunchConfig, isolation),
                     KVR_CFG_ENUM("priority", kvr_core::LaunchConfig, priority),
                     KVR_CFG_FIELD("highPerfGpu", kvr_core::LaunchConfig, high_perf_gpu));
// The opacity and the overlay run from 0 to 100 and both blurs from 0 to 20. The rules for
// lastTab, startPage, accentCustom and backgroundImage cannot be written as number limits and
// stand in normalize_config. The window size has no limits here, unlike the fields with the same
// keys in LaunchConfig.
KVR_JSON_RECORD_OPTS(kvr_core::UiConfig, "UiConfig", kvr_core::json::record_all_default,
                     KVR_CFG_FIELD("rememberWindow", kvr_core::UiConfig, remember_window),
                     KVR_CFG_ENUM("closeAction", kvr_core::UiConfig, close_action),
                     KVR_CFG_FIELD("lastTab", kvr_core::UiConfig, last_tab),
                     KVR_CFG_ENUM("startPage", kvr_core::UiConfig, start_page),
                     KVR_CFG_ENUM("themeMode", kvr_core::UiConfig, theme_mode),
                     KVR_CFG_ENUM("accent", kvr_core::UiConfig, accent),
                     KVR_CFG_ENUM("animation", kvr_core::UiConfig, animation),
                     KVR_CFG_FIELD("accentCustom", kvr_core::UiConfig, accent_custom),
                     KVR_CFG_FIELD("surfaceOpacity", kvr_core::UiConfig, surface_opacity).limits(0, 100),
                     KVR_CFG_FIELD("surfaceBlur", kvr_core::UiConfig, surface_blur).limits(0, 20),
                     KVR_CFG_FIELD("backgroundImage", kvr_core::UiConfig, background_image),
                     KVR_CFG_FIELD("backgroundOverlay", kvr_core::UiConfig, background_overlay).limits(0, 100),
                     KVR_CFG_FIELD("backgroundBlur", kvr_core::UiConfig, background_blur).limits(0, 20),
                     KVR_CFG_FIELD("windowWidth", kvr_core::UiConfig, window_width),
                     KVR_CFG_FIELD("windowHeight", kvr_core::UiConfig, window_height));
KVR_JSON_RECORD_OPTS(kvr_core::LogConfig, "LogConfig", kvr_core::json::record_all_default,
                     KVR_CFG_ENUM("level", kvr_core::LogConfig, level));
// No field here has a limit, and normalize_config has no rule of its own for this section.
KVR_JSON_RECORD_OPTS(kvr_core::UpdateConfig, "UpdateConfig", kvr_core::json::record_all_default,
                     KVR_CFG_ENUM("channel", kvr_core::UpdateConfig, channel),
                     KVR_CFG_FIELD("autoCheck", kvr_core::UpdateConfig, auto_check),
                     KVR_CFG_FIELD("autoDownload", kvr_core::UpdateConfig, auto_download),
                     KVR_CFG_FIELD("skippedVersion", kvr_core::UpdateConfig, skipped_version),
                     KVR_CFG_FIELD("lastCheckAt", kvr_core::UpdateConfig, last_check_at),
                     KVR_CFG_FIELD("lastSeenVersion", kvr_core::UpdateConfig, last_seen_version),
                     KVR_CFG_FIELD("forceVersion", kvr_core::UpdateConfig, force_version),
                     KVR_CFG_FIELD("forceTitle", kvr_core::UpdateConfig, force_title),
                     KVR_CFG_FIELD("forceNotes", kvr_core::UpdateConfig, force_notes),
                     KVR_CFG_FIELD("forceChangelog", kvr_core::UpdateConfig, force_changelog));
// parse_imported_config looks for "schemaVersion" by this exact spelling, so renaming the key here
// alone would make it refuse newly exported settings.
KVR_JSON_RECORD_OPTS(kvr_core::Config, "Config", kvr_core::json::record_all_default,
                     KVR_CFG_FIELD("schemaVersion", kvr_core::Config, schema_version),
                     KVR_CFG_FIELD("mirror", kvr_core::Config, mirror),
                     KVR_CFG_FIELD("download", kvr_core::Config, download),
                     KVR_CFG_FIELD("java", kvr_core::Config, java),
                     KVR_CFG_FIELD("launch", kvr_core::Config, launch),
                     KVR_CFG_FIELD("ui", kvr_core::Config, ui),
                     KVR_CFG_FIELD("log", kvr_core::Config, log),
                     KVR_CFG_FIELD("update", kvr_core::Config, update));

#undef KVR_CFG_FIELD
#undef KVR_CFG_ENUM
