#pragma once
// What an area's command table is made of: one entry per command (name, kind, body), the call
// a body sees, and the small helpers that read its arguments and shape its answer.
//
// A sync body runs on the caller and returns its Answer. A blocking body (dialogs, file copies)
// runs on the runtime's blocking pool and returns its Answer. An async body runs as a task of
// the runtime: it reads its arguments and returns either an Answer at once (a refusal, an
// unsupported area) or a Task, a coroutine that takes everything it needs by value.

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "args.hpp"
#include "dispatcher.hpp"
#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"

namespace kvr_desktop {

struct AppState;

// One call as a body sees it; valid only while the body runs (a Task copies what it keeps).
struct Call {
  std::string_view name;
  const nlohmann::json& args;
  const Dispatcher::AppLookup& app_lookup;
  const Dispatcher::StateLookup& state_lookup;

  [[nodiscard]] ArgReader reader() const { return ArgReader(name, args); }
  [[nodiscard]] std::shared_ptr<AppHandle> app() const { return app_lookup(); }
  [[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> state() const;
};

using Task = boost::asio::awaitable<Answer>;

// What an async body hands the dispatcher: the answer, or the work whose result is the answer.
using Step = std::variant<Answer, Task>;

enum class Exec { Caller, Blocking, Task };

struct Command {
  std::string_view name;
  CommandKind kind = CommandKind::Sync;
  Exec exec = Exec::Caller;
  Answer (*now)(const Call&) = nullptr;  // Caller and Blocking
  Step (*later)(const Call&) = nullptr;  // Task
};

constexpr Command sync_command(std::string_view name, Answer (*body)(const Call&)) {
  return Command{name, CommandKind::Sync, Exec::Caller, body, nullptr};
}
constexpr Command blocking_command(std::string_view name, Answer (*body)(const Call&)) {
  return Command{name, CommandKind::Async, Exec::Blocking, body, nullptr};
}
constexpr Command async_command(std::string_view name, Step (*body)(const Call&)) {
  return Command{name, CommandKind::Async, Exec::Task, nullptr, body};
}

// Answers.
[[nodiscard]] Answer refuse(std::string text);  // a plain refusal text of the dispatch itself
[[nodiscard]] Answer fail(const kvr_core::AppError& e);
[[nodiscard]] Answer ok_null();
[[nodiscard]] Answer ok_json(const nlohmann::json& v);
[[nodiscard]] Answer ok_ordered(const nlohmann::ordered_json& v);  // records that keep their key order
// Text that is already the JSON of a record.
[[nodiscard]] inline Answer ok_text(std::string json) { return Answer{true, std::move(json)}; }
[[nodiscard]] inline Answer answer_text(const kvr_core::Result<std::string>& r) {
  return r ? ok_text(*r) : fail(r.error());
}
[[nodiscard]] inline Answer answer(const kvr_core::VoidResult& r) { return r ? ok_null() : fail(r.error()); }
template <class T>
[[nodiscard]] Answer answer(const kvr_core::Result<T>& r) {
  if (!r) return fail(r.error());
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *r ? ok_json(**r) : ok_null();
  } else {
    return ok_json(*r);
  }
}
// A record written by its own declaration (ordered JSON text).
template <class T, class ToText>
[[nodiscard]] Answer answer_record(const kvr_core::Result<T>& r, ToText to_text) {
  return r ? ok_text(to_text(*r)) : fail(r.error());
}
template <class T, class ToJson>
[[nodiscard]] Answer answer_ordered(const kvr_core::Result<T>& r, ToJson to_json) {
  return r ? ok_ordered(to_json(*r)) : fail(r.error());
}

// The answer of a command whose area is not built yet, after its arguments have been read
// like any other command's.
[[nodiscard]] Answer not_built(const Call& c, std::string_view area);

// Arguments, read in the row's order: app, state, then the keys.
template <class T>
auto req(const Call& c, std::string_view key) {
  return c.reader().required<T>(key);
}
template <class T>
auto opt(const Call& c, std::string_view key) {
  return c.reader().optional<T>(key);
}

using Text = std::string;
using Json = nlohmann::json;

// Joins the area tables in order and checks them: the full count, every name once, every name
// of lower-case words joined by `_` with 4 to 24 characters. The text says what is wrong.
[[nodiscard]] std::expected<std::vector<Command>, std::string> join_command_tables(
    std::span<const std::span<const Command>> areas, std::size_t expected_count);

}  // namespace kvr_desktop

// Reads one argument (or the state) into `var`, or answers the refusal.
#define KVR_ARG(var, expr)                                     \
  auto var##_arg = (expr);                                     \
  if (!var##_arg) return refuse(std::move(var##_arg.error())); \
  [[maybe_unused]] auto& var = *var##_arg
#define KVR_STATE(var) KVR_ARG(var, c.state())
