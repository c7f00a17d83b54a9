#pragma once
// The areas of the program as the page sees them: each has its command table (in its
// `<area>_table.cpp`, beside the decoding of its arguments) and, where it keeps services in the
// state, the factory that builds them at start-up.

#include <memory>
#include <span>
#include <string_view>

#include "command_kit.hpp"

namespace kvr_desktop {

struct AppState;

// Tables, in the order in which the dispatcher joins them.
[[nodiscard]] std::span<const Command> shell_commands();      // application, folders, background, storage
[[nodiscard]] std::span<const Command> settings_commands();   // config_*
[[nodiscard]] std::span<const Command> tasks_commands();      // download tasks and the source test
[[nodiscard]] std::span<const Command> versions_commands();   // installed versions
[[nodiscard]] std::span<const Command> install_commands();    // version list and installation
[[nodiscard]] std::span<const Command> accounts_commands();   // accounts and skins
[[nodiscard]] std::span<const Command> launch_commands();     // launch and Java
[[nodiscard]] std::span<const Command> loaders_commands();    // mod loaders
[[nodiscard]] std::span<const Command> resources_commands();  // mods and other resources
[[nodiscard]] std::span<const Command> update_commands();     // self-update

// Service factories, run once by init_app_state in this order, after the shared network layer.
void build_settings_services(AppState& state);
void build_install_services(AppState& state);
void build_launch_services(AppState& state);
void build_resources_services(AppState& state);
void build_update_services(AppState& state);
void build_accounts_services(AppState& state);
// The background download of authlib-injector when the data root has no usable jar; it never
// reports to the page, a failure is one warning under `target` with `message`.
void predownload_authlib_injector(const std::shared_ptr<AppState>& state, std::string_view target,
                                  std::string_view message);

}  // namespace kvr_desktop
