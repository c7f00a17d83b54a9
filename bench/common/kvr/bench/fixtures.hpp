#pragma once
// The shared fixtures folder for a benchmark run: KVR_FIXTURES_DIR from the environment when set,
// else the folder the build was configured with, so one built benchmark can run on other data.
#include <cstdlib>
#include <string>

namespace kvr_bench {

inline std::string fixtures_dir() {
  if (const char* named = std::getenv("KVR_FIXTURES_DIR"); named != nullptr && *named != '\0') return named;
  return KVR_BUILT_FIXTURES_DIR;
}

}  // namespace kvr_bench
