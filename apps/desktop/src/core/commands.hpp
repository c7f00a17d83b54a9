#pragma once
// The operations behind the shell's own commands. Each takes only what it needs.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "args.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_desktop {

using kvr_core::DataDirs;

struct AppState;

inline constexpr std::string_view kAppName = "Kavrel";
inline constexpr std::string_view kAppVersion = "0.1.0";

// Application information and folders.
[[nodiscard]] std::string ping_reply(std::string_view message);
[[nodiscard]] nlohmann::ordered_json app_info();
[[nodiscard]] nlohmann::ordered_json app_paths(const DataDirs& dirs);
[[nodiscard]] kvr_core::VoidResult app_open_dir(const DataDirs& dirs, AppDir dir);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> pick_folder(AppHandle& app);

// Opens a folder in the user's file manager without waiting for it.
[[nodiscard]] kvr_core::VoidResult open_in_file_manager(const std::filesystem::path& folder);
// The same for a file:// URI that its caller built and checked.
[[nodiscard]] kvr_core::VoidResult open_uri_in_file_manager(const std::string& uri);

// Memory.
[[nodiscard]] std::uint32_t compute_auto_memory_mb(std::uint64_t total_mb);
[[nodiscard]] std::optional<std::uint64_t> system_total_memory_mb();
[[nodiscard]] nlohmann::ordered_json memory_info(std::optional<std::uint64_t> total_mb);

// Storage usage and cache clearing.
[[nodiscard]] std::uint64_t directory_size(const std::filesystem::path& path);
[[nodiscard]] nlohmann::ordered_json storage_info(const DataDirs& dirs);
[[nodiscard]] kvr_core::VoidResult storage_clear(AppState& state, CacheKind kind);

// Background image.
inline constexpr std::uint64_t kBackgroundSizeLimit = 20ULL * 1024 * 1024;
[[nodiscard]] std::optional<std::string_view> image_mime_type(std::string_view name);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> background_pick(AppHandle& app, AppState& state);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> background_image(AppState& state);
[[nodiscard]] kvr_core::VoidResult background_clear(AppState& state);
// Checks and copies a picked file into the image folder under a temporary name; the caller
// records the setting and then finishes with commit_background_file.
struct StagedBackground {
  std::string name;              // "background.<ext>"
  std::filesystem::path staged;  // the copy under its temporary name
};
[[nodiscard]] kvr_core::Result<StagedBackground> stage_background_file(const DataDirs& dirs, const std::filesystem::path& source);
[[nodiscard]] kvr_core::VoidResult commit_background_file(const DataDirs& dirs, const StagedBackground& staged);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> background_data_url(const DataDirs& dirs, std::string_view name);

// Settings. The settings travel as the record's own JSON text (keys in its order); an import
// that the user cancelled answers "null".
[[nodiscard]] kvr_core::Result<std::string> config_get(AppState& state);
[[nodiscard]] kvr_core::Result<std::string> config_patch(AppHandle& app, AppState& state, nlohmann::json patch);
[[nodiscard]] kvr_core::Result<std::string> config_reset(AppHandle& app, AppState& state);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> config_export(AppHandle& app, AppState& state);
[[nodiscard]] kvr_core::Result<std::string> config_import(AppHandle& app, AppState& state);

// Text helpers for paths that cross to the page.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);  // invalid bytes become U+FFFD

}  // namespace kvr_desktop
