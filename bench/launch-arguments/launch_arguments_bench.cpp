// The game's command line for a loader merged over 1.20.1, with a 150-entry classpath.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <kvr/core/paths.hpp>
#include <kvr/core/version_merge.hpp>
#include <kvr/launch/arguments.hpp>

#include "kvr/bench/fixtures.hpp"

namespace {

// Times the building of the launch arguments alone. The two version files are read, parsed and
// merged on the first call of inputs(), which also fills the launch context and the rules. The
// benchmark then reuses that one constant object in every iteration, so file access and JSON
// parsing stay outside the timed loop. A missing or unparsable fixture throws before any timing
// starts.
std::string fixture(const char* relative) {
  std::ifstream in(kvr_bench::fixtures_dir() + "/" + relative, std::ios::binary);
  // Without this check a missing file would read as empty text and show up only as a parse error
  // that doesn't name it.
  if (!in) throw std::runtime_error(std::string("missing fixture ") + relative);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Inputs {
  kvr_core::VersionDetail version;
  kvr_launch::LaunchContext context;
  kvr_core::RuleContext rules;
};

const Inputs& inputs() {
  // A function-local static is initialised once, and later calls return the same object.
  static const Inputs made = [] {
    Inputs in;
    auto vanilla = kvr_core::parse_version_json(fixture("mojang/versions/1.20.1.json"));
    auto loader = kvr_core::parse_version_json(fixture("forge/installer-test-1.13-pre.version.json"));
    if (!vanilla || !loader) throw std::runtime_error("fixture does not parse");
    // The loader is the child and goes first, the vanilla version is its parent; both are moved
    // from and not used again.
    in.version = kvr_core::merge_parent_version_detail(std::move(*loader), std::move(*vanilla));
    auto& c = in.context;
    c.version_name = "1.20.1-forge";
    c.version_type = "release";
    c.player_name = "Steve";
    c.player_uuid = "0123456789abcdef0123456789abcdef";
    c.access_token = "eyJhbGciOiJIUzI1NiJ9.token";
    c.user_type = "mojang";
    c.game_dir = "/home/player/.local/share/KVR/versions/1.20.1-forge";
    c.assets_dir = "/home/player/.local/share/KVR/assets";
    c.asset_index = "5";
    c.natives_dir = "/home/player/.local/share/KVR/versions/1.20.1-forge/natives";
    c.libraries_dir = "/home/player/.local/share/KVR/libraries";
    for (const auto& lib : in.version.libraries)
      if (auto p = kvr_core::library_path(lib.name)) c.classpath.push_back(c.libraries_dir / *p);
    // Stops at 149 to leave room for the version jar added next: with 40 library paths, i runs
    // from 0 to 108 and the total becomes 150.
    for (int i = 0; c.classpath.size() < 149; ++i)
      c.classpath.push_back(c.libraries_dir / ("org/example/mod-lib-" + std::to_string(i) + "/1.0/mod-lib-" + std::to_string(i) + "-1.0.jar"));
    c.classpath.push_back(c.game_dir / "1.20.1-forge.jar");
    c.client_jar = c.classpath.back();
    c.extra_jvm_args = {"-javaagent:/home/player/.local/share/KVR/authlib-injector.jar=https://auth.example", "-XX:+UseG1GC",
                        "-XX:MaxGCPauseMillis=50"};
    c.extra_game_args = {"--width", "1920"};
    c.width = 1280;
    c.height = 720;
    c.memory_mb = 4096;
    in.rules = kvr_core::current_rule_context();
    // Rules that ask for a custom resolution match only with this feature set.
    in.rules.features["has_custom_resolution"] = true;
    return in;
  }();
  return made;
}

void BM_BuildLaunchArguments(benchmark::State& state) {
  const Inputs& in = inputs();
  state.counters["libraries"] = static_cast<double>(in.version.libraries.size());
  state.counters["classpath"] = static_cast<double>(in.context.classpath.size());
  for (auto _ : state) {
    auto built = kvr_launch::build_launch_arguments(in.version, in.context, in.rules);
    // Keeps the optimiser from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildLaunchArguments)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
