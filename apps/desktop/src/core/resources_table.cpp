// Mods of the two platforms: the search, the release lines, the project detail, the file lists
// and groups, the dependencies, the install targets (all, and those a project has files for) and
// the installation of one file, and the resource service in the state.
#include <array>
#include <cstdint>

#include "app_state.hpp"
#include "areas.hpp"
#include "interim.hpp"
#include "kvr/download/engine.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/service/resources.hpp"
#include "kvr/service/settings.hpp"

namespace kvr_desktop {

namespace {

namespace rs = kvr_service::resources;

constexpr std::string_view kResources = "资源搜索与安装";

// Lends out a read-only pointer to the service the state owns, or the not-built error while there
// is none. The tasks below call it themselves, so their handlers need no test of their own.
kvr_core::Result<const rs::ResourceService*> resource_service(const AppState& state) {
  if (state.resources) return state.resources.get();
  return std::unexpected(not_built_error(kResources, "resources"));
}

// The pattern of all the tasks here: hold the state by value so the service survives the wait,
// look the service up, await one call on it, then answer with the record's text or with the error.
Task search_task(std::shared_ptr<AppState> state, rs::SearchRequest request) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  // service is a Result around a pointer, hence the star to unwrap it and the arrow to reach the
  // object. It may only be unwrapped after the test above.
  auto page = co_await (*service)->search_resources(std::move(request));
  co_return page ? ok_text(rs::resource_search_page_json_text(*page)) : fail(page.error());
}

// Both strings are the coroutine's own copies and are not read again, so they can be moved into
// the call.
Task project_task(std::shared_ptr<AppState> state, std::string source, std::string id) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto project = co_await (*service)->load_resource_project(std::move(source), std::move(id));
  co_return project ? ok_text(rs::resource_project_json_text(*project)) : fail(project.error());
}

Task targets_task(std::shared_ptr<AppState> state, std::string source, std::string id) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto targets = co_await (*service)->resource_targets(std::move(source), std::move(id));
  co_return targets ? ok_text(rs::project_targets_json_text(*targets)) : fail(targets.error());
}

Task groups_task(std::shared_ptr<AppState> state, std::string source, std::string id) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto groups = co_await (*service)->resource_file_groups(std::move(source), std::move(id));
  co_return groups ? ok_text(rs::version_line_list_json_text(*groups)) : fail(groups.error());
}

Task lines_task(std::shared_ptr<AppState> state) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto lines = co_await (*service)->mod_version_lines();
  // Uses the general JSON conversion, where the neighbouring tasks call a writer made for their
  // record.
  co_return lines ? ok_text(kvr_core::json::to_text(*lines)) : fail(lines.error());
}

// An empty version is handed to the service unchanged; this task neither fills in a default nor
// rejects it.
Task files_task(std::shared_ptr<AppState> state, std::string source, std::string id, std::optional<std::string> version,
                bool manual) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto list = co_await (*service)->resource_files(std::move(source), std::move(id), std::move(version), manual);
  co_return list ? ok_text(rs::resource_file_list_json_text(*list)) : fail(list.error());
}

// file_id is required and target is optional; an empty target reaches the service as an empty
// optional, not as an empty string.
Task dependencies_task(std::shared_ptr<AppState> state, std::string source, std::string id, std::string file_id,
                       std::optional<std::string> target) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  auto list = co_await (*service)->resource_dependencies(std::move(source), std::move(id), std::move(file_id),
                                                         std::move(target));
  co_return list ? ok_text(rs::resource_dependencies_json_text(*list)) : fail(list.error());
}

// The service is looked up before the sink is built, so a missing service ends the command without
// any progress event. There is only one emitter here, so the app handle can be moved into it.
Task install_task(std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app, rs::InstallRequest request) {
  auto service = resource_service(*state);
  if (!service) co_return fail(service.error());
  // Every snapshot of the task goes to the page as its own record text.
  kvr_download::ProgressSink sink = [emit = make_emitter(std::move(app), kDownloadProgressEvent)](
                                        kvr_download::TaskProgress p) { emit(kvr_download::task_progress_json_text(p)); };
  auto started = co_await (*service)->install_resource_file(std::move(request), std::move(sink));
  // The answer is a progress record in the same text form as the events, so the page can treat it
  // as one more snapshot.
  co_return started ? ok_text(kvr_download::task_progress_json_text(*started)) : fail(started.error());
}

