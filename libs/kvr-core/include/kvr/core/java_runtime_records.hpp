#pragma once
// Mojang's Java runtime index and the file manifest of one runtime build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/text_map.hpp>

namespace kvr_core {

struct ManifestRef {
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  friend bool operator==(const ManifestRef&, const ManifestRef&) = default;
};

struct RuntimeVersion {
  std::string name;
  std::optional<std::string> released;
  friend bool operator==(const RuntimeVersion&, const RuntimeVersion&) = default;
};

struct RuntimeEntry {
  ManifestRef manifest;
  RuntimeVersion version;
  friend bool operator==(const RuntimeEntry&, const RuntimeEntry&) = default;
};

// Platform key ("linux", "windows-x64", ...) -> component name -> builds in document order.
struct RuntimeIndex {
  TextMap<TextMap<std::vector<RuntimeEntry>>> platforms;
  friend bool operator==(const RuntimeIndex&, const RuntimeIndex&) = default;
};

struct RuntimeDownload {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  friend bool operator==(const RuntimeDownload&, const RuntimeDownload&) = default;
};

struct RuntimeDownloads {
  std::optional<RuntimeDownload> raw;
  friend bool operator==(const RuntimeDownloads&, const RuntimeDownloads&) = default;
};

struct RuntimeFile {
  std::string type;  // "file", "directory", "link", ...
  bool executable = false;
  std::optional<RuntimeDownloads> downloads;
  std::optional<std::string> target;  // a "link" entry's target, relative to the link's folder
  friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

struct RuntimeManifest {
  // Keys are safe relative paths inside the runtime folder: an entry whose path is not one is
  // left out when the manifest is read, so it never reaches a download or the cache.
  TextMap<RuntimeFile> files;
  friend bool operator==(const RuntimeManifest&, const RuntimeManifest&) = default;
};

// Reads the whole index; a bad entry under any platform fails it, reported where the top-level
// object ends.
[[nodiscard]] json::JsonResult<RuntimeIndex> runtime_index_from_text(std::string_view text);
[[nodiscard]] json::JsonResult<RuntimeManifest> runtime_manifest_from_text(std::string_view text);

// The cache road: every declared field written (an absent one as null, a link target only
// where there is one); the index keeps the shape of the remote document.
[[nodiscard]] nlohmann::json runtime_index_to_value(const RuntimeIndex& index);
[[nodiscard]] json::JsonResult<RuntimeIndex> runtime_index_from_value(const nlohmann::json& value);
[[nodiscard]] nlohmann::json runtime_manifest_to_value(const RuntimeManifest& manifest);
[[nodiscard]] json::JsonResult<RuntimeManifest> runtime_manifest_from_value(const nlohmann::json& value);

}  // namespace kvr_core
