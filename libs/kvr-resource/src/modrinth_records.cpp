/*
 * Ties the snake_case keys of Modrinth replies to the members of the platform's own records, and
 * offers one reader for each kind of reply. Small records such as hashes, files and dependencies
 * come before the version that holds them. Two fields, `sha512` and a dependency's `project_id`,
 * name a reading type of their own instead of the default one. The readers share one generic
 * routine and are passed by address to the request code, whose mapping step then fills the gaps
 * that unset members leave.
 */
#include "kvr/resource/modrinth/records.hpp"

#include "reader_kit.hpp"

namespace mr = kvr_resource::modrinth;
using kvr_core::json::field;
using kvr_core::json::required;
using kvr_resource::detail::kObjectOnly;

// A search hit names its project under `project_id`, while the full project record below uses `id`
// for it. Both mark that key and `title` as required.
KVR_JSON_RECORD_OPTS(mr::Hit, "Hit", kObjectOnly, field("project_id", &mr::Hit::project_id, required),
                     field("slug", &mr::Hit::slug), field("title", &mr::Hit::title, required),
                     field("description", &mr::Hit::description), field("author", &mr::Hit::author),
                     field("icon_url", &mr::Hit::icon_url), field("downloads", &mr::Hit::downloads),
                     field("date_modified", &mr::Hit::date_modified), field("categories", &mr::Hit::categories));

KVR_JSON_RECORD_OPTS(mr::SearchResponse, "SearchResponse", kObjectOnly, field("hits", &mr::SearchResponse::hits),
                     field("total_hits", &mr::SearchResponse::total_hits));

KVR_JSON_RECORD_OPTS(mr::LicenseEntry, "LicenseEntry", kObjectOnly, field("id", &mr::LicenseEntry::id));

KVR_JSON_RECORD_OPTS(mr::GalleryEntry, "GalleryEntry", kObjectOnly, field("url", &mr::GalleryEntry::url),
                     field("raw_url", &mr::GalleryEntry::raw_url), field("title", &mr::GalleryEntry::title));

KVR_JSON_RECORD_OPTS(mr::ProjectEntry, "ProjectEntry", kObjectOnly, field("id", &mr::ProjectEntry::id, required),
                     field("slug", &mr::ProjectEntry::slug), field("title", &mr::ProjectEntry::title, required),
                     field("description", &mr::ProjectEntry::description),
                     field("icon_url", &mr::ProjectEntry::icon_url), field("downloads", &mr::ProjectEntry::downloads),
                     field("followers", &mr::ProjectEntry::followers),
                     field("date_modified", &mr::ProjectEntry::date_modified),
                     field("published", &mr::ProjectEntry::published),
                     field("categories", &mr::ProjectEntry::categories), field("loaders", &mr::ProjectEntry::loaders),
                     field("body", &mr::ProjectEntry::body), field("client_side", &mr::ProjectEntry::client_side),
                     field("server_side", &mr::ProjectEntry::server_side), field("license", &mr::ProjectEntry::license),
                     field("issues_url", &mr::ProjectEntry::issues_url),
                     field("source_url", &mr::ProjectEntry::source_url), field("wiki_url", &mr::ProjectEntry::wiki_url),
                     field("discord_url", &mr::ProjectEntry::discord_url), field("gallery", &mr::ProjectEntry::gallery));

// The two digests are read differently: `sha1` by the default for its member, `sha512` through
// TextIfString. The mapping treats a missing and an empty digest alike and lists neither for the
// download checks.
KVR_JSON_RECORD_OPTS(mr::Hashes, "Hashes", kObjectOnly, field("sha1", &mr::Hashes::sha1),
                     field<kvr_resource::detail::TextIfString>("sha512", &mr::Hashes::sha512));

// No key is marked required. The mapping gives no entry when the chosen file's `url` or `filename`
// is empty, so such a file does not reach the neutral list.
KVR_JSON_RECORD_OPTS(mr::VersionFile, "VersionFile", kObjectOnly, field("hashes", &mr::VersionFile::hashes),
                     field("url", &mr::VersionFile::url), field("filename", &mr::VersionFile::filename),
                     field("size", &mr::VersionFile::size), field("primary", &mr::VersionFile::primary));

// Modrinth may send null as the project of a dependency, which is why this field goes through
// TextOrNull. The mapping drops a dependency whose `project_id` is empty.
KVR_JSON_RECORD_OPTS(mr::VersionDependency, "VersionDependency", kObjectOnly,
                     field("version_id", &mr::VersionDependency::version_id),
                     field<kvr_resource::detail::TextOrNull>("project_id", &mr::VersionDependency::project_id),
                     field("dependency_type", &mr::VersionDependency::dependency_type));

// Only `id` is marked required. The mapping covers the other gaps: an empty `version_number` falls
// back to `name`, an empty `version_type` to "release", and a version without `files` gives no
// entry.
KVR_JSON_RECORD_OPTS(mr::VersionEntry, "VersionEntry", kObjectOnly, field("id", &mr::VersionEntry::id, required),
                     field("version_number", &mr::VersionEntry::version_number), field("name", &mr::VersionEntry::name),
                     field("game_versions", &mr::VersionEntry::game_versions),
                     field("loaders", &mr::VersionEntry::loaders),
                     field("date_published", &mr::VersionEntry::date_published),
                     field("version_type", &mr::VersionEntry::version_type), field("files", &mr::VersionEntry::files),
                     field("dependencies", &mr::VersionEntry::dependencies));

namespace kvr_resource::modrinth {

ReadResult<SearchResponse> read_search_response(std::string_view text) {
  return detail::read_whole<SearchResponse>(text);
}
ReadResult<ProjectEntry> read_project(std::string_view text) { return detail::read_whole<ProjectEntry>(text); }
// The version list is a bare JSON array with no envelope around it, so the vector itself is the
// root type, and there is no total count to read.
ReadResult<std::vector<VersionEntry>> read_version_list(std::string_view text) {
  return detail::read_whole<std::vector<VersionEntry>>(text);
}
ReadResult<VersionEntry> read_version(std::string_view text) { return detail::read_whole<VersionEntry>(text); }

}  // namespace kvr_resource::modrinth
