/*
 * Turns one named argument of a command call into a C++ value or a refusal text for the page.
 * `required` and `optional` both look the key up in the call's JSON and hand the value to one
 * shared conversion, so they word a bad value alike and differ only in how they treat absent and
 * null. The enum tables at the end fix the strings that the page sends for each enumerator.
 */
#pragma once
// Argument records and enumerations of the commands, and the reading of one argument by its
// key with the refusal texts the page sees.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kvr/auth/account.hpp"
#include "kvr/core/json.hpp"
#include "kvr/service/install.hpp"
#include "kvr/service/version_stats.hpp"

namespace kvr_desktop {

enum class AppDir { Data, Cache };
using VersionFolder = kvr_service::versions::VersionFolder;
enum class CacheKind { Http, Temp, Skin, All };
using SkinModel = kvr_auth::SkinModel;

// A mod loader and its version for an installation (one record, the install service's).
using LoaderRef = kvr_service::install::LoaderRef;

// Reads the arguments of one call of one command.
class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  template <class T>
  [[nodiscard]] std::expected<T, std::string> required(std::string_view key) const {
    // Only an absent key counts as missing here. An explicit null is found, goes on to `convert`,
    // and is accepted or refused as the conversion to `T` decides.
    const nlohmann::json* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return convert<T>(key, *v);
  }

  // Absent and null are none.
  template <class T>
  [[nodiscard]] std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    // A value that is present but does not convert is refused, not treated as none, so a mistyped
    // argument never passes for an omitted one.
    auto r = convert<T>(key, *v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
  }

 private:
  [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
  [[nodiscard]] std::string missing(std::string_view key) const;
  [[nodiscard]] std::string refused(std::string_view key, const std::string& reason) const;

  template <class T>
  [[nodiscard]] std::expected<T, std::string> convert(std::string_view key, const nlohmann::json& v) const {
    // The decoder's message knows neither command nor key; `refused` puts both in front of it.
    auto r = kvr_core::json::from_value<T>(v);
    if (!r) return std::unexpected(refused(key, r.error().message));
    return std::move(*r);
  }

  std::string_view command_;
  // Held by reference, as the command name is held by view: both must outlive the reader.
  const nlohmann::json& args_;
};

}  // namespace kvr_desktop

KVR_JSON_ENUM(kvr_desktop::AppDir, "AppDir", kvr_core::json::variant("data", kvr_desktop::AppDir::Data),
              kvr_core::json::variant("cache", kvr_desktop::AppDir::Cache));
// The enumeration belongs to the versions service; the strings for it are set here, all in lower
// case and unseparated, as in `resourcepacks`.
KVR_JSON_ENUM(kvr_desktop::VersionFolder, "VersionFolder",
              kvr_core::json::variant("version", kvr_desktop::VersionFolder::Version),
              kvr_core::json::variant("game", kvr_desktop::VersionFolder::Game),
              kvr_core::json::variant("saves", kvr_desktop::VersionFolder::Saves),
              kvr_core::json::variant("mods", kvr_desktop::VersionFolder::Mods),
              kvr_core::json::variant("logs", kvr_desktop::VersionFolder::Logs),
              kvr_core::json::variant("resourcepacks", kvr_desktop::VersionFolder::ResourcePacks),
              kvr_core::json::variant("texturepacks", kvr_desktop::VersionFolder::TexturePacks));
KVR_JSON_ENUM(kvr_desktop::CacheKind, "CacheKind", kvr_core::json::variant("http", kvr_desktop::CacheKind::Http),
              kvr_core::json::variant("temp", kvr_desktop::CacheKind::Temp),
              kvr_core::json::variant("skin", kvr_desktop::CacheKind::Skin),
              kvr_core::json::variant("all", kvr_desktop::CacheKind::All));
