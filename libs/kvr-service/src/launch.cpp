#include "kvr/service/launch.hpp"

#include <exception>
#include <span>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "kvr/auth/yggdrasil.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/core/java_requirement.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/platform/memory.hpp"
#include "kvr/core/rules.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/version_folder.hpp"
#include "kvr/core/version_id.hpp"
#include "kvr/core/version_kind.hpp"
#include "kvr/launch/game_language.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/launch/natives.hpp"
#include "kvr/launch/pre_launch.hpp"
#include "kvr/launch/process.hpp"
#include "kvr/launch/version_files.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/service/authlib_injector.hpp"
#include "kvr/service/isolation.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/java_runtime.hpp"
#include "kvr/service/launch_monitor.hpp"
#include "kvr/service/resolved_version.hpp"
#include "kvr/service/version_settings.hpp"
#include "version_files.hpp"

namespace kvr_service::launch {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_service::detail::display_path;
using kvr_launch::LaunchPhase;
using kvr_launch::LaunchStatus;

namespace {

constexpr std::string_view kStartingMessage = "正在启动";

AppError missing_files_error(const std::vector<fs::path>& missing) {
  std::string examples;
  for (std::size_t i = 0; i < missing.size() && i < 3; ++i) {
    if (i > 0) examples += '\n';
    examples += display_path(missing[i]);
  }
  return kvr_core::app_error_with_hint(
      kvr_core::not_found_error("游戏文件不完整", fmt::format("还缺 {} 个文件，例如：\n{}", missing.size(), examples)),
      "回到下载页对这个版本点「校验并修复」，补齐后再启动");
}

// The rule context of the file check and the command line: this machine with the two features
// every launch has.
kvr_core::RuleContext launch_rule_context() {
  kvr_core::RuleContext rules = kvr_core::current_rule_context();
  rules.features.insert_or_assign("has_custom_resolution", true);
  rules.features.insert_or_assign("is_demo_user", false);
  return rules;
}

struct ChosenJava {
  fs::path path;
  std::uint32_t major = 0;
};

boost::asio::awaitable<kvr_core::Result<ChosenJava>> choose_java(const LaunchAccess& access,
                                                                 const std::optional<std::string>& configured,
                                                                 const kvr_core::JavaRequirement& requirement,
                                                                 kvr_download::ProgressSink progress) {
  const java::JavaAccess& java = *access.java;
  std::optional<fs::path> candidate;
  if (configured) {
    candidate = fs::path(*configured);
  } else if (access.read_config) {
    // A path set after the first snapshot is still seen.
    candidate = access.read_config().java.manual_path;
  }
  if (candidate) {
    auto probed = co_await kvr_launch::probe_java(*candidate, java.detect.probe);
    if (probed) co_return ChosenJava{probed->path, probed->major};
    KVR_WARN(kTarget, "手动指定的 Java 不可用，回落到自动探测").with("path", display_path(*candidate));
  }
  const auto found = co_await java::detect_with_managed_roots(java);
  if (const auto* pick = kvr_launch::pick_java_for_requirement(found, requirement))
    co_return ChosenJava{pick->path, pick->major};

  auto component = co_await java::ensure_java_runtime(java, requirement, std::move(progress));
  if (!component) co_return std::unexpected(component.error());
  auto exe = kvr_core::java_runtime_exe_path(access.dirs, *component);
  if (!exe) co_return std::unexpected(exe.error());
  auto probed = co_await kvr_launch::probe_java(*exe, java.detect.probe);
  if (!probed) {
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::not_found_error("刚下好的 Java 用不了", fmt::format("{} 存在，但跑不起来", display_path(*exe))),
        "到「下载 → Java 运行时」里删掉重下一遍"));
  }
  co_return ChosenJava{probed->path, probed->major};
}

// The server's own description for authlib-injector, so the game need not fetch it: only a
// complete 2xx body that is JSON and within the limit is passed on the command line.
boost::asio::awaitable<std::optional<std::string>> prefetch_server_description(const LaunchAccess& access,
                                                                                const std::string& server) {
  auto client = kvr_auth::build_yggdrasil_client(access.auth.reactor, server, access.auth.limits);
  if (!client) co_return std::nullopt;
  auto body = co_await kvr_auth::fetch_yggdrasil_metadata(*client);
  if (!body || body->size() > kPrefetchLimit || !nlohmann::json::accept(*body)) co_return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body->data());
  co_return "-Dauthlibinjector.yggdrasil.prefetched=" +
      kvr_core::encode_base64(std::span<const std::uint8_t>(bytes, body->size()));
}

