// The settings commands: the service does the work; these add the dialogs and the follow-ups
// that keep the log level and the tray in step.
#include "app_state.hpp"
#include "commands.hpp"
#include "kvr/core/logging.hpp"

namespace kvr_desktop {

namespace settings = kvr_service::settings;

namespace {
const FileFilter kSettingsFilter{"KVR 设置", {"toml"}};

// The settings record's own text, keys in its order.
kvr_core::Result<std::string> as_json(const kvr_core::Result<kvr_core::Config>& config) {
  if (!config) return std::unexpected(config.error());
  return settings::config_json_text(*config);
}

// After a successful change: the log level and the tray follow the settings now in force.
kvr_core::Result<std::string> follow_up(AppHandle& app, AppState& state, const kvr_core::Result<kvr_core::Config>& changed) {
  if (!changed) return std::unexpected(changed.error());
  kvr_core::apply_log_level(settings_shell(state).log_level);
  app.sync_tray_icon();
  return as_json(changed);
}

kvr_core::AppError dialog_error(std::string_view title, const std::string& text) {
  return kvr_core::app_error_from_texts(kvr_core::ErrorCode::Unknown, title, text);
}
}  // namespace

kvr_core::Result<std::string> config_get(AppState& state) {
  return as_json(settings::read_config_snapshot(state.settings));
}

kvr_core::Result<std::string> config_patch(AppHandle& app, AppState& state, nlohmann::json patch) {
  return follow_up(app, state, settings::patch_config(state.settings, std::move(patch)));
}

kvr_core::Result<std::string> config_reset(AppHandle& app, AppState& state) {
  return follow_up(app, state, settings::reset_config(state.settings));
}

kvr_core::Result<std::optional<std::string>> config_export(AppHandle& app, AppState& state) {
  // The text is taken before the dialog opens: a change made meanwhile is not exported.
  auto text = settings::config_export_text(state.settings);
  if (!text) return std::unexpected(std::move(text.error()));
  auto outcome = app.run_dialog(DialogRequest{DialogKind::SaveFile, kSettingsFilter, "kvr-config.toml"});
  if (!outcome) return std::unexpected(dialog_error("打开保存对话框失败", outcome.error()));
  if (!*outcome) return std::optional<std::string>{};
  auto written = settings::write_exported_config(**outcome, *text);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::optional<std::string>{std::move(*written)};
}

kvr_core::Result<std::string> config_import(AppHandle& app, AppState& state) {
  auto outcome = app.run_dialog(DialogRequest{DialogKind::OpenFile, kSettingsFilter, {}});
  if (!outcome) return std::unexpected(dialog_error("打开文件选择器失败", outcome.error()));
  if (!*outcome) return std::string("null");
  // The tray is left alone: an imported close action reaches it at the next change or start.
  return as_json(settings::import_config_file(state.settings, **outcome));
}

}  // namespace kvr_desktop
