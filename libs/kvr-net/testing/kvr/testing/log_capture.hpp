#pragma once
// Captures the debug log lines of one test (logging writes them to standard output).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kvr/core/logging.hpp"

namespace kvr_testing {

class LogCapture {
 public:
  LogCapture() {
    static const bool ready = [] {
      ::setenv("KVR_LOG", "debug", 1);
      ::setenv("NO_COLOR", "1", 1);
      kvr_core::init_logging();
      return true;
    }();
    (void)ready;
    ::testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!taken_) (void)take();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string take() {
    std::fflush(stdout);
    taken_ = true;
    return ::testing::internal::GetCapturedStdout();
  }

 private:
  bool taken_ = false;
};

// Number of times `needle` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + needle.size())) ++n;
  return n;
}

}  // namespace kvr_testing
