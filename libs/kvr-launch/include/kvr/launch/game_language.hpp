#pragma once
// The game's interface language in its own `options.txt`. Old versions spell language codes
// differently and the oldest have no language setting, so the version decides what is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <kvr/core/app_error.hpp>

namespace kvr_launch {

enum class LanguageFormat : std::uint8_t {
  None = 0,       // no language setting: the file is left alone
  UpperCase = 1,  // 1.1 to 1.10: "zh_CN"
  AsIs = 2,       // 1.11 and later, weekly snapshots, the newer numbering
};

[[nodiscard]] LanguageFormat game_language_format(std::string_view version_text) noexcept;

// The version text to judge by: the instance's game version when the id itself says nothing.
[[nodiscard]] std::string language_version_hint(std::string_view version_id, std::optional<std::string_view> game_version);

// Sets every "lang" line of `<game_dir>/options.txt` (or adds one). A file that exists but is no
// readable UTF-8 text is never rewritten, and neither is one whose text would not change. A
// language holding a control character is refused, since it would write lines of its own.
[[nodiscard]] kvr_core::VoidResult write_game_language(const std::filesystem::path& game_dir, std::string_view language,
                                                       std::string_view version_text);

}  // namespace kvr_launch
