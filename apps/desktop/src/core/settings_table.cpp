// The settings commands, and the settings' follow-ups in the state: a mirror change drops the
// cached metadata and the speed-probe result, every change reaches the metadata client.
#include <array>

#include "app_state.hpp"
#include "areas.hpp"
#include "commands.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"

namespace kvr_desktop {

namespace {

// The table is a compile-time constant, so its lambdas capture nothing: the app handle, the state
// and the arguments are taken from the Call on each invocation.
constexpr std::array kSettings{
    sync_command("config_get",
                 [](const Call& c) {
                   KVR_STATE(state);
                   return answer_text(config_get(*state));
                 }),
    sync_command("config_patch",
                 [](const Call& c) {
                   auto app = c.app();
                   KVR_STATE(state);
                   KVR_ARG(patch, req<Json>(c, "patch"));
                   return answer_text(config_patch(*app, *state, std::move(patch)));
                 }),
    sync_command("config_reset",
                 [](const Call& c) {
                   auto app = c.app();
                   KVR_STATE(state);
                   return answer_text(config_reset(*app, *state));
                 }),
    blocking_command("config_export",
                     [](const Call& c) {
                       auto app = c.app();
                       KVR_STATE(state);
                       return answer(config_export(*app, *state));
                     }),
    blocking_command("config_import",
                     [](const Call& c) {
                       auto app = c.app();
                       KVR_STATE(state);
                       return answer_text(config_import(*app, *state));
                     }),
};

}  // namespace

// The span points into the table, which has static storage, so callers may keep it.
std::span<const Command> settings_commands() { return kSettings; }

// The hooks are stored inside the state they point to, so they capture a raw pointer: a shared one
// would make the state own itself and never be freed. The AppState must therefore keep its address
// once this has run.
void build_settings_services(AppState& state) {
  AppState* raw = &state;
  state.settings.set_hooks(kvr_service::settings::SettingsHooks{
      [raw] {
        raw->metadata_cache.clear();
        raw->probe_slot.clear();
      },
      [raw](const kvr_core::Config& config) {
        // The client is looked up when the hook runs, not when it is registered, so
        // metadata_client must be set before the first change is reported.
        raw->metadata_client->store_source_settings(
            kvr_source::with_probe(kvr_net::metadata_source_choice(config.mirror), raw->probe_slot));
      },
  });
}

}  // namespace kvr_desktop
