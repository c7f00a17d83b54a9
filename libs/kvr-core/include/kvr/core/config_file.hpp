#pragma once
// config.toml on disk and the settings text of the export and import.

#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"
#include "kvr/core/config.hpp"
#include "kvr/core/paths.hpp"

namespace kvr_core {

// A missing config.toml (and only a missing one) gives the defaults, writing nothing; a file
// that cannot be read or is not settings text is an error. The record is normalised.
[[nodiscard]] Result<Config> load_config(const DataDirs& dirs);

// Writes the record as given through config.toml.tmp (flushed), renamed over config.toml,
// then flushes the folder. On failure config.toml is unchanged.
[[nodiscard]] VoidResult save_config(const DataDirs& dirs, const Config& config);

// The same text as config.toml for these settings.
[[nodiscard]] Result<std::string> config_to_toml_text(const Config& config);

// Checks imported text (it must be TOML with a top-level schemaVersion) and reads it, normalised.
[[nodiscard]] Result<Config> parse_imported_config(std::string_view text);

// The file's bytes as UTF-8 text; content that is not UTF-8, or more than the program file limit
// (platform::kProgramFileLimit, 16 MiB), is a read failure.
[[nodiscard]] Result<std::string> read_utf8_file(const std::filesystem::path& path, std::string_view context);

}  // namespace kvr_core
