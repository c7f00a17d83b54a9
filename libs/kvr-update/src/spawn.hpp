#pragma once
// Starting the update's own processes (the helper, the new build, the old one again) and
// waiting on them through a pidfd.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_update::detail {

class ChildProcess {
 public:
  ChildProcess(pid_t pid, kvr_core::platform::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  // A child neither reaped nor detached is ended and reaped here.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  // The exit code (128 + signal for a killed one) once it has ended; it is then reaped.
  [[nodiscard]] std::optional<int> exit_code_if_ended();
  // Waits up to `timeout` for the end; none when it still runs (or the wait failed: `failed`).
  [[nodiscard]] std::optional<int> wait_for_end(std::chrono::milliseconds timeout, int* failed = nullptr);
  // Kills its process group and reaps it.
  void kill_and_reap() noexcept;
  // Leaves it running on its own.
  void detach() noexcept;

 private:
  pid_t pid_ = -1;
  kvr_core::platform::UniqueFd pidfd_;
};

// posix_spawn of `program` with `args` after the program path, in a process group of its own,
// `workdir` as working folder, the environment inherited.
[[nodiscard]] kvr_core::IoResult<ChildProcess> spawn_program(const std::filesystem::path& program,
                                                             const std::vector<std::string>& args,
                                                             const std::filesystem::path& workdir);

// A pidfd for a process that is not our child; none when `pid` is outside pid_t's range or the
// process cannot be opened (it may have ended already).
[[nodiscard]] std::optional<kvr_core::platform::UniqueFd> open_process(std::uint32_t pid);
// Waits for the process behind `pidfd` to end: true when it did within `timeout`.
[[nodiscard]] bool wait_process_end(int pidfd, std::chrono::milliseconds timeout);

}  // namespace kvr_update::detail
