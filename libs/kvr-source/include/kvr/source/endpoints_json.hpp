#pragma once
// The endpoints table read from JSON (camelCase keys, every key optional: a missing one keeps
// the public address), for tools and tests that point the roles at other servers.

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "kvr/core/json.hpp"
#include "kvr/source/endpoints.hpp"

namespace kvr_source {

[[nodiscard]] kvr_core::json::JsonResult<Endpoints> endpoints_from_value(const nlohmann::json& value);
[[nodiscard]] kvr_core::json::JsonResult<Endpoints> endpoints_from_text(std::string_view text);

}  // namespace kvr_source
