#pragma once
// The one record of service state, built once at start and shared by every command.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "interim.hpp"
#include "kvr/source/endpoints.hpp"
#include "kvr/source/probe.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/metadata_cache.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/core/runtime_fwd.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/download/task.hpp"
#include "kvr/service/settings.hpp"

namespace kvr_net {
class Reactor;
class NetClient;
}  // namespace kvr_net
namespace kvr_service::sources {
struct SourceAccess;
}
namespace kvr_service::update {
class UpdateService;
}
namespace kvr_service::install {
class InstallService;
}
namespace kvr_service::java {
struct JavaAccess;
}
namespace kvr_service::resources {
class ResourceService;
}
namespace kvr_service::launch {
class LaunchSessionRegistry;
}
namespace kvr_service::accounts {
class AccountStore;
class AuthlibInjector;
}

namespace kvr_desktop {

using kvr_core::DataDirs;

// Overrides of the developer tool; the window build leaves them empty.
struct StartOptions {
  std::optional<std::filesystem::path> data_root;
  std::optional<std::filesystem::path> cache_root;
  std::optional<kvr_source::Endpoints> endpoints;  // replaces the public addresses (tests, review)
  // The per-user key of the account secrets; the configuration folder's when unset.
  std::optional<std::filesystem::path> secret_key_file;
  // An authority trusted besides the system's for HTTPS (tests and benchmarks with their own
  // test authority); the window build never sets it.
  std::optional<std::filesystem::path> extra_ca_file;
};

// Background work that answers no command (the authlib-injector fetch). It holds none of the
// state, so the state never ends on one of its own runtime's threads; the state asks it to stop
// and waits for it before anything it uses goes.
struct BackgroundWork {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  void stop_and_wait() {
    stop.request_stop();
    std::unique_lock lock(mutex);
    idle.wait(lock, [&] { return running == 0; });
  }
};

struct AppState {
  AppState(DataDirs dirs, const kvr_core::Result<kvr_core::Config>& loaded);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const DataDirs dirs;
  kvr_service::settings::SettingsStore settings;
  kvr_core::MetadataCache metadata_cache;
  kvr_download::TaskRegistry tasks;
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot probe_slot;
  // The runtime outlives the reactor, whose transfers complete onto it.
  std::unique_ptr<kvr_core::Runtime> net_runtime;
  [[nodiscard]] kvr_core::Runtime& runtime() const { return *net_runtime; }
  std::shared_ptr<kvr_net::Reactor> reactor;
  std::shared_ptr<kvr_net::NetClient> metadata_client;
  std::unique_ptr<kvr_service::sources::SourceAccess> sources;
  // Each area's services, built by the area's factory (areas.hpp).
  // Version list and installation, over the network layer above.
  std::unique_ptr<kvr_service::install::InstallService> install;
  // Java detection and the runtime index, over the pieces above.
  std::unique_ptr<kvr_service::java::JavaAccess> java;
  // Mod search and installation over the two platforms.
  std::unique_ptr<kvr_service::resources::ResourceService> resources;
  // The self-update state and its check.
  std::unique_ptr<kvr_service::update::UpdateService> update;
  // The games being prepared and running; each session's monitor keeps it alive to its end.
  std::shared_ptr<kvr_service::launch::LaunchSessionRegistry> launch_sessions;
  // The accounts file behind the account lock, read at start-up; its secrets are sealed with
  // the per-user key at `secret_key_file`.
  std::filesystem::path secret_key_file;
  std::unique_ptr<kvr_service::accounts::AccountStore> accounts;
  // authlib-injector.jar in the data root, one download at a time.
  std::shared_ptr<kvr_service::accounts::AuthlibInjector> authlib_injector;
  std::shared_ptr<BackgroundWork> background = std::make_shared<BackgroundWork>();
  // Two background picks must not interleave their cleaning and copying.
  std::mutex background_lock;
};

// The data and cache roots a start with these options uses.
[[nodiscard]] DataDirs start_data_dirs(const StartOptions& options);

// Builds the state; a file that cannot be read costs only itself: its defaults are used, the
// warning names it, and it is moved aside before anything is written over it. Always yields a state.
[[nodiscard]] std::shared_ptr<AppState> init_app_state(const StartOptions& options = {});

// The one failure the program cannot start without: no HTTP client even on the defaults.
[[noreturn]] void network_unavailable(const kvr_core::AppError& error);

// What every area that downloads takes of the state: a download engine of its own over the
// shared reactor and runtime, the task registry (not owning: the state outlives every job, whose
// runtime it stops before its registry goes) and a reader of the live settings.
struct DownloadParts {
  kvr_download::EngineContext engine;
  std::shared_ptr<kvr_download::TaskRegistry> registry;
  std::function<kvr_core::Config()> read_config;
};
[[nodiscard]] DownloadParts download_parts(AppState& state);

// What the shell itself reads of the settings on every decision.
struct ShellSettings {
  bool close_in_background = true;
  bool remember_window = true;
  kvr_core::LogSeverity log_level = kvr_core::LogSeverity::Warn;
  kvr_core::UiConfig ui;  // the theme of the window's first frame
};

[[nodiscard]] ShellSettings settings_shell(const AppState& state);

}  // namespace kvr_desktop
