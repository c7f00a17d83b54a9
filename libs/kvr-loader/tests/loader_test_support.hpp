/*
 * Gives the loader tests real files to work on: fixture texts, a temporary folder that removes
 * itself, and zip archives with freely chosen entry names. Failed reads, folder creation and zip
 * calls throw, so a broken setup ends the test instead of looking like a result. A test usually
 * creates a TempDir first and builds its paths with the slash operator, and the writers create
 * missing parent folders.
 */
#pragma once
// Real files for the loader tests: fixtures read as they are, private folders, zip archives.

#include <stdlib.h>
#include <string.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr_loader_testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The base folder comes from the KVR_FIXTURES_DIR macro, which the build has to define.
inline std::string fixture(std::string_view relative) { return read_file(fs::path(KVR_FIXTURES_DIR) / relative); }

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kvr-loader-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the final
    // name is read from pattern afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when something cannot be removed.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder when it is destroyed, while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const fs::path& path() const noexcept { return path_; }
  [[nodiscard]] fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

// A zip archive holding the entries under exactly the names given (raw bytes, no checks); a
// name ending in '/' is a directory entry.
inline void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  fs::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/')) {
      if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW) < 0) throw std::runtime_error("zip_dir_add " + name);
      continue;
    }
    // zip_source_buffer with freep=1 owns a malloc'd copy.
    void* copy = std::malloc(content.size() + 1);
    // The extra byte above keeps the allocation non-empty for empty content; just content.size()
    // bytes are copied and passed on.
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    // Once added, the source belongs to the archive. The overwrite flag makes a repeated name
    // replace the earlier entry instead of failing.
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0)
      throw std::runtime_error("zip_file_add " + name);
  }
  // The archive is written to disk here, when the added sources are read, so a failure at this
  // point means that there is no usable file.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
}

}  // namespace kvr_loader_testing
