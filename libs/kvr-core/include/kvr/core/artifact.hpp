#pragma once
// Download descriptors of the version document: one file, a library's files, the version's files.

#include <cstdint>
#include <optional>
#include <string>

#include <kvr/core/json.hpp>
#include <kvr/core/text_map.hpp>

namespace kvr_core {

struct Artifact {
  std::optional<std::string> path;  // relative to the library directory
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<TextMap<Artifact>> classifiers;  // empty map differs from none
  friend bool operator==(const LibraryDownloads&, const LibraryDownloads&) = default;
};

struct VersionDownloads {
  std::optional<Artifact> client;
  std::optional<Artifact> server;
  std::optional<Artifact> client_mappings;  // key `clientMappings`
  friend bool operator==(const VersionDownloads&, const VersionDownloads&) = default;
};

// The cache road. Every key is written; none becomes null. Readers check remote paths and
// classifier names as the text road does.
[[nodiscard]] nlohmann::json artifact_to_value(const Artifact& artifact);
[[nodiscard]] nlohmann::json library_downloads_to_value(const std::optional<LibraryDownloads>& downloads);
[[nodiscard]] nlohmann::json version_downloads_to_value(const std::optional<VersionDownloads>& downloads);
[[nodiscard]] json::JsonResult<Artifact> artifact_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<TextMap<Artifact>> artifact_map_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<LibraryDownloads> library_downloads_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<VersionDownloads> version_downloads_from_value(const nlohmann::json& value);

}  // namespace kvr_core
