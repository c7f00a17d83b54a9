#pragma once
// Pieces of the state whose libraries are not built yet. Each is a clearly typed slot so that
// the commands which need the real thing answer `unsupported` instead of pretending.

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/logging.hpp"

namespace kvr_desktop {

// The data root and the cache root, chosen once at start.
struct DataDirs {
  std::filesystem::path root;
  std::filesystem::path cache;
};

// KVR_HOME, else the XDG data folder; the cache under the XDG cache folder.
[[nodiscard]] std::filesystem::path choose_data_root();
[[nodiscard]] std::filesystem::path cache_root_dir();

// What the shell itself reads of the settings on every decision.
struct ShellSettings {
  bool close_in_background = true;
  bool remember_window = true;
  kvr_core::LogSeverity log_level = kvr_core::LogSeverity::Warn;
};

// Settings are not built yet: the shell runs on the documented defaults and everything that
// reads or writes the settings answers `unsupported`.
struct SettingsSlot {};

struct AppState;

// The shell's way to the settings service.
[[nodiscard]] ShellSettings settings_shell(const AppState& state);
[[nodiscard]] kvr_core::Result<nlohmann::json> settings_json(AppState& state);
[[nodiscard]] kvr_core::Result<nlohmann::json> settings_patch(AppState& state, nlohmann::json patch);
[[nodiscard]] kvr_core::Result<nlohmann::json> settings_reset(AppState& state);
[[nodiscard]] kvr_core::Result<std::optional<std::string>> settings_background_name(AppState& state);
[[nodiscard]] kvr_core::Result<std::string> settings_export_text(AppState& state);
[[nodiscard]] kvr_core::Result<nlohmann::json> settings_import_text(AppState& state, std::string_view text);

// The metadata cache is not built yet; nothing is ever held, so clearing has nothing to drop.
struct MetadataCacheSlot {
  void clear() {}
};

// The HTTP clients and the endpoint table are not built yet.
struct NetworkSlot {
  std::optional<nlohmann::json> endpoints_override;
};

// The answer of every command whose part of the program is not built yet.
[[nodiscard]] kvr_core::AppError not_built_error(std::string_view area, std::string_view command);

}  // namespace kvr_desktop
