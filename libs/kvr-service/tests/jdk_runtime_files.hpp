#pragma once
// The machine's JDK 17 served by nginx as the files of an official runtime's manifest: the
// smallest set with which the installed `bin/java -version` runs.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvr/core/digest.hpp"
#include "nginx.hpp"

namespace kvr_test {

inline const std::filesystem::path kJdk = "/usr/lib/jvm/java-17-openjdk-amd64";

// Relative path, and whether the manifest marks it executable.
inline const std::vector<std::pair<std::string, bool>> kJdkRuntimeFiles{
    {"bin/java", true},        {"lib/libjli.so", false},    {"lib/jvm.cfg", false}, {"lib/server/libjvm.so", false},
    {"lib/libjava.so", false}, {"lib/libjimage.so", false}, {"lib/modules", false}};

inline std::string sha1_of_file(const std::filesystem::path& path) {
  return *kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, path);
}

// A runtime file entry of a manifest.
inline nlohmann::json file_entry(const std::string& url, const std::string& sha1, std::uint64_t size,
                                 bool executable = false) {
  return {{"type", "file"},
          {"executable", executable},
          {"downloads", {{"lzma", {{"url", url + ".lzma"}, {"sha1", sha1}, {"size", 1}}},
                         {"raw", {{"url", url}, {"sha1", sha1}, {"size", size}}}}}};
}

// What a program that opens jars, reads files and asks for its runtime's management beans needs
// beyond `-version`.
inline const std::vector<std::pair<std::string, bool>> kJdkProgramFiles{
    {"lib/libzip.so", false},        {"lib/libnio.so", false},    {"lib/libnet.so", false},
    {"lib/libmanagement.so", false}, {"lib/libmanagement_ext.so", false}, {"lib/libverify.so", false},
    {"lib/libjsvml.so", false},      {"lib/tzdb.dat", false},     {"conf/security/java.security", false}};

// Links the JDK's files (those of `-version`, and `more`) into nginx's folder (nginx follows the
// links) and returns their manifest entries, with the folders they need.
inline nlohmann::json serve_jdk_runtime_files(kvr_download::testing::Nginx& files,
                                              const std::vector<std::pair<std::string, bool>>& more = {}) {
  nlohmann::json entries = nlohmann::json::object();
  entries["bin"] = {{"type", "directory"}};
  entries["lib/server"] = {{"type", "directory"}};
  if (!more.empty()) entries["conf/security"] = {{"type", "directory"}};
  auto all = kJdkRuntimeFiles;
  all.insert(all.end(), more.begin(), more.end());
  for (const auto& [path, executable] : all) {
    const std::filesystem::path source = std::filesystem::canonical(kJdk / path);
    std::filesystem::create_directories((files.www() / path).parent_path());
    std::filesystem::create_symlink(source, files.www() / path);
    entries[path] = file_entry(files.url("/" + path), sha1_of_file(source), std::filesystem::file_size(source), executable);
  }
  return entries;
}

}  // namespace kvr_test
