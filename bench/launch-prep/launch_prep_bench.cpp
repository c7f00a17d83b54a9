// The warm checks before a launch: the version resolved over its parent, its files checked and
// its natives brought up to date, for a loader version of 150 libraries over 1.20.1; and a Java
// detection over five installed JDKs.
//
// The version is the one of loader_version.hpp: every file exists, so the check finds nothing
// missing and the extraction writes nothing.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "kvr/core/rules.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/launch/natives.hpp"
#include "kvr/launch/version_files.hpp"
#include "kvr/service/resolved_version.hpp"
#include "loader_version.hpp"

namespace {

namespace fs = std::filesystem;

using kvr_bench::LoaderVersion;
using kvr_bench::temp_folder;
using kvr_bench::write;

void BM_WarmFileAndNativesCheck(benchmark::State& state) {
  LoaderVersion version;
  const fs::path natives = version.root / "versions" / version.id / "natives";
  const auto context = LoaderVersion::context();
  auto first = kvr_service::launch::load_resolved_version(version.dirs, version.id);
  (void)kvr_launch::extract_natives(kvr_launch::check_version_files(version.dirs, *first, context)->natives, natives);
  std::size_t libraries = 0;
  std::size_t classpath = 0;
  std::uint64_t up_to_date = 0;
  for (auto _ : state) {
    auto resolved = kvr_service::launch::load_resolved_version(version.dirs, version.id);
    auto check = kvr_launch::check_version_files(version.dirs, *resolved, context);
    auto summary = kvr_launch::extract_natives(check->natives, natives);
    if (!check->missing.empty() || summary->extracted != 0) state.SkipWithError("not warm");
    libraries = resolved->detail.libraries.size();
    classpath = check->classpath.size();
    up_to_date = summary->up_to_date;
    benchmark::DoNotOptimize(summary);
  }
  state.counters["libraries"] = static_cast<double>(libraries);
  state.counters["classpath"] = static_cast<double>(classpath);
  state.counters["natives_up_to_date"] = static_cast<double>(up_to_date);
}
BENCHMARK(BM_WarmFileAndNativesCheck)->Unit(benchmark::kMillisecond);

void BM_WarmJavaDetection(benchmark::State& state) {
  const fs::path root = temp_folder("kvr-bench-java");
  kvr_launch::JavaSearchEnvironment env;
  env.system_roots = {root / "jvm"};
  for (const auto* version : {"1.8.0_402", "11.0.22", "17.0.10", "21.0.3", "25.0.1"}) {
    const fs::path jdk = root / "jvm" / (std::string("jdk-") + version);
    // A JDK's usual folders, so the scan walks a real-looking tree.
    for (const auto* sub : {"conf/security", "include/linux", "jmods", "legal/java.base", "lib/server", "man/man1"})
      fs::create_directories(jdk / sub);
    write(jdk / "bin/java", std::string("#!/bin/sh\necho 'openjdk version \"") + version + "\"' >&2\n");
    fs::permissions(jdk / "bin/java", fs::perms::owner_all);
  }
  kvr_core::Runtime runtime;
  std::size_t found = 0;
  for (auto _ : state) {
    kvr_launch::JavaDetectOptions options{env, {}, 0};
    auto future = boost::asio::co_spawn(
        runtime.make_task_executor(), kvr_launch::detect_java_installations(runtime.blocking_pool(), {}, options),
        boost::asio::use_future);
    found = future.get().size();
  }
  if (found != 5) state.SkipWithError("expected five installations");
  state.counters["installations"] = static_cast<double>(found);
  fs::remove_all(root);
}
BENCHMARK(BM_WarmJavaDetection)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
