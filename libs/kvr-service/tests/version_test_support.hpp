/*
 * Builds a throwaway directory tree on disk and hands out the paths and the context that the
 * service calls need. DataRoot creates the tree in its constructor and deletes it in its
 * destructor, so it must outlive everything that uses its paths. The add functions write version
 * folders through write_text, and context() supplies a configuration from memory, so no config
 * file is needed. The free functions read, write, date and snapshot files and work on any path.
 */
#pragma once
// A real temporary data root for the installed-version tests, and the means to compare trees.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "kvr/core/config.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/service/version_context.hpp"

namespace kvr_test {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates missing parent folders and replaces old content. The stream is a temporary, so the file
// is closed before the function returns.
inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string fixture_text(std::string_view relative) {
  return read_text(fs::path(KVR_FIXTURES_DIR) / relative);
}

// Sets a path's modification time (links followed) to whole seconds since the epoch.
inline void set_mtime(const fs::path& path, long seconds) {
  // The first value is the access time, the second the modification time. Zero nanoseconds make
  // the time in milliseconds exactly seconds * 1000.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every entry below `dir`, links not followed: kind, content and link target.
inline std::map<std::string, std::string> tree_snapshot(const fs::path& dir) {
  // The map sorts by key, so two snapshots compare equal whatever order the directory was listed
  // in. A missing folder gives an empty map, like an empty one.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const auto rel = fs::relative(it->path(), dir).native();
    const auto status = it->symlink_status();
    // The prefixes keep the kinds apart: a file whose content is "dir" is stored as "file:dir".
    if (fs::is_symlink(status)) out[rel] = "link:" + fs::read_symlink(it->path()).native();
    else if (fs::is_directory(status)) out[rel] = "dir";
    else out[rel] = "file:" + read_text(it->path());
  }
  return out;
}

class DataRoot {
 public:
  DataRoot() {
    std::string tmpl = (fs::temp_directory_path() / "kvr-versions-XXXXXX").native();
    // mkdtemp writes the final name over the X characters, so the buffer has to be a writable
    // string.
    root_ = ::mkdtemp(tmpl.data());
    fs::create_directories(root_ / "versions");
  }
  ~DataRoot() {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, ec);
  }
  // A copy would delete the same tree a second time, or while the other object still uses it.
  DataRoot(const DataRoot&) = delete;
  DataRoot& operator=(const DataRoot&) = delete;

  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] fs::path versions() const { return root_ / "versions"; }
  [[nodiscard]] fs::path version(std::string_view id) const { return versions() / id; }
  [[nodiscard]] fs::path settings_file(std::string_view id) const { return version(id) / "KVR" / "instance.toml"; }
  [[nodiscard]] kvr_core::DataDirs dirs() const { return {root_, root_ / "cache"}; }

  [[nodiscard]] kvr_service::VersionContext context(kvr_core::IsolationPolicy policy = kvr_core::IsolationPolicy::All) const {
    kvr_service::VersionContext ctx;
    ctx.dirs = dirs();
    // The policy is captured by value because the callback runs after this function has returned.
    ctx.read_config = [policy] {
      auto config = kvr_core::default_config();
      config.launch.isolation = policy;
      return config;
    };
    return ctx;
  }

  // A version folder with a JSON (raw text) and optionally a client jar.
  void add_version(std::string_view id, std::string_view json, bool jar = false) const {
    write_text(version(id) / (std::string(id) + ".json"), json);
    if (jar) write_text(version(id) / (std::string(id) + ".jar"), "PK\x03\x04 jar");
  }
  void add_vanilla_1_20_1() const { add_version("1.20.1", fixture_text("mojang/versions/1.20.1.json"), true); }
  // Writes the child alone, without a jar; a test that needs the parent adds it separately.
  void add_forge_child(std::string_view id = "1.20.1-forge-47.2.0", std::string_view parent = "1.20.1") const {
    add_version(id, child_json(id, parent));
  }
  // Both ids are pasted in unescaped, so they must not contain quotes or backslashes.
  [[nodiscard]] static std::string child_json(std::string_view id, std::string_view parent) {
    return "{\"id\":\"" + std::string(id) + "\",\"inheritsFrom\":\"" + std::string(parent) +
           "\",\"type\":\"release\",\"mainClass\":\"cpw.mods.bootstraplauncher.BootstrapLauncher\","
           "\"libraries\":[{\"name\":\"net.minecraftforge:fmlloader:1.20.1-47.2.0\"}]}";
  }

 private:
  fs::path root_;
};

}  // namespace kvr_test
