/*
 * Supplies the shared parts under the command tables: argument lookup and refusal texts, the
 * shaping of answers as JSON text, and the check that joins the area tables into one list. Bodies
 * read through ArgReader and Call and finish through the answer helpers, while join_command_tables
 * validates the entries before they are dispatched.
 */
#include "command_kit.hpp"

#include <set>

#include "app_state.hpp"
#include "interim.hpp"

namespace kvr_desktop {

const nlohmann::json* ArgReader::find(std::string_view key) const {
  // With arguments that are not an object every key counts as absent: `required` then refuses and
  // `optional` gives none.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: command " +
         std::string(command_) + " missing required key " + std::string(key);
}

std::string ArgReader::refused(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

std::expected<std::shared_ptr<AppState>, std::string> Call::state() const {
  if (auto s = state_lookup()) return s;
  return std::unexpected("state not managed for field `state` on command `" + std::string(name) + "`");
}

// The text is dumped as a JSON string, so a refusal is valid JSON with its quotes escaped.
Answer refuse(std::string text) { return {false, nlohmann::json(std::move(text)).dump()}; }
Answer fail(const kvr_core::AppError& e) { return {false, kvr_core::app_error_json_text(e)}; }
Answer ok_null() { return {true, "null"}; }

Answer ok_json(const nlohmann::json& v) {
  try {
    // dump throws on strings that are not valid UTF-8; the call then answers a refusal instead of
    // letting the exception out.
    return {true, v.dump()};
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
}

Answer ok_ordered(const nlohmann::ordered_json& v) {
  try {
    return {true, v.dump()};
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
}

Answer not_built(const Call& c, std::string_view area) { return fail(not_built_error(area, c.name)); }

namespace {
bool well_formed_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 24 || name.front() == '_' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    // `name[i - 1]` stays in range because a leading underscore was refused above. `config_get`
    // passes; `config__get` and `Config_get` fail.
    if (ch == '_' ? name[i - 1] == '_' : !(ch >= 'a' && ch <= 'z')) return false;
  }
  return true;
}
}  // namespace

std::expected<std::vector<Command>, std::string> join_command_tables(std::span<const std::span<const Command>> areas,
                                                                     std::size_t expected_count) {
  std::vector<Command> joined;
  std::set<std::string_view> seen;
  for (const auto& area : areas) {
    for (const auto& command : area) {
      if (!well_formed_name(command.name)) return std::unexpected("ill-formed command name `" + std::string(command.name) + "`");
      if (!seen.insert(command.name).second)
        return std::unexpected("command `" + std::string(command.name) + "` is in the table twice");
      // The body must sit in the pointer that the dispatcher will call for this `exec`: `later`
      // for a task, `now` otherwise.
      const bool bodied = command.exec == Exec::Task ? command.later != nullptr : command.now != nullptr;
      // Sync and Caller must go together: a sync command elsewhere, or an async one on the caller,
      // is rejected.
      const bool kind_fits = (command.kind == CommandKind::Sync) == (command.exec == Exec::Caller);
      if (!bodied || !kind_fits) return std::unexpected("command `" + std::string(command.name) + "` has no fitting body");
      joined.push_back(command);
    }
  }
  if (joined.size() != expected_count)
    return std::unexpected("the tables hold " + std::to_string(joined.size()) + " commands, not " +
                           std::to_string(expected_count));
  return joined;
}

}  // namespace kvr_desktop
