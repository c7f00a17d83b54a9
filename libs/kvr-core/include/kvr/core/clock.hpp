#pragma once
// The wall clock as the stored records count it.

#include <cstdint>

namespace kvr_core {

// Milliseconds since the Unix epoch; 0 when the clock stands before it.
[[nodiscard]] std::int64_t now_unix_ms() noexcept;
// Whole seconds since the Unix epoch (the fraction dropped); 0 before it.
[[nodiscard]] std::uint64_t now_unix_secs() noexcept;

}  // namespace kvr_core