boost::asio::awaitable<void> run_pre_launch(const LaunchAccess& access, const std::string& command,
                                            const fs::path& game_dir, bool wait) {
  auto ran = co_await kvr_launch::run_pre_launch_command(*access.runtime, command, game_dir, wait);
  if (!ran) {
    KVR_WARN(kTarget, "启动前命令执行失败，继续启动").with("error", ran.error());
  } else if (!*ran) {
    KVR_DEBUG(kTarget, "启动前命令已发出（不等待）").with("command", command);
  } else if (**ran == 0) {
    KVR_DEBUG(kTarget, "启动前命令执行完成").with("command", command);
  } else {
    KVR_WARN(kTarget, "启动前命令返回非零退出码").with("command", command).with("code", **ran);
  }
}

LaunchStatus preparing_status(std::string session_id, std::string version_id) {
  return LaunchStatus{std::move(session_id), std::move(version_id), LaunchPhase::Preparing, std::string(kStartingMessage),
                      std::nullopt, 0, std::nullopt, std::nullopt};
}

void deliver(const kvr_launch::EmitLaunchEvent& emit, LaunchStatus status) {
  if (!emit) return;
  try {
    emit(kvr_launch::LaunchEvent{std::move(status)});
  } catch (...) {
    // A failed delivery never changes the launch.
  }
}

}  // namespace

