// New build "B′" of the update tests: marks its start and fails at once.
#include <unistd.h>

#include "marks.hpp"

int main(int argc, char** argv) {
  kvr_update_fixture::mark("B1-" + std::to_string(::getpid()), kvr_update_fixture::joined(argc, argv));
  return 7;
}
