/*
 * Runs a command line through /bin/sh in a chosen folder and either waits for its exit code or
 * lets it run on. The command is spawned first and then watched through a pidfd, which turns its
 * end into a readable event, so the waiting coroutine holds no thread. When no pidfd can be
 * opened, a waited command falls back to a blocking waitpid on a separate pool. Both ways report a
 * death by signal as 128 plus the signal number.
 */
#include "kvr/launch/pre_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/core/runtime.hpp"

extern char** environ;

namespace kvr_launch {

namespace asio = boost::asio;
using kvr_core::platform::UniqueFd;

namespace {

kvr_core::AppError command_error(int err) {
  return kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), kPreLaunchContext);
}

std::expected<pid_t, int> spawn_shell(const std::string& command, const std::filesystem::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(ENOMEM);
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(ENOMEM);
  }
  // The actions run in the child in the order they are added. Descriptors 1 and 2 are left alone,
  // so the command writes to the launcher's own output and error streams. After the first failure
  // rc keeps its value and the remaining steps are skipped, but the two destroy calls still run.
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing of the launcher's own open files reaches the user's command.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // A signal mask and ignored signals survive exec, so without these two settings the command
  // could start unable to receive signals that the launcher blocks or ignores.
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string shell = "/bin/sh";
  std::string flag = "-c";
  // argv needs non-const pointers, so the const command is copied into a local string that lives
  // past the spawn call.
  std::string text = command;
  std::array<char*, 4> argv{shell.data(), flag.data(), text.data(), nullptr};
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

// Waits for the pidfd to become readable, then collects the end.
asio::awaitable<std::expected<std::int32_t, int>> collect(asio::posix::stream_descriptor& pidfd) {
  for (;;) {
    boost::system::error_code ec;
    co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    // The zero start matters: with WNOHANG, waitid also succeeds for a child that is still
    // running, and only si_pid staying 0 tells that case apart.
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.native_handle()), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      co_return std::unexpected(errno);
    }
    if (info.si_pid == 0) {
      // A wait error counts only while the child has not ended. If it has, its status is returned
      // whatever ec holds.
      if (ec) co_return std::unexpected(ec.value());
      continue;  // woken early
    }
    if (info.si_code == CLD_EXITED) co_return static_cast<std::int32_t>(info.si_status);
    // Killed or dumped core: si_status is then the signal number, so signal 9 gives 137, the value
    // a shell would report.
    co_return 128 + info.si_status;
  }
}

// The descriptor is taken by value so that the coroutine frame keeps it open until the child is
// collected. The status itself is dropped.
asio::awaitable<void> reap(asio::posix::stream_descriptor pidfd) { (void)co_await collect(pidfd); }

}  // namespace

asio::awaitable<kvr_core::Result<std::optional<std::int32_t>>> run_pre_launch_command(kvr_core::Runtime& runtime,
                                                                                     std::string command,
                                                                                     std::filesystem::path working_dir,
                                                                                     bool wait) {
  auto pid = spawn_shell(command, working_dir);
  if (!pid) co_return std::unexpected(command_error(pid.error()));
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  if (!fd) {
    // No handle to wait on: a command left to itself stays uncollected until the launcher
    // ends; a waited one is waited for on the blocking pool.
    if (!wait) co_return std::optional<std::int32_t>{};
    const pid_t child = *pid;
    auto status = co_await kvr_core::run_blocking(runtime.blocking_pool(), [child]() -> std::expected<int, int> {
      int st = 0;
      while (::waitpid(child, &st, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
      }
      return st;
    });
    if (!status) co_return std::unexpected(command_error(status.error()));
    if (WIFSIGNALED(*status)) co_return std::optional<std::int32_t>{128 + WTERMSIG(*status)};
    co_return std::optional<std::int32_t>{WEXITSTATUS(*status)};
  }
  if (!wait) {
    // Left to run on its own; its end is collected in the background so it leaves no zombie.
    auto strand = runtime.make_task_executor();
    asio::co_spawn(strand, reap(asio::posix::stream_descriptor(strand, fd.release())), asio::detached);
    co_return std::optional<std::int32_t>{};
  }
  // release() hands the descriptor to the stream, which closes it from here on; leaving it in fd
  // as well would close the same number twice.
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, fd.release());
  auto ended = co_await collect(pidfd);
  if (!ended) co_return std::unexpected(command_error(ended.error()));
  co_return std::optional<std::int32_t>{*ended};
}

}  // namespace kvr_launch
