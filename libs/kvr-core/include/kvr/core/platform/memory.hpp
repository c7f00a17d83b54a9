#pragma once
// The machine's physical memory, measured once per process, and the heap size that the
// automatic memory setting gives the game.

#include <cstdint>
#include <optional>

namespace kvr_core::platform {

// Total physical memory in MiB as sysinfo(2) reports it; none when it reports nothing.
[[nodiscard]] std::optional<std::uint64_t> system_total_memory_mb();

// compute_auto_memory_mb of the total, or of 16384 when the total is unknown.
[[nodiscard]] std::uint32_t auto_memory_mb();

}  // namespace kvr_core::platform
