/*
 * Holds the replies as plain values and declares the four readers that fill them from JSON text.
 * Each reader gives either a whole record or an error text ending in the line and column of the
 * fault. Every reply type wraps its payload in `data`; the two list replies add a `Pagination`.
 * The strings are owned copies, so a record outlives the text it was read from.
 */
#pragma once
// CurseForge API v1 replies as read (served by the mod-platform mirror): the search, project
// and file records. Only read, never written; keys are the service's own camelCase names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/resource/read_result.hpp"

namespace kvr_resource::curseforge {

// Counts the matches over all pages, not the items at hand: with 120 files and a page size of 50,
// `data` holds at most 50 while this says 120.
struct Pagination {
  std::uint64_t total_count = 0;
  friend bool operator==(const Pagination&, const Pagination&) = default;
};

struct Logo {
  std::optional<std::string> thumbnail_url;
  friend bool operator==(const Logo&, const Logo&) = default;
};

struct Links {
  std::optional<std::string> website_url;
  std::optional<std::string> wiki_url;
  std::optional<std::string> issues_url;
  std::optional<std::string> source_url;
  friend bool operator==(const Links&, const Links&) = default;
};

struct Author {
  std::string name;
  friend bool operator==(const Author&, const Author&) = default;
};

struct Category {
  std::string name;
  friend bool operator==(const Category&, const Category&) = default;
};

struct Screenshot {
  std::optional<std::string> title;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> url;
  friend bool operator==(const Screenshot&, const Screenshot&) = default;
};

struct FileIndex {
  std::optional<std::string> game_version;
  std::optional<std::uint32_t> mod_loader;  // 1 Forge, 4 Fabric, 5 Quilt, 6 NeoForge
  friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

// Shared by the search and single-project replies, so a changed field affects both readers.
struct Entry {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> slug;
  std::string summary;
  std::optional<std::uint32_t> class_id;
  std::uint64_t download_count = 0;
  std::optional<std::string> date_modified;
  std::optional<std::string> date_created;
  std::optional<Logo> logo;
  std::optional<Links> links;
  std::vector<Author> authors;
  std::vector<FileIndex> latest_files_indexes;
  std::vector<Screenshot> screenshots;
  std::vector<Category> categories;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct SearchResponse {
  std::vector<Entry> data;
  Pagination pagination;
  friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};

struct SingleMod {
  Entry data;
  friend bool operator==(const SingleMod&, const SingleMod&) = default;
};

struct CfHash {
  std::string value;
  std::uint32_t algo = 0;  // 1 SHA-1, 2 MD5
  friend bool operator==(const CfHash&, const CfHash&) = default;
};

// A default one maps to no relation, since mod id 0 and relation number 0 are both refused by the
// mapping.
struct CfDependency {
  std::uint64_t mod_id = 0;
  std::uint32_t relation_type = 0;  // 3 required, 2 optional, 5 incompatible
  friend bool operator==(const CfDependency&, const CfDependency&) = default;
};

// `id` and `file_name` also build the CDN address when `download_url` is not http(s): id 4567890
// gives `/files/4567/890/<encoded name>`. An empty `file_name` yields no file entry at all.
struct CfFile {
  std::uint64_t id = 0;
  std::string display_name;
  std::string file_name;
  std::uint32_t release_type = 0;  // 2 beta, 3 alpha, anything else release
  std::optional<std::string> file_date;
  std::uint64_t file_length = 0;
  std::optional<std::string> download_url;
  std::vector<std::string> game_versions;
  std::vector<CfHash> hashes;
  std::vector<CfDependency> dependencies;
  friend bool operator==(const CfFile&, const CfFile&) = default;
};

struct SingleFile {
  CfFile data;
  friend bool operator==(const SingleFile&, const SingleFile&) = default;
};

// `data` keeps the order and length of the reply's array; dropping an unreadable item would shift
// the rest against their source.
struct FilesResponse {
  std::vector<CfFile> data;
  Pagination pagination;
  friend bool operator==(const FilesResponse&, const FilesResponse&) = default;
};

// Each takes the whole reply text: exactly one JSON value with only whitespace around it.

[[nodiscard]] ReadResult<SearchResponse> read_search_response(std::string_view text);
[[nodiscard]] ReadResult<SingleMod> read_single_mod(std::string_view text);
[[nodiscard]] ReadResult<FilesResponse> read_files_response(std::string_view text);
// Must read a file exactly as `read_files_response` reads the same object inside a page; the fuzz
// target compares both with `==`.
[[nodiscard]] ReadResult<SingleFile> read_single_file(std::string_view text);

}  // namespace kvr_resource::curseforge
