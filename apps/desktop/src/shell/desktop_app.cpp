#include "desktop_app.hpp"

#include "areas.hpp"

#include "kvr/core/logging.hpp"

namespace kvr_desktop {

AppContext build_app_context(const PageAssetTable& assets) {
  AppContext context;
  context.windows.push_back(WindowDefinition{});
  context.assets = &assets;
  return context;
}

DesktopApp::DesktopApp(Shell& shell, const AppContext& context, StartOptions options)
    : shell_(shell),
      context_(context),
      options_(std::move(options)),
      dispatcher_([this] { return std::static_pointer_cast<AppHandle>(shared_from_this()); },
                  [this] { return state(); }) {}

std::shared_ptr<AppState> DesktopApp::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

ShellSettings DesktopApp::settings() const {
  auto s = state();
  // Before the state is registered the shell behaves as with the defaults.
  return s ? settings_shell(*s) : ShellSettings{};
}

const WindowDefinition* DesktopApp::main_definition() const {
  for (const auto& w : context_.windows)
    if (w.label == kMainWindow) return &w;
  return nullptr;
}

void DesktopApp::start() {
  for (const auto& w : context_.windows)
    if (auto made = shell_.create_window(w); !made)
      KVR_ERROR("kvr_desktop::window", "创建窗口失败").with("label", w.label).with("err", made.error());
  setup_app();
}

void DesktopApp::restore_geometry(std::string_view field) {
  if (auto restored = shell_.restore_window_state(kMainWindow); !restored)
    KVR_WARN(field == "e" ? "kvr_desktop" : "kvr_desktop::window", "恢复窗口状态失败，使用默认尺寸").with(field, restored.error());
}

void DesktopApp::setup_app() {
  auto built = init_app_state(options_);
  kvr_core::apply_log_level(settings_shell(*built).log_level);
  if (shell_.window_exists(kMainWindow)) {
    if (settings_shell(*built).remember_window) restore_geometry("e");
    (void)shell_.show_window(kMainWindow);
  }
  // Fetched in the background when the data root has no usable jar; start-up goes on at once.
  predownload_authlib_injector(built, "kvr_desktop", "启动时预下载 authlib-injector 失败");
  {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(built);
  }
  sync_tray_icon();
}

void DesktopApp::show_main_window() {
  if (shell_.window_exists(kMainWindow)) {
    (void)shell_.unminimize_window(kMainWindow);
    (void)shell_.show_window(kMainWindow);
    (void)shell_.focus_window(kMainWindow);
    return;
  }
  const WindowDefinition* definition = main_definition();
  if (!definition) {
    KVR_ERROR("kvr_desktop::window", "重建主窗口失败").with("err", std::string("window declaration not found"));
    return;
  }
  if (auto made = shell_.create_window(*definition); !made) {
    KVR_ERROR("kvr_desktop::window", "重建主窗口失败").with("err", made.error());
    return;
  }
  if (!state() || settings().remember_window) restore_geometry("err");
  (void)shell_.show_window(kMainWindow);
  (void)shell_.focus_window(kMainWindow);
}

void DesktopApp::sync_tray_icon() {
  const bool wanted = settings().close_in_background;
  const bool exists = shell_.tray_exists(kTrayId);
  if (exists == wanted) return;
  if (exists) {
    shell_.remove_tray(kTrayId);
    return;
  }
  TrayDescription tray{std::string(kTrayId), "Kavrel", {{std::string(kTrayShow), "显示主界面"}, {std::string(kTrayQuit), "退出 Kavrel"}}, false};
  if (auto made = shell_.create_tray(tray); !made) KVR_ERROR("kvr_desktop::tray", "创建托盘图标失败").with("err", made.error());
}

bool DesktopApp::close_keeps_running() {
  if (!state()) return true;
  return settings().close_in_background;
}

bool DesktopApp::on_close_requested(std::string_view label) {
  if (label != kMainWindow || !close_keeps_running()) return true;
  if (shell_.window_exists(kMainWindow))
    if (auto gone = shell_.destroy_window(kMainWindow); !gone) KVR_ERROR("kvr_desktop", "销毁主窗口失败").with("err", gone.error());
  return false;
}

bool DesktopApp::on_exit_requested(std::optional<int> code) {
  if (code) return true;
  return !close_keeps_running();
}

void DesktopApp::on_second_instance() { show_main_window(); }

void DesktopApp::on_tray_icon_click(bool left, bool released) {
  if (left && released) show_main_window();
}

void DesktopApp::on_tray_menu(std::string_view id) {
  if (id == kTrayShow) show_main_window();
  else if (id == kTrayQuit) shell_.exit(0);
}

void DesktopApp::on_invoke(Invocation invocation) {
  auto reply = invocation.reply;
  const std::string name = invocation.name;
  if (!dispatcher_.invoke_handler(std::move(invocation))) reply(Answer{false, nlohmann::json(not_found_text(name)).dump()});
}

void DesktopApp::detach_shell() {
  std::unique_lock lock(shell_use_);
  shell_gone_ = true;
}

void DesktopApp::emit(std::string_view event, std::string_view payload_json) {
  std::shared_lock lock(shell_use_);
  if (!shell_gone_) shell_.emit(event, payload_json);
}

DialogOutcome DesktopApp::run_dialog(const DialogRequest& request) { return shell_.run_dialog(request); }

void DesktopApp::exit(int code) {
  std::shared_lock lock(shell_use_);
  if (!shell_gone_) shell_.exit(code);
}

}  // namespace kvr_desktop
