// Launch and Java. Only the list of loader kinds is built; every other command reads its
// arguments and answers `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kLaunch = "启动与 Java";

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
                    return not_built(c, kLaunch);
                  }),
    async_command("java_detected",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return not_built(c, kLaunch);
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
                    return not_built(c, kLaunch);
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

}  // namespace kvr_desktop
