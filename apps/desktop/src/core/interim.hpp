#pragma once
// What a command of an area that is not built yet answers: `unsupported`, naming the area and
// the command, instead of pretending.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kvr/core/app_error.hpp"

namespace kvr_desktop {

// The answer of every command whose part of the program is not built yet.
[[nodiscard]] kvr_core::AppError not_built_error(std::string_view area, std::string_view command);

}  // namespace kvr_desktop
