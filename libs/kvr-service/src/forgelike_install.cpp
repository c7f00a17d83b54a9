// The Forge and NeoForge install job: installer run in a staging folder, adoption of what it
// produced, then the version's own download job under the same task id.

#include "kvr/service/forgelike_install.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <kvr/core/java_requirement.hpp>
#include <kvr/core/library_select.hpp>
#include <kvr/core/logging.hpp>
#include <kvr/core/path_check.hpp>
#include <kvr/core/paths.hpp>
#include <kvr/core/platform/atomic_file.hpp>
#include <kvr/core/runtime.hpp>
#include <kvr/core/stop.hpp>
#include <kvr/core/text.hpp>
#include <kvr/download/engine.hpp>
#include <kvr/download/options.hpp>
#include <kvr/download/progress.hpp>
#include <kvr/download/speed_sampler.hpp>
#include <kvr/launch/java.hpp>
#include <kvr/launch/process.hpp>
#include <kvr/loader/installer_jar.hpp>
#include <kvr/service/java.hpp>
#include <kvr/service/java_runtime.hpp>
#include <kvr/service/version_settings.hpp>
#include <kvr/service/versions.hpp>
#include <kvr/source/candidates.hpp>

namespace kvr_service::forgelike_install {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace boost::asio::experimental::awaitable_operators;
using asio::awaitable;
using kvr_core::AppError;
using kvr_core::Result;
using kvr_core::VoidResult;

constexpr std::string_view kTarget = "kvr_service::forgelike_install";
constexpr std::string_view kLaunchTarget = "kvr_service::launch";
// Bounds both the memory held for installer output and the length of the log excerpt put into the
// error message.
constexpr std::size_t kTailLines = 20;

AppError unsupported(std::string_view title, std::string message) {
  return kvr_core::unsupported_error(title, std::move(message));
}

// The last lines of the installer's output, shared by its reader and the run.
struct OutputTail {
  // Guards `lines`, since the reader coroutine pushes while the run may be joining the text.
  std::mutex lock;
  std::deque<std::string> lines;
  // Appends, then trims from the front, so pushing a 21st line drops the oldest and leaves 20.
  void push(std::string line) {
    std::lock_guard guard(lock);
    lines.push_back(std::move(line));
    while (lines.size() > kTailLines) lines.pop_front();
  }
  std::string joined() {
    std::lock_guard guard(lock);
    std::string out;
    for (const auto& line : lines) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  }
};

using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Reads the process's lines into the tail (each logged at debug level under "forgelike")
// until the output ends or the run lets go of it; `done` gets one message at the end.
awaitable<void> read_installer_output_lines(kvr_launch::GameProcess* process, std::shared_ptr<OutputTail> tail,
                                            std::shared_ptr<Signal> wake, std::shared_ptr<std::atomic<bool>> abandoned,
                                            std::shared_ptr<Signal> done) {
  auto& output = process->output();
  // What a wait for the next line brought; the wait wakes this reader through `wake`.
  auto next = std::make_shared<std::optional<kvr_launch::OutputReceiver::Item>>();
  for (;;) {
    // Tested before each read, so a reader told to let go leaves even while more output is
    // waiting.
    if (abandoned->load()) break;
    kvr_launch::OutputReceiver::Item item = kvr_launch::OutputReceiver::Empty{};
    // An item handed over by the callback has already left the receiver, so it is used up before
    // asking for another. Otherwise lines would be lost or come out of order.
    if (*next) {
      item = std::move(**next);
      next->reset();
    } else {
      item = output.try_receive();
    }
    if (auto* line = std::get_if<kvr_launch::OutputLine>(&item)) {
      KVR_DEBUG("forgelike", "{}", line->text);
      tail->push(std::move(line->text));
      continue;
    }
    if (std::holds_alternative<kvr_launch::OutputReceiver::Ended>(item)) break;
    // The callback owns shared copies of the slot and the channel, so it stays valid if it fires
    // after this reader has left its loop.
    output.receive_next([next, wake](kvr_launch::OutputReceiver::Item got) {
      *next = std::move(got);
      // The channel holds one message, so a wake-up sent before the reader starts waiting is kept.
      // If it is already full the send is dropped harmlessly: one message is enough to make the
      // loop look at everything again.
      wake->try_send(boost::system::error_code{});
    });
    (void)co_await wake->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  // Sent on each way out of the loop, because the run must not end its frame before it knows the
  // reader is finished with the process object.
  done->try_send(boost::system::error_code{});
}

// A signal takes priority over the code. Negative codes are shown as 32-bit hex, so -1 reads
// 0xffffffff.
std::string exit_status_text(const kvr_launch::GameExit& exit) {
  if (exit.signal) return fmt::format("signal: {}", *exit.signal);
  if (exit.code < 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(exit.code));
  return fmt::format("exit code: {}", exit.code);
}

// Whole minutes are shown as minutes and the rest as whole seconds, never below 1: 600000 ms gives
// 10 minutes, 90000 ms gives 90 seconds, and 500 ms gives 1 second.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() >= 60'000 && limit.count() % 60'000 == 0) return fmt::format("{} 分钟", limit.count() / 60'000);
  return fmt::format("{} 秒", std::max<std::int64_t>(1, limit.count() / 1000));
}

// Waits until the process's pidfd turns readable (it has ended).
awaitable<boost::system::error_code> process_ended(int pidfd) {
  // The stream descriptor closes what it owns when destroyed. It gets a duplicate so that the
  // process object's pidfd stays open for further waits.
  const int fd = ::dup(pidfd);
  if (fd < 0) co_return boost::system::error_code(errno, boost::system::system_category());
  asio::posix::stream_descriptor ended(co_await asio::this_coro::executor, fd);
  // as_tuple turns an error, including cancellation by a competing wait, into a value and not an
  // exception.
  auto [ec] = co_await ended.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// The end of a process known to have ended (or been killed): collected without blocking.
awaitable<std::expected<kvr_launch::GameExit, std::string>> collect(kvr_launch::GameProcess& process) {
  // Tries first and waits only if there is nothing to collect yet, then tries again, so a wait
  // that returns early does no harm.
  for (;;) {
    if (auto ended = process.try_collect()) co_return std::move(*ended);
    (void)co_await process_ended(process.pidfd());
  }
}

struct ChosenJava {
  fs::path path;
};

// Tries, in order, the user's manual path, the Java installations found on the machine, and a
// runtime downloaded to fit. A manual path that runs is taken without comparing it with the
// requirement; one that doesn't run is logged and the search goes on.
awaitable<Result<ChosenJava>> choose_java(const ForgelikeAccess& access, const kvr_core::JavaRequirement& requirement,
                                          const ProgressSink& sink) {
  const kvr_core::Config config = access.read_config ? access.read_config() : kvr_core::default_config();
  if (config.java.manual_path) {
    if (auto probed = co_await kvr_launch::probe_java(*config.java.manual_path)) co_return ChosenJava{probed->path};
    KVR_WARN(kLaunchTarget, "手动指定的 Java 不可用，回落到自动探测").with("path", *config.java.manual_path);
  }
  // The accessor may be unset or return null; both mean that neither detection nor a download is
  // possible.
  const java::JavaAccess* java_access = access.java ? access.java() : nullptr;
  if (!java_access) co_return std::unexpected(unsupported("找不到合适的 Java", "Java 探测不可用"));
  auto found = co_await java::detect_with_managed_roots(*java_access);
  if (const auto* pick = kvr_launch::pick_java_for_requirement(found, requirement)) co_return ChosenJava{pick->path};
  auto component = co_await java::ensure_java_runtime(*java_access, requirement, sink);
  if (!component) co_return std::unexpected(std::move(component.error()));
  auto exe = kvr_core::java_runtime_exe_path(access.loaders->install.dirs, *component);
  if (!exe) co_return std::unexpected(std::move(exe.error()));
  // The downloaded executable is run once before it is used, so a broken runtime is reported here
  // with advice to delete it, and not as a puzzling installer failure.
  if (auto probed = co_await kvr_launch::probe_java(*exe)) co_return ChosenJava{*exe};
  co_return std::unexpected(kvr_core::app_error_with_hint(
      kvr_core::not_found_error("刚下好的 Java 用不了", fmt::format("{} 存在，但跑不起来", exe->string())),
      "到「下载 → Java 运行时」里删掉重下一遍"));
}

// Runs the installer and waits for its end, the task's cancellation or the time limit.
awaitable<VoidResult> run_installer_process(const ForgelikeAccess& access, const fs::path& java, const fs::path& jar,
                                            const fs::path& staging, std::stop_token stop) {
  kvr_launch::GameStart start;
  start.program = java;
  start.command.jvm_args = {"-jar", jar.string(), "--installClient"};
  // The launch command's slots are borrowed for the installer: with JVM arguments first, then main
  // class, then game arguments, the line reads java -jar installer.jar --installClient <staging>
  // --offline. The staging folder thus stands in the main class slot.
  start.command.main_class = staging.string();
  start.command.game_args = {"--offline"};
  start.working_dir = staging;
  auto process = kvr_launch::start_game_process(*access.runtime, start);
  if (!process) {
    // The text before the full-width colon names the game start; it is swapped for the installer's
    // name while the colon and the cause behind it stay. A message without that colon is kept
    // whole. The original hint is dropped.
    AppError e = std::move(process.error());
    // The same start failure, named for the installer.
    if (auto colon = e.message.find("："); colon != std::string::npos)
      e.message = "启动 Forge 安装器" + e.message.substr(colon);
    e.hint.reset();
    co_return std::unexpected(std::move(e));
  }
  auto ex = co_await asio::this_coro::executor;
  auto tail = std::make_shared<OutputTail>();
  // A capacity of one lets a signal wait in the channel until its receiver arrives, so neither
  // side can miss the other's message.
  auto wake = std::make_shared<Signal>(ex, 1);
  auto done = std::make_shared<Signal>(ex, 1);
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  // The reader runs detached with a raw pointer to `process`, which lives in this frame. Each path
  // below therefore waits for `done` before returning, directly or through `let_go`.
  asio::co_spawn(ex, read_installer_output_lines(&*process, tail, wake, abandoned, done), asio::detached);
  // The reader uses the process object: it is let go of (and woken) before this frame ends.
  auto let_go = [&]() -> awaitable<void> {
    // The flag is set before the wake-up. The other way round, the reader could wake, see no
    // reason to stop and go back to waiting.
    abandoned->store(true);
    wake->try_send(boost::system::error_code{});
    (void)co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  };

  asio::steady_timer deadline(ex);
  deadline.expires_after(access.installer_limit);
  // Index 0 means the process ended, 1 that the task was stopped, 2 that the time limit passed.
  // The waits that lose are cancelled.
  auto outcome = co_await (process_ended(process->pidfd()) || kvr_core::until_stopped(stop) ||
                           deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
  // On a stop or timeout the whole process group is killed, so helper processes started by the
  // installer go too. The process is then collected so it doesn't remain as a zombie, and the
  // reader is released last.
  if (outcome.index() != 0) {
    (void)process->kill_group();
    (void)co_await collect(*process);
    co_await let_go();
    if (outcome.index() == 1) co_return std::unexpected(kvr_core::cancelled_error());
    co_return std::unexpected(kvr_core::app_error_with_hint(
        unsupported("加载器安装超时", fmt::format("安装器超过 {}没有结束", limit_text(access.installer_limit))),
        "多半是安装器在联网下载时挂住了；检查网络后重试"));
  }
  auto ended = co_await collect(*process);
  // The output drains for a short while after the exit; a reader still busy then is left.
  asio::steady_timer drain(ex);
  // The installer's exit doesn't guarantee the end of its output, since a child process can keep
  // the pipe open. That is why this wait has a limit, set at twice the configured drain time.
  drain.expires_after(access.reader_drain * 2);
  auto drained = co_await (done->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                            drain.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 0 means the reader's single `done` message has been taken. Calling `let_go` in that case
  // would wait for a second one that never comes.
  if (drained.index() != 0) co_await let_go();
  if (!ended)
    co_return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, ended.error()),
                                                             "等待安装器结束"));
  // Death by signal counts as failure even if the code field is 0.
  if (ended->code == 0 && !ended->signal) co_return VoidResult{};
  // Joined only after the reader has finished, so the excerpt holds the last lines it received.
  const std::string log = tail->joined();
  const std::string status = exit_status_text(*ended);
  KVR_WARN(kTarget, "Forge 安装器失败：\n{}", log).with("status", status);
  co_return std::unexpected(kvr_core::app_error_with_hint(
      unsupported("加载器安装器执行失败", fmt::format("安装器退出码 {}，日志末尾：\n{}", status, log)),
      "检查网络后重试；日志里提到 Java 版本就换一个对应版本的 Java"));
}

// The game's client mappings. Mojang's documents name them "client_mappings", which the
// version record does not read (it knows only "clientMappings"): taken from the text itself,
// the record's entry as the fallback.
std::optional<kvr_core::Artifact> client_mappings_of(std::string_view vanilla_text, const kvr_core::VersionDetail& vanilla) {
  // Exceptions are switched off: invalid text gives a discarded value, which is no object, and the
  // lookup falls through to the parsed record.
  const auto doc = nlohmann::json::parse(vanilla_text, nullptr, false);
  if (doc.is_object()) {
    const auto downloads = doc.find("downloads");
    if (downloads != doc.end() && downloads->is_object()) {
      const auto m = downloads->find("client_mappings");
      // The address is required. The hash and size are optional and are taken only when they have
      // the right JSON type, so a negative or fractional size is ignored.
      if (m != downloads->end() && m->is_object() && m->contains("url") && (*m)["url"].is_string()) {
        kvr_core::Artifact out;
        out.url = (*m)["url"].get<std::string>();
        if (m->contains("sha1") && (*m)["sha1"].is_string()) out.sha1 = (*m)["sha1"].get<std::string>();
        if (m->contains("size") && (*m)["size"].is_number_unsigned()) out.size = (*m)["size"].get<std::uint64_t>();
        return out;
      }
    }
  }
  if (vanilla.downloads && vanilla.downloads->client_mappings) return vanilla.downloads->client_mappings;
  return std::nullopt;
}

// `context` names the step in the error the user sees, as the several files written through here
// would otherwise fail with the same text.
VoidResult write_text_file(const fs::path& path, std::string_view text, std::string_view context) {
  if (auto w = kvr_core::platform::write_file_durably(path, text); !w)
    return std::unexpected(kvr_core::file_operation_error(w.error(), context));
  return {};
}

// Builds a small game folder in staging, downloads the dependencies into it, then either runs the
// installer or unpacks the libraries embedded in it. The result is copied into the shared
// libraries folder at the end, so a failed download or installer run leaves that folder untouched.
// The caller removes the staging folder.
awaitable<VoidResult> run_forge_installer(const ForgelikeAccess& access, const fs::path& staging,
                                          const std::string& task_id, const std::string& version_id,
                                          const std::string& game, const loader::ResolvedLoaderVersion& r,
                                          std::stop_token stop, const ProgressSink& sink, std::string_view label) {
  // These three optionals are dereferenced further down without another test, so the checks must
  // stay ahead of all other work.
  if (!r.installer_jar) co_return std::unexpected(unsupported("缺少安装器", "内部状态错误：没有安装器文件"));
  if (!r.install_profile) co_return std::unexpected(unsupported("缺少安装器描述", "内部状态错误：没读到 install_profile"));
  if (!r.vanilla_json) co_return std::unexpected(unsupported("缺少原版描述", "内部状态错误：没读到原版 JSON"));
  const auto& dirs = access.loaders->install.dirs;
  const auto& profile = *r.install_profile;

  std::error_code ec;
  // Leftovers of an interrupted run would otherwise be adopted as if this run had made them.
  // symlink_status looks at the entry itself, so a dangling link is noticed too, and remove_all
  // deletes a link without following it.
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) co_return std::unexpected(kvr_core::file_operation_error(ec, "清理上次的临时目录"));
  }
  // Follows the game's own layout, versions/<game>/<game>.json with the jar beside it, which is
  // where the installer looks for the vanilla version.
  const fs::path game_dir = staging / "versions" / game;
  fs::create_directories(game_dir, ec);
  if (ec) co_return std::unexpected(kvr_core::file_operation_error(ec, "创建临时版本目录"));
  // The Forge installer refuses a folder without a launcher profile file; an empty profile list
  // satisfies it.
  if (auto w = write_text_file(staging / "launcher_profiles.json", R"({"profiles":{}})", "写入 launcher_profiles.json"); !w)
    co_return std::unexpected(std::move(w.error()));
  if (auto w = write_text_file(game_dir / (game + ".json"), *r.vanilla_json, "写入原版版本描述"); !w)
    co_return std::unexpected(std::move(w.error()));
  auto vanilla = kvr_core::parse_version_json(*r.vanilla_json);
  if (!vanilla) co_return std::unexpected(std::move(vanilla.error()));

  const fs::path staged_jar = game_dir / (game + ".jar");
  // A client jar already on disk is copied into staging to save the download. It is a copy, so the
  // installer works on its own file and not on the user's.
  if (auto jar = versions::find_version_client_jar(dirs, game)) {
    if (auto copied = install::copy_file_durably(*jar, staged_jar); !copied)
      co_return std::unexpected(kvr_core::file_operation_error(copied.error(), "复制原版 jar"));
  } else {
    if (!vanilla->downloads || !vanilla->downloads->client)
      co_return std::unexpected(kvr_core::parse_error("原版缺少客户端文件", fmt::format("{} 的清单里没有 client", game)));
    const auto& client = *vanilla->downloads->client;
    // A batch of one, fetched ahead of the libraries. An unknown size is passed as 0 and adds
    // nothing to the progress total.
    std::vector<DependencyFile> jar_file{{staged_jar, client.url, client.sha1, client.size.value_or(0)}};
    auto got = co_await download_install_dependencies(access, std::move(jar_file), task_id, version_id, game, stop, sink);
    if (!got) co_return got;
  }

  const fs::path staged_libraries = staging / "libraries";
  const auto entries = collect_install_libraries(profile.libraries, r.loader_detail.libraries);
  std::vector<DependencyFile> files;
  // Only entries with an address are downloaded. The rest are files that the installer has to
  // produce or contain, and they are looked for at the end when the installer has run.
  for (const auto& e : entries)
    if (e.url) files.push_back({staged_libraries / fs::path(e.path), *e.url, e.sha1, e.size});
  // Fetches the client mappings in advance to the place the profile names. The path comes from the
  // installer's own data, so it must pass the relative-path check before it is joined to the
  // staging folder. Missing mappings aren't an error here.
  if (auto mappings = kvr_loader::resolve_mojmaps_path(profile); mappings && kvr_core::is_safe_relative_path(*mappings)) {
    if (auto m = client_mappings_of(*r.vanilla_json, *vanilla))
      files.push_back({staged_libraries / fs::path(*mappings), m->url, m->sha1, m->size.value_or(0)});
  }
  auto got = co_await download_install_dependencies(access, std::move(files), task_id, version_id, game, stop, sink);
  if (!got) co_return got;
  // An empty download batch returns success without looking at the stop token, so a cancelled task
  // is caught here before the installer starts.
  if (stop.stop_requested()) co_return std::unexpected(kvr_core::cancelled_error());

  const bool runs = kvr_loader::install_profile_runs_installer(profile);
  if (!runs) {
    const fs::path jar = *r.installer_jar;
    // Holds its own copies of both paths because it runs on a pool thread. Exceptions from
    // unpacking are turned into an ordinary error, so they are reported like the other failures of
    // this step.
    auto unpack = [jar, staged_libraries]() -> VoidResult {
      try {
        return kvr_loader::extract_embedded_libraries(jar, staged_libraries);
      } catch (const std::exception& e) {
        return std::unexpected(unsupported("解包安装器失败", e.what()));
      }
    };
    auto unpacked = co_await kvr_core::run_blocking(access.runtime->blocking_pool(), std::move(unpack));
    if (!unpacked) co_return unpacked;
  } else {
    // Stays empty when the vanilla description names no Java version; the requirement is then
    // worked out from the game version alone.
    std::optional<std::uint32_t> major;
    if (vanilla->java_version) major = vanilla->java_version->major_version;
    const auto requirement = kvr_core::java_requirement_for_version(game, major);
    set_task_message(*access.registry, task_id, sink, "正在挑选 Java");
    auto java = co_await choose_java(access, requirement, sink);
    if (!java) co_return std::unexpected(std::move(java.error()));
    set_task_message(*access.registry, task_id, sink, fmt::format("正在安装 {}", label));
    auto ran = co_await run_installer_process(access, java->path, *r.installer_jar, staging, stop);
    if (!ran) co_return ran;
  }

  set_task_message(*access.registry, task_id, sink, "正在收编安装结果");
  const fs::path libraries = kvr_core::libraries_dir(dirs);
  // Runs before the completeness check below, which looks in the shared libraries folder. A file
  // that was already there from an earlier install therefore counts as present.
  if (auto adopted = adopt_installer_libraries(staged_libraries, libraries); !adopted) co_return adopted;
  (void)install::reuse_vanilla_client_jar(dirs, game, version_id);
  // An exit code of 0 doesn't prove that every file was made, so the entries without an address
  // are checked one by one. The first missing path is named in the error.
  if (runs) {
    for (const auto& e : entries) {
      if (e.url) continue;
      if (!fs::is_regular_file(libraries / fs::path(e.path), ec))
        co_return std::unexpected(kvr_core::app_error_with_hint(
            unsupported(fmt::format("{} 安装器没有产出完整文件", label), fmt::format("缺少：{}", e.path)),
            "重试一次；还不行就把安装器日志发我看"));
    }
  }
  co_return VoidResult{};
}

}  // namespace

