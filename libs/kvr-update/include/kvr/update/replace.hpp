#pragma once
// File operations under the update: whether the program's folder can be written, putting a
// checked new executable in the place of the installed one (the installed one kept as a backup)
// and putting that backup back.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>

#include "kvr/core/app_error.hpp"

namespace kvr_update::replace {

inline constexpr const char* kWriteProbeName = ".KVR-write-probe";

// Writes "1" to a fresh ".KVR-write-probe" in `dir` and deletes it; true when the write went
// through. The probe is created exclusively and never through a link; a leftover probe is
// removed first (unlink does not follow a link either).
[[nodiscard]] bool probe_dir_writable(const std::filesystem::path& dir);

// One attempt per entry; the entry's pause follows a failed attempt whose error is worth a retry
// (10 × 200 ms, then 5 × 1 s).
using Pause = std::chrono::milliseconds;
inline constexpr std::array<Pause, 15> kRetrySchedule{
    Pause(200), Pause(200), Pause(200), Pause(200), Pause(200), Pause(200), Pause(200), Pause(200),
    Pause(200), Pause(200), Pause(1000), Pause(1000), Pause(1000), Pause(1000), Pause(1000)};

// A file held by another process or refused for the moment: busy, text busy, access denied.
[[nodiscard]] bool worth_a_retry(int os_error) noexcept;

// The system calls the replacement makes, each answering 0 or an errno value, and the pause
// between attempts. Tests replace them to make a file busy for a while or a rename cross devices.
struct FileOps {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<int(const std::filesystem::path& existing, const std::filesystem::path& name)> link;
  std::function<int(const std::filesystem::path& path)> unlink;
  std::function<void(Pause)> pause;
};
[[nodiscard]] FileOps system_file_ops();

// The target's whole path with ".old" appended.
[[nodiscard]] std::filesystem::path backup_path(const std::filesystem::path& target);
// The backup of a replacement: the target's file name (or "Kavrel") with ".old", in the new
// file's folder; backup_path(target) only when the new file has no folder.
[[nodiscard]] std::filesystem::path replacement_backup_path(const std::filesystem::path& target,
                                                            const std::filesystem::path& new_file);

// Puts `new_file` at `target` and the previous target at the backup path, which it returns. The
// new build takes the target's permission bits; the switch is one rename (a copy beside the
// target first when the two lie on different file systems), so the target path always names a
// whole program.
[[nodiscard]] kvr_core::Result<std::filesystem::path> replace_executable(const std::filesystem::path& target,
                                                                         const std::filesystem::path& new_file,
                                                                         const FileOps& ops = system_file_ops());
// Moves `backup` back to `target`.
[[nodiscard]] kvr_core::VoidResult restore_previous_version(const std::filesystem::path& target,
                                                            const std::filesystem::path& backup,
                                                            const FileOps& ops = system_file_ops());

}  // namespace kvr_update::replace
