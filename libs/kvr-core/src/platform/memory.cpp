/*
 * Reports the machine's total memory in MiB and derives an automatic memory size from it, assuming
 * 16384 when the total is unknown.
 */
#include "kvr/core/platform/memory.hpp"

#include <sys/sysinfo.h>

#include "kvr/core/config.hpp"

namespace kvr_core::platform {

std::optional<std::uint64_t> system_total_memory_mb() {
  // The system is asked once per process; a failed query is remembered too.
  static const std::optional<std::uint64_t> total = []() -> std::optional<std::uint64_t> {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return std::nullopt;
    const std::uint64_t bytes = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
    if (bytes == 0) return std::nullopt;
    return bytes / (1024 * 1024);
  }();
  return total;
}

std::uint32_t auto_memory_mb() {
  return static_cast<std::uint32_t>(compute_auto_memory_mb(system_total_memory_mb().value_or(16384)));
}

}  // namespace kvr_core::platform
