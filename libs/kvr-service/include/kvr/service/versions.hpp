#pragma once
// The installed versions: every folder under `versions/` as one record, and the one way the rest
// of the program finds an installed version's JSON, client jar and game version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/core/version_folder.hpp>
#include <kvr/core/version_kind.hpp>

namespace kvr_service::versions {

inline constexpr std::uint64_t kIconSizeLimit = 524'288;

struct InstalledVersion {
  std::string id;
  std::string version_type = "unknown";
  kvr_core::VersionKind kind = kvr_core::VersionKind::Unknown;
  bool modable = false;
  bool texture_packs = false;
  bool has_logs = false;
  std::optional<std::string> inherits_from;
  std::optional<std::string> game_version;
  bool has_client_jar = false;
  bool launchable = false;
  std::optional<std::uint32_t> java_major;
  std::optional<std::string> main_class;
  std::uint64_t modified_ms = 0;
  bool valid = false;
  std::optional<std::string> error;
  std::optional<std::string> description;
  bool favorite = false;
  std::optional<std::string> icon;  // data:image/png;base64,...
  friend bool operator==(const InstalledVersion&, const InstalledVersion&) = default;
};

// The page's form: every key present, absent values as null, keys in their fixed order.
[[nodiscard]] std::string installed_version_json_text(const InstalledVersion& version);
[[nodiscard]] std::string installed_versions_json_text(const std::vector<InstalledVersion>& versions);

// Every version folder, sorted: favourites first, newest first, then by id. Never fails.
[[nodiscard]] std::vector<InstalledVersion> scan_installed_versions(const kvr_core::DataDirs& dirs);
// The ids of the versions whose JSON was read.
[[nodiscard]] std::set<std::string> installed_version_ids(const kvr_core::DataDirs& dirs);

[[nodiscard]] kvr_core::Result<kvr_core::VersionDetail> read_installed_version(const kvr_core::DataDirs& dirs,
                                                                              std::string_view id);
[[nodiscard]] kvr_core::Result<kvr_core::VersionDetail> read_version_json_file(const std::filesystem::path& path);
[[nodiscard]] std::optional<std::filesystem::path> find_version_client_jar(const kvr_core::DataDirs& dirs,
                                                                           std::string_view id);

// The version folder's files, found the one way the whole program finds them.
using kvr_core::first_file_with_extension;
using kvr_core::locate_version_jar;
using kvr_core::locate_version_json;

// forge, neoForge, fabric, optiFine and liteLoader.
[[nodiscard]] bool is_modable(kvr_core::VersionKind kind) noexcept;

[[nodiscard]] std::optional<std::string> derive_game_version(std::string_view id, std::optional<std::string_view> hint);
[[nodiscard]] bool looks_like_game_version(std::string_view text) noexcept;
[[nodiscard]] bool version_has_logs_folder(std::string_view id) noexcept;
[[nodiscard]] bool version_uses_texture_packs(std::string_view id) noexcept;

}  // namespace kvr_service::versions
