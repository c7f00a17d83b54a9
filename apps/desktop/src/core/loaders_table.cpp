// Mod loaders: the page's list of one loader's versions for a game version.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "interim.hpp"
#include "kvr/service/install_service.hpp"

namespace kvr_desktop {

namespace {

// The coroutine frame holds the state, keeping the install service alive during the wait. An empty
// game is passed on as it is.
Task loader_versions(std::shared_ptr<AppState> state, std::string kind, std::optional<std::string> game) {
  co_return answer_text(co_await state->install->loader_versions(std::move(kind), std::move(game)));
}

constexpr std::array kLoadersTable{
    async_command("loader_versions",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(kind, req<Text>(c, "kind"));
                    KVR_ARG(game, opt<Text>(c, "game"));
                    // Must come before the task starts, because the task dereferences
                    // state->install. The error names the install area since that service also
                    // answers for loader versions.
                    if (!state->install) return fail(not_built_error("版本列表与安装", "install"));
                    return loader_versions(state, kind, game);
                  }),
};

}  // namespace

std::span<const Command> loaders_commands() { return kLoadersTable; }

}  // namespace kvr_desktop
