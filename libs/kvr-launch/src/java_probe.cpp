// Running `java -version` and detecting every installation.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <expected>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvr/core/logging.hpp"
#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/core/text.hpp"
#include "kvr/launch/java.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/sync.hpp"

// POSIX leaves this declaration to the program. The spawn below passes it on, so a probe runs with
// this process's environment unchanged.
extern char** environ;

namespace kvr_launch {
namespace fs = std::filesystem;
namespace asio = boost::asio;
using kvr_core::platform::UniqueFd;

namespace {

constexpr std::string_view kTarget = "kvr_launch::java";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A started probe: its process (group leader) and the read ends of its two pipes.
struct Child {
  pid_t pid = -1;
  // Becomes readable when the leader has exited. Waiting on it does not reap the process, so `pid`
  // must still go through waitpid.
  UniqueFd pidfd;
  UniqueFd out;
  UniqueFd err;
};

// On failure the error is an errno value, from whichever step failed. The write ends live only in
// this function: they close on return, leaving the started program and its children as the only
// writers, so the readers can reach end of file. The dup2 copies in the child lose the
// close-on-exec flag, while the original pipe descriptors close at exec.
std::expected<Child, int> spawn_version_probe(const fs::path& program) {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd err_r(err[0]), err_w(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would survive exec. An empty mask and default actions give the
  // program a fresh start, whatever this process has set for itself.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group, so that a time-out ends whatever the program started as well.
  posix_spawnattr_setpgroup(&attr, 0);
  // The setters above only store values; posix_spawn applies just those whose flag is given here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string argv0 = program.native();
  std::string flag = "-version";
  std::array<char*, 3> argv{argv0.data(), flag.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno, so `rc` is what goes back to
  // the caller.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);

  Child child;
  child.pid = pid;
  // The child has not been reaped yet, so its pid cannot have passed to another process, even if
  // it has already exited.
  child.pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!child.pidfd) {
    // Saved first because kill and waitpid may overwrite errno. No Child reaches the caller on
    // this path, so the process has to be ended and reaped here.
    const int e = errno;
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(e);
  }
  child.out = std::move(out_r);
  child.err = std::move(err_r);
  return child;
}

// Reads until the first error, and end of file counts as one. The reason is not reported: whatever
// arrived before it stays in `into`, which is also how a cancelled read ends.
asio::awaitable<void> read_all(asio::posix::stream_descriptor& stream, std::string& into) {
  std::array<char, 4096> buffer{};
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await stream.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    into.append(buffer.data(), n);
    if (ec) co_return;
  }
}

asio::awaitable<void> wait_exit(asio::posix::stream_descriptor& pidfd) {
  boost::system::error_code ec;
  co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> collect(asio::posix::stream_descriptor& out, std::string& out_text,
                              asio::posix::stream_descriptor& err, std::string& err_text,
                              asio::posix::stream_descriptor& pidfd) {
  using namespace asio::experimental::awaitable_operators;
  // All three must finish. Both pipes are drained at the same time, because a program blocked on a
  // full stderr pipe would never close stdout. A child process that keeps a pipe open holds this
  // up even after the leader has exited, until the caller's deadline cuts it short.
  co_await (read_all(out, out_text) && read_all(err, err_text) && wait_exit(pidfd));
}

// waitpid blocks the thread, so callers first wait for the exit through the pidfd and normally
// find the process ready to collect. A signal that interrupts the call only leads to another try.
void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// An empty result covers a program that did not start, one that ran out of time and one whose
// output holds no version. The exit code is not looked at; only the text decides. `path` is taken
// by value so that it lives in the coroutine frame across the waits.
asio::awaitable<std::optional<JavaInstallation>> probe_java(fs::path path, JavaProbeOptions options) {
  auto spawned = spawn_version_probe(path);
  if (!spawned) {
    KVR_DEBUG(kTarget, "Java 探测失败").with("path", path).with("error", errno_text(spawned.error()));
    co_return std::nullopt;
  }
  const auto executor = co_await asio::this_coro::executor;
  Child& child = *spawned;
  // Ownership of the three descriptors passes from the Child to these objects, which close them
  // when the coroutine ends.
  asio::posix::stream_descriptor out(executor, child.out.release());
  asio::posix::stream_descriptor err(executor, child.err.release());
  asio::posix::stream_descriptor pidfd(executor, child.pidfd.release());
  std::string out_text;
  std::string err_text;
  asio::steady_timer deadline(executor, options.timeout);

  using namespace asio::experimental::awaitable_operators;
  boost::system::error_code timer_ec;
  // Index 0 means the output and the exit came first, index 1 that the timer did. The losing side
  // is cancelled and has finished before this resumes, so no reader still writes to the two
  // strings afterwards.
  const auto finished = co_await (collect(out, out_text, err, err_text, pidfd) ||
                                  deadline.async_wait(asio::redirect_error(asio::use_awaitable, timer_ec)));
  if (finished.index() == 1) {
    // Whatever the program and its children are doing, they end here and leave no zombie.
    ::kill(-child.pid, SIGKILL);
    // The earlier wait may have been cancelled with the rest of `collect`. Waiting again here
    // keeps the executor's thread free until the killed leader is gone.
    co_await wait_exit(pidfd);
    reap(child.pid);
    KVR_WARN(kTarget, "Java 探测超时").with("path", path);
    co_return std::nullopt;
  }
  // Anything the program left behind in its group goes with it; the group id stays ours until
  // the leader is reaped.
  ::kill(-child.pid, SIGKILL);
  reap(child.pid);

  // stderr goes first because `java -version` prints there and the parser takes the first quoted
  // text it meets. stdout matters only when stderr has no quote.
  auto parsed = parse_java_version_output(kvr_core::replace_invalid_utf8_bytes(err_text) + kvr_core::replace_invalid_utf8_bytes(out_text));
  if (!parsed) co_return std::nullopt;
  co_return JavaInstallation{std::move(path), std::move(parsed->first), parsed->second};
}

namespace {

bool is_plain_file(const fs::path& path) noexcept {
  // stat follows links, so a `java` that links to a regular file passes, while a folder or a
  // broken link does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

asio::awaitable<std::optional<JavaInstallation>> limited_probe(std::shared_ptr<kvr_core::AsyncSemaphore> limit,
                                                               fs::path path, JavaProbeOptions options) {
  // The permit stays in this frame until the probe has returned, so the semaphore bounds whole
  // probes and not just their start. Without a permit the candidate gives no result.
  auto permit = co_await limit->acquire();
  if (!permit) co_return std::nullopt;
  co_return co_await probe_java(std::move(path), options);
}

}  // namespace

asio::awaitable<std::vector<JavaInstallation>> detect_java_installations(asio::thread_pool& blocking,
                                                                         std::vector<fs::path> extra_roots,
                                                                         JavaDetectOptions options) {
  using Collected = std::expected<std::vector<fs::path>, std::string>;
  const JavaSearchEnvironment& env = options.environment;
  // An exception on the blocking pool is turned into an error value, which the caller answers with
  // a second scan on its own thread. An exception from that second scan is not caught.
  auto scan = [&env, &extra_roots]() -> Collected {
    try {
      return collect_java_candidates(env, extra_roots);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  Collected collected = co_await kvr_core::run_blocking(blocking, scan);
  if (!collected) {
    KVR_WARN(kTarget, "扫描 Java 目录的阻塞任务异常，回退同步扫描").with("error", collected.error());
    collected = collect_java_candidates(env, extra_roots);
  }

  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. A limit of
  // 0 in the options means one probe per core: 8 cores give 8, while a limit of 2 gives 2.
  const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
  auto limit = kvr_core::AsyncSemaphore::create(options.max_parallel_probes ? options.max_parallel_probes : cores);
  const auto executor = co_await asio::this_coro::executor;
  using ProbeOp = decltype(asio::co_spawn(executor, limited_probe(limit, fs::path(), options.probe), asio::deferred));
  // Deferred operations have not started yet; they all begin when the group below is awaited.
  std::vector<ProbeOp> probes;
  std::set<std::string> seen;
  for (auto& candidate : *collected) {
    // The key is pure text, so `/opt//jdk/bin/java` and `/opt/jdk/bin/java` are probed once. Two
    // links to the same file are both probed and merged later. The key must be taken before the
    // path is moved into its probe.
    if (!is_plain_file(candidate) || !seen.insert(java_path_key(candidate)).second) continue;
    probes.push_back(asio::co_spawn(executor, limited_probe(limit, std::move(candidate), options.probe), asio::deferred));
  }

  std::vector<JavaInstallation> found;
  if (!probes.empty()) {
    // An exception in one probe lands in its own slot of `errors` and costs only that result; the
    // others run on to their end.
    auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(probes))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    // Results by start order, whichever probe finished first.
    for (std::size_t i = 0; i < results.size(); ++i)
      if (!errors[i] && results[i]) found.push_back(std::move(*results[i]));
  }

  // Duplicates go before sorting, so the name that survives is the one found earliest in the
  // search order. Resolving links touches the disk, which is why this runs on the blocking pool.
  auto order_found = [&found] {
    auto kept = dedup_java_installations(std::move(found));
    sort_java_installations(kept);
    return kept;
  };
  std::vector<JavaInstallation> kept = co_await kvr_core::run_blocking(blocking, order_found);
  co_return kept;
}

}  // namespace kvr_launch
