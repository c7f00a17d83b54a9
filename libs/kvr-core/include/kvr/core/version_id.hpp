#pragma once
// The check that a version id is usable as one folder name under `versions/`.

#include <string_view>

#include <kvr/core/app_error.hpp>

namespace kvr_core {

// Refuses a blank id, "." and "..", any id holding '/', '\' or ':', and any id holding NUL or
// another control character, with a `validation` error titled "版本名不合法". Only the blank
// test trims; every other test sees the id as given.
[[nodiscard]] VoidResult validate_version_id(std::string_view id);

}  // namespace kvr_core
