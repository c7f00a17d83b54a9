// The command table and the argument rules, as the page meets them.
#include <thread>

#include "command_kit.hpp"
#include "harness.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;

// The table is compared position by position, so a command that is added, moved or changed in kind
// has to be changed at the same place in this list.
TEST(CommandTable, HoldsTheSeventyCommandsWithTheirKinds) {
  const std::vector<std::pair<std::string_view, CommandKind>> expected = {
      {"ping", CommandKind::Sync}, {"app_info", CommandKind::Sync}, {"app_paths", CommandKind::Sync},
      {"memory_auto", CommandKind::Sync}, {"app_open_dir", CommandKind::Sync}, {"pick_folder", CommandKind::Async},
      {"background_pick", CommandKind::Async}, {"background_image", CommandKind::Sync},
      {"background_clear", CommandKind::Sync}, {"storage_info", CommandKind::Sync}, {"storage_clear", CommandKind::Sync},
      {"config_get", CommandKind::Sync}, {"config_patch", CommandKind::Sync}, {"config_reset", CommandKind::Sync},
      {"config_export", CommandKind::Async}, {"config_import", CommandKind::Async},
      {"download_source_test", CommandKind::Async}, {"install_tasks", CommandKind::Sync},
      {"install_cancel", CommandKind::Sync}, {"install_forget", CommandKind::Sync},
      {"installed_versions", CommandKind::Sync}, {"version_stats", CommandKind::Sync},
      {"version_delete", CommandKind::Sync}, {"version_rename", CommandKind::Sync},
      {"version_set_icon", CommandKind::Sync}, {"version_clear_icon", CommandKind::Sync},
      {"version_set_favorite", CommandKind::Sync}, {"version_set_description", CommandKind::Sync},
      {"version_open_folder", CommandKind::Sync}, {"version_settings_get", CommandKind::Sync},
      {"version_settings_patch", CommandKind::Sync}, {"version_isolation", CommandKind::Sync},
      {"version_set_isolation", CommandKind::Sync}, {"version_list", CommandKind::Async},
      {"install_preview", CommandKind::Async}, {"install_start", CommandKind::Async},
      {"account_list", CommandKind::Sync}, {"account_add_offline", CommandKind::Sync},
      {"account_add_authlib", CommandKind::Async}, {"account_refresh", CommandKind::Async},
      {"account_remove", CommandKind::Async}, {"account_set_active", CommandKind::Sync},
      {"account_set_skin_model", CommandKind::Sync}, {"skin_current", CommandKind::Async},
      {"launch_start", CommandKind::Async}, {"launch_stop", CommandKind::Sync}, {"launch_sessions", CommandKind::Sync},
      {"java_list", CommandKind::Async}, {"java_detected", CommandKind::Async}, {"java_components", CommandKind::Async},
      {"java_install", CommandKind::Async}, {"java_suggest", CommandKind::Async}, {"java_remove", CommandKind::Sync},
      {"loader_kinds", CommandKind::Sync}, {"loader_versions", CommandKind::Async}, {"mod_search", CommandKind::Async},
      {"mod_version_lines", CommandKind::Async}, {"resource_project", CommandKind::Async},
      {"resource_files", CommandKind::Async}, {"resource_file_groups", CommandKind::Async},
      {"resource_dependencies", CommandKind::Async}, {"resource_targets", CommandKind::Async},
      {"resource_install", CommandKind::Async}, {"resource_install_targets", CommandKind::Sync},
      {"update_check", CommandKind::Async}, {"update_download", CommandKind::Async},
      {"update_apply", CommandKind::Async}, {"update_status", CommandKind::Sync}, {"update_skip", CommandKind::Sync},
      {"update_cancel", CommandKind::Sync},
  };
  const auto table = command_table();
  // Stops the test when the sizes differ, since the loop below indexes the table by the length of
  // the expected list.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i].first);
    EXPECT_EQ(table[i].kind, expected[i].second) << expected[i].first;
  }
  // Counts the kind apart from the list: a command changed from one kind to the other in both the
  // table and the list would pass the loop but fail here.
  std::size_t sync = 0;
  for (const auto& c : table) sync += c.kind == CommandKind::Sync;
  EXPECT_EQ(sync, 40U);
}

