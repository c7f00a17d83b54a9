/*
 * Joins the application state, the command dispatcher and the native shell. Starting builds the
 * state, creates the declared windows in the user's theme, then restores the geometry and sets up
 * the tray. After that, shell events decide whether the main window is shown, rebuilt, minimised
 * or destroyed and whether the program may end, while page calls go to the dispatcher. One mutex
 * guards the state pointer; a shared lock and a flag keep emit and exit off a shell that has been
 * detached.
 */
#include "desktop_app.hpp"

#include "areas.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kvr/core/logging.hpp"

namespace kvr_desktop {

// Only the address of the assets is kept, so the table must outlive the context.
AppContext build_app_context(const PageAssetTable& assets) {
  AppContext context;
  context.windows.push_back(WindowDefinition{});
  context.assets = &assets;
  return context;
}

// The dispatcher gets callables because shared_from_this cannot be used during construction and
// the state does not exist yet. The object must be owned by a shared_ptr before a command asks for
// the handle.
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

namespace {

// The page's background (its theme's "default" surface) for each accent, light then dark; the
// page draws the same colours (theme/palettes.ts), so the first frame and the page agree.
struct Tones {
  kvr_core::Accent accent;
  std::string_view light, dark;
};
constexpr std::array<Tones, 5> kPageBackgrounds{{
    {kvr_core::Accent::Yellow, "#FAF7EC", "#171614"},
    {kvr_core::Accent::Sky, "#F3F8FD", "#14171A"},
    {kvr_core::Accent::Mint, "#F3F9F5", "#131715"},
    {kvr_core::Accent::Sakura, "#FCF5F8", "#191416"},
    {kvr_core::Accent::Graphite, "#F6F6F4", "#161615"},
}};

// Takes six hex digits with or without the leading #: "#F6DE8D" gives 246, 222, 141, while "#fff"
// or a non-hex character gives nothing.
std::optional<std::array<int, 3>> rgb_of(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    for (char c : text.substr(static_cast<std::size_t>(i) * 2, 2)) {
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v * 16 + d;
    }
    rgb[static_cast<std::size_t>(i)] = v;
  }
  return rgb;
}

// a + (b - a) * f per channel, rounded, as the page mixes its custom accent's surfaces.
std::string mix(const std::array<int, 3>& a, const std::array<int, 3>& b, double f) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "#";
  for (std::size_t i = 0; i < 3; ++i) {
    const int v = std::clamp(static_cast<int>(std::lround(a[i] + (b[i] - a[i]) * f)), 0, 255);
    out += hex[v / 16];
    out += hex[v % 16];
  }
  return out;
}

}  // namespace

FirstFrame first_frame_for(const kvr_core::UiConfig& ui, bool system_dark) {
  const bool dark = ui.theme_mode == kvr_core::ThemeMode::Dark || (ui.theme_mode == kvr_core::ThemeMode::System && system_dark);
  // A custom accent wins over the table, and an unreadable one falls back to f6de8d. For that
  // colour the light result is #fefdf8: red is 246 + 9 * 0.94 = 254.46, rounded to 254, or fe.
  if (ui.accent_custom) {
    const auto base = rgb_of(*ui.accent_custom).value_or(std::array<int, 3>{0xf6, 0xde, 0x8d});
    return {dark ? mix(base, {0x10, 0x10, 0x10}, 0.92) : mix(base, {0xff, 0xff, 0xff}, 0.94), dark};
  }
  for (const auto& t : kPageBackgrounds)
    if (t.accent == ui.accent) return {std::string(dark ? t.dark : t.light), dark};
  // Reached when the accent has no row; the first row is the fallback, so its place in the table
  // matters.
  return {std::string(dark ? kPageBackgrounds[0].dark : kPageBackgrounds[0].light), dark};
}

WindowDefinition DesktopApp::definition_now(const WindowDefinition& declared) {
  WindowDefinition d = declared;
  // Settings and system theme are read on each call, so a window rebuilt later gets the look that
  // applies then.
  d.first_frame = first_frame_for(settings().ui, shell_.system_prefers_dark());
  return d;
}

