#pragma once
// Reads a real document from the shared fixtures folder.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kvr_test {

inline std::string read_fixture(const std::string& relative) {
  const std::string path = std::string(KVR_FIXTURES_DIR) + "/" + relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kvr_test
