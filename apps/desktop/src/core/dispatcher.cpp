#include "dispatcher.hpp"

#include <array>
#include <atomic>
#include <utility>

#include "app_state.hpp"
#include "kvr/service/install_service.hpp"
#include "args.hpp"
#include "commands.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/version_admin.hpp"
#include "kvr/service/version_settings.hpp"
#include "kvr/service/version_stats.hpp"
#include "kvr/service/versions.hpp"
#include "runtime.hpp"

namespace kvr_desktop {

const nlohmann::json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::string ArgReader::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: command " +
         std::string(command_) + " missing required key " + std::string(key);
}

std::string ArgReader::refused(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

// One call as a command body sees it.
struct Call {
  std::string_view name;
  const nlohmann::json& args;
  const Dispatcher::AppLookup& app_lookup;
  const Dispatcher::StateLookup& state_lookup;

  [[nodiscard]] ArgReader reader() const { return ArgReader(name, args); }
  [[nodiscard]] std::shared_ptr<AppHandle> app() const { return app_lookup(); }
  [[nodiscard]] std::expected<std::shared_ptr<AppState>, std::string> state() const {
    if (auto s = state_lookup()) return s;
    return std::unexpected("state not managed for field `state` on command `" + std::string(name) + "`");
  }
};

Answer refuse(std::string text) { return {false, nlohmann::json(std::move(text)).dump()}; }
Answer fail(const kvr_core::AppError& e) { return {false, kvr_core::app_error_json_text(e)}; }
Answer ok_json(const nlohmann::json& v) {
  try {
    return {true, v.dump()};
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
}
Answer ok_null() { return {true, "null"}; }
// Records whose keys keep their own order.
Answer ok_ordered(const nlohmann::ordered_json& v) {
  try {
    return {true, v.dump()};
  } catch (const nlohmann::json::exception& e) {
    return refuse(e.what());
  }
}
template <class T, class ToJson>
Answer answer_ordered(const kvr_core::Result<T>& r, ToJson to_json) {
  return r ? ok_ordered(to_json(*r)) : fail(r.error());
}

// What the installed-version services need of the state. Game sessions are not part of the
// state yet, so no game can be running.
kvr_service::VersionContext version_context(const std::shared_ptr<AppState>& state) {
  kvr_service::VersionContext ctx;
  ctx.dirs = state->dirs;
  ctx.read_config = [state] { return kvr_service::settings::read_config_snapshot(state->settings); };
  ctx.activity.download_running = [state](std::string_view id) {
    return state->tasks.find_active_task_for_target(id).has_value();
  };
  ctx.open_folder = open_uri_in_file_manager;
  return ctx;
}

template <class T>
Answer answer(const kvr_core::Result<T>& r) {
  if (!r) return fail(r.error());
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return *r ? ok_json(**r) : ok_null();
  } else {
    return ok_json(*r);
  }
}
Answer answer(const kvr_core::VoidResult& r) { return r ? ok_null() : fail(r.error()); }

#define KVR_ARG(var, expr)                                          \
  auto var##_arg = (expr);                                          \
  if (!var##_arg) return refuse(std::move(var##_arg.error()));      \
  [[maybe_unused]] auto& var = *var##_arg
#define KVR_STATE(var) KVR_ARG(var, c.state())

template <class T>
auto req(const Call& c, std::string_view key) {
  return c.reader().required<T>(key);
}
template <class T>
auto opt(const Call& c, std::string_view key) {
  return c.reader().optional<T>(key);
}

using Text = std::string;
using Json = nlohmann::json;

// Text that is already the JSON of a record.
Answer answer_text(const kvr_core::Result<std::string>& r) { return r ? Answer{true, *r} : fail(r.error()); }

kvr_core::Result<kvr_service::install::InstallService*> install_service(const AppState& state) {
  if (state.install) return state.install.get();
  return std::unexpected(not_built_error("版本列表与安装", "install"));
}

std::optional<kvr_service::install::LoaderRef> loader_ref(const std::optional<LoaderRef>& loader) {
  if (!loader) return std::nullopt;
  return kvr_service::install::LoaderRef{loader->kind, loader->version};
}

// The answer of a command whose part of the program is not built yet, after its arguments
// have been read like any other command's.
Answer not_built(const Call& c, std::string_view area) { return fail(not_built_error(area, c.name)); }

constexpr std::string_view kInstall = "版本列表与安装";
constexpr std::string_view kAccounts = "账号与皮肤";
constexpr std::string_view kLaunch = "启动与 Java";
constexpr std::string_view kLoaders = "模组加载器";
constexpr std::string_view kResources = "资源搜索与安装";
constexpr std::string_view kUpdate = "自动更新";

struct Command {
  CommandInfo info;
  bool blocking;  // async body that waits on a dialog or a copy: runs on the blocking pool
  Answer (*body)(const Call&);
};

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// Arguments are read in the table's order: app, state, then the keys.
const std::array<Command, 70> kCommands{{
    // Shell and application
    {{"ping", S}, false, [](const Call& c) {
       KVR_ARG(message, req<Text>(c, "message"));
       return ok_json(ping_reply(message));
     }},
    {{"app_info", S}, false, [](const Call&) { return Answer{true, app_info().dump()}; }},
    {{"app_paths", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return Answer{true, app_paths(state->dirs).dump()};
     }},
    {{"memory_auto", S}, false, [](const Call&) { return Answer{true, memory_info(system_total_memory_mb()).dump()}; }},
    {{"app_open_dir", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(dir, req<AppDir>(c, "dir"));
       return answer(app_open_dir(state->dirs, dir));
     }},
    {{"pick_folder", A}, true, [](const Call& c) { return answer(pick_folder(*c.app())); }},
    {{"background_pick", A}, true, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return answer(background_pick(*app, *state));
     }},
    {{"background_image", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return answer(background_image(*state));
     }},
    {{"background_clear", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return answer(background_clear(*state));
     }},
    {{"storage_info", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return Answer{true, storage_info(state->dirs).dump()};
     }},
    {{"storage_clear", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(kind, req<CacheKind>(c, "kind"));
       return answer(storage_clear(*state, kind));
     }},
    // Settings
    {{"config_get", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return answer(config_get(*state));
     }},
    {{"config_patch", S}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(patch, req<Json>(c, "patch"));
       return answer(config_patch(*app, *state, std::move(patch)));
     }},
    {{"config_reset", S}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return answer(config_reset(*app, *state));
     }},
    {{"config_export", A}, true, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return answer(config_export(*app, *state));
     }},
    {{"config_import", A}, true, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return answer(config_import(*app, *state));
     }},
    // Downloads and tasks
    {{"download_source_test", A}, false, [](const Call& c) {
       KVR_STATE(state);
       auto r = download_source_test(*state);
       return r ? Answer{true, *r} : fail(r.error());
     }},
    {{"install_tasks", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return Answer{true, kvr_download::task_list_json_text(state->tasks.list())};
     }},
    {{"install_cancel", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(task_id, req<Text>(c, "taskId"));
       return ok_json(state->tasks.cancel(task_id));
     }},
    {{"install_forget", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(task_id, req<Text>(c, "taskId"));
       return ok_json(state->tasks.forget(task_id));
     }},
    // Installed versions
    {{"installed_versions", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return ok_ordered(kvr_service::versions::installed_versions_to_json(
           kvr_service::versions::scan_installed_versions(state->dirs)));
     }},
    {{"version_stats", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return answer_ordered(kvr_service::versions::compute_version_stats(version_context(state), version_id),
                             kvr_service::versions::version_stats_to_json);
     }},
    {{"version_delete", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return answer(kvr_service::version_admin::delete_installed_version(version_context(state), version_id));
     }},
    {{"version_rename", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(new_id, req<Text>(c, "newId"));
       return answer(kvr_service::version_admin::rename_installed_version(version_context(state), version_id, new_id));
     }},
    {{"version_set_icon", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(data_url, req<Text>(c, "dataUrl"));
       return answer(kvr_service::version_admin::set_version_icon(state->dirs, version_id, data_url));
     }},
    {{"version_clear_icon", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return answer(kvr_service::version_admin::clear_version_icon(state->dirs, version_id));
     }},
    {{"version_set_favorite", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(favorite, req<bool>(c, "favorite"));
       return answer(kvr_service::version_admin::set_version_favorite(state->dirs, version_id, favorite));
     }},
    {{"version_set_description", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(description, req<Text>(c, "description"));
       return answer(kvr_service::version_admin::set_version_description(state->dirs, version_id, description));
     }},
    {{"version_open_folder", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(folder, req<VersionFolder>(c, "folder"));
       return answer(kvr_service::versions::open_version_folder(version_context(state), version_id, folder));
     }},
    {{"version_settings_get", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return answer_ordered(kvr_service::version_settings::get_version_settings_view(version_context(state), version_id),
                             kvr_service::version_settings::version_settings_view_to_json);
     }},
    {{"version_settings_patch", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(patch, req<Json>(c, "patch"));
       return answer_ordered(
           kvr_service::version_settings::patch_version_settings(version_context(state), version_id, patch),
           kvr_service::version_settings::version_settings_view_to_json);
     }},
    {{"version_isolation", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return answer_ordered(kvr_service::isolation::get_version_isolation_view(version_context(state), version_id),
                             kvr_service::isolation::isolation_view_to_json);
     }},
    {{"version_set_isolation", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(isolate, opt<bool>(c, "isolate"));
       return answer_ordered(kvr_service::isolation::set_version_isolation(version_context(state), version_id, isolate),
                             kvr_service::isolation::isolation_view_to_json);
     }},
    // Version list and installation
    {{"version_list", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(force, opt<bool>(c, "force"));
       auto service = install_service(*state);
       if (!service) return fail(service.error());
       return answer_text((*service)->version_list(force.value_or(false)));
     }},
    {{"install_preview", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
       auto service = install_service(*state);
       if (!service) return fail(service.error());
       return answer_text((*service)->install_preview(version_id, loader_ref(loader)));
     }},
    {{"install_start", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       KVR_ARG(loader, opt<LoaderRef>(c, "loader"));
       auto service = install_service(*state);
       if (!service) return fail(service.error());
       // Every snapshot of the task goes to the page; a failure to send is ignored.
       auto emit = make_emitter(app, std::string(kDownloadProgressEvent));
       kvr_service::install::ProgressSink sink = [emit](kvr_download::TaskProgress p) {
         emit(nlohmann::json::parse(kvr_download::task_progress_json_text(p), nullptr, false));
       };
       return answer_text((*service)->install_start(version_id, loader_ref(loader), std::move(sink)));
     }},
    // Accounts and skins
    {{"account_list", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kAccounts);
     }},
    {{"account_add_offline", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(name, req<Text>(c, "name"));
       return not_built(c, kAccounts);
     }},
    {{"account_add_authlib", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(server_url, req<Text>(c, "serverUrl"));
       KVR_ARG(email, req<Text>(c, "email"));
       KVR_ARG(password, req<Text>(c, "password"));
       KVR_ARG(profile_id, opt<Text>(c, "profileId"));
       KVR_ARG(remember, opt<bool>(c, "rememberPassword"));
       return not_built(c, kAccounts);
     }},
    {{"account_refresh", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kAccounts);
     }},
    {{"account_remove", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kAccounts);
     }},
    {{"account_set_active", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kAccounts);
     }},
    {{"account_set_skin_model", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(id, req<Text>(c, "id"));
       KVR_ARG(model, req<SkinModel>(c, "model"));
       return not_built(c, kAccounts);
     }},
    {{"skin_current", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(account_id, opt<Text>(c, "accountId"));
       return not_built(c, kAccounts);
     }},
    // Launch and Java
    {{"launch_start", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return not_built(c, kLaunch);
     }},
    {{"launch_stop", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(target, req<Text>(c, "target"));
       return not_built(c, kLaunch);
     }},
    {{"launch_sessions", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kLaunch);
     }},
    {{"java_list", A}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kLaunch);
     }},
    {{"java_detected", A}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kLaunch);
     }},
    {{"java_components", A}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kLaunch);
     }},
    {{"java_install", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(component, req<Text>(c, "component"));
       return not_built(c, kLaunch);
     }},
    {{"java_suggest", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version_id, req<Text>(c, "versionId"));
       return not_built(c, kLaunch);
     }},
    {{"java_remove", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(component, req<Text>(c, "component"));
       return not_built(c, kLaunch);
     }},
    {{"loader_kinds", S}, false, [](const Call& c) {
       KVR_STATE(state);
       nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
       for (auto [kind, label] : {std::pair{"fabric", "Fabric"}, {"forge", "Forge"}, {"neoforge", "NeoForge"}})
         kinds.push_back({{"kind", kind}, {"label", label}});
       return Answer{true, kinds.dump()};
     }},
    // Mod loaders
    {{"loader_versions", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(kind, req<Text>(c, "kind"));
       KVR_ARG(game, opt<Text>(c, "game"));
       return not_built(c, kLoaders);
     }},
    // Resources
    {{"mod_search", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(query, req<Text>(c, "query"));
       KVR_ARG(offset, req<std::uint64_t>(c, "offset"));
       KVR_ARG(sort, req<Text>(c, "sort"));
       KVR_ARG(game_version, opt<Text>(c, "gameVersion"));
       KVR_ARG(loader, opt<Text>(c, "loader"));
       return not_built(c, kResources);
     }},
    {{"mod_version_lines", A}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kResources);
     }},
    {{"resource_project", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kResources);
     }},
    {{"resource_files", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       KVR_ARG(version_id, opt<Text>(c, "versionId"));
       KVR_ARG(manual, opt<bool>(c, "manual"));
       return not_built(c, kResources);
     }},
    {{"resource_file_groups", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kResources);
     }},
    {{"resource_dependencies", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       KVR_ARG(file_id, req<Text>(c, "fileId"));
       KVR_ARG(target, opt<Text>(c, "targetVersionId"));
       return not_built(c, kResources);
     }},
    {{"resource_targets", A}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       return not_built(c, kResources);
     }},
    {{"resource_install", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(source, req<Text>(c, "source"));
       KVR_ARG(id, req<Text>(c, "id"));
       KVR_ARG(file_id, req<Text>(c, "fileId"));
       KVR_ARG(target_version, opt<Text>(c, "targetVersionId"));
       KVR_ARG(target_dir, opt<Text>(c, "targetDir"));
       return not_built(c, kResources);
     }},
    {{"resource_install_targets", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kResources);
     }},
    // Self-update
    {{"update_check", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       KVR_ARG(automatic, opt<bool>(c, "auto"));
       return not_built(c, kUpdate);
     }},
    {{"update_download", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return not_built(c, kUpdate);
     }},
    {{"update_apply", A}, false, [](const Call& c) {
       auto app = c.app();
       KVR_STATE(state);
       return not_built(c, kUpdate);
     }},
    {{"update_status", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kUpdate);
     }},
    {{"update_skip", S}, false, [](const Call& c) {
       KVR_STATE(state);
       KVR_ARG(version, req<Text>(c, "version"));
       return not_built(c, kUpdate);
     }},
    {{"update_cancel", S}, false, [](const Call& c) {
       KVR_STATE(state);
       return not_built(c, kUpdate);
     }},
}};

