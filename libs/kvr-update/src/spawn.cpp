/*
 * Starts child processes and waits for them or for unrelated processes by polling a pidfd.
 * spawn_program returns a ChildProcess that owns the child: it ends by being reaped once its exit
 * is seen, by being killed, or by detach. A pid_ of -1 marks an object that no longer owns
 * anything, and the methods then do nothing. open_process and wait_process_end serve processes
 * that are not children, for which no exit code is available.
 */
#include "spawn.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

extern char** environ;

namespace kvr_update::detail {
namespace {

using kvr_core::platform::UniqueFd;

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A child ended by SIGKILL (9) gives 128 + 9 = 137, the convention shells use.
int code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill_and_reap();
}

std::optional<int> ChildProcess::exit_code_if_ended() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // A failing query counts as still running.
  if (r != pid_) return std::nullopt;
  // Once reaped, the id can be given to another process, so it is forgotten here; otherwise the
  // destructor could signal a stranger.
  pid_ = -1;
  pidfd_.reset();
  return code_of(status);
}

// An empty result without a write to `failed` means the time ran out or there is no child. Set the
// variable to 0 beforehand to tell that from an error. A child whose pidfd could not be opened
// reports EBADF, though exit_code_if_ended still works for it.
std::optional<int> ChildProcess::wait_for_end(std::chrono::milliseconds timeout, int* failed) {
  if (pid_ <= 0) return std::nullopt;
  if (!pidfd_) {
    if (failed) *failed = EBADF;
    return std::nullopt;
  }
  pollfd p{pidfd_.get(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (failed) *failed = errno;
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  int status = 0;
  pid_t r;
  // The pidfd turns readable when the child ends, so this wait without WNOHANG does not hold up
  // the caller.
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) {
    if (failed) *failed = errno;
    return std::nullopt;
  }
  pid_ = -1;
  pidfd_.reset();
  return code_of(status);
}

void ChildProcess::kill_and_reap() noexcept {
  if (pid_ <= 0) return;
  // Still our unreaped child, so the id (and its group) cannot have been reused.
  (void)::kill(-pid_, SIGKILL);
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  pidfd_.reset();
}

// Forgetting the id is what keeps the destructor from killing the child.
void ChildProcess::detach() noexcept {
  pid_ = -1;
  pidfd_.reset();
}

kvr_core::IoResult<ChildProcess> spawn_program(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               const std::filesystem::path& workdir) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.native());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken after `owned` is complete, because growing the vector could move the
  // strings and leave argv dangling.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // Takes effect in the child before the program is executed, so a relative program path is looked
  // up from workdir.
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, and so does a blocked mask; the child gets default
  // handling and an empty mask whatever this process has set.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  // Group 0 makes the child leader of a new group whose id equals its pid, which kill_and_reap
  // relies on when it signals -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0) return std::unexpected(kvr_core::IoError::from_errno(rc));
  return ChildProcess(pid, UniqueFd(pidfd_open(pid)));
}

std::optional<UniqueFd> open_process(std::uint32_t pid) {
  // An id beyond pid_t would turn negative and name a process group (or every process).
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return std::nullopt;
  // From here on the descriptor stands for this one process, even if its id is reused after it
  // ends.
  UniqueFd fd(pidfd_open(static_cast<pid_t>(pid)));
  if (!fd) return std::nullopt;
  return fd;
}

bool wait_process_end(int pidfd, std::chrono::milliseconds timeout) {
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (n < 0 && errno == EINTR);
  // False covers both a timeout and a failed poll, so it does not prove that the process still
  // runs.
  return n > 0;
}

}  // namespace kvr_update::detail