void DesktopApp::start() {
  // The settings are read before the window exists, so that its first frame has the user's theme.
  auto built = init_app_state(options_);
  {
    std::lock_guard lock(state_mutex_);
    state_ = built;
  }
  // A window that fails is logged and the start goes on; setup_app checks that the main window
  // exists before using it.
  for (const auto& w : context_.windows)
    if (auto made = shell_.create_window(definition_now(w)); !made)
      KVR_ERROR("kvr_desktop::window", "创建窗口失败").with("label", w.label).with("err", made.error());
  setup_app();
}

// The field is the key of the logged error and also picks the log target: "e" comes from start-up,
// "err" from a rebuilt window.
void DesktopApp::restore_geometry(std::string_view field) {
  if (auto restored = shell_.restore_window_state(kMainWindow); !restored)
    KVR_WARN(field == "e" ? "kvr_desktop" : "kvr_desktop::window", "恢复窗口状态失败，使用默认尺寸").with(field, restored.error());
}

void DesktopApp::setup_app() {
  auto built = state();
  if (!built) {
    built = init_app_state(options_);
    std::lock_guard lock(state_mutex_);
    state_ = built;
  }
  kvr_core::apply_log_level(settings_shell(*built).log_level);
  if (shell_.window_exists(kMainWindow)) {
    // Geometry comes before showing, so the window does not appear at its default place and then
    // jump.
    if (settings_shell(*built).remember_window) restore_geometry("e");
    (void)shell_.show_window(kMainWindow);
  }
  // Fetched in the background when the data root has no usable jar; start-up goes on at once.
  predownload_authlib_injector(built, "kvr_desktop", "启动时预下载 authlib-injector 失败");
  sync_tray_icon();
}

void DesktopApp::show_main_window() {
  if (shell_.window_exists(kMainWindow)) {
    (void)shell_.unminimize_window(kMainWindow);
    (void)shell_.show_window(kMainWindow);
    (void)shell_.focus_window(kMainWindow);
    return;
  }
  // Closing into the background destroys the window, so bringing it back means creating it again
  // from its declaration.
  const WindowDefinition* definition = main_definition();
  if (!definition) {
    KVR_ERROR("kvr_desktop::window", "重建主窗口失败").with("err", std::string("window declaration not found"));
    return;
  }
  if (auto made = shell_.create_window(definition_now(*definition)); !made) {
    KVR_ERROR("kvr_desktop::window", "重建主窗口失败").with("err", made.error());
    return;
  }
  if (!state() || settings().remember_window) restore_geometry("err");
  (void)shell_.show_window(kMainWindow);
  (void)shell_.focus_window(kMainWindow);
}

// Compares the wanted with the existing icon and acts only on a difference, so repeated calls do
// no harm.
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
  // Until the state is registered, a close does not end the program.
  if (!state()) return true;
  return settings().close_in_background;
}

// True lets the close go ahead; false means it was dealt with here.
bool DesktopApp::on_close_requested(std::string_view label) {
  if (label != kMainWindow || !close_keeps_running()) return true;
  // With nothing to show the tray icon, a hidden window could never be brought back by the
  // user: the window is minimised instead, and games and downloads go on as in the background.
  if (!shell_.tray_host_available()) {
    KVR_INFO("kvr_desktop", "没有可用的托盘，关闭窗口改为最小化");
    if (auto done = shell_.minimize_window(kMainWindow); !done) KVR_ERROR("kvr_desktop", "最小化主窗口失败").with("err", done.error());
    return false;
  }
  if (shell_.window_exists(kMainWindow))
    if (auto gone = shell_.destroy_window(kMainWindow); !gone) KVR_ERROR("kvr_desktop", "销毁主窗口失败").with("err", gone.error());
  return false;
}

bool DesktopApp::on_exit_requested(std::optional<int> code) {
  // An exit with a code was asked for explicitly, as by the tray's quit entry, and passes even
  // when the program stays in the background.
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
  // Reply and name are copied first, because the invocation is moved away and an unknown command
  // still needs both for its answer.
  auto reply = invocation.reply;
  const std::string name = invocation.name;
  if (!dispatcher_.invoke_handler(std::move(invocation))) reply(Answer{false, nlohmann::json(not_found_text(name)).dump()});
}

void DesktopApp::detach_shell() {
  // The exclusive lock waits for running emit and exit calls, which hold it shared; later ones see
  // the flag and do nothing. Call this before the shell is destroyed.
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
