// The shell's own commands: application information, folders, the background picture and the
// storage of caches.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "commands.hpp"

namespace kvr_desktop {

namespace {

// The two pickers are blocking commands because a dialog holds its thread until the user answers.
// Replies made with ok_ordered carry ordered_json, which keeps its keys in the order they were
// inserted.
constexpr std::array kShell{
    sync_command("ping",
                 [](const Call& c) {
                   KVR_ARG(message, req<Text>(c, "message"));
                   return ok_json(ping_reply(message));
                 }),
    sync_command("app_info", [](const Call&) { return ok_ordered(app_info()); }),
    sync_command("app_paths",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return ok_ordered(app_paths(state->dirs));
                 }),
    sync_command("memory_auto", [](const Call&) { return ok_ordered(memory_info(system_total_memory_mb())); }),
    sync_command("app_open_dir",
                 [](const Call& c) {
                   KVR_STATE(state);
                   // Read as an AppDir and not as free text, then resolved against the state's own
                   // folders.
                   KVR_ARG(dir, req<AppDir>(c, "dir"));
                   return answer(app_open_dir(state->dirs, dir));
                 }),
    blocking_command("pick_folder", [](const Call& c) { return answer(pick_folder(*c.app())); }),
    blocking_command("background_pick",
                     [](const Call& c) {
                       auto app = c.app();
                       KVR_STATE(state);
                       return answer(background_pick(*app, *state));
                     }),
    sync_command("background_image",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return answer(background_image(*state));
                 }),
    sync_command("background_clear",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return answer(background_clear(*state));
                 }),
    sync_command("storage_info",
                 [](const Call& c) {
                   KVR_STATE(state);
                   // Nothing is remembered between calls: directory_size walks the three cache
                   // folders each time, so the cost grows with the number of files in them.
                   return ok_ordered(storage_info(state->dirs));
                 }),
    sync_command("storage_clear",
                 [](const Call& c) {
                   KVR_STATE(state);
                   KVR_ARG(kind, req<CacheKind>(c, "kind"));
                   // CacheKind::All goes through http, temp and skin in that order and ends at the
                   // first removal that fails, so an error can arrive when earlier folders are
                   // already gone.
                   return answer(storage_clear(*state, kind));
                 }),
};

}  // namespace

// Valid for the whole run, as kShell has static storage.
std::span<const Command> shell_commands() { return kShell; }

}  // namespace kvr_desktop
