/*
 * Starts the game as a child process in its own process group and carries its output, line by
 * line, to whoever monitors it. Two reader coroutines, one for each pipe, split the output into
 * lines and push them through a shared channel; when the last sender is gone, an end mark follows
 * the lines. The process itself is held by a pidfd, used to collect the exit status, while signals
 * and priority go to the whole group, whose id equals the child's pid. Command lines are masked
 * before they reach the log.
 */
#include "kvr/launch/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Debian 12's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "kvr/core/logging.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/text.hpp"

extern char** environ;

namespace kvr_launch {

namespace asio = boost::asio;
using kvr_core::platform::UniqueFd;

namespace detail {
// Lines in order, then one end mark (eof) from the last sender. The capacity has no bound, so a
// sender never waits for the monitor: a burst of game output only grows the queue.
using OutputChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, OutputLine)>;
// Shared by the senders and the receiver, so it lives until the last of them lets go.
struct ChannelState {
  explicit ChannelState(const asio::any_io_executor& executor)
      : channel(executor, std::numeric_limits<std::size_t>::max()) {}
  OutputChannel channel;
  // Counts living OutputSender objects that hold this state; the one that brings it to zero posts
  // the end mark.
  std::atomic<std::size_t> senders{0};
  std::atomic<bool> ended{false};  // the end mark has been taken
};
}  // namespace detail

namespace {

constexpr std::string_view kProcessTarget = "kvr_launch::process";

// The body of one reader: lines up to each LF, every CR and LF at their end removed, decoded
// as UTF-8 with U+FFFD for what is not, sent also when empty. A last line without LF is sent
// when the pipe ends.
asio::awaitable<void> read_game_output_lines(asio::posix::stream_descriptor pipe, OutputStream tag,
                                             OutputSender sender) {
  std::array<char, 8192> buffer;
  // Carries an unfinished line from one read to the next. Decoding waits until the line is whole,
  // so a UTF-8 character cut in two by a buffer edge is still decoded correctly.
  std::string line;
  line.reserve(256);
  auto send_line = [&] {
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
    const bool delivered = sender.send(OutputLine{tag, kvr_core::decode_utf8_lossy(std::string_view(line).substr(0, end))});
    line.clear();
    return delivered;
  };
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      // The pipe ended in the middle of a line, so what has gathered is sent as the last one. When
      // the coroutine ends, its sender goes too and is counted off the channel.
      if (!line.empty()) (void)send_line();
      co_return;
    }
    if (ec) {
      KVR_DEBUG(kProcessTarget, "读取游戏输出失败，流已结束")
          .with("stream", output_stream_log_name(tag))
          .with("error", ec.message());
      co_return;
    }
    std::string_view chunk(buffer.data(), n);
    // One read may hold several lines or only part of one. The chunk "ab\ncd" sends "ab" and
    // leaves "cd" in line for the next read.
    while (!chunk.empty()) {
      const std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, lf + 1));
      chunk.remove_prefix(lf + 1);
      // A refused send means the receiver has closed the channel, so reading on would serve no
      // one.
      if (!send_line()) co_return;
    }
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
  int fds[2];
  // Setting O_CLOEXEC at creation leaves no moment in which another thread's fork and exec could
  // inherit the write end and hold back the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The launcher's environment with APPDATA set to the game directory, then the extra pairs.
