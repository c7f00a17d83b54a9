#pragma once
// The settings in their JSON form: the compact text the page receives, the value a settings
// patch is merged into, and the lenient reading of such a value back into the record.

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "kvr/core/config.hpp"

namespace kvr_core {

// Members in record order, no blanks. Fails only for a Java path that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> config_to_json_text(const Config& config);
// The same members as a JSON object value (absent optional values as null).
[[nodiscard]] std::expected<nlohmann::json, std::string> config_to_json_value(const Config& config);
// Missing keys take defaults, unknown keys are skipped, records may be arrays of their values;
// no limits are applied. The failure is one English sentence.
[[nodiscard]] std::expected<Config, std::string> config_from_json(const nlohmann::json& value);

// Objects merge member by member; anything else replaces the target (null included).
void merge_json_patch(nlohmann::json& target, nlohmann::json patch);

}  // namespace kvr_core
