#pragma once
// Unpacking the native libraries of a version's natives jars into its natives folder, flat,
// before the game starts. Blocking: run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <span>

#include <kvr/core/app_error.hpp>
#include <kvr/launch/version_files.hpp>

namespace kvr_launch {

struct NativesSummary {
  std::uint64_t extracted = 0;   // written in this run
  std::uint64_t up_to_date = 0;  // left alone: a file of that name and size was there
  std::uint64_t removed = 0;     // leftovers of earlier runs deleted
  friend bool operator==(const NativesSummary&, const NativesSummary&) = default;
};

// Creates `natives_dir`, writes every .dll/.so/.dylib entry of the jars (later jars win) by its
// file name alone, and deletes every other regular file there. Entries whose names could leave
// the folder are never written. Damaged jars and entries are skipped with a log event; only a
// folder that cannot be created fails the run.
[[nodiscard]] kvr_core::Result<NativesSummary> extract_natives(std::span<const NativesJar> jars,
                                                               const std::filesystem::path& natives_dir);

}  // namespace kvr_launch
