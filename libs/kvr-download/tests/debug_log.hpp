#pragma once
// Captures the engine's debug events (they go to standard output) for one test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kvr/core/logging.hpp"

namespace kvr_download::testing {

class DebugLog {
 public:
  explicit DebugLog(const char* levels = "kvr_download=debug") {
    ::setenv("KVR_LOG", levels, 1);
    ::setenv("NO_COLOR", "1", 1);
    kvr_core::init_logging();
    ::testing::internal::CaptureStdout();
  }
  // Lines of the captured events that carry `message`.
  std::vector<std::string> lines_with(const std::string& message) {
    if (!taken_) {
      std::fflush(stdout);
      text_ = ::testing::internal::GetCapturedStdout();
      taken_ = true;
    }
    std::vector<std::string> out;
    std::istringstream in(text_);
    for (std::string line; std::getline(in, line);)
      if (line.find(" " + message) != std::string::npos) out.push_back(line);
    return out;
  }
  ~DebugLog() {
    if (!taken_) (void)::testing::internal::GetCapturedStdout();
  }

 private:
  std::string text_;
  bool taken_ = false;
};

// The value of `key=` in an event line.
inline std::string field(const std::string& line, const std::string& key) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  auto start = at + key.size() + 2;
  auto end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace kvr_download::testing
