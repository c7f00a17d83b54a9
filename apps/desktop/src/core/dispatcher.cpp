/*
 * Routes a call by name to its command and runs it where its entry says: on the caller, on the
 * blocking pool, or as a coroutine on the runtime. The table is joined and checked once per
 * process and only read afterwards. Each route ends in the same guarded reply, and the two that
 * leave the caller first need the registered state, since it owns the runtime.
 */
#include "dispatcher.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unordered_map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/core/runtime.hpp"

namespace kvr_desktop {

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// Has to equal the total of all area tables. Adding or removing a command without changing it
// makes the join fail and the process abort at the first dispatcher.
constexpr std::size_t kCommandCount = 70;

// The joined table, built and checked on first use (the first dispatcher of the process).
struct CommandTable {
  std::vector<Command> commands;
  std::vector<CommandInfo> infos;
  // Points into `commands`, so that vector must not grow or be reordered once this map is filled.
  std::unordered_map<std::string_view, const Command*> by_name;
};

const CommandTable& table() {
  static const CommandTable joined = [] {
    const std::array areas{shell_commands(),    settings_commands(), tasks_commands(),     versions_commands(),
                           install_commands(),  accounts_commands(), launch_commands(),    loaders_commands(),
                           resources_commands(), update_commands()};
    auto commands = join_command_tables(areas, kCommandCount);
    if (!commands) {
      // A table that breaks its rules is a fault of the build itself.
      std::fprintf(stderr, "command table: %s\n", commands.error().c_str());
      std::abort();
    }
    CommandTable t;
    t.commands = std::move(*commands);
    for (const auto& c : t.commands) t.infos.push_back(CommandInfo{c.name, c.kind});
    for (const auto& c : t.commands) t.by_name.emplace(c.name, &c);
    // Moving a vector hands over its buffer, so the pointers in `by_name` stay valid when the
    // table leaves the lambda.
    return t;
  }();
  return joined;
}

const Command* find_command(std::string_view name) {
  const auto& t = table();
  auto it = t.by_name.find(name);
  return it == t.by_name.end() ? nullptr : it->second;
}

// Answers at most once, whichever thread finishes first.
ReplyFn once(ReplyFn reply) {
  // The flag is shared because the returned function gets copied into handlers; all copies must
  // see the same one.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](Answer a) {
    if (!done->exchange(true) && reply) reply(std::move(a));
  };
}

// An async command as one task: its decoding, then the work it hands back.
Task run_async(const Command* command, nlohmann::json args, Dispatcher::AppLookup app, Dispatcher::StateLookup state) {
  // The arguments and lookups are parameters by value, so they live in the coroutine frame and the
  // references in Call hold while the body decodes.
  Step step = command->later(Call{command->name, args, app, state});
  if (auto* now = std::get_if<Answer>(&step)) co_return std::move(*now);
  co_return co_await std::move(std::get<Task>(step));
}

std::string state_missing(std::string_view name) {
  return "state not managed for field `state` on command `" + std::string(name) + "`";
}

}  // namespace

std::span<const CommandInfo> command_table() { return table().infos; }

// Forces the table to be built now, so a broken one stops the program at start-up and not at the
// first call.
Dispatcher::Dispatcher(AppLookup app, StateLookup state) : app_(std::move(app)), state_(std::move(state)) {
  (void)table();
}

// False means only that the name is unknown, and the reply is then left uncalled. True means the
// call was taken on, even if its answer is a refusal or comes later.
bool Dispatcher::invoke_handler(Invocation invocation) {
  const Command* command = find_command(invocation.name);
  if (!command) return false;
  auto reply = once(std::move(invocation.reply));
  if (command->exec == Exec::Caller) {
    reply(command->now(Call{command->name, invocation.args, app_, state_}));
    return true;
  }
  // The one runtime belongs to the state; nothing runs on it before the state is registered.
  const auto state = state_();
  if (!state) {
    reply(refuse(state_missing(command->name)));
    return true;
  }
  if (command->exec == Exec::Blocking) {
    // The arguments move into the closure because the invocation ends with this function. The
    // closure also keeps `this`, so the dispatcher must outlive the posted work.
    boost::asio::post(state->runtime().blocking_pool(), [this, command, args = std::move(invocation.args), reply] {
      reply(command->now(Call{command->name, args, app_, state_}));
    });
    return true;
  }
  boost::asio::co_spawn(state->runtime().make_task_executor(),
                        run_async(command, std::move(invocation.args), app_, state_),
                        [reply](std::exception_ptr failure, Answer answer) {
                          // When an exception ended the task, `answer` holds no result, so it is
                          // read only without a failure; otherwise the exception becomes a refusal
                          // text.
                          if (!failure) return reply(std::move(answer));
                          try {
                            std::rethrow_exception(failure);
                          } catch (const std::exception& e) {
                            reply(refuse(e.what()));
                          } catch (...) {
                            reply(refuse("command failed"));
                          }
                        });
  return true;
}

}  // namespace kvr_desktop