// The id depends on the version alone: "x" gives "forgelike-x". The preparation and the later
// download report under this same id.
std::string forgelike_task_id(std::string_view version_id) { return fmt::format("forgelike-{}", version_id); }

// For steps that move no measurable bytes: speed and remaining time are cleared so that the
// figures of the last download don't stay on screen beside the new message. An unknown task is
// ignored, and an empty sink is allowed.
void set_task_message(kvr_download::TaskRegistry& registry, std::string_view task_id, const ProgressSink& sink,
                      std::string message) {
  auto task = registry.get_task_snapshot(task_id);
  if (!task) return;
  task->eta_seconds.reset();
  task->speed_bps = 0;
  task->message = std::move(message);
  registry.update_task_snapshot(*task);
  if (sink) sink(*task);
}

// Merges both library lists into one entry per path, keeping their order. Libraries with no
// artifact for this system, no usable path or a path that fails the relative-path check are left
// out without an error.
std::vector<InstallLibraryEntry> collect_install_libraries(const std::vector<kvr_core::Library>& first,
                                                           const std::vector<kvr_core::Library>& second) {
  std::vector<InstallLibraryEntry> out;
  for (const auto* list : {&first, &second}) {
    for (const auto& library : *list) {
      auto artifact = kvr_core::resolve_library_artifact(library);
      if (!artifact) continue;
      // An artifact that gives no path gets one derived from the library's name.
      std::optional<std::string> path = artifact->path ? artifact->path : kvr_core::library_path(library.name);
      if (!path || !kvr_core::is_safe_relative_path(*path)) continue;
      // The first entry for a path wins, address included. If `first` lists a path without an
      // address and `second` lists it with one, the result has none and the file is expected from
      // the installer.
      if (std::ranges::any_of(out, [&](const InstallLibraryEntry& e) { return e.path == *path; })) continue;
      std::optional<std::string> url;
      // A blank address is turned into nullopt, the mark later steps use for a file that the
      // installer must provide.
      if (!kvr_core::is_blank(artifact->url)) url = artifact->url;
      out.push_back({std::move(*path), std::move(url), artifact->sha1, artifact->size.value_or(0)});
    }
  }
  return out;
}

