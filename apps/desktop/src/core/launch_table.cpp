// Launch and Java: the launch of an installed version, its stop and the running games; the Java
// lists, the runtime suggestion, the official runtimes (list, install, removal) and the list of
// loader kinds. The session registry lives in the state, where the installed-version commands
// and the runtime removal read which games run.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/service/install_download.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/java_runtime.hpp"
#include "kvr/service/launch.hpp"
#include "kvr/service/settings.hpp"
#include "kvr/service/launch_sessions.hpp"
#include "kvr/service/sources.hpp"

namespace kvr_desktop {

namespace {

// The Javas of the games that run now.
std::vector<std::filesystem::path> running_javas(const AppState& state) {
  // Without a session registry the list is empty, and java_remove then sees no Java as in use.
  return state.launch_sessions ? state.launch_sessions->java_paths_in_use() : std::vector<std::filesystem::path>{};
}

// What a launch takes of the state: pointers into it, which the command's task keeps alive; the
// game's monitor keeps only the session registry and the event sink.
kvr_service::launch::LaunchAccess launch_access(AppState& state) {
  kvr_service::launch::LaunchAccess access;
  access.dirs = state.dirs;
  access.runtime = &state.runtime();
  // A function instead of a value: each call takes a fresh snapshot, so settings changed after
  // this point are still seen. It captures a plain pointer into the state and must not be called
  // once the state is gone.
  access.read_config = [settings = &state.settings] { return kvr_service::settings::read_config_snapshot(*settings); };
  access.java = state.java.get();
  access.auth = kvr_service::accounts::AuthServerAccess{state.accounts.get(), state.reactor, {}};
  access.authlib = state.authlib_injector;
  // The same registry that launch_stop, launch_sessions and java_remove read, so all of them work
  // on one set of games.
  access.sessions = state.launch_sessions;
  return access;
}

// One launch feeds two page events: launch events go out under kLaunchEvent, download progress
// under kDownloadProgressEvent. Both emitters need the app handle, which is why it is copied into
// them and not moved into the first.
Task launch_start(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, std::string version_id) {
  kvr_launch::EmitLaunchEvent events = [emit = make_emitter(app, kLaunchEvent)](const kvr_launch::LaunchEvent& e) {
    emit(kvr_launch::launch_event_json_text(e));
  };
  kvr_download::ProgressSink progress = [emit = make_emitter(app, kDownloadProgressEvent)](
                                            kvr_download::TaskProgress p) { emit(kvr_download::task_progress_json_text(p)); };
  // launch_access hands out pointers into *state; the state parameter in this coroutine's frame
  // keeps them valid until launch_game has returned.
  auto started = co_await kvr_service::launch::launch_game(launch_access(*state), std::move(version_id),
                                                           std::move(events), std::move(progress));
  co_return answer_record(started, kvr_launch::launch_status_json_text);
}

// The state outlives every command task, so the tasks hold it and read its Java services.
Task java_list(std::shared_ptr<AppState> state) {
  // Dereferences state->java without a test, as do the other Java tasks, so build_launch_services
  // has to run before any of these commands is called.
  auto list = co_await kvr_service::java::java_list(*state->java);
  co_return ok_text(kvr_core::json::to_text(list));
}

Task java_detected(std::shared_ptr<AppState> state) {
  auto views = co_await kvr_service::java::list_java_runtimes(*state->java);
  co_return ok_text(kvr_core::json::to_text(views));
}

Task java_suggest(std::shared_ptr<AppState> state, std::string version_id) {
  auto view = co_await kvr_service::java::java_suggest(*state->java, std::move(version_id));
  co_return ok_text(kvr_core::json::to_text(view));
}

Task java_components(std::shared_ptr<AppState> state) {
  auto views = co_await kvr_service::java::java_components(*state->java);
  // The list, detection and suggestion calls above return plain values, while this one returns a
  // Result, so its error has to be passed on before the value is read.
  if (!views) co_return fail(views.error());
  co_return ok_text(kvr_core::json::to_text(*views));
}

Task java_install(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, std::string component) {
  // Every snapshot of the task goes to the page as its own record text.
  kvr_download::ProgressSink sink = [emit = make_emitter(std::move(app), kDownloadProgressEvent)](
                                        kvr_download::TaskProgress p) { emit(kvr_download::task_progress_json_text(p)); };
  // The task's state parameter keeps the JavaAccess alive during the wait. A failure here is the
  // command's own answer and does not travel through the progress event.
  auto started = co_await kvr_service::java::install_java_runtime_component(*state->java, std::move(component),
                                                                            std::move(sink));
  if (!started) co_return fail(started.error());
  // The answer has the same text form as the progress events, so the page can read both with one
  // parser.
  co_return ok_text(kvr_download::task_progress_json_text(*started));
}

// Commands that await a service are async and return a Step; those that finish within the call are
// sync and return their answer directly.
constexpr std::array kLaunchTable{
    async_command("launch_start",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(version_id, req<Text>(c, "versionId"));
                    return launch_start(state, app, version_id);
                  }),
    sync_command("launch_stop",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(target, req<Text>(c, "target"));
                   return ok_ordered(kvr_service::launch::stop_launch_session(*state->launch_sessions, target));
                 }),
    sync_command("launch_sessions",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return ok_text(kvr_launch::launch_status_list_json_text(state->launch_sessions->snapshot_launch_sessions()));
                 }),
    async_command("java_list",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return java_list(state);
                  }),
    async_command("java_detected",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return java_detected(state);
                  }),
    async_command("java_components",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return java_components(state);
                  }),
    async_command("java_install",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(component, req<Text>(c, "component"));
                    return java_install(state, app, component);
                  }),
    async_command("java_suggest",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(version_id, req<Text>(c, "versionId"));
                    return java_suggest(state, version_id);
                  }),
    sync_command("java_remove",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(component, req<Text>(c, "component"));
                   // The Javas in use are collected at the moment of the call, not cached, so a
                   // game registered just before still counts when the removal is judged.
                   return answer(kvr_service::java::remove_java_runtime(*state->java, component, running_javas(*state)));
                 }),
    sync_command("loader_kinds",
                 [](const Call& c) {
                   KVR_STATE(state);
                   // Made an array up front, so push_back appends each brace list as one object,
                   // for example {"kind":"fabric","label":"Fabric"}. The ordered type keeps kind
                   // ahead of label.
                   nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
                   // Only the first pair names its type: it deduces to a pair of const char*, and
                   // the bare braces after it take that type over.
                   for (auto [kind, label] :
                        {std::pair{"fabric", "Fabric"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}})
                     kinds.push_back({{"kind", kind}, {"label", label}});
                   return ok_ordered(kinds);
                 }),
};

}  // namespace

