#pragma once
// Pieces of the state whose libraries are not built yet. Each is a clearly typed slot so that
// the commands which need the real thing answer `unsupported` instead of pretending.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kvr/core/app_error.hpp"

namespace kvr_desktop {

// The answer of every command whose part of the program is not built yet.
[[nodiscard]] kvr_core::AppError not_built_error(std::string_view area, std::string_view command);

}  // namespace kvr_desktop
