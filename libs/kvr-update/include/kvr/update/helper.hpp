#pragma once
// The hand-over from a running launcher to the update helper, a copy of the same program that
// replaces it: the helper's command line, the update lock that keeps two helpers (and a start-up
// clean-up) apart, the ready signal by which the helper says it has taken over, and the
// launcher's side of that hand-over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/core/platform/unique_fd.hpp"
#include "kvr/update/apply_log.hpp"

namespace kvr_update {

inline constexpr std::string_view kApplyUpdateFlag = "--kvr-apply-update";
inline constexpr std::string_view kUpdatedFlag = "--kvr-updated";

struct ApplyArgs {
  std::uint32_t pid = 0;  // never 0
  std::filesystem::path target;
  std::filesystem::path new_file;
  std::string sha256;  // 64 lower-case hexadecimal digits
  bool restart = false;
  friend bool operator==(const ApplyArgs&, const ApplyArgs&) = default;
};

// `args` is the whole argument list, the program first. Nothing: not a helper command line.
[[nodiscard]] std::optional<kvr_core::Result<ApplyArgs>> parse_apply_args(std::span<const std::string> args);
[[nodiscard]] std::vector<std::string> process_args(int argc, char** argv);
// The helper's command line after the program path, in the order the parser documents.
[[nodiscard]] std::vector<std::string> helper_command_line(std::uint32_t pid, const std::filesystem::path& target,
                                                           const std::filesystem::path& new_file,
                                                           std::string_view sha256, bool restart);
// True when one argument is exactly "--kvr-updated".
[[nodiscard]] bool has_updated_flag(std::span<const std::string> args);

// <folder of the new file (else of the target, else ".")>/.{target stem or "Kavrel"}-helper-{pid}
[[nodiscard]] std::filesystem::path helper_exe_path(const std::filesystem::path& target,
                                                    const std::filesystem::path& new_file, std::uint32_t pid);

// Where the lock file and the ready signals live: $XDG_RUNTIME_DIR/kavrel, else the per-user
// cache folder's "update". Private to the user (0700).
[[nodiscard]] std::filesystem::path update_runtime_dir();

// Held while a helper verifies, waits and replaces: an exclusive flock on "update.lock".
class UpdateLock {
 public:
  UpdateLock() = default;
  [[nodiscard]] static std::optional<UpdateLock> try_acquire(const std::filesystem::path& runtime_dir);
  void release() noexcept { fd_.reset(); }
  [[nodiscard]] bool held() const noexcept { return static_cast<bool>(fd_); }

 private:
  explicit UpdateLock(kvr_core::platform::UniqueFd fd) : fd_(std::move(fd)) {}
  kvr_core::platform::UniqueFd fd_;
};
// Some process holds the lock (or it cannot be taken).
[[nodiscard]] bool update_in_progress(const std::filesystem::path& runtime_dir);

// The launcher's end of the ready signal: a FIFO named after its process id, made fresh.
class ReadySignal {
 public:
  [[nodiscard]] static kvr_core::IoResult<ReadySignal> create(const std::filesystem::path& runtime_dir,
                                                              std::uint32_t pid);
  ReadySignal(ReadySignal&& other) noexcept : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  ReadySignal& operator=(ReadySignal&&) = delete;
  ~ReadySignal();
  // Waits up to `timeout` for the helper's byte.
  [[nodiscard]] bool wait(std::chrono::milliseconds timeout);

 private:
  ReadySignal(std::filesystem::path path, kvr_core::platform::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  kvr_core::platform::UniqueFd fd_;
};
[[nodiscard]] std::filesystem::path ready_signal_path(const std::filesystem::path& runtime_dir, std::uint32_t pid);
// The helper's end: true when the launcher's signal could be opened (it is then given its byte).
[[nodiscard]] bool signal_helper_ready(const std::filesystem::path& runtime_dir, std::uint32_t pid);

struct HelperLaunch {
  std::filesystem::path target;    // the installed program
  std::filesystem::path new_file;  // the checked new build
  std::string sha256;
  bool restart = true;
  std::filesystem::path running_exe;  // copied as the helper
  std::filesystem::path runtime_dir = update_runtime_dir();
  std::filesystem::path apply_log = apply_log_path();
  std::chrono::milliseconds handshake = std::chrono::seconds(5);
};

// Copies the running program to the helper path, starts it with the helper command line (in a
// process group of its own, the target's folder as working folder) and waits up to 5 s for its
// ready signal. On success the helper runs on its own and waits for this process to end.
[[nodiscard]] kvr_core::VoidResult launch_update_helper(const HelperLaunch& launch);

}  // namespace kvr_update
