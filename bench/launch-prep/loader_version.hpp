#pragma once
// A loader version of 150 libraries over 1.20.1 on a temporary data root, every file in place,
// for the benchmarks of the launch.
//
// The version is built from the shared fixtures: 1.20.1 as the parent, and a child holding the
// Fabric loader's libraries, the natives libraries of 1.12.2 (with real natives jars) and
// numbered filler libraries up to 150 libraries in the merged record. Every file exists, so the
// check finds nothing missing and a second extraction writes nothing.

#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvr/bench/fixtures.hpp"
#include "kvr/core/rules.hpp"
#include "kvr/launch/version_files.hpp"
#include "kvr/service/resolved_version.hpp"

namespace kvr_bench {

namespace fs = std::filesystem;

inline constexpr std::size_t kLibraries = 150;
inline const fs::path kFixtures = fixtures_dir();

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline void write_jar(const fs::path& path, const std::vector<std::string>& names) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  static const std::string body(64 * 1024, 'n');
  for (const auto& name : names)
    zip_file_add(archive, name.c_str(), zip_source_buffer(archive, body.data(), body.size(), 0), ZIP_FL_ENC_UTF_8);
  zip_close(archive);
}

inline fs::path temp_folder(const char* name) {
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

}  // namespace kvr_bench
