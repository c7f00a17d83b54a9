#pragma once
// File operations under the update: whether the program's folder can be written.

#include <filesystem>

namespace kvr_update::replace {

inline constexpr const char* kWriteProbeName = ".KVR-write-probe";

// Writes "1" to a fresh ".KVR-write-probe" in `dir` and deletes it; true when the write went
// through. The probe is created exclusively and never through a link; a leftover probe is
// removed first (unlink does not follow a link either).
[[nodiscard]] bool probe_dir_writable(const std::filesystem::path& dir);

}  // namespace kvr_update::replace
