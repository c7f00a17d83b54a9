#pragma once
// Modrinth API v2 replies as read: the search, project and version records. Only read, never
// written; keys are the service's own snake_case names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/resource/read_result.hpp"

namespace kvr_resource::modrinth {

struct Hit {
  std::string project_id;
  std::optional<std::string> slug;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::optional<std::string> date_modified;
  std::vector<std::string> categories;
  friend bool operator==(const Hit&, const Hit&) = default;
};

struct SearchResponse {
  std::vector<Hit> hits;
  std::uint64_t total_hits = 0;
  friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};

struct LicenseEntry {
  std::string id;
  friend bool operator==(const LicenseEntry&, const LicenseEntry&) = default;
};

struct GalleryEntry {
  std::string url;
  std::string raw_url;
  std::optional<std::string> title;
  friend bool operator==(const GalleryEntry&, const GalleryEntry&) = default;
};

struct ProjectEntry {
  std::string id;
  std::optional<std::string> slug;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::uint64_t followers = 0;
  std::optional<std::string> date_modified;
  std::optional<std::string> published;
  std::vector<std::string> categories;
  std::vector<std::string> loaders;
  std::optional<std::string> body;
  std::optional<std::string> client_side;
  std::optional<std::string> server_side;
  std::optional<LicenseEntry> license;
  std::optional<std::string> issues_url;
  std::optional<std::string> source_url;
  std::optional<std::string> wiki_url;
  std::optional<std::string> discord_url;
  std::vector<GalleryEntry> gallery;
  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

struct Hashes {
  std::optional<std::string> sha1;
  // Kept for the download's checks; a value that is not a string reads as none, since the
  // record otherwise reads only `sha1`.
  std::optional<std::string> sha512;
  friend bool operator==(const Hashes&, const Hashes&) = default;
};

struct VersionFile {
  Hashes hashes;
  std::string url;
  std::string filename;
  std::uint64_t size = 0;
  bool primary = false;
  friend bool operator==(const VersionFile&, const VersionFile&) = default;
};

struct VersionDependency {
  std::optional<std::string> version_id;
  // Empty also when the service sends null: a dependency on a file outside the platform.
  std::string project_id;
  std::string dependency_type;
  friend bool operator==(const VersionDependency&, const VersionDependency&) = default;
};

struct VersionEntry {
  std::string id;
  std::string version_number;
  std::string name;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<std::string> date_published;
  std::string version_type;
  std::vector<VersionFile> files;
  std::vector<VersionDependency> dependencies;
  friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};

// Each takes the whole reply text: exactly one JSON value with only whitespace around it.

[[nodiscard]] ReadResult<SearchResponse> read_search_response(std::string_view text);
[[nodiscard]] ReadResult<ProjectEntry> read_project(std::string_view text);
[[nodiscard]] ReadResult<std::vector<VersionEntry>> read_version_list(std::string_view text);
[[nodiscard]] ReadResult<VersionEntry> read_version(std::string_view text);

}  // namespace kvr_resource::modrinth
