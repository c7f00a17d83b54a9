#pragma once
// Runs part of a test in a forked child, so process-wide set-up (logging, environment) starts
// fresh and a crash or kill cannot touch the test process.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvr_test {

struct ChildResult {
  std::string out;  // everything the child wrote to its standard output
  int exit_code = -1;
  int signal = 0;   // the signal that ended the child, 0 when it exited
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;  // none unsets

// `body` returns the child's exit code.
ChildResult run_in_child(const EnvChanges& env, const std::function<int()>& body);

}  // namespace kvr_test