// The check that runs when the area tables are joined at start-up.
TEST(CommandTable, JoiningRefusesRepeatsIllFormedNamesMissingBodiesAndAWrongCount) {
  // Neither body is run in this test. They capture nothing, so they can serve as plain constants
  // in the tables, and `later` differs from `body` only in its return type, the one an async
  // command gives.
  constexpr auto body = [](const Call&) { return ok_null(); };
  constexpr auto later = [](const Call&) -> Step { return ok_null(); };
  // These two commands are valid and stand at the front of each refused join, so the fault always
  // comes from what is added or from the count.
  const std::array first{sync_command("ping", body), blocking_command("pick_folder", body)};
  const std::array second{async_command("version_list", later)};
  const std::array repeat{sync_command("ping", body)};
  const std::array upper{sync_command("Ping_x", body)};
  const std::array short_name{sync_command("pin", body)};
  const std::array doubled_underscore{sync_command("pick__folder", body)};
  // Built field by field to leave out what the helper functions would fill in: `bodiless` has no
  // body at all, while `misfit` has one that does not suit an async command run on the caller.
  const std::array bodiless{Command{"app_info", CommandKind::Sync, Exec::Caller, nullptr, nullptr}};
  const std::array misfit{Command{"app_info", CommandKind::Async, Exec::Caller, body, nullptr}};
  using Areas = std::vector<std::span<const Command>>;
  // In every row but the last the expected count is right: two good commands and one bad one make
  // 3, so the count cannot be what is refused. The last row joins valid commands and gets only the
  // number wrong.
  const std::vector<std::tuple<Areas, std::size_t, std::string>> refused = {
      {{first, repeat}, 3, "command `ping` is in the table twice"},
      {{first, upper}, 3, "ill-formed command name `Ping_x`"},
      {{first, short_name}, 3, "ill-formed command name `pin`"},
      {{first, doubled_underscore}, 3, "ill-formed command name `pick__folder`"},
      {{first, bodiless}, 3, "command `app_info` has no fitting body"},
      {{first, misfit}, 3, "command `app_info` has no fitting body"},
      {{first, second}, 70, "the tables hold 3 commands, not 70"},
  };
  for (const auto& [areas, count, text] : refused) {
    auto joined = join_command_tables(areas, count);
    ASSERT_FALSE(joined) << text;
    EXPECT_EQ(joined.error(), text);
  }
  // The same tables with the right count are accepted. `pick_folder` was made with
  // `blocking_command` and still reports the kind `Async`: to the page, a blocking command is an
  // asynchronous one.
  auto joined = join_command_tables(Areas{first, second}, 3);
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_EQ(joined->size(), 3U);
  EXPECT_EQ((*joined)[2].name, "version_list") << "areas keep their order";
  EXPECT_EQ((*joined)[1].kind, CommandKind::Async);
}

TEST(Dispatch, MatchesNamesExactly) {
  Harness h;
  // An unknown name gives no answer at all from the dispatcher, not an error answer. Turning that
  // into the text of `not_found_text` is the caller's part. Case, surrounding spaces and a
  // trailing underscore are not forgiven.
  for (std::string name : {"Ping", "ping ", " ping", "PING", "ping_", ""}) EXPECT_FALSE(h.call(name, {{"message", "x"}})) << name;
  EXPECT_EQ(not_found_text("Ping"), "Command Ping not found");
  EXPECT_EQ(h.ok("ping", {{"message", "hi"}}), "pong: hi");
  EXPECT_EQ(h.ok("ping", {{"message", ""}}), "pong: ");
}

TEST(Dispatch, RefusesMissingAndIllTypedArgumentsWithExactTexts) {
  Harness h;
  // Each text names the argument and the command, then the reason. An offset of -1 is an integer
  // outside the range and so an invalid value, while 20.5 is not an integer and so an invalid
  // type. For `loader` the argument itself is named first and the field missing inside it only in
  // the reason.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"ping", json::object(), "invalid args `message` for command `ping`: command ping missing required key message"},
      {"version_delete", json::object(),
       "invalid args `versionId` for command `version_delete`: command version_delete missing required key versionId"},
      {"version_set_favorite", {{"versionId", "1.20"}, {"favorite", "true"}},
       "invalid args `favorite` for command `version_set_favorite`: invalid type: string \"true\", expected a boolean"},
      {"version_set_favorite", {{"versionId", "1.20"}},
       "invalid args `favorite` for command `version_set_favorite`: command version_set_favorite missing required key favorite"},
      // The first failing argument is reported; later ones are not looked at.
      {"version_rename", {{"versionId", 3}},
       "invalid args `versionId` for command `version_rename`: invalid type: integer `3`, expected a string"},
      {"mod_search", {{"source", "modrinth"}, {"query", ""}, {"offset", -1}, {"sort", "relevance"}},
       "invalid args `offset` for command `mod_search`: invalid value: integer `-1`, expected u64"},
      {"mod_search", {{"source", "modrinth"}, {"query", ""}, {"offset", 20.5}, {"sort", "relevance"}},
       "invalid args `offset` for command `mod_search`: invalid type: floating point `20.5`, expected u64"},
      {"version_list", {{"force", "yes"}},
       "invalid args `force` for command `version_list`: invalid type: string \"yes\", expected a boolean"},
      {"config_patch", json::object(), "invalid args `patch` for command `config_patch`: command config_patch missing required key patch"},
      {"install_preview", {{"versionId", "1.20"}, {"loader", {{"kind", "fabric"}}}},
       "invalid args `loader` for command `install_preview`: missing field `version`"},
  };
  for (const auto& [name, args, text] : cases) EXPECT_EQ(h.err(name, args), text) << name << " " << args.dump();
}

