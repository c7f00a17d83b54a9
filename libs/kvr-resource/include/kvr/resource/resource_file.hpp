#pragma once
// The platform-neutral records of the resource views (one file of a project, its dependencies,
// the versions a file can go into) and the list operations both platforms share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/digest.hpp"

namespace kvr_resource {

enum class ResourceSource : std::uint8_t { Modrinth, Curseforge };

enum class RelationKind : std::uint8_t { Required, Optional, Incompatible };

// The order of results a search asks for.
enum class SearchSort : std::uint8_t { Relevance, Downloads, Updated };

// One digest a platform publishes for a file (Modrinth: SHA-1 and SHA-512; CurseForge: SHA-1
// and MD5).
struct FileDigest {
  kvr_core::DigestKind kind = kvr_core::DigestKind::Sha1;
  std::string hex;  // as the platform sent it
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

struct DependencyRelation {
  std::string project_id;
  std::optional<std::string> version_id;
  RelationKind relation = RelationKind::Required;
  friend bool operator==(const DependencyRelation&, const DependencyRelation&) = default;
};

struct ResourceFile {
  std::string file_id;
  std::string version_number;
  std::string filename;
  std::uint64_t size = 0;
  std::optional<std::string> sha1;
  std::string url;  // http or https only
  std::optional<std::string> published;
  std::string release_type;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::uint64_t dependency_count = 0;
  std::vector<DependencyRelation> dependencies;
  // Every non-empty digest the platform gave for the file, for the checks of its download.
  // Not part of what the page is shown.
  std::vector<FileDigest> digests;
  friend bool operator==(const ResourceFile&, const ResourceFile&) = default;
};

struct InstallTarget {
  std::string version_id;
  std::string game_version;
  std::string loader;  // "forge", "neoforge" or "fabric"
  std::uint64_t last_played_ms = 0;
  friend bool operator==(const InstallTarget&, const InstallTarget&) = default;
};

// Stable: files with `published` first, by that text descending (bytes; a prefix sorts after
// the longer text), then the undated ones in their order.
void sort_files_newest_first(std::vector<ResourceFile>& files);
// Stable: `last_played_ms` descending, then `version_id` ascending by bytes.
void sort_install_targets(std::vector<InstallTarget>& targets);

// Some game version equals `game_version` byte for byte and some loader equals `loader`
// ignoring ASCII case.
[[nodiscard]] bool file_matches_target(const ResourceFile& file, std::string_view game_version,
                                       std::string_view loader) noexcept;
// The fitting files of `files`, in order, as pointers into it.
[[nodiscard]] std::vector<const ResourceFile*> filter_files_for_target(std::span<const ResourceFile> files,
                                                                       std::string_view game_version,
                                                                       std::string_view loader);

// The first "release", else the first "beta", else the first "alpha", else the first file.
[[nodiscard]] std::optional<std::string> pick_default_file_id(std::span<const ResourceFile> files);
[[nodiscard]] std::optional<std::string> pick_default_file_id(std::span<const ResourceFile* const> files);

// Fractional seconds after the first "." cut to three digits; anything else unchanged.
[[nodiscard]] std::string trim_fractional_seconds(std::string_view timestamp);

}  // namespace kvr_resource
