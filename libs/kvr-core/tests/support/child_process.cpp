/*
 * Forks, applies the environment changes in the child, runs the body there, and collects its
 * output through a pipe before reaping it.
 */
#include "support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kvr_test {

ChildResult run_in_child(const EnvChanges& env, const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  // Text still buffered here would be copied by fork and written a second time by the child.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    for (const auto& [name, value] : env) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    const int code = body();
    std::fflush(stdout);
    // Skips the exit handlers inherited from the test process.
    _exit(code);
  }
  // The read loop sees the end only once no writing end is open.
  close(fds[1]);
  ChildResult result;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) result.out.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace kvr_test
