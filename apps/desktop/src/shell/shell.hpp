#pragma once
// The platform layer under the desktop program: windows by label, window-state persistence,
// native dialogs, the tray, events to the page and the event loop. The start-up logic talks to
// it only through this interface, so it runs against a fake in tests and against GTK for real.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app_handle.hpp"
#include "dispatcher.hpp"

namespace kvr_desktop {

class PageAssetTable;

// How the window looks before its page has painted: the page's own background in the user's theme.
struct FirstFrame {
  std::string background = "#FAF7EC";  // "#rrggbb"
  bool dark = false;
  friend bool operator==(const FirstFrame&, const FirstFrame&) = default;
};

struct WindowDefinition {
  std::string label = "main";
  std::string url = "kavrel://app/index.html";
  std::string title = "KVR";
  int width = 1180;
  int height = 760;
  int min_width = 900;
  int min_height = 600;
  bool decorations = false;
  bool visible = false;
  bool resizable = true;
  // Filled in from the settings when the window is made; the declaration leaves it empty.
  std::optional<FirstFrame> first_frame;
};

// The fixed description of the application that the shell is built from.
struct AppContext {
  std::string product_name = "Kavrel";
  std::string identifier = "com.kavrel.kvr";
  std::string version = "0.1.0";
  std::vector<WindowDefinition> windows;
  const PageAssetTable* assets = nullptr;
};

struct TrayEntry {
  std::string id;
  std::string text;
};

struct TrayDescription {
  std::string id;
  std::string tooltip;
  std::vector<TrayEntry> menu;
  bool menu_on_left_click = false;
};

using ShellResult = std::expected<void, std::string>;

// What the shell reports back, always on its main thread.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  // A window asks to be closed; false refuses.
  virtual bool on_close_requested(std::string_view label) = 0;
  // The application is asked to exit (no code: its last window has gone); false refuses.
  virtual bool on_exit_requested(std::optional<int> code) = 0;
  virtual void on_second_instance() = 0;
  // A click on the tray icon (left button, reported on release when `released`).
  virtual void on_tray_icon_click(bool left, bool released) = 0;
  virtual void on_tray_menu(std::string_view id) = 0;
  // A command call of our own page, already past the origin and key checks.
  virtual void on_invoke(Invocation invocation) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  [[nodiscard]] virtual bool window_exists(std::string_view label) = 0;
  virtual ShellResult create_window(const WindowDefinition& definition) = 0;
  // Restores size, position and the maximised state saved in an earlier run.
  virtual ShellResult restore_window_state(std::string_view label) = 0;
  virtual ShellResult show_window(std::string_view label) = 0;
  virtual ShellResult unminimize_window(std::string_view label) = 0;
  virtual ShellResult focus_window(std::string_view label) = 0;
  virtual ShellResult destroy_window(std::string_view label) = 0;
  virtual ShellResult minimize_window(std::string_view label) = 0;
  // The desktop's own light/dark preference, for the theme mode "system".
  [[nodiscard]] virtual bool system_prefers_dark() = 0;

  [[nodiscard]] virtual bool tray_exists(std::string_view id) = 0;
  // Whether anything on this desktop can show a tray icon (a StatusNotifier watcher or an
  // XEmbed system tray); without one a tray icon is created but never seen.
  [[nodiscard]] virtual bool tray_host_available() = 0;
  virtual ShellResult create_tray(const TrayDescription& tray) = 0;
  virtual void remove_tray(std::string_view id) = 0;

  // Ends the event loop; the program then exits with this code.
  virtual void exit(int code) = 0;
  // Any thread; events reach the page in the order of the calls.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Blocks; call it from a thread other than the main thread.
  virtual DialogOutcome run_dialog(const DialogRequest& request) = 0;
  // Runs `work` on the main thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace kvr_desktop
