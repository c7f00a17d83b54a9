// The warm checks before a launch: the version resolved over its parent, its files checked and
// its natives brought up to date, for a loader version of 150 libraries over 1.20.1; and a Java
// detection over five installed JDKs.
//
// The version is built from the shared fixtures: 1.20.1 as the parent, and a child holding the
// Fabric loader's libraries, the natives libraries of 1.12.2 (with real natives jars) and
// numbered filler libraries up to 150 libraries in the merged record. Every file exists, so the
// check finds nothing missing and the extraction writes nothing.

#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "kvr/bench/fixtures.hpp"
#include "kvr/core/rules.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/launch/natives.hpp"
#include "kvr/launch/version_files.hpp"
#include "kvr/service/resolved_version.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLibraries = 150;
const fs::path kFixtures = kvr_bench::fixtures_dir();

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_jar(const fs::path& path, const std::vector<std::string>& names) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  static const std::string body(64 * 1024, 'n');
  for (const auto& name : names)
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(archive);
}

fs::path temp_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
  return ::mkdtemp(pattern.data());
}

struct LoaderVersion {
  fs::path root = temp_folder("kvr-bench-launch");
  kvr_core::DataDirs dirs{root, root / "cache"};
  std::string id = "fabric-loader-0.19.2-1.20.1";

  LoaderVersion() {
    write(root / "versions/1.20.1/1.20.1.json", read(kFixtures / "mojang/versions/1.20.1.json"));
    write(root / "versions/1.20.1/1.20.1.jar", "client");
    write(root / "assets/indexes/5.json", "{}");

    const auto parent = nlohmann::json::parse(read(kFixtures / "mojang/versions/1.20.1.json"));
    const auto fabric = nlohmann::json::parse(read(kFixtures / "fabric/fabric-loader-0.19.2.fabric-installer.json"));
    const auto legacy = nlohmann::json::parse(read(kFixtures / "mojang/versions/1.12.2.json"));
    nlohmann::json libraries = nlohmann::json::array();
    for (const auto& lib : fabric["libraries"]["common"]) libraries.push_back({{"name", lib["name"]}, {"url", lib["url"]}});
    for (const auto& lib : legacy["libraries"])
      if (lib.contains("natives")) libraries.push_back(lib);
    // Filler up to 150 libraries in the merged record (the merge drops the child's repeats).
    const auto write_child = [&] {
      nlohmann::json child{{"id", id}, {"inheritsFrom", "1.20.1"},
                           {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"}, {"libraries", libraries}};
      write(root / "versions" / id / (id + ".json"), child.dump());
      return kvr_service::launch::load_resolved_version(dirs, id)->detail.libraries.size();
    };
    std::size_t filler = 0;
    for (std::size_t merged = write_child(); merged < kLibraries; merged = write_child())
      for (; merged < kLibraries; ++merged, ++filler)
        libraries.push_back({{"name", "com.example.bench:filler-" + std::to_string(filler) + ":1.0"},
                             {"url", "https://maven.example/"}});

    // Every library present, and real natives jars with a few libraries each.
    auto resolved = kvr_service::launch::load_resolved_version(dirs, id);
    auto check = kvr_launch::check_version_files(dirs, *resolved, context());
    for (const auto& path : check->classpath) write(path, "jar");
    for (const auto& jar : check->natives)
      write_jar(jar.jar, {"META-INF/MANIFEST.MF", jar.jar.stem().string() + "-a.so", jar.jar.stem().string() + "-b.so",
                          "linux/x64/" + jar.jar.stem().string() + "-c.so"});
  }
  ~LoaderVersion() { fs::remove_all(root); }

  static kvr_core::RuleContext context() {
    auto c = kvr_core::current_rule_context();
    c.features["has_custom_resolution"] = true;
    c.features["is_demo_user"] = false;
    return c;
  }
};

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
