// The settings commands: the service does the work; these add the dialogs and the follow-ups
// that keep the log level and the tray in step.
#include <cerrno>
#include <fstream>
#include <iterator>

#include "app_state.hpp"
#include "commands.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/logging.hpp"

namespace kvr_desktop {

namespace {
const FileFilter kSettingsFilter{"KVR 设置", {"toml"}};

void follow_up(AppHandle& app, AppState& state) {
  kvr_core::apply_log_level(settings_shell(state).log_level);
  app.sync_tray_icon();
}

kvr_core::AppError dialog_error(std::string_view title, const std::string& text) {
  return kvr_core::app_error_from_texts(kvr_core::ErrorCode::Unknown, title, text);
}
}  // namespace

kvr_core::Result<nlohmann::json> config_get(AppState& state) { return settings_json(state); }

kvr_core::Result<nlohmann::json> config_patch(AppHandle& app, AppState& state, nlohmann::json patch) {
  auto r = settings_patch(state, std::move(patch));
  if (r) follow_up(app, state);
  return r;
}

kvr_core::Result<nlohmann::json> config_reset(AppHandle& app, AppState& state) {
  auto r = settings_reset(state);
  if (r) follow_up(app, state);
  return r;
}

kvr_core::Result<std::optional<std::string>> config_export(AppHandle& app, AppState& state) {
  // The text is taken before the dialog opens: a change made meanwhile is not exported.
  auto text = settings_export_text(state);
  if (!text) return std::unexpected(std::move(text.error()));
  auto outcome = app.run_dialog(DialogRequest{DialogKind::SaveFile, kSettingsFilter, "kvr-config.toml"});
  if (!outcome) return std::unexpected(dialog_error("打开保存对话框失败", outcome.error()));
  if (!*outcome) return std::optional<std::string>{};
  const auto& path = **outcome;
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text->data(), static_cast<std::streamsize>(text->size()));
  if (out) out.close();
  if (!out) {
    const int err = errno ? errno : EIO;
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), "写入设置文件"));
  }
  return std::optional<std::string>{display_path(path)};
}

kvr_core::Result<nlohmann::json> config_import(AppHandle& app, AppState& state) {
  auto outcome = app.run_dialog(DialogRequest{DialogKind::OpenFile, kSettingsFilter, {}});
  if (!outcome) return std::unexpected(dialog_error("打开文件选择器失败", outcome.error()));
  if (!*outcome) return nlohmann::json(nullptr);
  errno = 0;
  std::ifstream in(**outcome, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    const int err = errno ? errno : EIO;
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), "读取设置文件"));
  }
  if (!kvr_core::is_valid_utf8(text))
    return std::unexpected(kvr_core::file_operation_error(
        kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "stream did not contain valid UTF-8"), "读取设置文件"));
  auto imported = settings_import_text(state, text);
  if (!imported) return imported;
  kvr_core::apply_log_level(settings_shell(state).log_level);
  return imported;
}

}  // namespace kvr_desktop
