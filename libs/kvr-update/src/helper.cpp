/*
 * Starts a copy of the running program as the update helper and holds what the two processes
 * share: the command line, the ready signal and the lock. launch_update_helper creates a FIFO
 * named after the launcher's process id, copies and spawns the helper, then polls until a byte
 * arrives, the child ends or the deadline passes. In the helper, parse_apply_args reads back what
 * helper_command_line wrote, and signal_helper_ready finds the FIFO through the passed process id.
 * The FIFO has to exist before the spawn, because the helper opens it but never creates it.
 */
#include "kvr/update/helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "kvr/core/paths.hpp"
#include "kvr/core/platform/user_dirs.hpp"
#include "kvr/core/text.hpp"
#include "kvr/update/apply_log.hpp"
#include "spawn.hpp"

namespace kvr_update {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::ErrorCode;
using kvr_core::platform::UniqueFd;

AppError incomplete(std::string_view flag) {
  return AppError{ErrorCode::Validation, "更新参数不完整", "缺少 " + std::string(flag), std::nullopt, false};
}
AppError invalid(std::string_view flag, std::string_view value, std::string_view reason) {
  return AppError{ErrorCode::Validation, "更新参数不合法",
                  std::string(flag) + " 的值「" + std::string(value) + "」" + std::string(reason), std::nullopt, false};
}

// The argument after the first occurrence of `flag`; none when the flag is missing or last.
std::optional<std::string> value_of(std::span<const std::string> args, std::string_view flag) {
  // The next argument is taken as it stands, even if it is a flag itself: "--pid --target" yields
  // "--target", which read_pid then refuses.
  const auto it = std::ranges::find(args, flag);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return kvr_core::replace_invalid_utf8_bytes(*(it + 1));
}

// Ten digits suffice for 4294967295, the largest 32-bit value, and keep the 64-bit sum from
// overflowing; "4294967296" passes the length test and fails the range test. One leading '+' is
// accepted, so "+12" gives 12.
std::optional<std::uint32_t> read_pid(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFF'FFFFULL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

AppError with_hint(AppError e, std::string_view hint) { return kvr_core::app_error_with_hint(std::move(e), hint); }

}  // namespace

// Has three outcomes: no value when the flag is absent, an error when it is present but an
// argument is missing or malformed, and otherwise the arguments. Arguments it does not know are
// ignored.
std::optional<kvr_core::Result<ApplyArgs>> parse_apply_args(std::span<const std::string> args) {
  if (std::ranges::find(args, kApplyUpdateFlag) == args.end()) return std::nullopt;
  using R = kvr_core::Result<ApplyArgs>;
  ApplyArgs out;

  const auto pid_text = value_of(args, "--pid");
  if (!pid_text) return R(std::unexpected(incomplete("--pid")));
  const auto pid = read_pid(kvr_core::trim_white_space(*pid_text));
  if (!pid) return R(std::unexpected(invalid("--pid", *pid_text, "应该是一个进程号")));
  if (*pid == 0) return R(std::unexpected(invalid("--pid", "0", "进程号不能是 0")));
  out.pid = *pid;

  for (auto [flag, field] : {std::pair{"--target", &out.target}, std::pair{"--new", &out.new_file}}) {
    const auto text = value_of(args, flag);
    if (!text) return R(std::unexpected(incomplete(flag)));
    const auto it = std::ranges::find(args, std::string_view(flag));
    // Built from the raw argument and not from `text`, in which value_of has replaced invalid
    // UTF-8; a path with such bytes would otherwise name another file. `it + 1` exists because
    // value_of found a value.
    fs::path path(*(it + 1));
    if (!path.is_absolute()) return R(std::unexpected(invalid(flag, *text, "必须是绝对路径")));
    *field = std::move(path);
  }

  const auto sha = value_of(args, "--sha256");
  if (!sha) return R(std::unexpected(incomplete("--sha256")));
  std::string lowered(kvr_core::trim_white_space(*sha));
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  const bool hex = lowered.size() == 64 &&
                   std::ranges::all_of(lowered, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!hex) return R(std::unexpected(invalid("--sha256", lowered, "应该是 64 位十六进制")));
  out.sha256 = std::move(lowered);
  out.restart = std::ranges::find(args, std::string_view("--restart")) != args.end();
  return R(std::move(out));
}

std::vector<std::string> process_args(int argc, char** argv) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// The order is free, since parse_apply_args looks each flag up by name, but the spellings have to
// stay in step with it.
std::vector<std::string> helper_command_line(std::uint32_t pid, const fs::path& target, const fs::path& new_file,
                                             std::string_view sha256, bool restart) {
  std::vector<std::string> out{std::string(kApplyUpdateFlag), "--pid", std::to_string(pid), "--target", target.native(),
                               "--new", new_file.native(), "--sha256", std::string(sha256)};
  if (restart) out.emplace_back("--restart");
  return out;
}

bool has_updated_flag(std::span<const std::string> args) {
  return std::ranges::find(args, kUpdatedFlag) != args.end();
}

// For a new file in "/opt/app/update", the target "/opt/app/kavrel" and process id 4711 this gives
// "/opt/app/update/.kavrel-helper-4711". name_is_leftover recognises that pattern, so a change
// here needs one there too.
fs::path helper_exe_path(const fs::path& target, const fs::path& new_file, std::uint32_t pid) {
  fs::path dir = new_file.has_parent_path() ? new_file.parent_path()
                 : target.has_parent_path() ? target.parent_path()
                                            : fs::path(".");
  std::string stem = target.stem().native();
  if (!kvr_core::is_valid_utf8(stem) || kvr_core::is_blank(stem)) stem = "Kavrel";
  return dir / ("." + stem + "-helper-" + std::to_string(pid));
}

// The folder is not on the helper's command line, so launcher and helper have to arrive at the
// same one, or the signal and the lock miss each other.
fs::path update_runtime_dir() {
  const auto env = kvr_core::platform::UserEnvironment::from_process();
  if (auto run = kvr_core::platform::runtime_dir(env)) return *run / "kavrel";
  return kvr_core::cache_root_dir() / "update";
}

// Never waits: none means that another holder has the lock, or that the folder or file could not
// be opened. The lock belongs to the open file and ends with it, even when the process dies, so an
// update.lock left on disk blocks nobody.
std::optional<UpdateLock> UpdateLock::try_acquire(const fs::path& runtime_dir) {
  if (kvr_core::create_private_dirs(runtime_dir)) return std::nullopt;
  const fs::path file = runtime_dir / "update.lock";
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::nullopt;
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return UpdateLock(std::move(fd));
}

// Takes the lock and drops it at once. A lock that cannot be tried also counts as in progress, so
// that cleanup leaves the files alone in doubt.
bool update_in_progress(const fs::path& runtime_dir) { return !UpdateLock::try_acquire(runtime_dir).has_value(); }

fs::path ready_signal_path(const fs::path& runtime_dir, std::uint32_t pid) {
  return runtime_dir / ("update-ready-" + std::to_string(pid));
}

kvr_core::IoResult<ReadySignal> ReadySignal::create(const fs::path& runtime_dir, std::uint32_t pid) {
  if (auto ec = kvr_core::create_private_dirs(runtime_dir)) return std::unexpected(kvr_core::IoError::from_error_code(ec));
  fs::path path = ready_signal_path(runtime_dir, pid);
  (void)::unlink(path.c_str());
  // mkfifo fails on an existing name, which is why a FIFO left by an earlier process with the same
  // id is unlinked first.
  if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(kvr_core::IoError::from_errno(errno));
  // Non-blocking, so that opening waits for no writer; the helper's open then finds a reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    const int err = errno;
    (void)::unlink(path.c_str());
    return std::unexpected(kvr_core::IoError::from_errno(err));
  }
  return ReadySignal(std::move(path), std::move(fd));
}

