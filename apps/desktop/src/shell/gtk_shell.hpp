#pragma once
// The shell on GTK 3, WebKitGTK 4.1 and Ayatana AppIndicator.

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _AppIndicator AppIndicator;

namespace kvr_desktop {

class SingleInstance;

inline constexpr std::string_view kPageScheme = "kavrel";
inline constexpr std::string_view kPageOrigin = "kavrel://app/";
// Sent to the page after every change of the main window's size or maximised state.
inline constexpr std::string_view kWindowResizedEvent = "window://resized";

// True for the four schemes the link opener hands to the system.
[[nodiscard]] bool link_opener_allows(std::string_view url);
// The content security policy of our pages.
[[nodiscard]] std::string_view page_content_security_policy();

// Whether the web process should paint the page's layers with its CPU painter: when GL can only be
// software (no render node in `dri_folder`, or `libgl_always_software` set to a true value), GPU
// painting runs on the CPU through a GL emulation and is several times slower. The layers are
// composited either way.
[[nodiscard]] bool page_paints_on_cpu(const std::filesystem::path& dri_folder, const char* libgl_always_software);

class GtkShell final : public Shell {
 public:
  // Fails when there is no display to open.
  [[nodiscard]] static std::expected<std::unique_ptr<GtkShell>, std::string> create(const AppContext& context);
  ~GtkShell() override;

  void set_events(ShellEvents& events) { events_ = &events; }
  // Wakes the loop when a second start knocks on the guard's socket.
  void watch_single_instance(SingleInstance& guard);
  // Runs the event loop until exit(); returns the exit code.
  int run();

  // Shell
  bool window_exists(std::string_view label) override;
  ShellResult create_window(const WindowDefinition& definition) override;
  ShellResult restore_window_state(std::string_view label) override;
  ShellResult show_window(std::string_view label) override;
  ShellResult unminimize_window(std::string_view label) override;
  ShellResult focus_window(std::string_view label) override;
  ShellResult destroy_window(std::string_view label) override;
  ShellResult minimize_window(std::string_view label) override;
  bool system_prefers_dark() override;
  bool tray_exists(std::string_view id) override;
  bool tray_host_available() override;
  ShellResult create_tray(const TrayDescription& tray) override;
  void remove_tray(std::string_view id) override;
  void exit(int code) override;
  void emit(std::string_view event, std::string_view payload_json) override;
  DialogOutcome run_dialog(const DialogRequest& request) override;
  void post(std::function<void()> work) override;

  // For the window tests: the real widgets, the tray menu, and a load that skips the
  // navigation policy (to put a foreign page into the window).
  [[nodiscard]] GtkWindow* gtk_window(std::string_view label);
  [[nodiscard]] WebKitWebView* web_view(std::string_view label);
  bool activate_tray_entry(std::string_view id);
  void load_uri_unchecked(std::string_view label, const std::string& uri);
  [[nodiscard]] std::size_t refused_calls() const { return refused_calls_; }
  // The tray icon as the indicator names it: the folder it is looked up in and its name.
  [[nodiscard]] std::pair<std::string, std::string> tray_icon() const;

  struct Window;

 private:
  explicit GtkShell(const AppContext& context);
  void drain_events();
  void save_window_states();
  void on_page_message(Window& window, const std::string& json, void* reply, void* js_context);
  void answer(void* reply, void* js_context, bool ok, const std::string& json);
  bool handle_shell_operation(Window& window, const std::string& name, const nlohmann::json& args, std::string& result);
  void open_link(const std::string& url);
  // The program's icon from the page assets, at a size of the list; empty when it is missing.
  [[nodiscard]] std::string icon_png(std::string_view name) const;

  const AppContext& context_;
  ShellEvents* events_ = nullptr;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  std::string invoke_key_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  AppIndicator* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> tray_items_;
  std::string state_file_;
  std::string icon_folder_;  // where the tray icon's file is written for the indicator
  std::mutex events_mutex_;
  std::deque<std::string> pending_scripts_;
  bool drain_scheduled_ = false;
  std::size_t refused_calls_ = 0;
  unsigned single_instance_source_ = 0;
  static constexpr std::size_t kMaxDroppedReplies = 64;
  std::vector<void*> dropped_replies_;
  // Expires with the shell: queued work still on the loop then is dropped instead of run.
  std::shared_ptr<void> alive_ = std::make_shared<char>();

  friend struct GtkShellAccess;
};

}  // namespace kvr_desktop
