#pragma once
// Bytes from the system (paths, a program's output) as text: every byte that does not belong to
// a well-formed UTF-8 character becomes U+FFFD.

#include <string>
#include <string_view>

namespace kvr_core {

[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

}  // namespace kvr_core
