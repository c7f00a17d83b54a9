/*
 * Turns settings into JSON text or a JSON value and back, and merges a JSON patch into a value.
 * Both writers first refuse a manual Java path that is not valid UTF-8, because the path codec
 * writes the path's bytes without checking them.
 */
#include "kvr/core/text.hpp"
#include "kvr/core/config_json.hpp"

#include "config_schema.hpp"

namespace kvr_core {

namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

bool manual_path_writable(const Config& c) {
  return !c.java.manual_path || is_valid_utf8(c.java.manual_path->native());
}

}  // namespace

std::expected<std::string, std::string> config_to_json_text(const Config& config) {
  if (!manual_path_writable(config)) return std::unexpected(std::string(kBadPath));
  std::string out;
  out.reserve(1200);
  json::write_text(config, out);
  return out;
}

std::expected<nlohmann::json, std::string> config_to_json_value(const Config& config) {
  if (!manual_path_writable(config)) return std::unexpected(std::string(kBadPath));
  return json::to_value(config);
}

std::expected<Config, std::string> config_from_json(const nlohmann::json& value) {
  auto c = json::from_value<Config>(value);
  if (!c) return std::unexpected(std::move(c.error().message));
  return std::move(*c);
}

// Goes deeper only where both sides are objects; otherwise the patch replaces the target whole,
// arrays included. A null is stored and does not remove the key: {"a":{"x":1,"y":2}} patched with
// {"a":{"x":null}} gives {"a":{"x":null,"y":2}}.
void merge_json_patch(nlohmann::json& target, nlohmann::json patch) {
  if (!target.is_object() || !patch.is_object()) {
    target = std::move(patch);
    return;
  }
  for (auto& [key, value] : patch.items()) {
    auto it = target.find(key);
    if (it == target.end()) target[key] = std::move(value);
    else merge_json_patch(*it, std::move(value));
  }
}

}  // namespace kvr_core
