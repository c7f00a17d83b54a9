/*
 * Converts version details between JSON and their typed form, both parsing routes going through
 * remote_checks. Java version records are converted without that extra step.
 */
#include <kvr/core/version_detail.hpp>

#include "kvr/core/version_codecs.hpp"
#include "remote_checks.hpp"

namespace kvr_core {

Result<VersionDetail> parse_version_json(std::string_view text) {
  return remote_checks::parse_checked<VersionDetail>(text, kVersionJsonParseTitle);
}

nlohmann::json version_detail_to_value(const VersionDetail& detail) { return json::to_value(detail); }

json::JsonResult<VersionDetail> version_detail_from_value(const nlohmann::json& value) {
  return remote_checks::checked(json::from_value<VersionDetail>(value));
}

json::JsonResult<JavaVersion> java_version_from_value(const nlohmann::json& value) {
  return json::from_value<JavaVersion>(value);
}

// An explicit `assets` value wins over the id inside the asset index; with neither present the
// answer is "legacy".
std::string version_asset_index_id(const VersionDetail& detail) {
  if (detail.assets) return *detail.assets;
  if (detail.asset_index) return detail.asset_index->id;
  return "legacy";
}

}  // namespace kvr_core
