/*
 * Reads the system clock as whole milliseconds or seconds since the Unix epoch, giving 0 when the
 * clock is set before it.
 */
#include "kvr/core/clock.hpp"

#include <chrono>

namespace kvr_core {

std::int64_t now_unix_ms() noexcept {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::uint64_t now_unix_secs() noexcept {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Without the test a negative count would turn into a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace kvr_core
