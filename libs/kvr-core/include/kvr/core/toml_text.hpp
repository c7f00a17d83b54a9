#pragma once
// The one TOML string escaper and the layouts a record's TOML text can take.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvr_core {

enum class TomlArrayLayout : std::uint8_t {
  SingleLine,  // every array on its key's line
  MultiLine,   // arrays of two or more elements one element a line (the settings file)
};

enum class TomlStrings : std::uint8_t {
  Readable,  // literal strings for texts with backslashes, multi-line strings for texts with line feeds
  Basic,     // always a one-line basic string
};

struct TomlLayout {
  TomlStrings strings = TomlStrings::Readable;
  TomlArrayLayout arrays = TomlArrayLayout::MultiLine;
};

// Appends a TOML string literal holding `text` (taken as it is; callers check UTF-8).
void append_toml_string(std::string& out, std::string_view text, TomlStrings form);
// The readable form, as the settings file uses it.
[[nodiscard]] std::string toml_string(std::string_view text);

}  // namespace kvr_core
