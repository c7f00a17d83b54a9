/*
 * Turns update manifest text into a checked Manifest and works out whether it offers something
 * newer than the running version. parse_update_manifest reads the JSON and passes the result to
 * validate_update_manifest, which stops at the first broken rule, so a caller gets one error
 * rather than a list. compare_with_manifest takes a Manifest and parses the version texts again
 * itself, so it also copes with one that was never validated. Nothing here keeps state between
 * calls; the outcome depends on the arguments alone.
 */
#include "kvr/update/manifest.hpp"

#include <algorithm>

#include "kvr/core/text.hpp"
#include "kvr/update/version.hpp"

namespace kvr_update {
namespace {

using kvr_core::AppError;
using kvr_core::ErrorCode;

constexpr std::string_view kFormatTitle = "更新清单格式错误";

// The hint arrives as a view and is copied into the error, so a caller may pass a local string
// that dies on return, as validate_update_manifest does for the file name rule.
AppError rule_error(std::string message, std::optional<std::string_view> hint = std::nullopt) {
  AppError e{ErrorCode::Parse, std::string(kFormatTitle), std::move(message), std::nullopt, false};
  if (hint) e.hint = std::string(*hint);
  return e;
}

// Works on ASCII letters alone and ignores the locale, so the bytes of a multi-byte UTF-8
// character pass through unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// U+0000–U+001F, U+007F and U+0080–U+009F (C2 80 … C2 9F in UTF-8).
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // C2 is also the lead byte of printable characters, so the next byte decides: C2 85 is a
    // control character, C2 A0 is not. The bounds test covers text that ends in a lone C2.
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto n = static_cast<unsigned char>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "更新" is six
// bytes (E6 9B B4 E6 96 B0), of which the two E6 are counted, giving 2.
std::size_t char_count(std::string_view text) noexcept {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Surrounding white space is tolerated and either letter case passes. Whoever compares the hash
// later has to trim and fold case too, since the text is stored as it came.
bool is_sha256_hex(std::string_view text) noexcept {
  const std::string_view t = kvr_core::trim_white_space(text);
  return t.size() == 64 && std::all_of(t.begin(), t.end(), is_hex);
}

bool has_overlong_changelog_entry(const std::vector<std::string>& changelog) noexcept {
  return std::any_of(changelog.begin(), changelog.end(),
                     [](const std::string& e) { return char_count(e) > kMaxChangelogEntryChars; });
}

bool is_allowed_download_url(std::string_view url) noexcept {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view host;
  // An IPv6 literal has colons of its own, so it is cut at the closing bracket and keeps both
  // brackets; splitting at the first colon would leave just "[". An unclosed bracket is refused.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(0, close + 1);
  } else {
    host = rest.substr(0, rest.find_first_of("/?#:"));
  }
  const std::string lowered = ascii_lowered(host);
  return lowered == "localhost" || lowered == "127.0.0.1" || lowered == "[::1]";
}

// The limit is in bytes, not characters. ".." is refused anywhere in the name, so "a..b" fails as
// well. An empty suffix matches any ending, which leaves the other rules to decide.
bool is_plain_launcher_name(std::string_view name, std::string_view suffix) noexcept {
  if (name.empty() || name.size() > kMaxExeNameBytes) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (has_control_character(name)) return false;
  // Must come before the subtraction below: with a shorter name the unsigned difference would
  // wrap, substr would throw, and a throw out of a noexcept function ends the program.
  if (name.size() < suffix.size()) return false;
  return ascii_lowered(name.substr(name.size() - suffix.size())) == ascii_lowered(suffix);
}

// Checks run from top to bottom and the first failure is returned. The schema is tested first, so
// a manifest of another format is reported as unsupported instead of failing on one of its fields.
kvr_core::VoidResult validate_update_manifest(const Manifest& m, const kvr_core::PlatformProfile& platform) {
  constexpr std::string_view kNoHashHint = "没有哈希就无法校验文件，本次更新已中止";
  if (m.schema != kManifestSchema) {
    return std::unexpected(AppError{ErrorCode::Unsupported, "更新清单版本不支持",
                                    "清单格式版本为 " + std::to_string(m.schema) + "，本启动器只认识 2",
                                    "请手动下载新版启动器", false});
  }
  if (!parse_version_text(m.version))
    return std::unexpected(rule_error("版本号「" + m.version + "」不是合法的 semver"));
  if (!is_allowed_download_url(m.archive.url))
    return std::unexpected(rule_error("更新地址必须是 https://", "为安全起见，不会从非加密地址下载启动器"));
  if (m.archive.url.size() > kMaxUrlBytes) return std::unexpected(rule_error("更新地址过长，已拒绝"));
  if (!is_sha256_hex(m.archive.sha256)) return std::unexpected(rule_error("压缩包缺少合法的 SHA-256", kNoHashHint));
  if (m.archive.size == 0)
    return std::unexpected(rule_error("压缩包大小不能为 0", "没有大小就算不出进度，本次更新已中止"));
  if (!is_plain_launcher_name(m.exe.name, platform.executable_suffix)) {
    const std::string hint = platform.executable_suffix.empty()
                                 ? "只接受不带路径的文件名"
                                 : "只接受不带路径的 " + std::string(platform.executable_suffix) + " 文件名";
    return std::unexpected(rule_error("压缩包里的文件名「" + m.exe.name + "」不可用", hint));
  }
  if (!is_sha256_hex(m.exe.sha256)) return std::unexpected(rule_error("启动器缺少合法的 SHA-256", kNoHashHint));
  if (m.exe.size == 0) return std::unexpected(rule_error("启动器大小不能为 0"));
  // The limits on notes, changelog entries and title count code points, so Chinese text gets the
  // same room as ASCII; the URL limit above counts bytes.
  if (char_count(m.notes) > kMaxNotesChars) return std::unexpected(rule_error("更新说明过长，已拒绝"));
  if (m.changelog.size() > kMaxChangelogEntries) return std::unexpected(rule_error("更新条目过多，已拒绝"));
  if (has_overlong_changelog_entry(m.changelog)) return std::unexpected(rule_error("单条更新内容过长，已拒绝"));
  if (char_count(m.title) > kMaxTitleChars) return std::unexpected(rule_error("更新标题过长，已拒绝"));
  return {};
}

// Text that cannot be read as a Manifest gets its own error with the reader's message; a manifest
// that reads well but breaks a rule returns the validator's error unchanged.
kvr_core::Result<Manifest> parse_update_manifest(std::string_view text, const kvr_core::PlatformProfile& platform) {
  auto read = kvr_core::json::from_text<Manifest>(text);
  if (!read) {
    return std::unexpected(AppError{ErrorCode::Parse, std::string(kFormatTitle),
                                    "无法解析更新清单：" + read.error().to_string(),
                                    "稍后重试；若持续失败，可能是服务器上的清单有问题", true});
  }
  if (auto valid = validate_update_manifest(*read, platform); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*read);
}

// Fills the descriptive fields and leaves available, forced and below_min_supported at their
// defaults. compare_with_manifest also starts from this for a real update and then sets those
// flags.
UpdateComparison no_update_result(std::string current_version, std::string_view latest_version, const Manifest& m) {
  UpdateComparison out;
  out.current_version = std::move(current_version);
  out.latest_version = std::string(latest_version);
  out.notes = m.notes;
  out.changelog = m.changelog;
  out.title = m.title;
  out.notes_url = m.notes_url;
  out.critical = m.severity == UpdateSeverity::Critical;
  return out;
}

UpdateComparison compare_with_manifest(const Manifest& m, std::string_view current_text, bool allow_pre_release) {
  const auto current = parse_version_text(current_text);
  // An unreadable current version never leads to an update: there is nothing to order the offer
  // against, so the trimmed text is shown as it is.
  if (!current) return no_update_result(std::string(kvr_core::trim_white_space(current_text)), m.version, m);
  const auto offered = parse_version_text(m.version);
  // Equal or older offers are no update, and a pre-release needs the caller's consent: with 1.2.0
  // running, 1.3.0-beta.1 is passed over unless allow_pre_release is set.
  if (!offered || (!offered->pre.empty() && !allow_pre_release) || !(*offered > *current))
    return no_update_result(version_text(*current), m.version, m);
  UpdateComparison out = no_update_result(version_text(*current), version_text(*offered), m);
  out.available = true;
  out.forced = m.force;
  // Reached just when an update is available. A minimum that does not parse leaves
  // below_min_supported at its default instead of failing the comparison.
  if (m.min_supported) {
    if (const auto min = parse_version_text(*m.min_supported)) out.below_min_supported = *current < *min;
  }
  return out;
}

}  // namespace kvr_update
