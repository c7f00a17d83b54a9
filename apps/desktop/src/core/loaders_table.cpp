// Mod loaders. Not built yet: the command reads its arguments and answers `unsupported`.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kLoaders = "模组加载器";

constexpr std::array kLoadersTable{
    async_command("loader_versions",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(kind, req<Text>(c, "kind"));
                    KVR_ARG(game, opt<Text>(c, "game"));
                    return not_built(c, kLoaders);
                  }),
};

}  // namespace

std::span<const Command> loaders_commands() { return kLoadersTable; }

}  // namespace kvr_desktop
