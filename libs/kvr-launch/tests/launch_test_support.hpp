#pragma once
// Real folders, files, jars and programs for the launch tests.

#include <stdlib.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kvr_launch_testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kvr-launch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  [[nodiscard]] fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, std::string_view content, fs::perms mode = fs::perms::owner_read |
                                                                                        fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  fs::permissions(path, mode);
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A script that the kernel runs as a program.
inline void write_program(const fs::path& path, std::string_view body) {
  write_file(path, "#!/bin/sh\n" + std::string(body), fs::perms::owner_all);
}

// A fake `java` whose -version prints the banner the real one prints for `version`.
inline void write_fake_java(const fs::path& java, std::string_view version) {
  write_program(java, "echo 'openjdk version \"" + std::string(version) + "\" 2024-01-16' >&2\n"
                      "echo 'OpenJDK Runtime Environment (build " + std::string(version) + ")' >&2\n");
}

// A zip archive holding the entries under exactly the names given (no checks on them).
inline void write_jar(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const auto& [name, content] : entries) {
    auto* copy = new std::string(content);
    zip_source_t* source = zip_source_buffer(archive, copy->data(), copy->size(), 0);
    ASSERT_NE(source, nullptr);
    if (name.ends_with('/')) {
      zip_source_free(source);
      ASSERT_GE(zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW), 0) << name;
    } else {
      ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << name;
    }
    // The buffers must outlive zip_close; the test process is short-lived.
    static std::vector<std::unique_ptr<std::string>> keep;
    keep.emplace_back(copy);
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::vector<std::string> file_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kvr_launch_testing
