/*
 * Gives a test its own scratch directory under the system's temporary path, named with two random
 * numbers and removed with its contents at the end of the scope; a failed removal is ignored.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace kvr_auth::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("kvr-auth-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kvr_auth::testing
