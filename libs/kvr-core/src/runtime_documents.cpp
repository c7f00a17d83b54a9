/*
 * Turns the two Java runtime JSON documents into typed values and picks out of them what can be
 * used. Parsing failures come back as a titled error that carries the parser's own message. Files
 * and components are then filtered in pairs of functions: one decides on a single entry and
 * returns nothing to reject it, the other runs it over a whole map and keeps what passed, in the
 * map's order.
 */
#include <kvr/core/runtime_documents.hpp>

#include <array>

#include <kvr/core/runtime_component.hpp>

namespace kvr_core {

Result<RuntimeIndex> parse_runtime_index(std::string_view text) {
  auto index = runtime_index_from_text(text);
  if (!index) return std::unexpected(parse_error("Java 运行时清单解析失败", index.error().to_string()));
  return std::move(*index);
}

Result<RuntimeManifest> parse_runtime_manifest(std::string_view text) {
  auto manifest = runtime_manifest_from_text(text);
  if (!manifest) return std::unexpected(parse_error("Java 运行时文件清单解析失败", manifest.error().to_string()));
  return std::move(*manifest);
}

// Compares exactly, so a hash written in upper case does not match. Each listed hash has 40
// characters, which lets any other length be turned down before the comparisons.
bool runtime_file_is_excluded(std::string_view sha1) noexcept {
  static constexpr std::array<std::string_view, 3> kExcluded{"4cd2a836254a983873ee752ae3a3de0f2794f992",
                                                             "c5caba111c7ea68b9f67427945bcb4ea346ee9c0",
                                                             "f622d272c4cc6b93be0a26fe15a646911fbb02fc"};
  if (sha1.size() != 40) return false;
  for (std::string_view excluded : kExcluded)
    if (sha1 == excluded) return true;
  return false;
}

// Yields a download only for an entry of type "file" that has a raw variant and whose raw hash is
// not excluded. The presence tests must run before raw is dereferenced on the next line.
std::optional<RuntimeFileDownload> runtime_file_download(std::string_view path, const RuntimeFile& file) {
  if (file.type != "file" || !file.downloads || !file.downloads->raw) return std::nullopt;
  const RuntimeDownload& raw = *file.downloads->raw;
  if (runtime_file_is_excluded(raw.sha1)) return std::nullopt;
  return RuntimeFileDownload{std::string(path), raw.url, raw.sha1, raw.size, file.executable};
}

std::vector<RuntimeFileDownload> collect_runtime_file_downloads(const TextMap<RuntimeFile>& files) {
  std::vector<RuntimeFileDownload> out;
  for (const auto& [path, file] : files)
    if (auto download = runtime_file_download(path, file)) out.push_back(std::move(*download));
  return out;
}

std::optional<RuntimeComponentEntry> runtime_component_entry(std::string_view name,
                                                             const std::vector<RuntimeEntry>& entries) {
  // The emptiness test guards entries.front() below; when a component lists several entries, the
  // first one is taken.
  if (!runtime_component_major(name) || name.ends_with("-snapshot") || entries.empty()) return std::nullopt;
  return RuntimeComponentEntry{std::string(name), entries.front()};
}

std::vector<RuntimeComponentEntry> collect_runtime_components(const TextMap<std::vector<RuntimeEntry>>& platform) {
  std::vector<RuntimeComponentEntry> out;
  for (const auto& [name, entries] : platform)
    if (auto entry = runtime_component_entry(name, entries)) out.push_back(std::move(*entry));
  return out;
}

}  // namespace kvr_core
