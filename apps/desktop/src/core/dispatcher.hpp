#pragma once
// The one way from the page to native code: a command name and a JSON argument object in,
// exactly one answer out (the result, an AppError object, or a plain refusal text).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kvr_desktop {

class AppHandle;
struct AppState;

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

// The 70 commands in table order.
[[nodiscard]] std::span<const CommandInfo> command_table();

// ok: the success value; otherwise the error value, an AppError object or a plain string.
// The value travels as JSON text so that records keep their own key order.
struct Answer {
  bool ok = true;
  std::string json = "null";
};

using ReplyFn = std::function<void(Answer)>;

struct Invocation {
  std::string name;
  nlohmann::json args;  // an object; anything else counts as an object without keys
  ReplyFn reply;        // answered at most once
};

// "Command {name} not found": what the bridge answers when invoke_handler returns false.
[[nodiscard]] std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  using AppLookup = std::function<std::shared_ptr<AppHandle>()>;
  using StateLookup = std::function<std::shared_ptr<AppState>()>;

  // Sync commands run on the caller; async ones on the state's runtime (its task threads, or
  // its blocking pool for dialogs and copies), answered from there.
  Dispatcher(AppLookup app, StateLookup state);

  // True when the name is a command (the call is then answered, now or from a task);
  // false for an unknown name, which leaves the call unanswered.
  bool invoke_handler(Invocation invocation);

 private:
  AppLookup app_;
  StateLookup state_;
};

}  // namespace kvr_desktop
