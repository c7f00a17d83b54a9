/*
 * Ties the camelCase keys of CurseForge replies to the members of the platform's own records, and
 * offers one reader for each kind of reply. The inner records come first and the reply envelopes
 * are built from them. All four readers hand the whole text to the same generic routine and differ
 * just in the record they ask for. The request code passes them on by address, and the mapping
 * code later turns the file records into neutral ones.
 */
#include "kvr/resource/curseforge/records.hpp"

#include "reader_kit.hpp"

namespace cf = kvr_resource::curseforge;
using kvr_core::json::field;
using kvr_core::json::required;
using kvr_resource::detail::kObjectOnly;

// The total is what fetch_curseforge_files_page passes on to its caller beside the mapped files.
KVR_JSON_RECORD_OPTS(cf::Pagination, "Pagination", kObjectOnly, field("totalCount", &cf::Pagination::total_count));

KVR_JSON_RECORD_OPTS(cf::Logo, "Logo", kObjectOnly, field("thumbnailUrl", &cf::Logo::thumbnail_url));

KVR_JSON_RECORD_OPTS(cf::Links, "Links", kObjectOnly, field("websiteUrl", &cf::Links::website_url),
                     field("wikiUrl", &cf::Links::wiki_url), field("issuesUrl", &cf::Links::issues_url),
                     field("sourceUrl", &cf::Links::source_url));

KVR_JSON_RECORD_OPTS(cf::Author, "Author", kObjectOnly, field("name", &cf::Author::name));

KVR_JSON_RECORD_OPTS(cf::Category, "Category", kObjectOnly, field("name", &cf::Category::name));

KVR_JSON_RECORD_OPTS(cf::Screenshot, "Screenshot", kObjectOnly, field("title", &cf::Screenshot::title),
                     field("thumbnailUrl", &cf::Screenshot::thumbnail_url), field("url", &cf::Screenshot::url));

KVR_JSON_RECORD_OPTS(cf::FileIndex, "FileIndex", kObjectOnly, field("gameVersion", &cf::FileIndex::game_version),
                     field("modLoader", &cf::FileIndex::mod_loader));

// Only `id` and `name` are marked required here; the other keys carry no such mark.
KVR_JSON_RECORD_OPTS(cf::Entry, "Entry", kObjectOnly, field("id", &cf::Entry::id, required),
                     field("name", &cf::Entry::name, required), field("slug", &cf::Entry::slug),
                     field("summary", &cf::Entry::summary), field("classId", &cf::Entry::class_id),
                     field("downloadCount", &cf::Entry::download_count),
                     field("dateModified", &cf::Entry::date_modified), field("dateCreated", &cf::Entry::date_created),
                     field("logo", &cf::Entry::logo), field("links", &cf::Entry::links),
                     field("authors", &cf::Entry::authors),
                     field("latestFilesIndexes", &cf::Entry::latest_files_indexes),
                     field("screenshots", &cf::Entry::screenshots), field("categories", &cf::Entry::categories));

KVR_JSON_RECORD_OPTS(cf::SearchResponse, "SearchResponse", kObjectOnly, field("data", &cf::SearchResponse::data),
                     field("pagination", &cf::SearchResponse::pagination));

// A single-item envelope marks `data` required, while the list envelopes for searches and files do
// not.
KVR_JSON_RECORD_OPTS(cf::SingleMod, "SingleMod", kObjectOnly, field("data", &cf::SingleMod::data, required));

// `algo` is kept as the platform's number. The mapping looks for 1 as SHA-1 and 2 as MD5 and
// ignores other hashes.
KVR_JSON_RECORD_OPTS(cf::CfHash, "CfHash", kObjectOnly, field("value", &cf::CfHash::value),
                     field("algo", &cf::CfHash::algo));

// Neither key is marked required; the mapping drops a dependency whose `mod_id` is 0 or whose type
// it does not map.
KVR_JSON_RECORD_OPTS(cf::CfDependency, "CfDependency", kObjectOnly, field("modId", &cf::CfDependency::mod_id),
                     field("relationType", &cf::CfDependency::relation_type));

// Only `id` is marked required, and the mapping has an answer for gaps elsewhere: an empty
// `file_name` yields no entry, an empty `display_name` falls back to the file name, and a missing
// `download_url` is replaced by a CDN address built from `id` and `file_name`.
KVR_JSON_RECORD_OPTS(cf::CfFile, "CfFile", kObjectOnly, field("id", &cf::CfFile::id, required),
                     field("displayName", &cf::CfFile::display_name), field("fileName", &cf::CfFile::file_name),
                     field("releaseType", &cf::CfFile::release_type), field("fileDate", &cf::CfFile::file_date),
                     field("fileLength", &cf::CfFile::file_length), field("downloadUrl", &cf::CfFile::download_url),
                     field("gameVersions", &cf::CfFile::game_versions), field("hashes", &cf::CfFile::hashes),
                     field("dependencies", &cf::CfFile::dependencies));

KVR_JSON_RECORD_OPTS(cf::SingleFile, "SingleFile", kObjectOnly, field("data", &cf::SingleFile::data, required));

// Both file list requests, the filtered first page and the plain page by index, read this same
// envelope.
KVR_JSON_RECORD_OPTS(cf::FilesResponse, "FilesResponse", kObjectOnly, field("data", &cf::FilesResponse::data),
                     field("pagination", &cf::FilesResponse::pagination));

namespace kvr_resource::curseforge {

ReadResult<SearchResponse> read_search_response(std::string_view text) {
  return detail::read_whole<SearchResponse>(text);
}
ReadResult<SingleMod> read_single_mod(std::string_view text) { return detail::read_whole<SingleMod>(text); }
ReadResult<FilesResponse> read_files_response(std::string_view text) { return detail::read_whole<FilesResponse>(text); }
ReadResult<SingleFile> read_single_file(std::string_view text) { return detail::read_whole<SingleFile>(text); }

}  // namespace kvr_resource::curseforge