std::span<const Command> launch_commands() { return kLaunchTable; }

// Builds the Java access in a local object and publishes it at the end. It keeps plain pointers to
// the blocking pool, the sources and the metadata cache, so these must outlive it.
void build_launch_services(AppState& state) {
  auto java = std::make_unique<kvr_service::java::JavaAccess>();
  java->dirs = state.dirs;
  java->blocking = &state.runtime().blocking_pool();
  java->sources = state.sources.get();
  java->cache = &state.metadata_cache;
  // Joined once, here: the endpoints must already hold their final value, since a later change to
  // version_metadata does not reach this address. No slash is added between the two pieces.
  java->index_address = state.endpoints.version_metadata + std::string(kvr_service::java::kRuntimeIndexPath);
  auto parts = download_parts(state);
  // Copied, not moved, because the closure below captures the whole of parts and needs the
  // registry too.
  java->registry = parts.registry;
  // Each call reads the source choice and the download settings anew, so a changed setting applies
  // to the next context without rebuilding the service. The closure owns its copy of parts but
  // only borrows the sources.
  java->job_context = [parts, sources = state.sources.get()] {
    const auto choice = kvr_service::sources::read_download_source_settings(*sources);
    return kvr_download::JobContext{parts.engine, parts.registry, parts.read_config().download,
                                    kvr_service::install::prefers_official_source(choice)};
  };
  // From here on the install service's Java lookup, which reads state.java when called, finds the
  // finished object; before this it gets null.
  state.java = std::move(java);
  // Shared because a game's monitor keeps the registry as well as the state. A second run of this
  // function would install an empty registry, and running_javas would no longer see the games
  // recorded in the old one.
  state.launch_sessions = std::make_shared<kvr_service::launch::LaunchSessionRegistry>();
}

}  // namespace kvr_desktop