std::vector<std::string> game_environment(const GameStart& start) {
  EnvironmentPairs pairs;
  // APPDATA goes first so that an extra pair of the same name comes later and wins.
  pairs.emplace_back("APPDATA", start.working_dir.native());
  pairs.insert(pairs.end(), start.extra_environment.begin(), start.extra_environment.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Inherited entries named in pairs are left out here and added again below, so no name that
    // pairs sets appears twice with different values.
    const bool replaced = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [name, value] = pairs[i];
    // Only the last pair of a name is written: APPDATA=/a followed by APPDATA=/b yields just
    // APPDATA=/b.
    const bool later = std::any_of(pairs.begin() + static_cast<std::ptrdiff_t>(i) + 1, pairs.end(),
                                   [&](const auto& p) { return p.first == name; });
    if (!later) out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace

std::string game_command_log_text(const GameStart& start) {
  std::string text = start.program.native();
  auto add = [&](const std::string& a) {
    text += ' ';
    // An empty argument is quoted as well, since it would otherwise vanish between two spaces.
    const bool quote = a.empty() || a.find_first_of(" \t\"'\\") != std::string::npos;
    if (!quote) {
      text += a;
      return;
    }
    text += '\'';
    // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: it's becomes 'it'\''s'.
    for (char c : a) text += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  };
  for (const auto& a : start.command.jvm_args) add(a);
  add(start.command.main_class);
  for (const auto& a : start.command.game_args) add(a);
  // Masking comes last, over the joined text, so it covers every argument and the program path in
  // one pass.
  return mask_secrets(std::move(text), start.secrets);
}

namespace {

// Owns the spawn actions and attributes for one start and releases them on every return path. It
// is not copyable because a second owner would destroy the same objects again.
class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0 && posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null, output to the pipes, nothing else of the launcher's open
  // files, in the game directory, in a new process group, with default signal handling.
  int prepare(const Pipe& out, const Pipe& err, const std::filesystem::path& dir) {
    if (!ok_) return ENOMEM;
    if (int e = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, out.write.get(), 1)) return e;
    if (int e = posix_spawn_file_actions_adddup2(&actions_, err.write.get(), 2)) return e;
    // This has to follow the two dup2 steps: the pipes' write ends are numbered above 2 and would
    // already be closed if it came first. The copies at 1 and 2 remain open.
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    if (int e = posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str())) return e;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int e = posix_spawnattr_setsigmask(&attr_, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attr_, &all)) return e;
    // Group 0 means a new group whose id is the child's own pid. kill_group and
    // set_process_priority depend on this when they use the pid as a group id.
    if (int e = posix_spawnattr_setpgroup(&attr_, 0)) return e;
    // posix_spawn ignores an attribute whose flag is not set, so each setter above needs its flag
    // here.
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  [[nodiscard]] const posix_spawn_file_actions_t* actions() const noexcept { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attr() const noexcept { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
};

kvr_core::AppError start_error(int err) {
  return kvr_core::app_error_with_hint(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), kJavaStartContext),
                                       kJavaStartHint);
}

std::string signal_name(int sig) {
  // The abbreviation comes without its prefix, so 9 gives "KILL" and then "SIGKILL". A signal with
  // no abbreviation is shown as its number.
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return std::to_string(sig);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Output channel

std::string_view output_stream_log_name(OutputStream stream) noexcept {
  return stream == OutputStream::Stdout ? "Stdout" : "Stderr";
}

std::string_view output_stream_page_name(OutputStream stream) noexcept {
  return stream == OutputStream::Stdout ? "stdout" : "stderr";
}

OutputSender::OutputSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  state_->senders.fetch_add(1);
}

OutputSender::~OutputSender() {
  if (!state_) return;
  // fetch_sub returns the count before the subtraction. With two senders the first to go sees 2
  // and the second sees 1, so the end mark is sent once and after all their lines.
  if (state_->senders.fetch_sub(1) == 1) (void)state_->channel.try_send(asio::error::eof, OutputLine{});
}

bool OutputSender::send(OutputLine line) {
  // Refused only once the receiver has closed the channel.
  return state_->channel.try_send(boost::system::error_code{}, std::move(line));
}