// The strings in quotes are the keys the page sends and differ from the local names in places,
// such as "versionId" and "targetVersionId"; renaming a key here breaks the page's call.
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
                    // The fields are filled by position. Several neighbours share a type, so
                    // swapping source with query, or game_version with loader, would still compile
                    // and send a wrong search.
                    return search_task(state, rs::SearchRequest{source, query, offset, sort, game_version, loader});
                  }),
    async_command("mod_version_lines",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    return lines_task(state);
                  }),
    async_command("resource_project",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return project_task(state, source, id);
                  }),
    async_command("resource_files",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    KVR_ARG(version_id, opt<Text>(c, "versionId"));
                    KVR_ARG(manual, opt<bool>(c, "manual"));
                    // An empty manual counts as false, while an empty version_id stays empty.
                    return files_task(state, source, id, version_id, manual.value_or(false));
                  }),
    async_command("resource_file_groups",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return groups_task(state, source, id);
                  }),
    async_command("resource_dependencies",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    KVR_ARG(file_id, req<Text>(c, "fileId"));
                    KVR_ARG(target, opt<Text>(c, "targetVersionId"));
                    return dependencies_task(state, source, id, file_id, target);
                  }),
    async_command("resource_targets",
                  [](const Call& c) -> Step {
                    KVR_STATE(state);
                    KVR_ARG(source, req<Text>(c, "source"));
                    KVR_ARG(id, req<Text>(c, "id"));
                    return targets_task(state, source, id);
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
                    // Also filled by position: the version comes before the directory, and both
                    // are optional text, so the compiler would not notice a swap. Both are passed
                    // on as received; this handler does not choose between them.
                    return install_task(state, app, rs::InstallRequest{source, id, file_id, target_version, target_dir});
                  }),
    sync_command("resource_install_targets",
                 [](const Call& c) {
                   KVR_STATE(state);
                   auto service = resource_service(*state);
                   // This command answers within the call and has no task to do the lookup, so it
                   // tests for the service itself.
                   if (!service) return fail(service.error());
                   return ok_text(rs::install_targets_json_text((*service)->install_targets()));
                 }),
};

}  // namespace

std::span<const Command> resources_commands() { return kResourcesTable; }

namespace {
// The install service's list (cached like the download page's); the state outlives the service.
boost::asio::awaitable<kvr_core::Result<kvr_service::versions::VersionListView>> version_list_of(AppState* state) {
  // Tested on each call and not when the resource service is built, so the two services can be
  // built in either order. Until the install service exists, the caller gets its not-built error.
  if (!state->install) co_return std::unexpected(not_built_error("版本列表与安装", "install"));
  co_return co_await kvr_service::versions::load_version_manifest(state->install->access().install.manifest, false);
}
}  // namespace

// Needs state.sources to be set, since it is dereferenced. Until this has run, resource_service
// reports the area as not built.
void build_resources_services(AppState& state) {
  auto shared = download_parts(state);
  rs::ResourceServiceParts parts;
  parts.dirs = state.dirs;
  parts.runtime = &state.runtime();
  parts.sources = *state.sources;
  // The three shared parts are moved because nothing below reads them again; a later use of shared
  // in this function would find them emptied.
  parts.download = std::move(shared.engine);
  parts.registry = std::move(shared.registry);
  parts.read_config = std::move(shared.read_config);
  AppState* raw = &state;
  // The lambda only starts the coroutine and passes the pointer by value, so the coroutine's frame
  // does not depend on the lambda's captures while it is suspended.
  parts.version_list = [raw] { return version_list_of(raw); };
  state.resources = std::make_unique<rs::ResourceService>(std::move(parts));
}

}  // namespace kvr_desktop
