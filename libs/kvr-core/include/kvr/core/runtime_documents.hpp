#pragma once
// The runtime index and file manifests as the Java runtime service reads them: the readers with
// the texts the user sees, which manifest entries are downloaded, and which components of one
// platform are offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/java_runtime_records.hpp>

namespace kvr_core {

// `parse` errors titled "Java 运行时清单解析失败" / "Java 运行时文件清单解析失败", the reader's
// text with its line and column as the message.
[[nodiscard]] Result<RuntimeIndex> parse_runtime_index(std::string_view text);
[[nodiscard]] Result<RuntimeManifest> parse_runtime_manifest(std::string_view text);

// One file of a manifest to download.
struct RuntimeFileDownload {
  std::string path;  // the manifest key, a safe relative path
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
  bool executable = false;
  friend bool operator==(const RuntimeFileDownload&, const RuntimeFileDownload&) = default;
};

// Published runtime files that are never fetched, known by their SHA-1 (compared byte for byte,
// so only in lower case).
[[nodiscard]] bool runtime_file_is_excluded(std::string_view sha1) noexcept;

// Only a "file" entry with a raw download whose digest is not excluded.
[[nodiscard]] std::optional<RuntimeFileDownload> runtime_file_download(std::string_view path, const RuntimeFile& file);
// Every downloadable file, in map order.
[[nodiscard]] std::vector<RuntimeFileDownload> collect_runtime_file_downloads(const TextMap<RuntimeFile>& files);

// A component with its first build.
struct RuntimeComponentEntry {
  std::string name;
  RuntimeEntry entry;
  friend bool operator==(const RuntimeComponentEntry&, const RuntimeComponentEntry&) = default;
};

// Only a component whose major is known, that is no snapshot and that lists a build.
[[nodiscard]] std::optional<RuntimeComponentEntry> runtime_component_entry(std::string_view name,
                                                                           const std::vector<RuntimeEntry>& entries);
[[nodiscard]] std::vector<RuntimeComponentEntry> collect_runtime_components(
    const TextMap<std::vector<RuntimeEntry>>& platform);

}  // namespace kvr_core