TEST(Dispatch, ReadsEnumerationsByExactNameOrSingleNullMember) {
  Harness h;
  // The same choice in its two accepted spellings: the bare name, or an object whose single key is
  // the name and whose value is null.
  for (json kind : {json("temp"), json{{"temp", nullptr}}}) EXPECT_TRUE(h.ok("storage_clear", {{"kind", kind}}).is_null()) << kind;
  // The rows fail at different stages: an unknown name, a value that is neither string nor map, a
  // key whose value is not null, and maps with two keys or none. The count of keys is judged
  // before their names matter, so two valid names together are still refused.
  const std::vector<std::pair<json, std::string>> refused = {
      {"Temp", "unknown variant `Temp`, expected one of `http`, `temp`, `skin`, `all`"},
      {0, "invalid type: integer `0`, expected string or map"},
      {json{{"temp", 1}}, "invalid type: integer `1`, expected unit"},
      {json{{"temp", nullptr}, {"http", nullptr}}, "invalid value: map, expected map with a single key"},
      {json::object(), "invalid value: map, expected map with a single key"},
  };
  for (const auto& [kind, reason] : refused)
    EXPECT_EQ(h.err("storage_clear", {{"kind", kind}}), "invalid args `kind` for command `storage_clear`: " + reason) << kind;
  // With two variants the choices are joined by "or", unlike the "one of" list used for the four
  // above.
  EXPECT_EQ(h.err("app_open_dir", {{"dir", "Data"}}),
            "invalid args `dir` for command `app_open_dir`: unknown variant `Data`, expected `data` or `cache`");
}

TEST(Dispatch, TakesAbsentAndNullOptionalsAsNoneAndIgnoresExtraKeys) {
  Harness h;
  for (json args : {json::object(), json{{"force", nullptr}}, json{{"force", true}}}) {
    // Accepted by the decoding; the answer is then the operation's (here: no host answers).
    auto e = h.err("version_list", args);
    // An argument refusal is answered as a plain string and a failed operation as an object with a
    // code. Getting an object therefore proves that all three forms passed the decoding.
    ASSERT_TRUE(e.is_object()) << args;
    EXPECT_EQ(e["code"], "network");
  }
  // Keys the command does not declare are ignored, including `state` and `app`, so the page cannot
  // upset a command by sending names like these.
  EXPECT_EQ(h.ok("ping", {{"message", "hi"}, {"state", 1}, {"app", 2}, {"x", {1, 2}}}), "pong: hi");
  // An argument value that is not an object reads as an object without keys.
  EXPECT_EQ(h.ok("app_info", json::array()).at("name"), "Kavrel");
}

TEST(Dispatch, AnswersNullForCommandsThatReturnNothing) {
  Harness h;
  // Uses the raw answer instead of a parsed one: the reply must be the text `null`, which the page
  // can parse, and not an empty string.
  auto a = h.call("storage_clear", {{"kind", "all"}});
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->json, "null");
}

// The last areas to be built answer for real now: their commands' own errors, never `unsupported`.
TEST(Dispatch, TheLastBuiltAreasAnswerTheirOwnErrors) {
  Harness h;
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"launch_start", {{"versionId", "1.20.1"}}},
           {"account_refresh", {{"id", "x"}}},
       }) {
    const auto e = h.err(name, args);
    ASSERT_TRUE(e.is_object()) << name;
    EXPECT_NE(e["code"], "unsupported") << e.dump();
  }
  // Whether the cancel succeeds or fails is left open here; only the answer's text is searched,
  // which works for both outcomes.
  auto cancelled = h.call("update_cancel", json::object());
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->json.find("unsupported"), std::string::npos) << cancelled->json;
}

