/*
 * Measures one installed version (bytes on disk, counts of mods, saves, screenshots and packs,
 * last play time) and turns a folder choice into a path that can be shown to the user. Apart from
 * the version's own folder, paths hang off the game directory that the isolation code picks, which
 * is why both jobs ask it first. The size walk runs on a budget of entries, so a very large tree
 * gives a partial total instead of a long wait. Opening a folder resolves it, checks that it is a
 * directory, and then passes a file URI to the callback in the context.
 */
#include "kvr/service/version_stats.hpp"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/version_admin.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/versions.hpp"
#include "version_files.hpp"

KVR_JSON_RECORD(kvr_service::versions::VersionStats, "VersionStats",
                kvr_core::json::field("sizeBytes", &kvr_service::versions::VersionStats::size_bytes),
                kvr_core::json::field("mods", &kvr_service::versions::VersionStats::mods),
                kvr_core::json::field("saves", &kvr_service::versions::VersionStats::saves),
                kvr_core::json::field("screenshots", &kvr_service::versions::VersionStats::screenshots),
                kvr_core::json::field("resourcepacks", &kvr_service::versions::VersionStats::resourcepacks),
                kvr_core::json::field("lastPlayedMs", &kvr_service::versions::VersionStats::last_played_ms),
                kvr_core::json::field("gameDir", &kvr_service::versions::VersionStats::game_dir));

namespace kvr_service::versions {
namespace fs = std::filesystem;
using kvr_core::Result;
using kvr_core::VoidResult;

namespace {

// The folder command's own check: an id of spaces is fine here, anything that could leave
// `versions/` (or carry control characters into a path) is not.
kvr_core::VoidResult check_folder_id(std::string_view id) {
  bool refused = id.empty() || id == "." || id == ".." || id.find_first_of("/\\:") != std::string_view::npos;
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up stay positive; as a signed char
  // they would be below 0x20 and Chinese ids would be refused.
  for (unsigned char c : id) refused = refused || c < 0x20 || c == 0x7F;
  if (!refused) return {};
  return std::unexpected(
      kvr_core::validation_error("版本 id 非法", fmt::format("{} 不能作为目录名", kvr_core::json::quote_debug(id))));
}

// Version and Game have no subfolder name and land in the default; resolve_version_folder handles
// both before it would append this result.
std::string_view folder_name(VersionFolder folder) {
  switch (folder) {
    case VersionFolder::Saves: return "saves";
    case VersionFolder::Mods: return "mods";
    case VersionFolder::Logs: return "logs";
    case VersionFolder::ResourcePacks: return "resourcepacks";
    case VersionFolder::TexturePacks: return "texturepacks";
    default: return {};
  }
}

}  // namespace

std::string version_stats_json_text(const VersionStats& s) { return kvr_core::json::to_text(s); }

// Sums file sizes below dir. The budget is passed by reference, so the whole recursion draws on
// one count and the caller sees what is left. With a budget of 3 and entries met in the order a
// (10 bytes), folder b, b/c (20 bytes), d, the first three use it up and the result is 30, without
// d.
std::uint64_t directory_size_bounded(const fs::path& dir, std::uint32_t& budget) {
  if (budget == 0) return 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;  // unreadable: skipped, costs nothing
    if (budget == 0) break;
    --budget;
    // lstat describes the link itself, so a link costs one entry but adds no bytes and is not
    // followed. Following it could loop or count files outside the tree.
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) total += directory_size_bounded(it->path(), budget);
    else total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

// Counts direct entries that are neither folders nor links, whatever their extension. A missing or
// unreadable directory counts as 0, since a version need not have a mods or screenshots folder.
std::uint32_t count_files_in_dir(const fs::path& dir) noexcept {
  std::uint32_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    const auto status = it->symlink_status(sec);
    if (!sec && !fs::is_directory(status) && !fs::is_symlink(status)) ++count;
  }
  return count;
}

