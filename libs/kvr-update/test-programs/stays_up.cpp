// New build "B" of the update tests: marks its start with its arguments and stays up longer
// than the helper watches it, then ends by itself.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "marks.hpp"

int main(int argc, char** argv) {
  kvr_update_fixture::mark("B-" + std::to_string(::getpid()), kvr_update_fixture::joined(argc, argv));
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  return 0;
}