ReadySignal::~ReadySignal() {
  if (!path_.empty()) (void)::unlink(path_.c_str());
}

// False covers a timeout, a poll error and a wake-up without data alike, so the caller has to
// loop. A helper that writes and closes at once is still noticed, because the byte stays in the
// FIFO while this end is open.
bool ReadySignal::wait(std::chrono::milliseconds timeout) {
  if (!fd_) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (n <= 0 || !(p.revents & POLLIN)) return false;
  char byte = 0;
  return ::read(fd_.get(), &byte, 1) == 1;
}

bool signal_helper_ready(const fs::path& runtime_dir, std::uint32_t pid) {
  const fs::path path = ready_signal_path(runtime_dir, pid);
  struct stat st {};
  // Anything but a FIFO is refused, so that the byte is not written into an ordinary file of that
  // name.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  // Without a reader (the launcher is gone) the open fails at once instead of waiting.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return false;
  const char byte = '1';
  return ::write(fd.get(), &byte, 1) == 1;
}

kvr_core::VoidResult launch_update_helper(const HelperLaunch& launch) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const fs::path helper = helper_exe_path(launch.target, launch.new_file, pid);
  // Lives until the function returns; its destructor then removes the FIFO, on success and failure
  // alike.
  auto ready = ReadySignal::create(launch.runtime_dir, pid);
  if (!ready) {
    return std::unexpected(
        AppError{ErrorCode::Io, "无法准备更新", "创建握手事件失败", "可能是系统资源不足，重启后再试", false});
  }
  if (launch.running_exe.empty())
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(ENOENT), "定位当前程序"));

  std::error_code ec;
  // With the old name gone, copy_file creates a new file instead of writing into whatever stood
  // there. The error is dropped because the copy reports its own.
  fs::remove(helper, ec);
  ec.clear();
  fs::copy_file(launch.running_exe, helper, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::permissions(helper, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) {
    return std::unexpected(with_hint(kvr_core::file_operation_error(ec, "准备更新程序"),
                                     "安装目录可能不可写，或被安全软件拦截；可以把启动器换到普通文件夹再试"));
  }

  const fs::path workdir = launch.target.has_parent_path() ? launch.target.parent_path() : fs::path(".");
  auto child = detail::spawn_program(helper, helper_command_line(pid, launch.target, launch.new_file, launch.sha256,
                                                                 launch.restart),
                                     workdir);
  if (!child) {
    fs::remove(helper, ec);
    return std::unexpected(with_hint(kvr_core::file_operation_error(child.error(), "启动更新程序"),
                                     "可能被安全软件拦截；可以手动下载新版覆盖"));
  }

  const auto deadline = std::chrono::steady_clock::now() + launch.handshake;
  for (;;) {
    // Each round waits up to 100 ms for the byte, then looks for an early exit and last at the
    // deadline, so a helper that dies is reported without waiting out the whole handshake.
    if (ready->wait(std::chrono::milliseconds(100))) {
      append_apply_log_to(launch.apply_log, "helper 已就绪，父进程可以退出");
      child->detach();
      return {};
    }
    if (const auto code = child->exit_code_if_ended()) {
      fs::remove(helper, ec);
      return std::unexpected(AppError{ErrorCode::Io, "更新程序启动失败",
                                      "更新程序刚启动就退出了（退出码 " + std::to_string(*code) + "）",
                                      "可以在日志目录查看 apply.log", false});
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // Ended before the failure is returned, so that no helper goes on to replace the target
      // while the launcher keeps running.
      child->kill_and_reap();
      fs::remove(helper, ec);
      return std::unexpected(AppError{ErrorCode::Io, "更新程序没有响应", "等待更新程序准备就绪超过 5 秒",
                                      "请重试；若反复出现，可以手动下载新版覆盖", false});
    }
  }
}

}  // namespace kvr_update