// Copies the tree into the shared folder, calling itself for each subdirectory. Existing files
// with other names are left alone. A missing source, or one that is a link, counts as nothing to
// adopt. It stops at the first error, and files copied up to then stay.
VoidResult adopt_installer_libraries(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(source, ec))) return {};
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建库目录"));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "读取临时库目录"));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "读取临时库目录"));
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "读取临时库目录"));
    if (fs::is_directory(status)) {
      if (auto nested = adopt_installer_libraries(from, to); !nested) return nested;
      continue;
    }
    // Only regular files: a link the installer left could point anywhere.
    if (!fs::is_regular_file(status)) continue;
    std::error_code size_ec;
    // An existing regular file of equal size is taken as the same file and kept; the contents
    // aren't compared. If either size can't be read, the test fails and the file is copied.
    if (fs::is_regular_file(fs::symlink_status(to, size_ec)) && fs::file_size(to, size_ec) == fs::file_size(from, ec) &&
        !size_ec && !ec)
      continue;
    ec.clear();
    fs::create_directories(to.parent_path(), ec);
    if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建库目录"));
    if (auto copied = install::copy_file_durably(from, to); !copied)
      return std::unexpected(kvr_core::file_operation_error(copied.error(), "收编安装器产物"));
  }
  return {};
}

