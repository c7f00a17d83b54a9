#pragma once
// The check that a version id is usable as one folder name under `versions/`.

#include <string_view>

#include <kvr/core/app_error.hpp>

namespace kvr_core {

// Refuses a blank id, "." and "..", and any id holding '/', '\' or ':' with a `validation`
// error titled "版本名不合法".
[[nodiscard]] VoidResult validate_version_id(std::string_view id);

}  // namespace kvr_core
