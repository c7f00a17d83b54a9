#pragma once
// The test programs' one way of telling the test what happened: a small file per event in the
// folder the test names in KVR_TEST_MARKS.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kvr_update_fixture {

inline void mark(const std::string& name, const std::string& text) {
  const char* dir = std::getenv("KVR_TEST_MARKS");
  if (!dir || !*dir) return;
  std::ofstream(std::string(dir) + "/" + name) << text;
}

// The arguments after the program, one per line.
inline std::string joined(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) out += std::string(argv[i]) + "\n";
  return out;
}

}  // namespace kvr_update_fixture