// Downloads one batch under an existing task and returns when all workers have finished. The
// workers run on the runtime's executor while this coroutine publishes progress every 250 ms.
// Cancellation is reported as such, and a single failed file fails the batch. An empty batch
// succeeds at once, without touching the task record.
awaitable<VoidResult> download_install_dependencies(const ForgelikeAccess& access, std::vector<DependencyFile> files,
                                                    const std::string& task_id, const std::string& version_id,
                                                    const std::string& game, std::stop_token stop,
                                                    const ProgressSink& sink) {
  if (files.empty()) co_return VoidResult{};
  const auto settings = access.download_sources();
  std::vector<kvr_download::DownloadItem> items;
  for (auto& file : files) {
    auto urls = kvr_source::candidate_urls(*access.endpoints, settings, kvr_source::SourceKind::Libraries, file.url);
    // Candidate addresses on third-party hosts are dropped, so these dependencies are fetched only
    // from hosts the endpoint rules let through.
    std::erase_if(urls, [&](const std::string& u) { return !kvr_source::url_avoids_third_party_hosts(*access.endpoints, u); });
    if (urls.empty()) continue;
    kvr_download::DownloadItem item;
    // File names on disk may hold arbitrary bytes, while the label is text for display, so invalid
    // UTF-8 is replaced.
    item.label = kvr_core::replace_invalid_utf8_bytes(file.destination.filename().native());
    // Copied before the next statement moves the list away.
    item.split_urls = urls;
    item.urls = std::move(urls);
    item.destination = std::move(file.destination);
    item.checks = kvr_download::FileChecks::sha1_or_length(file.sha1, file.size);
    item.size = file.size;
    items.push_back(std::move(item));
  }
  if (items.empty()) co_return VoidResult{};
  // Two workers must not write to one destination at the same time. It is done before the totals
  // are summed, so a dropped duplicate doesn't inflate them.
  items = kvr_download::drop_duplicate_destinations(std::move(items));

  const auto context = access.job_context();
  std::uint64_t total_bytes = 0;
  for (const auto& item : items) total_bytes += item.size;
  auto progress = kvr_download::new_progress_counter(total_bytes, items.size());
  // Continues from the registered record, which keeps its current message, and starts a new one
  // only if the task isn't known. The totals are then overwritten with those of this batch, so
  // progress starts over for each batch.
  auto record = access.registry->get_task_snapshot(task_id)
                    .value_or(kvr_download::new_task_progress(task_id, version_id, 0, 0));
  record.parent_id = game;
  record.total_files = items.size();
  record.total_bytes = total_bytes;
  auto sampler = kvr_download::new_speed_sampler(std::chrono::seconds(4));

  auto ex = co_await asio::this_coro::executor;
  using Outcome = asio::experimental::concurrent_channel<void(boost::system::error_code, kvr_download::WorkersOutcome)>;
  // Room for one message means the result is kept if the workers finish while the loop is busy
  // publishing and not waiting.
  auto finished = std::make_shared<Outcome>(ex, 1);
  asio::co_spawn(context.engine.runtime->make_task_executor(),
                 kvr_download::run_job_workers(context.engine, std::move(items), progress, stop,
                                               kvr_download::build_download_engine_options(context.settings, true),
                                               kvr_download::effective_download_concurrency(context.settings,
                                                                                            context.official_preferred),
                                               kvr_download::attempts_per_address(context.settings)),
                 [finished](std::exception_ptr, kvr_download::WorkersOutcome outcome) {
                   // Holding the channel by shared pointer lets the completion handler run on
                   // another executor without depending on this frame.
                   finished->try_send(boost::system::error_code{}, std::move(outcome));
                 });
  std::optional<std::pair<std::uint64_t, std::uint64_t>> last_sent;
  asio::steady_timer tick(ex);
  kvr_download::WorkersOutcome outcome;
  for (;;) {
    tick.expires_after(std::chrono::milliseconds(250));
    // Index 0 is the workers' result, otherwise the timer fired. A tick cancels only this round's
    // wait for the result, not the workers.
    auto next = co_await (finished->async_receive(asio::use_awaitable) ||
                          tick.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (next.index() == 0) {
      outcome = std::get<0>(std::move(next));
      break;
    }
    const auto counters = kvr_download::copy_progress_snapshot(*progress);
    const auto speed = sampler.add_sample(counters.done_bytes, std::chrono::steady_clock::now()).value_or(0);
    kvr_download::apply_progress_to_task(record, counters);
    record.speed_bps = speed;
    // With 1000 bytes in total, 400 done and a speed of 200, this gives 3 seconds. The min keeps
    // the unsigned subtraction from wrapping when more arrives than the total says, which happens
    // if some sizes were unknown and counted as 0.
    if (speed > 0) record.eta_seconds = (counters.total_bytes - std::min(counters.total_bytes, counters.done_bytes)) / speed;
    // Nothing is published when both the byte count and the speed match the last update, which
    // spares listeners repeated records while a download stalls.
    if (last_sent == std::pair{counters.done_bytes, speed}) continue;
    last_sent = std::pair{counters.done_bytes, speed};
    access.registry->update_task_snapshot(record);
    if (sink) sink(record);
  }
  // The last tick can be up to 250 ms old, so the final counts are read once more. Speed and
  // remaining time are cleared as nothing is moving now.
  kvr_download::apply_progress_to_task(record, kvr_download::copy_progress_snapshot(*progress));
  record.speed_bps = 0;
  record.eta_seconds.reset();
  access.registry->update_task_snapshot(record);
  if (sink) sink(record);
  // Tested before the failure count, so a user who stopped the task isn't shown a download error
  // for files that were left unfinished.
  if (outcome.cancelled) co_return std::unexpected(kvr_core::cancelled_error());
  if (outcome.failed > 0)
    co_return std::unexpected(kvr_core::app_error_with_hint(
        unsupported("安装依赖下载失败",
                    fmt::format("{} 个文件没下下来：{}", outcome.failed,
                                outcome.failures.empty() ? std::string("未知文件") : outcome.failures.front())),
        "检查网络后重试，已完成的部分会跳过"));
  co_return VoidResult{};
}

// Resolves the loader version, runs the installer if there is one, writes the version's JSON, then
// plans and starts the regular download. The order matters: the JSON is what makes the version
// appear installed. A success here means the download was started, not that it is complete.
awaitable<VoidResult> run_forgelike_install(std::shared_ptr<const ForgelikeAccess> access, std::string task_id,
                                            std::string version_id, std::string game, install::LoaderRef loader,
                                            std::stop_token stop, ProgressSink sink) {
  auto kind = kvr_loader::parse_loader_kind(loader.kind);
  if (!kind) co_return std::unexpected(std::move(kind.error()));
  const std::string label(kvr_loader::loader_kind_label(*kind));
  const auto& dirs = access->loaders->install.dirs;

  auto resolved = co_await loader::resolve_forgelike_version(*access->loaders, game, loader);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  // Without an installer jar there is nothing to stage, and the work goes straight on to the
  // version description.
  if (resolved->installer_jar) {
    // Each version id has its own folder, so installs of different versions don't share staging
    // files.
    const fs::path staging = dirs.cache / "forgelike" / "staging" / version_id;
    auto ran = co_await run_forge_installer(*access, staging, task_id, version_id, game, *resolved, stop, sink, label);
    std::error_code ec;
    // Cleans up before looking at the result, so the staging folder and the installer jar go after
    // a failure too. Errors in cleaning up are ignored and don't turn a good install into a failed
    // one.
    fs::remove_all(staging, ec);
    fs::remove(*resolved->installer_jar, ec);
    if (!ran) co_return ran;
  }
  // Only after the installer succeeded: a failed install leaves no version that looks installed.
  if (resolved->merged_json) {
    if (auto written = install::write_version_json(dirs, version_id, *resolved->merged_json); !written)
      co_return written;
  }
  // Also only now: a version folder appears only for a version whose JSON is in place.
  (void)version_settings::record_instance_game_version(dirs, version_id, game);
  const install::ResolvedVersion input = loader::plan_input(*resolved);
  auto plan = co_await install::plan_assets(access->loaders->install, version_id, input);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Hands the task id over to the download job, which carries on with the same progress entry
  // after this coroutine has returned.
  auto started = access->start_download_as(*plan, game, task_id, sink);
  if (!started) co_return std::unexpected(std::move(started.error()));
  KVR_DEBUG(kTarget, "{} 安装准备阶段完成", label).with("id", version_id);
  co_return VoidResult{};
}

// Registers the task, starts the work in the background and returns the first progress record at
// once. Later news, including failure, arrives through the registry and the sink.
TaskProgress start_forgelike_install(std::shared_ptr<const ForgelikeAccess> access, std::string game,
                                     std::string version_id, install::LoaderRef loader, ProgressSink sink) {
  // A second request for a version that is already being worked on gets the running task's
  // progress and starts nothing new.
  if (auto running = access->registry->find_active_task_for_target(version_id)) return *running;
  const std::string task_id = forgelike_task_id(version_id);
  std::stop_source stop;
  // File and byte totals start at 0 because they aren't known until the loader version has been
  // resolved.
  auto first = kvr_download::new_task_progress(task_id, version_id, 0, 0);
  first.parent_id = game;
  first.message = "正在准备安装器";
  // Must come before the spawn: the background work looks the task up by id to set its messages,
  // and a task that isn't found is skipped. The registry is given the stop source here, and the
  // work holds a token from it.
  access->registry->register_task(task_id, stop, first);
  if (sink) sink(first);
  // Taken before the call below, which moves `access` into the lambda. Reading it from `access`
  // inside that call could happen after the move.
  kvr_core::Runtime& runtime = *access->runtime;
  kvr_core::spawn(runtime, [access = std::move(access), task_id, version_id = std::move(version_id), game = std::move(game),
                            loader = std::move(loader), stop = stop.get_token(),
                            sink = std::move(sink)]() -> awaitable<void> {
    // Starts out as a failure. If an exception cuts the install short, the assignment never
    // happens, and this general error is what the user sees while the details go to the log.
    VoidResult result = std::unexpected(kvr_core::app_error_with_code(kvr_core::ErrorCode::Unknown, "安装失败",
                                                                      "安装时出现了意外错误"));
    try {
      result = co_await run_forgelike_install(access, task_id, version_id, game, loader, stop, sink);
    } catch (const std::exception& e) {
      KVR_ERROR(kTarget, "加载器安装失败").with("version", version_id).with("e", e.what());
    }
    // Only a failure is finished here. After a success the download job still runs under this id,
    // and closing the task now would cut its progress off.
    if (!result) kvr_download::finish_task_and_notify(*access->registry, task_id, result.error(), sink);
  });
  return first;
}

}  // namespace kvr_service::forgelike_install
