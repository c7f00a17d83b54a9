/*
 * Turns the text of an installer's profile into an InstallProfile and answers questions about it.
 * The record declarations name the JSON fields; parse_install_profile wraps the plain reader and
 * turns its fault into an application error. The remaining functions only inspect a profile
 * already read, deciding how to install it and where its mappings lie.
 */
#include "kvr/loader/install_profile.hpp"

#include <kvr/core/paths.hpp>
#include <kvr/core/text.hpp>
#include <kvr/core/version_codecs.hpp>

KVR_JSON_RECORD_OPTS(kvr_loader::DataEntry, "DataEntry", kvr_core::json::record_no_array,
                     kvr_core::json::field("client", &kvr_loader::DataEntry::client));
KVR_JSON_RECORD_OPTS(kvr_loader::InstallProfile, "InstallProfile", kvr_core::json::record_no_array,
                     kvr_core::json::field("version", &kvr_loader::InstallProfile::version, kvr_core::json::required),
                     kvr_core::json::field("minecraft", &kvr_loader::InstallProfile::minecraft),
                     kvr_core::json::field("json", &kvr_loader::InstallProfile::json),
                     kvr_core::json::field("data", &kvr_loader::InstallProfile::data),
                     kvr_core::json::field("processors", &kvr_loader::InstallProfile::processors),
                     kvr_core::json::field("libraries", &kvr_loader::InstallProfile::libraries));

namespace kvr_loader {

kvr_core::json::JsonResult<InstallProfile> read_install_profile(std::string_view text) {
  return kvr_core::json::from_text<InstallProfile>(text);
}

kvr_core::Result<InstallProfile> parse_install_profile(std::string_view text) {
  auto profile = read_install_profile(text);
  if (!profile) return std::unexpected(kvr_core::parse_error("安装器描述解析失败", profile.error().to_string()));
  return std::move(*profile);
}

bool is_legacy_install_profile(const InstallProfile& p) noexcept { return p.processors.empty() && !p.json; }

// False only for a profile with `json` and no processors. The old format also yields true here, so
// is_legacy_install_profile has to be asked first.
bool install_profile_runs_installer(const InstallProfile& p) noexcept { return !(p.processors.empty() && p.json); }

std::optional<std::string> resolve_mojmaps_path(const InstallProfile& profile) {
  const auto entry = profile.data.find("MOJMAPS");
  if (entry == profile.data.end()) return std::nullopt;
  // A view into the profile's own string, so trimming copies nothing: "[a:b:1]" becomes "a:b:1".
  std::string_view value = kvr_core::trim_white_space(entry->second.client);
  while (value.starts_with('[')) value.remove_prefix(1);
  while (value.ends_with(']')) value.remove_suffix(1);
  while (value.ends_with('\'')) value.remove_suffix(1);
  // Empty when the remaining text is not a coordinate.
  return kvr_core::library_path(value);
}

}  // namespace kvr_loader
