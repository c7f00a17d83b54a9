#pragma once

#include <optional>
#include <string>

namespace kvr_core::platform {

// The value of an environment variable that counts as set: present, valid UTF-8 and not blank
// after trimming White_Space. The value comes back untrimmed.
[[nodiscard]] std::optional<std::string> env_value(const char* name);

}  // namespace kvr_core::platform