// The existence check comes first so that an unknown id ends in an error rather than in figures
// for some default directory.
Result<VersionStats> compute_version_stats(const VersionContext& ctx, std::string_view id) {
  if (auto ok = version_admin::ensure_version_exists(ctx.dirs, id); !ok) return std::unexpected(std::move(ok.error()));
  const kvr_core::Config config = ctx.config();
  auto settings_path = kvr_core::instance_settings_path(ctx.dirs, id);
  if (!settings_path) return std::unexpected(std::move(settings_path.error()));
  const auto settings = version_settings::read_instance_settings_file(*settings_path);

  kvr_core::VersionKind kind = kvr_core::VersionKind::Unknown;
  std::optional<std::string> type;
  // The isolation decision needs the kind and type, which come from the version's description file
  // via a full scan. If the scan does not list the id, they stay Unknown and empty.
  for (const auto& v : scan_installed_versions(ctx.dirs)) {
    if (v.id != id) continue;
    kind = v.kind;
    type = v.version_type;
    break;
  }
  const auto decision = isolation::decide_version_isolation(ctx.dirs, config, id, kind, type);
  const fs::path& game = decision.game_dir;

  VersionStats stats;
  std::uint32_t budget = kStatsEntryBudget;
  stats.size_bytes = directory_size_bounded(game, budget);
  stats.mods = count_files_in_dir(game / "mods");
  stats.saves = kvr_core::count_dirs_in_dir(game / "saves");
  stats.screenshots = count_files_in_dir(game / "screenshots");
  // Packs may lie under either name depending on the game's age, so the two counts are added.
  stats.resourcepacks = count_files_in_dir(game / "resourcepacks") + count_files_in_dir(game / "texturepacks");
  stats.last_played_ms = settings.last_played_ms;
  stats.game_dir = detail::display_path(game);
  return stats;
}

// The version's own folder must already exist, while the game directory and its subfolders are
// created on demand, so asking for a mods folder before the first launch works.
Result<fs::path> resolve_version_folder(const kvr_core::DataDirs& dirs, const kvr_core::Config& config,
                                        std::string_view id, VersionFolder folder) {
  if (auto ok = check_folder_id(id); !ok) return std::unexpected(std::move(ok.error()));
  fs::path path;
  if (folder == VersionFolder::Version) {
    auto dir = kvr_core::version_dir(dirs, id);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (!detail::is_directory(*dir))
      return std::unexpected(kvr_core::not_found_error("版本未安装", fmt::format("找不到 {}", detail::display_path(*dir))));
    return *dir;
  }
  auto decision = isolation::resolve_version_game_dir(dirs, config, id);
  if (!decision) return std::unexpected(std::move(decision.error()));
  path = folder == VersionFolder::Game ? decision->game_dir : decision->game_dir / folder_name(folder);
  std::error_code ec;
  // An existing path is returned even if it is a plain file; open_version_folder tests for that
  // itself.
  if (!fs::exists(path, ec)) {
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建文件夹"));
  }
  return path;
}

VoidResult open_version_folder(const VersionContext& ctx, std::string_view id, VersionFolder folder) {
  auto path = resolve_version_folder(ctx.dirs, ctx.config(), id, folder);
  if (!path) return std::unexpected(std::move(path.error()));
  // Only a folder goes to the file manager: a file of that name would be opened (or run) instead.
  if (!detail::is_directory(*path))
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(ENOTDIR), "打开文件夹"));
  if (!ctx.open_folder)
    return std::unexpected(kvr_core::unsupported_error("打不开文件夹", "这个环境里没有可用的文件管理器"));
  std::error_code ec;
  // A relative data root would make no sense to another process, so the path is made absolute
  // before it becomes a URI.
  const fs::path absolute = fs::absolute(*path, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "打开文件夹"));
  return ctx.open_folder(detail::file_uri(absolute.lexically_normal()));
}

}  // namespace kvr_service::versions