TEST(Dispatch, WithoutStateNamesTheStateKey) {
  Harness h;
  // Takes away only the registration of the state. A command that needs it is refused with a text
  // naming the field and the command, while one that does not need it goes on working.
  h.state_registered = false;
  EXPECT_EQ(h.err("storage_info"), "state not managed for field `state` on command `storage_info`");
  EXPECT_EQ(h.ok("ping", {{"message", "a"}}), "pong: a");  // needs no state
}

TEST(Dispatch, RunsSyncOnTheCallerAndAsyncOnWorkers) {
  Harness h;
  std::thread::id answered_on;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Runs on whichever thread delivers the answer, which is what the test measures. It notifies
  // while still holding the mutex, so the waiting test cannot get past its wait and destroy the
  // condition variable during the notification.
  auto record = [&](Answer) {
    std::lock_guard lock(m);
    answered_on = std::this_thread::get_id();
    done = true;
    cv.notify_all();
  };
  ASSERT_TRUE(h.dispatcher.invoke_handler({"ping", {{"message", "x"}}, record}));
  EXPECT_TRUE(done);  // answered before invoke_handler returned
  EXPECT_EQ(answered_on, std::this_thread::get_id());

  // Cleared before the next call, not after it: a worker may answer at any moment once the call is
  // made, and a later reset would wipe out its answer.
  done = false;
  ASSERT_TRUE(h.dispatcher.invoke_handler({"version_list", json::object(), record}));
  std::unique_lock lock(m);
  // The predicate covers an answer that arrived before the wait began, in which case there is no
  // further notification to wake the test.
  cv.wait(lock, [&] { return done; });
  EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(Dispatch, LoaderKindsAreTheThreeLoadersInOrder) {
  Harness h;
  // The list is compared as an array, so the order of the loaders counts; the order of the keys
  // within each one does not.
  EXPECT_EQ(h.ok("loader_kinds"), json::parse(R"([{"kind":"fabric","label":"Fabric"},{"kind":"forge","label":"Forge"},
                                                   {"kind":"neoforge","label":"NeoForge"}])"));
}

}  // namespace
}  // namespace kvr_desktop::testing

namespace kvr_desktop::testing {
namespace {

// Puts two tasks into the registry by hand, one running and one done, with no download behind
// them. Their phases alone then decide what listing, cancelling and forgetting may do.
TEST(Dispatch, TaskCommandsWorkOnTheRegistry) {
  Harness h;
  EXPECT_EQ(h.ok("install_tasks"), nlohmann::json::array());
  auto running = kvr_download::new_task_progress("dl-1-0", "1.20.1", 3, 300);
  h.state->tasks.register_task("dl-1-0", std::stop_source{}, running);
  auto done = kvr_download::new_task_progress("dl-2-0", "1.19", 1, 10);
  done.phase = kvr_download::TaskPhase::Done;
  // Both tasks are created within moments of each other and could carry the same millisecond. One
  // more makes the second strictly newer, so "newest first" has a single right order.
  done.started_at_ms = running.started_at_ms + 1;
  h.state->tasks.register_task("dl-2-0", std::stop_source{}, done);

  auto list = h.ok("install_tasks");
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["taskId"], "dl-2-0") << "newest first";
  EXPECT_EQ(h.ok("install_forget", {{"taskId", "dl-1-0"}}), false) << "a running task stays";
  // True means that the request was accepted, not that the task is gone. No worker is attached to
  // act on it, so the entry stays listed.
  EXPECT_EQ(h.ok("install_cancel", {{"taskId", "dl-1-0"}}), true);
  EXPECT_EQ(h.ok("install_cancel", {{"taskId", "dl-2-0"}}), false) << "a finished task cannot be cancelled";
  EXPECT_EQ(h.ok("install_forget", {{"taskId", "dl-2-0"}}), true);
  EXPECT_EQ(h.ok("install_forget", {{"taskId", "nope"}}), false);
  // Only `dl-1-0` is left: cancelling did not remove it, while the finished `dl-2-0` was forgotten
  // and the unknown id changed nothing.
  EXPECT_EQ(h.ok("install_tasks").size(), 1U);
}

}  // namespace
}  // namespace kvr_desktop::testing