OutputReceiver& OutputReceiver::operator=(OutputReceiver&& other) noexcept {
  if (this != &other) {
    // The old state moves into a local whose destructor closes the old channel at the end of this
    // block, so senders still attached to it are refused instead of filling a queue nobody reads.
    OutputReceiver gone(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

OutputReceiver::~OutputReceiver() {
  if (state_) state_->channel.close();
}

OutputReceiver::Item OutputReceiver::try_receive() {
  // The end mark is taken from the queue only once, so the flag repeats the answer for later
  // calls.
  if (!state_ || state_->ended) return Ended{};
  // The handler below runs inside try_receive and only if a message is waiting; otherwise Empty
  // stands, meaning nothing yet rather than the end.
  Item item = Empty{};
  (void)state_->channel.try_receive([&](boost::system::error_code ec, OutputLine line) {
    if (ec) {
      state_->ended = true;
      item = Ended{};
    } else {
      item = std::move(line);
    }
  });
  return item;
}

void OutputReceiver::receive_next(std::function<void(Item)> done) {
  if (!state_) return done(Ended{});
  // With the end mark already taken, a new receive would find nothing to complete it, so the
  // answer is posted to the executor instead.
  if (state_->ended) {
    asio::post(state_->channel.get_executor(), [done = std::move(done)] { done(Ended{}); });
    return;
  }
  // The handler holds the state, so the channel outlives a receiver destroyed during the wait.
  // Closing the channel also reports Ended, but only a real end mark sets the flag.
  state_->channel.async_receive(
      [state = state_, done = std::move(done)](boost::system::error_code ec, OutputLine line) {
        if (!ec) return done(std::move(line));
        if (ec == asio::error::eof) state->ended = true;
        done(Ended{});
      });
}

std::pair<std::vector<OutputSender>, OutputReceiver> make_output_channel(const asio::any_io_executor& executor,
                                                                         std::size_t senders) {
  auto state = std::make_shared<detail::ChannelState>(executor);
  std::vector<OutputSender> out;
  out.reserve(senders);
  for (std::size_t i = 0; i < senders; ++i) out.emplace_back(state);
  return {std::move(out), OutputReceiver(state)};
}

// ---------------------------------------------------------------------------------------------
// The process

std::optional<std::uint32_t> GameProcess::pid() const noexcept {
  if (pid_ <= 0 || collected_) return std::nullopt;
  return static_cast<std::uint32_t>(pid_);
}

std::optional<std::string> GameProcess::kill_group() const {
  // Only before the end is collected: until then the group id cannot belong to anyone else.
  if (pid_ <= 0 || collected_) return std::string("进程已结束");
  // The negative pid addresses the whole group, so helper processes started by the game that
  // stayed in its group are killed too.
  if (::kill(-pid_, SIGKILL) == 0) return std::nullopt;
  const int err = errno;
  // If the group can't be found, the signal goes to the process itself through the pidfd. err was
  // saved first because this call can overwrite errno, and the message describes the group
  // failure.
  if (err == ESRCH && ::pidfd_send_signal(pidfd_.get(), SIGKILL, nullptr, 0) == 0) return std::nullopt;
  return kvr_core::IoError::from_errno(err).text;
}

// Never blocks. An empty optional means ask again later, either because the game still runs or
// because the call was interrupted; an error text means that no status will come.
std::optional<std::expected<GameExit, std::string>> GameProcess::try_collect() {
  if (collected_) return std::unexpected(std::string("进程已被收回"));
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
    if (errno == EINTR) return std::nullopt;
    // A failed collection also counts as final, so pid and kill_group stop using a number that may
    // no longer be the game's.
    collected_ = true;
    return std::unexpected(kvr_core::IoError::from_errno(errno).text);
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  collected_ = true;
  if (info.si_code == CLD_EXITED) return GameExit{static_cast<std::int32_t>(info.si_status), std::nullopt};
  // The code follows the shell's convention and the signal is kept beside it: signal 15 gives code
  // 143 and signal 15, which keeps it distinct from a game that itself exits with 143.
  return GameExit{128 + info.si_status, info.si_status};
}

kvr_core::Result<GameProcess> start_game_process(kvr_core::Runtime& runtime, const GameStart& start) {
  auto out = make_pipe();
  if (!out) return std::unexpected(start_error(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(start_error(err.error()));

  // The child changes into the game folder before it runs the program.
  std::error_code ec;
  // A relative program path would otherwise be looked up from the game folder, because the child
  // changes directory first.
  const std::filesystem::path program = std::filesystem::absolute(start.program, ec);
  if (ec) return std::unexpected(start_error(ec.value()));
  std::vector<std::string> args;
  args.reserve(start.command.jvm_args.size() + start.command.game_args.size() + 2);
  args.push_back(program.native());
  args.insert(args.end(), start.command.jvm_args.begin(), start.command.jvm_args.end());
  args.push_back(start.command.main_class);
  args.insert(args.end(), start.command.game_args.begin(), start.command.game_args.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers refer to the strings inside args, so args must be complete before this loop and
  // unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = game_environment(start);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  SpawnSetup setup;
  if (int e = setup.prepare(*out, *err, start.working_dir)) return std::unexpected(start_error(e));
  KVR_DEBUG(kProcessTarget, "启动游戏进程").with("command", game_command_log_text(start)).with("dir", start.working_dir);
  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), envp.data()))
    return std::unexpected(start_error(e));

  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) {
    // Without a pidfd the game could not be watched, so it is killed with its group and collected
    // before the error is returned. errno is saved before those calls can change it.
    const int e = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::unexpected(start_error(e));
  }
  // The launcher must drop its own write ends once the child has its copies; a pipe reports its
  // end only when every write end is closed, and the readers would wait forever.
  out->write.reset();
  err->write.reset();

  auto [senders, receiver] = make_output_channel(runtime.make_task_executor(), 2);
  const std::pair<Pipe*, OutputStream> readers[] = {{&*out, OutputStream::Stdout}, {&*err, OutputStream::Stderr}};
  for (std::size_t i = 0; i < 2; ++i) {
    auto strand = runtime.make_task_executor();
    // The stream takes the descriptor over from the Pipe, and each reader gets an executor of its
    // own, so lines keep their order within a stream but not between the two.
    asio::posix::stream_descriptor pipe(strand, readers[i].first->read.release());
    asio::co_spawn(strand, read_game_output_lines(std::move(pipe), readers[i].second, std::move(senders[i])),
                   asio::detached);
  }
  return GameProcess(pid, std::move(pidfd), std::move(receiver));
}

// ---------------------------------------------------------------------------------------------
// Around the start

std::string mask_secrets(std::string text, std::span<const std::string> secrets) {
  for (const auto& secret : secrets) {
    // find matches an empty string at every position, so without this check the loop would insert
    // stars without end.
    if (secret.empty()) continue;
    // The search resumes after the three inserted stars, so a replacement is never matched again:
    // masking abc in xabcabc goes to x***abc and then x******.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

// A lower nice value means more CPU time. Going below the current value normally needs a
// privilege, so High can fail in set_process_priority.
int process_nice_value(kvr_core::ProcessPriority priority) noexcept {
  switch (priority) {
    case kvr_core::ProcessPriority::Low: return 5;
    case kvr_core::ProcessPriority::High: return -5;
    case kvr_core::ProcessPriority::Normal: break;
  }
  return 0;
}

std::optional<std::string> set_process_priority(std::uint32_t pid, kvr_core::ProcessPriority priority) {
  // Nice values belong to threads: the group form reaches every thread of every process in the
  // game's group, where the single-process form would change the JVM's first thread only.
  if (::setpriority(PRIO_PGRP, static_cast<id_t>(pid), process_nice_value(priority)) == 0) return std::nullopt;
  if (errno == ESRCH) return fmt::format("打开进程 {} 失败", pid);
  return fmt::format("设置进程 {} 优先级失败", pid);
}

EnvironmentPairs gpu_preference_environment(const std::filesystem::path& nvidia_driver_marker) {
  EnvironmentPairs pairs{{"DRI_PRIME", "1"}};
  std::error_code ec;
  // An error while looking counts as absent, which leaves only the DRI_PRIME pair.
  if (std::filesystem::exists(nvidia_driver_marker, ec)) {
    pairs.emplace_back("__NV_PRIME_RENDER_OFFLOAD", "1");
    pairs.emplace_back("__GLX_VENDOR_LIBRARY_NAME", "nvidia");
  }
  return pairs;
}

std::string game_exit_message(std::int32_t code) {
  if (code == 0) return "游戏已正常退出";
  return fmt::format("游戏异常退出（退出码 {}）", code);
}

std::string game_exit_message(const GameExit& exit) {
  // Chosen by the signal field, not the number: an exit with code 137 gets the plain message,
  // while a kill by signal 9 names SIGKILL as well.
  if (!exit.signal) return game_exit_message(exit.code);
  return fmt::format("游戏异常退出（被信号 {} 终止，退出码 {}）", signal_name(*exit.signal), exit.code);
}

}  // namespace kvr_launch
