// Sizes of the three cache folders and their clearing.
#include <array>
#include <system_error>

#include "app_state.hpp"
#include "commands.hpp"

namespace kvr_desktop {

namespace {
struct CacheFolder {
  CacheKind kind;
  std::string_view name;
  std::string_view label;
  std::string_view desc;
  std::filesystem::path (*folder)(const DataDirs&);
};
constexpr std::array<CacheFolder, 3> kFolders{{
    {CacheKind::Http, "http", "下载缓存", "版本清单与接口响应", kvr_core::http_cache_dir},
    {CacheKind::Temp, "temp", "半截文件", "没下完的分片", kvr_core::temp_cache_dir},
    {CacheKind::Skin, "skin", "皮肤", "地址索引与位图", kvr_core::skin_cache_dir},
}};

// True when `path` lies inside `root`, compared component by component.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}
}  // namespace

std::uint64_t directory_size(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) return 0;
  // A link is looked at, never followed: a link to a large folder elsewhere counts nothing.
  if (std::filesystem::is_symlink(status)) return 0;
  if (!std::filesystem::is_directory(status)) {
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
  }
  std::uint64_t total = 0;
  std::filesystem::directory_iterator it(path, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    total += directory_size(it->path());
  }
  return total;
}

nlohmann::ordered_json storage_info(const DataDirs& dirs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& f : kFolders) {
    nlohmann::ordered_json e;
    e["kind"] = f.name;
    e["label"] = f.label;
    e["desc"] = f.desc;
    e["bytes"] = directory_size(f.folder(dirs));
    out.push_back(std::move(e));
  }
  return out;
}

kvr_core::VoidResult storage_clear(AppState& state, CacheKind kind) {
  for (const auto& f : kFolders) {
    if (kind != CacheKind::All && kind != f.kind) continue;
    const auto folder = f.folder(state.dirs);
    std::error_code ec;
    (void)std::filesystem::status(folder, ec);
    if (ec) continue;
    if (!lies_under(folder, state.dirs.cache)) continue;
    // remove_all never follows links inside the folder: a link goes, its target stays.
    std::filesystem::remove_all(folder, ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "清理缓存"));
  }
  if (kind == CacheKind::Http || kind == CacheKind::All) state.metadata_cache.clear();
  return {};
}

}  // namespace kvr_desktop