boost::asio::awaitable<kvr_core::Result<PreparedLaunch>> prepare_launch(const LaunchAccess& access,
                                                                        std::string version_id,
                                                                        kvr_download::ProgressSink progress) {
  const kvr_core::DataDirs& dirs = access.dirs;
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) co_return std::unexpected(ok.error());

  // 1. Settings, with the version's own overrides.
  const kvr_core::Config config = access.read_config ? access.read_config() : kvr_core::default_config();
  const auto settings = version_settings::resolve_effective_launch_settings(config, dirs, version_id);

  // 2-4. The version over its ancestors, its kind, and where it plays.
  auto resolved = load_resolved_version(dirs, version_id);
  if (!resolved) co_return std::unexpected(resolved.error());
  const kvr_core::VersionDetail& detail = resolved->detail;
  const auto kind = kvr_core::detect_version_kind(version_id, detail.type, detail.main_class, detail.libraries);
  const auto isolation = isolation::decide_version_isolation(dirs, config, version_id, kind, detail.type);
  KVR_DEBUG(kTarget, "版本隔离")
      .with("isolated", isolation.isolated)
      .with("source", isolation::source_label(isolation.source))
      .with("game_dir", isolation.game_dir);

  // 5. The game folder.
  std::error_code ec;
  fs::create_directories(isolation.game_dir, ec);
  if (ec) co_return std::unexpected(kvr_core::file_operation_error(ec, "创建游戏目录"));

  // 6-7. The files the game needs must all be there; nothing is repaired here.
  const kvr_core::RuleContext rules = launch_rule_context();
  auto files = kvr_launch::check_version_files(dirs, *resolved, rules);
  if (!files) co_return std::unexpected(files.error());
  if (!files->missing.empty()) co_return std::unexpected(missing_files_error(files->missing));

  // 8-9. The Java.
  std::optional<std::uint32_t> wanted_major;
  if (detail.java_version) wanted_major = detail.java_version->major_version;
  const auto requirement = kvr_core::java_requirement_for_version(version_id, wanted_major);
  auto java = co_await choose_java(access, settings.java_path, requirement, std::move(progress));
  if (!java) co_return std::unexpected(java.error());

  // 10. Natives, on the blocking pool.
  auto natives_dir = kvr_core::version_natives_dir(dirs, version_id);
  if (!natives_dir) co_return std::unexpected(natives_dir.error());
  // Named before it is awaited: g++ 12 destroys a temporary inside a co_await expression twice.
  auto extract = [jars = files->natives, dir = *natives_dir]() -> kvr_core::Result<kvr_launch::NativesSummary> {
    try {
      return kvr_launch::extract_natives(jars, dir);
    } catch (const std::exception& e) {
      return std::unexpected(kvr_core::parse_error("解压 natives 失败", e.what()));
    } catch (...) {
      return std::unexpected(kvr_core::parse_error("解压 natives 失败", "解压任务异常结束"));
    }
  };
  auto extracted = co_await kvr_core::run_blocking(access.runtime->blocking_pool(), std::move(extract));
  if (!extracted) co_return std::unexpected(extracted.error());

  // 11. The account: tokens brought up to date, then one copy that everything below reads.
  if (auto checked = co_await accounts::refresh_account_for_launch(access.auth); !checked)
    co_return std::unexpected(checked.error());
  const std::optional<accounts::Account> account = accounts::copy_active_account(*access.auth.store);
  auto credentials = accounts::launch_credentials_for_account(account ? &*account : nullptr, version_id);
  if (!credentials) co_return std::unexpected(credentials.error());

  // 12. authlib-injector for a server account.
  std::vector<std::string> jvm_extra;
  if (account && account->kind == kvr_auth::AccountKind::Authlib && account->server_url) {
    auto jar = co_await access.authlib->ensure();
    if (!jar) co_return std::unexpected(jar.error());
    jvm_extra.push_back(fmt::format("-javaagent:{}={}", jar->native(), *account->server_url));
    jvm_extra.emplace_back("-Dauthlibinjector.side=client");
    if (auto prefetched = co_await prefetch_server_description(access, *account->server_url))
      jvm_extra.push_back(std::move(*prefetched));
  }

  // 13-14. The user's extra words and the heap.
  for (auto& word : kvr_launch::split_extra_args(settings.jvm_args)) jvm_extra.push_back(std::move(word));
  std::uint32_t memory_mb = 0;
  if (settings.memory_mode == kvr_core::MemoryMode::Custom) {
    memory_mb = settings.memory_mb < 513 ? 512 : settings.memory_mb;
  } else {
    memory_mb = access.auto_memory_mb ? access.auto_memory_mb() : kvr_core::platform::auto_memory_mb();
  }
  KVR_DEBUG(kTarget, "内存分配")
      .with("memory_mb", memory_mb)
      .with("mode", settings.memory_mode == kvr_core::MemoryMode::Custom ? "custom" : "auto");

  // 15. What the command line is built from.
  kvr_launch::LaunchContext context;
  context.version_name = version_id;
  context.version_type = detail.type.value_or("release");
  context.player_name = credentials->player_name;
  context.player_uuid = credentials->player_uuid;
  context.access_token = credentials->access_token;
  context.user_type = credentials->user_type;
  context.game_dir = isolation.game_dir;
  context.assets_dir = kvr_core::assets_dir(dirs);
  context.asset_index = kvr_core::version_asset_index_id(detail);
  context.natives_dir = *natives_dir;
  context.libraries_dir = kvr_core::libraries_dir(dirs);
  context.classpath = files->classpath;
  if (auto own = kvr_core::version_dir(dirs, version_id)) context.client_jar = kvr_core::locate_version_jar(*own, version_id);
  context.extra_jvm_args = std::move(jvm_extra);
  context.extra_game_args = kvr_launch::split_extra_args(settings.game_args);
  context.width = settings.window_width;
  context.height = settings.window_height;
  context.fullscreen = settings.fullscreen;
  context.java_major = java->major;
  context.memory_mb = memory_mb;

  // 16. The game's language; the launch goes on without it.
  std::optional<std::string> game_version;
  if (auto path = kvr_core::instance_settings_path(dirs, version_id))
    game_version = version_settings::read_instance_settings_file(*path).game_version;
  const std::string hint = kvr_launch::language_version_hint(
      version_id, game_version ? std::optional<std::string_view>(*game_version) : std::nullopt);
  if (auto written = kvr_launch::write_game_language(isolation.game_dir, settings.language, hint); !written)
    KVR_WARN(kTarget, "写入游戏语言失败，沿用 options.txt 现状").with("error", written.error());

  // 17. The user's own command; it never ends the launch.
  if (!kvr_core::is_blank(settings.pre_launch_command))
    co_await run_pre_launch(access, settings.pre_launch_command, isolation.game_dir, settings.wait_command);

  // 18-19. The command line.
  auto command = kvr_launch::build_launch_arguments(detail, context, rules);
  if (!command) co_return std::unexpected(command.error());
  PreparedLaunch prepared{std::move(*command), isolation.game_dir, java->path, java->major, {}};
  // The offline token "0" is no secret: masking it would blank every zero of the game's lines.
  if (account && account->kind == kvr_auth::AccountKind::Authlib && !credentials->access_token.empty())
    prepared.secrets.push_back(credentials->access_token);
  co_return prepared;
}