#undef KVR_ARG
#undef KVR_STATE

const std::array<CommandInfo, 70> kInfos = [] {
  std::array<CommandInfo, 70> out{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) out[i] = kCommands[i].info;
  return out;
}();

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.info.name == name) return &c;
  return nullptr;
}

// Answers at most once, whichever thread finishes first.
ReplyFn once(ReplyFn reply) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, reply = std::move(reply)](Answer a) {
    if (!done->exchange(true) && reply) reply(std::move(a));
  };
}

}  // namespace

std::span<const CommandInfo> command_table() { return kInfos; }

Dispatcher::Dispatcher(Runtime& runtime, AppLookup app, StateLookup state)
    : runtime_(runtime), app_(std::move(app)), state_(std::move(state)) {}

bool Dispatcher::invoke_handler(Invocation invocation) {
  const Command* command = find_command(invocation.name);
  if (!command) return false;
  auto reply = once(std::move(invocation.reply));
  if (command->info.kind == CommandKind::Sync) {
    reply(command->body(Call{command->info.name, invocation.args, app_, state_}));
    return true;
  }
  auto task = [this, command, args = std::move(invocation.args), reply] {
    reply(command->body(Call{command->info.name, args, app_, state_}));
  };
  if (command->blocking)
    runtime_.spawn_blocking(std::move(task));
  else
    runtime_.spawn(std::move(task));
  return true;
}

}  // namespace kvr_desktop
