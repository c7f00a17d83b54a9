#pragma once
// The desktop program over a shell: the setup hook, the main window and the tray, what closing
// means, second starts, and the bridge from the page's calls to the dispatcher.

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "app_state.hpp"
#include "dispatcher.hpp"
#include "shell.hpp"

namespace kvr_desktop {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayShow = "tray-show";
inline constexpr std::string_view kTrayQuit = "tray-quit";

// The window's look before its page paints: the page background of the user's theme and accent.
[[nodiscard]] FirstFrame first_frame_for(const kvr_core::UiConfig& ui, bool system_dark);

// The context of this program: one hidden, frameless window "main" on our page.
[[nodiscard]] AppContext build_app_context(const PageAssetTable& assets);

class DesktopApp final : public ShellEvents, public AppHandle, public std::enable_shared_from_this<DesktopApp> {
 public:
  DesktopApp(Shell& shell, const AppContext& context, StartOptions options);

  // Creates the declared windows (hidden), then runs the setup hook.
  void start();
  void setup_app();
  void show_main_window();
  bool close_keeps_running();
  [[nodiscard]] std::shared_ptr<AppState> state() const;
  // Called before the shell goes away while tasks may still hold this handle: their later
  // events and exit requests are then dropped instead of reaching a shell that no longer exists.
  void detach_shell();

  // ShellEvents
  bool on_close_requested(std::string_view label) override;
  bool on_exit_requested(std::optional<int> code) override;
  void on_second_instance() override;
  void on_tray_icon_click(bool left, bool released) override;
  void on_tray_menu(std::string_view id) override;
  void on_invoke(Invocation invocation) override;

  // AppHandle
  void emit(std::string_view event, std::string_view payload_json) override;
  DialogOutcome run_dialog(const DialogRequest& request) override;
  void sync_tray_icon() override;
  void exit(int code) override;

 private:
  [[nodiscard]] ShellSettings settings() const;
  void restore_geometry(std::string_view field);
  // The declaration with what the settings say now (its first frame).
  WindowDefinition definition_now(const WindowDefinition& declared);
  const WindowDefinition* main_definition() const;

  Shell& shell_;
  std::shared_mutex shell_use_;  // held shared by the calls from task threads
  bool shell_gone_ = false;
  const AppContext& context_;
  StartOptions options_;
  Dispatcher dispatcher_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;  // the state store: empty until the setup hook registers it
};

}  // namespace kvr_desktop
