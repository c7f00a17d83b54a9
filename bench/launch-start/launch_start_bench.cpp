// A warm launch up to the game's spawn, for the loader version of 150 libraries over 1.20.1 of
// loader_version.hpp, with an offline account and a configured Java; and its parts one by one:
// the file check, the natives check, the Java probe and the argument build.
//
// The Java is a shell script that answers `-version` with a version banner and, started as the
// game, ends at once, so the spawn itself is measured and not a JVM start. BM_RealJavaProbe shows
// what a probe of the machine's JDK 17 costs instead.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kvr/auth/secret_box.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/launch/arguments.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/launch/natives.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/service/accounts.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/launch.hpp"
#include "loader_version.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_bench::LoaderVersion;

template <class T>
T run(kvr_core::Runtime& runtime, boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(runtime.make_task_executor(), std::move(task), boost::asio::use_future).get();
}

// The version, an offline account, a fake Java and what a launch takes of the application.
struct Launcher {
  LoaderVersion version;
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{4, 4}};
  fs::path java = version.root / "jdk/bin/java";
  std::unique_ptr<kvr_service::accounts::AccountStore> accounts;
  kvr_service::java::JavaAccess java_access;
  std::shared_ptr<kvr_service::launch::LaunchSessionRegistry> sessions =
      std::make_shared<kvr_service::launch::LaunchSessionRegistry>();
  kvr_core::Config config = kvr_core::default_config();

  // Each game's final status, so that the next launch of the version waits for the last one.
  std::mutex lock;
  std::condition_variable changed;
  int ended = 0;

  Launcher() {
    kvr_bench::write(java, "#!/bin/sh\n[ \"$1\" = -version ] && echo 'openjdk version \"17.0.10\"' >&2\nexit 0\n");
    fs::permissions(java, fs::perms::owner_all);
    accounts = kvr_service::accounts::AccountStore::open(
        version.dirs, std::make_shared<kvr_auth::SecretBox>(version.root / "config/accounts.key"));
    (void)kvr_service::accounts::add_offline_account(*accounts, "Steve");
    java_access.dirs = version.dirs;
    java_access.blocking = &runtime.blocking_pool();
    java_access.detect.environment = {};
    java_access.detect.environment.system_roots = {};
    config.java.manual_path = java;
    config.launch.language = "en_us";
    config.launch.memory_mode = kvr_core::MemoryMode::Custom;
    config.launch.memory_mb = 2048;
  }
  kvr_service::launch::LaunchAccess access() {
    kvr_service::launch::LaunchAccess a;
    a.dirs = version.dirs;
    a.runtime = &runtime;
    a.read_config = [this] { return config; };
    a.java = &java_access;
    a.auth = kvr_service::accounts::AuthServerAccess{accounts.get(), nullptr, {}};
    a.sessions = sessions;
    return a;
  }
  kvr_launch::EmitLaunchEvent sink() {
    return [this](const kvr_launch::LaunchEvent& e) {
      const auto* s = std::get_if<kvr_launch::LaunchStatus>(&e.value);
      if (!s || s->phase == kvr_launch::LaunchPhase::Preparing || s->phase == kvr_launch::LaunchPhase::Running) return;
      std::lock_guard g(lock);
      ++ended;
      changed.notify_all();
    };
  }
  // Until the game of the last launch has ended and its session is gone.
  void wait_for_end(int launches) {
    std::unique_lock g(lock);
    changed.wait(g, [&] { return ended >= launches; });
    g.unlock();
    while (!sessions->snapshot_launch_sessions().empty()) std::this_thread::yield();
  }
};

void BM_WarmLaunchToSpawn(benchmark::State& state) {
  Launcher l;
  // A first launch fills the natives folder and writes the options and settings files.
  if (!run(l.runtime, kvr_service::launch::launch_game(l.access(), l.version.id, l.sink(), {})))
    return state.SkipWithError("the first launch failed");
  int launches = 1;
  l.wait_for_end(launches);
  for (auto _ : state) {
    auto started = run(l.runtime, kvr_service::launch::launch_game(l.access(), l.version.id, l.sink(), {}));
    state.PauseTiming();
    if (!started) {
      state.SkipWithError(started.error().message.c_str());
      break;
    }
    l.wait_for_end(++launches);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WarmLaunchToSpawn)->Unit(benchmark::kMillisecond);

void BM_FileCheck(benchmark::State& state) {
  LoaderVersion version;
  const auto rules = LoaderVersion::context();
  for (auto _ : state) {
    auto resolved = kvr_service::launch::load_resolved_version(version.dirs, version.id);
    auto check = kvr_launch::check_version_files(version.dirs, *resolved, rules);
    if (!check || !check->missing.empty()) state.SkipWithError("files missing");
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_FileCheck)->Unit(benchmark::kMillisecond);

void BM_NativesCheck(benchmark::State& state) {
  LoaderVersion version;
  auto resolved = kvr_service::launch::load_resolved_version(version.dirs, version.id);
  const auto jars = kvr_launch::check_version_files(version.dirs, *resolved, LoaderVersion::context())->natives;
  const fs::path natives = version.root / "versions" / version.id / "natives";
  (void)kvr_launch::extract_natives(jars, natives);
  for (auto _ : state) {
    auto summary = kvr_launch::extract_natives(jars, natives);
    if (!summary || summary->extracted != 0) state.SkipWithError("not warm");
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_NativesCheck)->Unit(benchmark::kMillisecond);

void probe(benchmark::State& state, const fs::path& java) {
  kvr_core::Runtime runtime;
  for (auto _ : state) {
    auto found = run(runtime, kvr_launch::probe_java(java));
    if (!found) state.SkipWithError("the probe failed");
  }
}

void BM_JavaProbe(benchmark::State& state) {
  Launcher l;
  probe(state, l.java);
}
BENCHMARK(BM_JavaProbe)->Unit(benchmark::kMillisecond);

void BM_RealJavaProbe(benchmark::State& state) { probe(state, "/usr/lib/jvm/java-17-openjdk-amd64/bin/java"); }
BENCHMARK(BM_RealJavaProbe)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ArgumentBuild(benchmark::State& state) {
  LoaderVersion version;
  const auto rules = LoaderVersion::context();
  auto resolved = kvr_service::launch::load_resolved_version(version.dirs, version.id);
  auto check = kvr_launch::check_version_files(version.dirs, *resolved, rules);
  kvr_launch::LaunchContext context;
  context.version_name = version.id;
  context.version_type = "release";
  context.player_name = "Steve";
  context.player_uuid = "5627dd98e6be3c21b8a8e92344183641";
  context.access_token = "0";
  context.user_type = "legacy";
  context.game_dir = version.root / "versions" / version.id;
  context.assets_dir = version.root / "assets";
  context.asset_index = "5";
  context.natives_dir = context.game_dir / "natives";
  context.libraries_dir = version.root / "libraries";
  context.classpath = check->classpath;
  context.extra_jvm_args = kvr_launch::split_extra_args("-XX:+UseG1GC -Dfile.encoding=UTF-8");
  context.width = 854;
  context.height = 480;
  context.java_major = 17;
  context.memory_mb = 2048;
  for (auto _ : state) {
    auto command = kvr_launch::build_launch_arguments(resolved->detail, context, rules);
    benchmark::DoNotOptimize(command);
  }
  state.counters["classpath"] = static_cast<double>(check->classpath.size());
}
BENCHMARK(BM_ArgumentBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
