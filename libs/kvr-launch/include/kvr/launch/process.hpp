#pragma once
// The game as a child process: started directly (an argv array, never a shell) in the game
// directory, in a process group of its own, its two output pipes turned into one stream of lines.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/core/runtime_fwd.hpp"
#include "kvr/launch/arguments.hpp"

namespace kvr_launch {

enum class OutputStream : std::uint8_t { Stdout = 0, Stderr = 1 };

// "Stdout" / "Stderr" in log fields; "stdout" / "stderr" towards the page.
[[nodiscard]] std::string_view output_stream_log_name(OutputStream stream) noexcept;
[[nodiscard]] std::string_view output_stream_page_name(OutputStream stream) noexcept;

struct OutputLine {
  OutputStream stream = OutputStream::Stdout;
  std::string text;
  friend bool operator==(const OutputLine&, const OutputLine&) = default;
};

namespace detail {
struct ChannelState;
}

// The sending end of the output channel: one per reader, never blocks.
class OutputSender {
 public:
  explicit OutputSender(std::shared_ptr<detail::ChannelState> state);
  OutputSender(OutputSender&&) noexcept = default;
  OutputSender& operator=(OutputSender&&) noexcept = delete;
  OutputSender(const OutputSender&) = delete;
  OutputSender& operator=(const OutputSender&) = delete;
  ~OutputSender();  // the last sender gone ends the stream after the queued lines

  // False when the receiver is gone: the reader then stops.
  bool send(OutputLine line);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// The receiving end: an unbounded first-in-first-out channel of lines, then its end.
class OutputReceiver {
 public:
  struct Empty {};
  struct Ended {};
  using Item = std::variant<OutputLine, Empty, Ended>;

  OutputReceiver() = default;
  explicit OutputReceiver(std::shared_ptr<detail::ChannelState> state) noexcept : state_(std::move(state)) {}
  OutputReceiver(OutputReceiver&&) noexcept = default;
  OutputReceiver& operator=(OutputReceiver&&) noexcept;
  OutputReceiver(const OutputReceiver&) = delete;
  OutputReceiver& operator=(const OutputReceiver&) = delete;
  ~OutputReceiver();  // queued lines are dropped; senders see the receiver gone

  // A queued line; Empty while senders remain; Ended once both are gone and the queue is empty.
  [[nodiscard]] Item try_receive();
  // Waits for the next line (or the end) and hands it to `done` on the channel's executor; at
  // most one wait at a time, and no try_receive while it waits. A receiver dropped meanwhile
  // hands over Ended.
  void receive_next(std::function<void(Item)> done);

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// A channel with `senders` sending ends whose waits complete on `executor`.
[[nodiscard]] std::pair<std::vector<OutputSender>, OutputReceiver> make_output_channel(
    const boost::asio::any_io_executor& executor, std::size_t senders);

// How a waited-for process ended. A signalled game gets the shell's code, 128 + the signal.
struct GameExit {
  std::int32_t code = 0;
  std::optional<int> signal;
  friend bool operator==(const GameExit&, const GameExit&) = default;
};

// What a successful start returns. Releasing it does not end the game: a game outlives the
// launcher when the launcher exits first.
class GameProcess {
 public:
  GameProcess(pid_t pid, kvr_core::platform::UniqueFd pidfd, OutputReceiver output) noexcept
      : pid_(pid), pidfd_(std::move(pidfd)), output_(std::move(output)) {}
  GameProcess(GameProcess&&) noexcept = default;
  GameProcess& operator=(GameProcess&&) noexcept = default;

  // While it has one: the process id, which is also its process group id.
  [[nodiscard]] std::optional<std::uint32_t> pid() const noexcept;
  // Readable once the process has ended.
  [[nodiscard]] int pidfd() const noexcept { return pidfd_.get(); }
  [[nodiscard]] OutputReceiver& output() noexcept { return output_; }

  // Forced end of the game's whole process group; an error text when the system refuses.
  [[nodiscard]] std::optional<std::string> kill_group() const;
  // Collects the ended process without blocking; none while it still runs, an error text when
  // the wait fails. After a collected end the process has no id any more.
  [[nodiscard]] std::optional<std::expected<GameExit, std::string>> try_collect();

 private:
  pid_t pid_ = -1;
  bool collected_ = false;
  kvr_core::platform::UniqueFd pidfd_;
  OutputReceiver output_;
};

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

struct GameStart {
  std::filesystem::path program;  // the Java executable itself
  LaunchCommand command;
  std::filesystem::path working_dir;  // the game directory
  EnvironmentPairs extra_environment;  // in order; a later pair replaces an earlier value
  // Texts masked in the logged command line (the access token).
  std::vector<std::string> secrets;
};

inline constexpr std::string_view kJavaStartContext = "启动 Java 进程";
inline constexpr std::string_view kJavaStartHint = "确认 Java 路径有效、且该版本需要的 Java 版本已安装；若提示内存不足请调小最大内存";

// Starts the game: jvm_args, main_class, game_args as the argv after the program (a relative
// program path is taken from the launcher's folder, not the game's); standard
// input from /dev/null; the two output readers run as tasks of `runtime`. The environment is the launcher's,
// with APPDATA set to the working directory, then the extra pairs.
[[nodiscard]] kvr_core::Result<GameProcess> start_game_process(kvr_core::Runtime& runtime, const GameStart& start);

// The command line as it is logged: arguments quoted for a POSIX shell, secrets masked.
[[nodiscard]] std::string game_command_log_text(const GameStart& start);

// `text` with every non-empty secret replaced by "***".
[[nodiscard]] std::string mask_secrets(std::string text, std::span<const std::string> secrets);

// setpriority of the game's whole process group (every thread the JVM has made so far):
// low +5, normal 0, high -5. An error text when it fails.
[[nodiscard]] std::optional<std::string> set_process_priority(std::uint32_t pid, kvr_core::ProcessPriority priority);
[[nodiscard]] int process_nice_value(kvr_core::ProcessPriority priority) noexcept;

// The high-performance graphics preference, given to the game through its environment:
// DRI_PRIME=1, and the NVIDIA offload pair only where the NVIDIA driver is loaded (the pair
// makes GLX fail on machines without that driver).
[[nodiscard]] EnvironmentPairs gpu_preference_environment(
    const std::filesystem::path& nvidia_driver_marker = "/proc/driver/nvidia/version");

// "游戏已正常退出" for 0, else "游戏异常退出（退出码 {}）"; a signalled end names its signal.
[[nodiscard]] std::string game_exit_message(std::int32_t code);
[[nodiscard]] std::string game_exit_message(const GameExit& exit);

}  // namespace kvr_launch
