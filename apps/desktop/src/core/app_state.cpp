#include "app_state.hpp"

#include "kvr/core/config_file.hpp"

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

std::shared_ptr<AppState> init_app_state(const StartOptions& options) {
  DataDirs dirs;
  dirs.root = options.data_root ? *options.data_root : kvr_core::choose_data_root();
  dirs.cache = options.cache_root ? *options.cache_root : kvr_core::cache_root_dir();

  // Each file stands alone: a failure is announced and costs only that file's contents.
  if (auto made = kvr_core::ensure_data_root(dirs); !made)
    KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(made.error()));
  auto loaded = kvr_core::load_config(dirs);
  if (!loaded) KVR_WARN("kvr_service", "初始化失败，使用默认配置继续：{}", kvr_core::app_error_display(loaded.error()));

  auto state = std::make_shared<AppState>(dirs, loaded);
  state->network.endpoints_override = options.endpoints;
  AppState* raw = state.get();
  state->settings.set_hooks(kvr_service::settings::SettingsHooks{
      [raw] { raw->metadata_cache.clear(); },
      [](const kvr_core::Config&) {},  // the metadata client is not built yet
  });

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
                       kvr_service::settings::log_severity_of(c.log.level)};
}

}  // namespace kvr_desktop
