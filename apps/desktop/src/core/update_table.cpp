// Self-update. Not built yet: every command reads its arguments and answers `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kUpdate = "自动更新";

constexpr std::array kUpdateTable{
    async_command("update_check",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(automatic, opt<bool>(c, "auto"));
                    return not_built(c, kUpdate);
                  }),
    async_command("update_download",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return not_built(c, kUpdate);
                  }),
    async_command("update_apply",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    return not_built(c, kUpdate);
                  }),
    sync_command("update_status",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kUpdate);
                 }),
    sync_command("update_skip",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version, req<Text>(c, "version"));
                   return not_built(c, kUpdate);
                 }),
    sync_command("update_cancel",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kUpdate);
                 }),
};

}  // namespace

std::span<const Command> update_commands() { return kUpdateTable; }

}  // namespace kvr_desktop
