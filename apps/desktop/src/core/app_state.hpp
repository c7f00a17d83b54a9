#pragma once
// The one record of service state, built once at start and shared by every command.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kvr/core/app_error.hpp"
#include "interim.hpp"

namespace kvr_desktop {

// Overrides of the developer tool; the window build leaves them empty.
struct StartOptions {
  std::optional<std::filesystem::path> data_root;
  std::optional<std::filesystem::path> cache_root;
  std::optional<nlohmann::json> endpoints;  // a JSON object shaped like the endpoint table
};

struct AppState {
  DataDirs dirs;
  SettingsSlot settings;
  MetadataCacheSlot metadata_cache;
  NetworkSlot network;
  // Two background picks must not interleave their cleaning and copying.
  std::mutex background_lock;
};

// Builds the state; a file that cannot be read costs only itself (its own defaults are used and
// the warning names it), never the other files. Always yields a state.
[[nodiscard]] std::shared_ptr<AppState> init_app_state(const StartOptions& options = {});

}  // namespace kvr_desktop
