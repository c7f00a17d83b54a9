#include "app_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "areas.hpp"
#include "kvr/auth/secret_box.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/core/config_file.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/resources.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/service/update.hpp"

namespace kvr_desktop {

namespace {
std::string mirror_text(const kvr_core::MirrorProvider& p) {
  switch (p.kind) {
    case kvr_core::MirrorProvider::Kind::Official: return "Official";
    case kvr_core::MirrorProvider::Kind::Bmclapi: return "Bmclapi";
    case kvr_core::MirrorProvider::Kind::Custom: return "Custom(" + p.value + ")";
  }
  return "";
}
}  // namespace

AppState::AppState(DataDirs d, const kvr_core::Result<kvr_core::Config>& loaded) : dirs(d), settings(std::move(d), loaded) {}

AppState::~AppState() {
  background->stop_and_wait();
  authlib_injector.reset();
  update.reset();
  resources.reset();
  install.reset();
  java.reset();
  sources.reset();
  metadata_client.reset();
  reactor.reset();
  net_runtime.reset();
}

void network_unavailable(const kvr_core::AppError& error) {
  std::fprintf(stderr, "使用默认配置时不应失败：%s\n", kvr_core::app_error_debug(error).c_str());
  std::exit(101);
}

DownloadParts download_parts(AppState& state) {
  auto engine = kvr_download::new_download_engine(state.reactor, state.runtime());
  if (!engine) network_unavailable(engine.error());
  AppState* raw = &state;
  return DownloadParts{std::move(*engine),
                       std::shared_ptr<kvr_download::TaskRegistry>(&state.tasks, [](kvr_download::TaskRegistry*) {}),
                       [raw] { return kvr_service::settings::read_config_snapshot(raw->settings); }};
}

namespace {
// What every area shares: the runtime, the reactor, the metadata client and the sources.
void build_network(AppState& state, const StartOptions& options) {
  state.net_runtime = std::make_unique<kvr_core::Runtime>(kvr_core::RuntimeOptions{});
  kvr_net::ReactorOptions reactor_options;
  reactor_options.extra_ca_file = options.extra_ca_file;
  auto reactor = kvr_net::start_reactor(std::move(reactor_options));
  if (!reactor) network_unavailable(reactor.error());
  state.reactor = *reactor;
  const auto choice = kvr_net::metadata_source_choice(kvr_service::settings::read_config_snapshot(state.settings).mirror);
  auto client = kvr_net::new_metadata_client(state.reactor, choice);
  if (!client) network_unavailable(client.error());
  state.metadata_client = *client;
  auto access = std::make_unique<kvr_service::sources::SourceAccess>();
  access->endpoints = &state.endpoints;
  access->client = state.metadata_client;
  access->probe_slot = &state.probe_slot;
  access->metadata_choice = [&state] {
    return kvr_net::metadata_source_choice(kvr_service::settings::read_config_snapshot(state.settings).mirror);
  };
  access->download_choice = [&state] {
    return kvr_net::download_source_choice(kvr_service::settings::read_config_snapshot(state.settings).mirror);
  };
  state.sources = std::move(access);
}
}  // namespace

DataDirs start_data_dirs(const StartOptions& options) {
  DataDirs dirs;
  dirs.root = options.data_root ? *options.data_root : kvr_core::choose_data_root();
  dirs.cache = options.cache_root ? *options.cache_root : kvr_core::cache_root_dir();
  return dirs;
}

std::shared_ptr<AppState> init_app_state(const StartOptions& options) {
  const DataDirs dirs = start_data_dirs(options);

  // Each file stands alone: a failure is announced and costs only that file's contents.
  if (auto made = kvr_core::ensure_data_root(dirs); !made)
    KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(made.error()));
  auto loaded = kvr_core::load_config(dirs);
  if (!loaded) KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(loaded.error()));

  auto state = std::make_shared<AppState>(dirs, loaded);
  if (options.endpoints) state->endpoints = *options.endpoints;
  build_network(*state, options);
  state->secret_key_file = options.secret_key_file ? *options.secret_key_file : kvr_auth::default_secret_key_file();
  for (auto* factory : {build_settings_services, build_install_services, build_accounts_services, build_launch_services,
                        build_resources_services, build_update_services})
    factory(*state);

  const auto snapshot = kvr_service::settings::read_config_snapshot(state->settings);
  KVR_DEBUG("kvr_service", "KVR 数据目录已就绪")
      .with("root", dirs.root)
      .with("cache", dirs.cache)
      .with("mirror", mirror_text(snapshot.mirror.provider));
  return state;
}

ShellSettings settings_shell(const AppState& state) {
  const auto c = kvr_service::settings::read_config_snapshot(state.settings);
  return ShellSettings{c.ui.close_action == kvr_core::CloseAction::Background, c.ui.remember_window,
                       kvr_service::settings::log_severity_of(c.log.level), c.ui};
}

}  // namespace kvr_desktop
