// Launch and Java. The Java lists and the runtime suggestion and the list of loader kinds are
// built; every other command reads its arguments and answers `unsupported`. The session
// registry is already in the state, where the installed-version commands read which games run.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/launch_sessions.hpp"
#include "kvr/service/sources.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kLaunch = "启动与 Java";

// The state outlives every command task, so the tasks hold it and read its Java services.
Task java_list(std::shared_ptr<AppState> state) {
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

constexpr std::array kLaunchTable{
    async_command("launch_start",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(version_id, req<Text>(c, "versionId"));
                    return not_built(c, kLaunch);
                  }),
    sync_command("launch_stop",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(target, req<Text>(c, "target"));
                   return not_built(c, kLaunch);
                 }),
    sync_command("launch_sessions",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kLaunch);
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
                    return not_built(c, kLaunch);
                  }),
    async_command("java_install",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(component, req<Text>(c, "component"));
                    return not_built(c, kLaunch);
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
                   return not_built(c, kLaunch);
                 }),
    sync_command("loader_kinds",
                 [](const Call& c) {
                   KVR_STATE(state);
                   nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
                   for (auto [kind, label] :
                        {std::pair{"fabric", "Fabric"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}})
                     kinds.push_back({{"kind", kind}, {"label", label}});
                   return ok_ordered(kinds);
                 }),
};

}  // namespace

std::span<const Command> launch_commands() { return kLaunchTable; }

void build_launch_services(AppState& state) {
  auto java = std::make_unique<kvr_service::java::JavaAccess>();
  java->dirs = state.dirs;
  java->blocking = &state.runtime().blocking_pool();
  java->sources = state.sources.get();
  java->cache = &state.metadata_cache;
  java->index_address = state.endpoints.version_metadata + std::string(kvr_service::java::kRuntimeIndexPath);
  state.java = std::move(java);
  state.launch_sessions = std::make_shared<kvr_service::launch::LaunchSessionRegistry>();
}

}  // namespace kvr_desktop
