#pragma once
// A look into one version's files: sizes and counts of its game directory, and its folders
// shown in the file manager.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/config.hpp>
#include <kvr/service/version_context.hpp>

namespace kvr_service::versions {

inline constexpr std::uint32_t kStatsEntryBudget = 20'000;

struct VersionStats {
  std::uint64_t size_bytes = 0;
  std::uint32_t mods = 0;
  std::uint32_t saves = 0;
  std::uint32_t screenshots = 0;
  std::uint32_t resourcepacks = 0;
  std::optional<std::uint64_t> last_played_ms;
  std::string game_dir;
  friend bool operator==(const VersionStats&, const VersionStats&) = default;
};

enum class VersionFolder : std::uint8_t { Version, Game, Saves, Mods, Logs, ResourcePacks, TexturePacks };

// The page's record as ordered JSON text.
[[nodiscard]] std::string version_stats_json_text(const VersionStats& stats);

[[nodiscard]] kvr_core::Result<VersionStats> compute_version_stats(const VersionContext& ctx, std::string_view id);
// The folder's path, created when missing (`version` never is).
[[nodiscard]] kvr_core::Result<std::filesystem::path> resolve_version_folder(const kvr_core::DataDirs& dirs,
                                                                            const kvr_core::Config& config,
                                                                            std::string_view id, VersionFolder folder);
[[nodiscard]] kvr_core::VoidResult open_version_folder(const VersionContext& ctx, std::string_view id,
                                                       VersionFolder folder);

// Depth first over at most `budget` entries (shared by every level; links cost one and add
// nothing); sizes come from the entries' own metadata.
[[nodiscard]] std::uint64_t directory_size_bounded(const std::filesystem::path& dir, std::uint32_t& budget);
// Entries directly inside that are neither folders nor links; 0 when the folder cannot be listed.
[[nodiscard]] std::uint32_t count_files_in_dir(const std::filesystem::path& dir) noexcept;

}  // namespace kvr_service::versions
