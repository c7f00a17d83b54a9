// The installed versions and their administration.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "commands.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/launch_sessions.hpp"
#include "kvr/service/version_admin.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/version_stats.hpp"
#include "kvr/service/versions.hpp"

namespace kvr_desktop {

namespace {

namespace versions = kvr_service::versions;
namespace admin = kvr_service::version_admin;
namespace vsettings = kvr_service::version_settings;
namespace isolation = kvr_service::isolation;

// What the installed-version services need of the state.
kvr_service::VersionContext version_context(const std::shared_ptr<AppState>& state) {
  // Built afresh for each command. The callbacks own the state through a shared pointer and stay
  // valid wherever the context is passed, but for the same reason a context must not be stored in
  // the state itself: the two would keep each other alive.
  kvr_service::VersionContext ctx;
  ctx.dirs = state->dirs;
  // Reads the settings when called, so a service sees them as they are then and not as they were
  // when the context was built.
  ctx.read_config = [state] { return kvr_service::settings::read_config_snapshot(state->settings); };
  // Either sign is enough: an active task for the version, or an install in preparation. Without
  // an install service only the task registry is asked.
  ctx.activity.download_running = [state](std::string_view id) {
    // An install being prepared has no task yet but writes the version's folder all the same.
    return state->tasks.find_active_task_for_target(id).has_value() || (state->install && state->install->installing(id));
  };
  // The change is passed as a callable so that the install service can run it itself. Asking first
  // and changing afterwards would leave a gap in which an install could begin. With no install
  // service, the change runs directly.
  ctx.activity.without_new_install = [state](std::string_view id, const std::function<kvr_core::VoidResult()>& change) {
    return state->install ? state->install->while_not_installing(id, change) : change();
  };
  // A launch being prepared reads the version's files as much as a running game does.
  ctx.activity.game_running = [state](std::string_view id) {
    // Null launch sessions count as no game running. The reference is good for the whole call
    // because the captured pointer holds the state.
    const auto& sessions = state->launch_sessions;
    return sessions && (sessions->find_session_by_version(id).has_value() || sessions->version_launching(id));
  };
  ctx.open_folder = open_uri_in_file_manager;
  return ctx;
}

// Commands that need the configuration, the activity checks or the file manager get a
// version_context; the listing and the small edits of icon, favourite and description need only
// the data folders.
constexpr std::array kVersions{
    sync_command("installed_versions",
                 [](const Call& c) {
                   KVR_STATE(state);
                   // The list is made from the data folders on each call and not kept in the
                   // state, so there is no copy to refresh after a delete or rename.
                   return ok_text(versions::installed_versions_json_text(versions::scan_installed_versions(state->dirs)));
                 }),
    sync_command("version_stats",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   // The serialiser is handed over as a function and not called here, because the
                   // result may hold an error in place of a record.
                   return answer_record(versions::compute_version_stats(version_context(state), version_id),
                                         versions::version_stats_json_text);
                 }),
    sync_command("version_delete",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   // Takes the full context so that the service can ask whether a download, an
                   // install or a game is using the version before its folder goes.
                   return answer(admin::delete_installed_version(version_context(state), version_id));
                 }),
    sync_command("version_rename",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   KVR_ARG(new_id, req<Text>(c, "newId"));
                   // Both ids are text, so swapping them would still compile: the present id comes
                   // first, the new one second.
                   return answer(admin::rename_installed_version(version_context(state), version_id, new_id));
                 }),
    sync_command("version_set_icon",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   KVR_ARG(data_url, req<Text>(c, "dataUrl"));
                   return answer(admin::set_version_icon(state->dirs, version_id, data_url));
                 }),
    sync_command("version_clear_icon",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   return answer(admin::clear_version_icon(state->dirs, version_id));
                 }),
    sync_command("version_set_favorite",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   // The wanted value is required and set as given, not toggled, so repeating a
                   // call leaves the same result.
                   KVR_ARG(favorite, req<bool>(c, "favorite"));
                   return answer(admin::set_version_favorite(state->dirs, version_id, favorite));
                 }),
    sync_command("version_set_description",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   KVR_ARG(description, req<Text>(c, "description"));
                   return answer(admin::set_version_description(state->dirs, version_id, description));
                 }),
    sync_command("version_open_folder",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   KVR_ARG(folder, req<VersionFolder>(c, "folder"));
                   return answer(versions::open_version_folder(version_context(state), version_id, folder));
                 }),
    sync_command("version_settings_get",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   return answer_record(vsettings::get_version_settings_view(version_context(state), version_id),
                                         vsettings::version_settings_view_json_text);
                 }),
    sync_command("version_settings_patch",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   KVR_ARG(patch, req<Json>(c, "patch"));
                   // The reply is the settings view, in the same form as version_settings_get, so
                   // the page can replace its copy without a second call.
                   return answer_record(vsettings::patch_version_settings(version_context(state), version_id, patch),
                                         vsettings::version_settings_view_json_text);
                 }),
    sync_command("version_isolation",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   return answer_record(isolation::get_version_isolation_view(version_context(state), version_id),
                                         isolation::isolation_view_json_text);
                 }),
    sync_command("version_set_isolation",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(version_id, req<Text>(c, "versionId"));
                   // Optional, unlike the other arguments here: a missing value reaches the
                   // service as empty, which is distinct from false, so there are three possible
                   // requests.
                   KVR_ARG(isolate, opt<bool>(c, "isolate"));
                   return answer_record(isolation::set_version_isolation(version_context(state), version_id, isolate),
                                         isolation::isolation_view_json_text);
                 }),
};

}  // namespace

// Refers to the static table, so the span never dangles.
std::span<const Command> versions_commands() { return kVersions; }

}  // namespace kvr_desktop
