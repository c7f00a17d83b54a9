/*
 * Sets the language line in a game folder's options.txt, in the spelling the game version expects.
 * The version text selects a format first; with no format nothing is read or written. Otherwise
 * the old file is read, its "lang" lines are replaced in memory, and the result goes through a
 * temporary file that is renamed over the old one, so other options survive and a failed write
 * leaves the old file in place.
 */
#include "kvr/launch/game_language.hpp"

#include <system_error>

#include "kvr/core/platform/atomic_file.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/version_numbers.hpp"

namespace kvr_launch {
namespace fs = std::filesystem;
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes from 0x80 up pass, so UTF-8 text beyond ASCII is not refused.
bool has_control_character(std::string_view text) noexcept {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// The key of one line without its end: the text before the first ':', trimmed; none without ':'.
std::optional<std::string_view> line_key(std::string_view line) noexcept {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return kvr_core::trim_white_space(line.substr(0, colon));
}

// For the upper-case format only the part after the first '_' changes: "zh_cn" becomes "zh_CN". A
// value without '_' stays as it is.
std::string shaped_value(std::string_view value, LanguageFormat format) {
  std::string out(value);
  if (format != LanguageFormat::UpperCase) return out;
  const auto underscore = out.find('_');
  if (underscore == std::string::npos) return out;
  for (std::size_t i = underscore + 1; i < out.size(); ++i) out[i] = ascii_upper(out[i]);
  return out;
}

// Every "lang" line replaced, each keeping its own line end; the line added when there is none.
std::string with_language(std::string_view old_text, std::string_view value) {
  std::string out;
  out.reserve(old_text.size() + value.size() + 8);
  bool replaced = false;
  for (std::size_t pos = 0; pos < old_text.size();) {
    const auto nl = old_text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? old_text.size() : nl + 1;
    std::string_view line = old_text.substr(pos, end - pos);
    std::string_view ending;
    if (line.ends_with("\r\n")) ending = line.substr(line.size() - 2);
    else if (line.ends_with('\n')) ending = line.substr(line.size() - 1);
    const std::string_view body = line.substr(0, line.size() - ending.size());
    // The key must match exactly, in lower case: " lang :en_us" is replaced, "Lang:en_us" is kept.
    if (line_key(body) == std::string_view("lang")) {
      out += "lang:";
      out += value;
      out += ending;
      replaced = true;
    } else {
      out += line;
    }
    pos = end;
  }
  if (!replaced) {
    // A last line without its end is closed first, or the new entry would be glued to it.
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += "lang:";
    out += value;
    out += '\n';
  }
  return out;
}

}  // namespace

// Tests run from specific to general, and the first match decides. Prefixes are compared in lower
// case; a text that fits no test gets no format, so no options are written for it.
LanguageFormat game_language_format(std::string_view version_text) noexcept {
  const std::string_view t = kvr_core::trim_white_space(version_text);
  std::string low(t.substr(0, 4));
  for (auto& c : low) c = ascii_lower(c);
  if (low.starts_with('a') || low.starts_with('b')) return LanguageFormat::None;
  if (t.size() >= 3 && low.starts_with("rd-")) return LanguageFormat::None;
  if (t.size() > 3 && low.starts_with("inf-")) return LanguageFormat::None;
  // Weekly snapshots such as "23w13a": two digits, or '+' and a digit, before the 'w'.
  if (t.size() >= 3 && t[2] == 'w' &&
      ((is_digit(t[0]) && is_digit(t[1])) || (t[0] == '+' && is_digit(t[1]))))
    return LanguageFormat::AsIs;
  if (auto minor = kvr_core::mc_version_minor_after_one(t)) {
    if (*minor == 0) return LanguageFormat::None;
    // Minor 10 still takes "zh_CN"; from 11 on the code is written as given, "zh_cn".
    return *minor <= 10 ? LanguageFormat::UpperCase : LanguageFormat::AsIs;
  }
  if (auto leading = kvr_core::mc_version_leading_number(t); leading && *leading >= 11) return LanguageFormat::AsIs;
  if (kvr_core::mc_version_dashed_part_number(t)) return LanguageFormat::AsIs;
  return LanguageFormat::None;
}

// The id wins whenever it yields a format by itself, even if the game version differs. The game
// version is used only when the id says nothing and the trimmed text is not empty.
std::string language_version_hint(std::string_view version_id, std::optional<std::string_view> game_version) {
  if (game_language_format(version_id) == LanguageFormat::None && game_version) {
    const std::string_view trimmed = kvr_core::trim_white_space(*game_version);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(version_id);
}

kvr_core::VoidResult write_game_language(const fs::path& game_dir, std::string_view language,
                                         std::string_view version_text) {
  std::string_view value = kvr_core::trim_white_space(language);
  if (value.empty()) value = "zh_cn";
  // A line break in the value would start another option line in the file.
  if (has_control_character(value))
    return std::unexpected(kvr_core::validation_error("游戏语言不合法", "语言代码里不能有控制字符"));
  const LanguageFormat format = game_language_format(version_text);
  if (format == LanguageFormat::None) return {};
  const std::string shaped = shaped_value(value, format);

  const fs::path target = game_dir / "options.txt";
  std::string old_text;
  // A missing file counts as empty text. Any other read error stops here, because going on would
  // replace existing options with a single line.
  if (auto read = kvr_core::platform::read_file(target)) {
    old_text = std::move(*read);
  } else if (read.error().effective_kind() != kvr_core::IoErrorKind::NotFound) {
    return std::unexpected(kvr_core::file_operation_error(read.error(), "读取 options.txt"));
  }
  if (!kvr_core::is_valid_utf8(old_text)) {
    return std::unexpected(kvr_core::file_operation_error(
        kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "stream did not contain valid UTF-8"),
        "读取 options.txt"));
  }

  std::string new_text = with_language(old_text, shaped);
  // Already set as wanted: the file is not touched.
  if (new_text == old_text) return {};
  // The font option is added only to a new or empty file, so an existing player's choice is left
  // alone.
  const std::string_view head = std::string_view(shaped).substr(0, 3);
  if (old_text.empty() && (head == "zh_" || head == "ja_" || head == "ko_")) new_text += "forceUnicodeFont:true\n";

  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建游戏目录"));
  auto file = kvr_core::platform::AtomicFile::create_named(target, game_dir / "options.txt.tmp");
  if (!file) return std::unexpected(kvr_core::file_operation_error(file.error(), "写入 options.txt"));
  if (auto w = file->write(new_text); !w) return std::unexpected(kvr_core::file_operation_error(w.error(), "写入 options.txt"));
  if (auto f = file->flush(); !f) return std::unexpected(kvr_core::file_operation_error(f.error(), "写入 options.txt"));
  // A commit that fails after the rename still counts as success, since the new file is already in
  // place.
  if (auto c = file->commit(); !c && !file->renamed())
    return std::unexpected(kvr_core::file_operation_error(c.error(), "替换 options.txt"));
  return {};
}

}  // namespace kvr_launch
