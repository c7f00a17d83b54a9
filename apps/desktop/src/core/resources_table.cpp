// Mods and other resources of the two platforms. Not built yet: every command reads its
// arguments and answers `unsupported`.
#include <array>
#include <cstdint>

#include "app_state.hpp"
#include "areas.hpp"

namespace kvr_desktop {

namespace {

constexpr std::string_view kResources = "资源搜索与安装";

constexpr std::array kResourcesTable{
    async_command("mod_search",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(query, req<Text>(c, "query"));
                    KVR_ARG(offset, req<std::uint64_t>(c, "offset"));
                    KVR_ARG(sort, req<Text>(c, "sort"));
                    KVR_ARG(game_version, opt<Text>(c, "gameVersion"));
                    KVR_ARG(loader, opt<Text>(c, "loader"));
                    return not_built(c, kResources);
                  }),
    async_command("mod_version_lines",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return not_built(c, kResources);
                  }),
    async_command("resource_project",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return not_built(c, kResources);
                  }),
    async_command("resource_files",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    KVR_ARG(version_id, opt<Text>(c, "versionId"));
                    KVR_ARG(manual, opt<bool>(c, "manual"));
                    return not_built(c, kResources);
                  }),
    async_command("resource_file_groups",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return not_built(c, kResources);
                  }),
    async_command("resource_dependencies",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    KVR_ARG(file_id, req<Text>(c, "fileId"));
                    KVR_ARG(target, opt<Text>(c, "targetVersionId"));
                    return not_built(c, kResources);
                  }),
    async_command("resource_targets",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return not_built(c, kResources);
                  }),
    async_command("resource_install",
                  [](const Call& c) -> Step {
                    auto app = c.app();
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    KVR_ARG(file_id, req<Text>(c, "fileId"));
                    KVR_ARG(target_version, opt<Text>(c, "targetVersionId"));
                    KVR_ARG(target_dir, opt<Text>(c, "targetDir"));
                    return not_built(c, kResources);
                  }),
    sync_command("resource_install_targets",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return not_built(c, kResources);
                 }),
};

}  // namespace

std::span<const Command> resources_commands() { return kResourcesTable; }

}  // namespace kvr_desktop