boost::asio::awaitable<kvr_core::Result<LaunchStatus>> launch_game(LaunchAccess access, std::string version_id,
                                                                   kvr_launch::EmitLaunchEvent emit,
                                                                   kvr_download::ProgressSink progress) {
  // The id names folders: it is checked before anything else happens.
  if (auto ok = kvr_core::validate_version_id(version_id); !ok) co_return std::unexpected(ok.error());
  LaunchSessionRegistry& sessions = *access.sessions;
  auto already_running = [&](const std::string& session) {
    return kvr_core::app_error_with_hint(
        kvr_core::unsupported_error("这个版本已经在运行了", fmt::format("{} 已经有一个游戏进程（{}）", version_id, session)),
        "先关掉正在运行的游戏，或者从任务栏切回去");
  };
  if (auto session = sessions.find_session_by_version(version_id)) co_return std::unexpected(already_running(*session));
  // The guard first, then the running check again under it: a launch that registered its
  // session and let go of its guard between the two looks still counts as running.
  auto guard = sessions.begin_version_launch(version_id);
  if (!guard) {
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::unsupported_error("这个版本正在启动", fmt::format("{} 已经有一个启动流程在准备中", version_id)),
        "等它完成；如果界面一直没有反应，可以重启启动器"));
  }
  if (auto session = sessions.find_session_by_version(version_id)) co_return std::unexpected(already_running(*session));

  const std::string session_id = sessions.create_launch_session_id();
  std::stop_source cancel;
  deliver(emit, preparing_status(session_id, version_id));

  auto prepared = co_await prepare_launch(access, version_id, std::move(progress));
  if (!prepared) {
    LaunchStatus failed = preparing_status(session_id, version_id);
    failed.phase = LaunchPhase::Failed;
    failed.message = prepared.error().message;
    deliver(emit, std::move(failed));
    co_return std::unexpected(prepared.error());
  }

  const std::string java_text = display_path(prepared->java_path);
  sessions.register_launch_session(
      session_id, LaunchSession{version_id, java_text, std::chrono::steady_clock::now(), cancel, prepared->java_major,
                                prepared->java_path});

  // The graphics preference travels in the game's environment.
  const kvr_core::Config config = access.read_config ? access.read_config() : kvr_core::default_config();
  kvr_launch::GameStart start{prepared->java_path, std::move(prepared->command), prepared->game_dir, {},
                              prepared->secrets};
  if (config.launch.high_perf_gpu) start.extra_environment = kvr_launch::gpu_preference_environment();
  auto process = kvr_launch::start_game_process(*access.runtime, start);
  if (!process) {
    sessions.remove_launch_session(session_id);
    LaunchStatus failed = preparing_status(session_id, version_id);
    failed.phase = LaunchPhase::Failed;
    failed.message = process.error().message;
    failed.java_path = java_text;
    failed.java_major = prepared->java_major;
    deliver(emit, std::move(failed));
    co_return std::unexpected(process.error());
  }

  if (auto pid = process->pid()) {
    const kvr_core::Config now = access.read_config ? access.read_config() : kvr_core::default_config();
    if (auto refused = kvr_launch::set_process_priority(*pid, now.launch.priority))
      KVR_WARN(kTarget, "设置进程优先级失败：{}", *refused);
  }
  LaunchStatus result = preparing_status(session_id, version_id);
  result.java_path = java_text;
  result.java_major = prepared->java_major;
  version_settings::record_last_played(access.dirs, version_id);

  kvr_launch::SessionFacts facts{session_id, version_id, java_text, prepared->java_major};
  boost::asio::co_spawn(access.runtime->make_task_executor(),
                        monitor_game_session(access.sessions, std::move(*process), std::move(facts), cancel.get_token(),
                                             std::move(emit), access.monitor, std::move(prepared->secrets)),
                        boost::asio::detached);
  guard->release();
  co_return result;
}

bool stop_launch_session(LaunchSessionRegistry& sessions, std::string_view target) {
  return sessions.find_launch_session(target).has_value();
}

}  // namespace kvr_service::launch
