#pragma once
// Mojang's Java runtime index and the file manifest of one runtime build.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
  friend bool operator==(const RuntimeFile&, const RuntimeFile&) = default;
};

struct RuntimeManifest {
  TextMap<RuntimeFile> files;  // keys are safe relative paths inside the runtime folder
  friend bool operator==(const RuntimeManifest&, const RuntimeManifest&) = default;
};

// A format fault of the document (the reader's text with its position), or a `validation`
// error for a file path that could leave the runtime folder.
using RuntimeReadError = std::variant<json::JsonError, AppError>;

// Reads the whole index; a bad entry under any platform fails it, reported where the top-level
// object ends.
[[nodiscard]] json::JsonResult<RuntimeIndex> runtime_index_from_text(std::string_view text);
[[nodiscard]] std::expected<RuntimeManifest, RuntimeReadError> runtime_manifest_from_text(std::string_view text);

// The cache road: every declared field written, none as null; the index keeps the shape of
// the remote document.
[[nodiscard]] nlohmann::json runtime_index_to_value(const RuntimeIndex& index);
[[nodiscard]] json::JsonResult<RuntimeIndex> runtime_index_from_value(const nlohmann::json& value);
[[nodiscard]] nlohmann::json runtime_manifest_to_value(const RuntimeManifest& manifest);
[[nodiscard]] std::expected<RuntimeManifest, RuntimeReadError> runtime_manifest_from_value(const nlohmann::json& value);

}  // namespace kvr_core
