/*
 * Maps the version manifest JSON onto its structs and parses it. The field tables tie each JSON
 * name to a member and say which ones must be present. The manifest consists of the other two
 * records: the latest ids and the list of version summaries.
 */
#include <kvr/core/version_manifest.hpp>

#include <kvr/core/json.hpp>

KVR_JSON_RECORD_OPTS(kvr_core::LatestVersions, "LatestVersions", kvr_core::json::record_no_array,
                     kvr_core::json::field("release", &kvr_core::LatestVersions::release, kvr_core::json::required),
                     kvr_core::json::field("snapshot", &kvr_core::LatestVersions::snapshot, kvr_core::json::required));

// Only id, type and url are marked as required; a summary may come without its hash or times. The
// JSON name releaseTime differs from the member name, so renaming the member must leave the string
// alone.
KVR_JSON_RECORD_OPTS(kvr_core::VersionSummary, "VersionSummary", kvr_core::json::record_no_array,
                     kvr_core::json::field("id", &kvr_core::VersionSummary::id, kvr_core::json::required),
                     kvr_core::json::field("type", &kvr_core::VersionSummary::type, kvr_core::json::required),
                     kvr_core::json::field("url", &kvr_core::VersionSummary::url, kvr_core::json::required),
                     kvr_core::json::field("sha1", &kvr_core::VersionSummary::sha1),
                     kvr_core::json::field("time", &kvr_core::VersionSummary::time),
                     kvr_core::json::field("releaseTime", &kvr_core::VersionSummary::release_time));

KVR_JSON_RECORD_OPTS(kvr_core::VersionManifest, "VersionManifest", kvr_core::json::record_no_array,
                     kvr_core::json::field("latest", &kvr_core::VersionManifest::latest, kvr_core::json::required),
                     kvr_core::json::field("versions", &kvr_core::VersionManifest::versions, kvr_core::json::required));

namespace kvr_core {

Result<VersionManifest> parse_version_manifest(std::string_view text) {
  auto manifest = json::from_text<VersionManifest>(text);
  // The parser's message is kept as the detail under a fixed title.
  if (!manifest) return std::unexpected(parse_error(kVersionManifestParseTitle, manifest.error().to_string()));
  return std::move(*manifest);
}

}  // namespace kvr_core
