#pragma once
// What a command may ask of the application it runs in: events to the page, native dialogs,
// the tray and the end of the process. The window shell and the headless tool each supply one.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace kvr_desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

enum class DialogKind { PickFolder, OpenFile, SaveFile };

struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::optional<FileFilter> filter;
  std::string proposed_name;  // save dialogs only
};

// The chosen path, none when the user cancelled, or the shell's own error text.
using DialogOutcome = std::expected<std::optional<std::filesystem::path>, std::string>;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers one named event to every listener of the page; never fails, never waits for it.
  // The payload is JSON text, so that a record arrives with its keys in its own order.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  // Blocks until the user answers; call it from a blocking-pool thread, never the main thread.
  virtual DialogOutcome run_dialog(const DialogRequest& request) = 0;
  // Creates or removes the tray icon after the close action in force.
  virtual void sync_tray_icon() = 0;
  // Ends the process with this exit code (never refused).
  virtual void exit(int code) = 0;
};

// A shareable callable for one event name; stays usable after the command has answered. It
// takes the payload as the record's JSON text.
using Emitter = std::function<void(std::string_view payload_json)>;

[[nodiscard]] Emitter make_emitter(std::shared_ptr<AppHandle> app, std::string_view event);

inline constexpr std::string_view kDownloadProgressEvent = "download://progress";
inline constexpr std::string_view kLaunchEvent = "launch://event";
inline constexpr std::string_view kUpdateStateEvent = "update://state";

}  // namespace kvr_desktop
