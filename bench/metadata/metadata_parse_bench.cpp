// Parse throughput of the strict record readers against a plain generic parse of the same text.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include <kvr/core/asset_index.hpp>
#include <kvr/core/version_detail.hpp>
#include <kvr/core/version_manifest.hpp>

#include "kvr/bench/fixtures.hpp"

namespace {

// Times two parsers on each of three fixture texts: every benchmark passes a path and a parse
// function to the shared runner, which takes the text from a cache filled on first use.
// Registering the two side by side puts their bytes per second next to each other in the report.
const std::string& fixture(const char* relative) {
  static std::map<std::string, std::string> cache;
  // Adds an empty entry for a new path, and empty means not loaded yet: after a throw, the next
  // call tries the file again. Map references stay valid as other entries are added.
  auto& text = cache[relative];
  if (text.empty()) {
    std::ifstream in(kvr_bench::fixtures_dir() + "/" + relative, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("missing fixture ") + relative);
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
  }
  return text;
}

template <class Parse>
void run(benchmark::State& state, const char* relative, Parse parse) {
  // Fetched ahead of the loop, so file reading stays out of the measured time.
  const std::string& text = fixture(relative);
  for (auto _ : state) {
    auto result = parse(text);
    benchmark::DoNotOptimize(result);
  }
  // Every iteration parses the whole text, so 1000 iterations over 2000 bytes count as 2000000.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

constexpr const char* kManifest = "mojang/version_manifest_v2.json";
constexpr const char* kVersion = "mojang/versions/1.20.1.json";
constexpr const char* kAssets = "mojang/indexes/5.json";

void BM_Manifest_Ours(benchmark::State& s) {
  // Only a bool leaves the lambda, so the parsed record is built and destroyed within the timed
  // call.
  run(s, kManifest, [](const std::string& t) { return kvr_core::parse_version_manifest(t).has_value(); });
}
void BM_Manifest_Nlohmann(benchmark::State& s) {
  run(s, kManifest, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
}
void BM_Version_Ours(benchmark::State& s) {
  run(s, kVersion, [](const std::string& t) { return kvr_core::parse_version_json(t).has_value(); });
}
void BM_Version_Nlohmann(benchmark::State& s) {
  run(s, kVersion, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
}
void BM_AssetIndex_Ours(benchmark::State& s) {
  run(s, kAssets, [](const std::string& t) { return kvr_core::parse_asset_index(t).has_value(); });
}
void BM_AssetIndex_Nlohmann(benchmark::State& s) {
  run(s, kAssets, [](const std::string& t) { return nlohmann::json::parse(t).size(); });
}

BENCHMARK(BM_Manifest_Ours);
BENCHMARK(BM_Manifest_Nlohmann);
BENCHMARK(BM_Version_Ours);
BENCHMARK(BM_Version_Nlohmann);
BENCHMARK(BM_AssetIndex_Ours);
BENCHMARK(BM_AssetIndex_Nlohmann);

}  // namespace

BENCHMARK_MAIN();
