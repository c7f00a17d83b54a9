#pragma once
// The settings file text: the lenient reader and the writer whose layout is fixed to the byte.

#include <expected>
#include <string>
#include <string_view>

#include "kvr/core/config.hpp"
#include "kvr/core/toml_text.hpp"

namespace kvr_core {

// Missing keys take defaults, unknown keys are skipped, sections may be arrays of their
// values; no limits are applied. The failure names the key, line and column.
[[nodiscard]] std::expected<Config, std::string> config_from_toml(std::string_view text);
[[nodiscard]] inline std::expected<Config, std::string> read_config_toml(std::string_view text) {
  return config_from_toml(text);
}

// Appends the record as one TOML document; on failure nothing is appended.
[[nodiscard]] std::expected<void, std::string> write_config_toml(const Config& config, std::string& out,
                                                                 TomlArrayLayout layout);
// The settings file's text (multi-line arrays).
[[nodiscard]] std::expected<std::string, std::string> config_to_toml(const Config& config);

// Whether a TOML text's top-level table holds `key`; the failure is the reader's text.
[[nodiscard]] std::expected<bool, std::string> toml_has_top_level_key(std::string_view text, std::string_view key);

}  // namespace kvr_core
