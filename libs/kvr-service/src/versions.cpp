/*
 * Reads the versions directory into a list of records, one per folder, and answers questions about
 * single versions by id. Each folder is scanned on its own first: settings, icon, client jar and
 * description file. A broken description gives a record with an error text instead of dropping the
 * folder. A second pass over the finished list then works out which versions can be launched,
 * because that may depend on another version's jar, and the list is sorted last. Game version and
 * folder layout are derived from id strings by the parsing helpers at the end.
 */
#include "kvr/service/versions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

#include "kvr/core/base64.hpp"
#include "kvr/core/platform/file_read.hpp"
#include "kvr/core/text.hpp"
#include "kvr/core/version_numbers.hpp"
#include "kvr/service/version_settings.hpp"
#include "version_files.hpp"

// The page's form: every key present, absent values as null, keys in their fixed order.
KVR_JSON_RECORD(kvr_service::versions::InstalledVersion, "InstalledVersion",
                kvr_core::json::field("id", &kvr_service::versions::InstalledVersion::id),
                kvr_core::json::field("versionType", &kvr_service::versions::InstalledVersion::version_type),
                kvr_core::json::field("kind", &kvr_service::versions::InstalledVersion::kind),
                kvr_core::json::field("modable", &kvr_service::versions::InstalledVersion::modable),
                kvr_core::json::field("texturePacks", &kvr_service::versions::InstalledVersion::texture_packs),
                kvr_core::json::field("hasLogs", &kvr_service::versions::InstalledVersion::has_logs),
                kvr_core::json::field("inheritsFrom", &kvr_service::versions::InstalledVersion::inherits_from),
                kvr_core::json::field("gameVersion", &kvr_service::versions::InstalledVersion::game_version),
                kvr_core::json::field("hasClientJar", &kvr_service::versions::InstalledVersion::has_client_jar),
                kvr_core::json::field("launchable", &kvr_service::versions::InstalledVersion::launchable),
                kvr_core::json::field("javaMajor", &kvr_service::versions::InstalledVersion::java_major),
                kvr_core::json::field("mainClass", &kvr_service::versions::InstalledVersion::main_class),
                kvr_core::json::field("modifiedMs", &kvr_service::versions::InstalledVersion::modified_ms),
                kvr_core::json::field("valid", &kvr_service::versions::InstalledVersion::valid),
                kvr_core::json::field("error", &kvr_service::versions::InstalledVersion::error),
                kvr_core::json::field("description", &kvr_service::versions::InstalledVersion::description),
                kvr_core::json::field("favorite", &kvr_service::versions::InstalledVersion::favorite),
                kvr_core::json::field("icon", &kvr_service::versions::InstalledVersion::icon));

namespace kvr_service::versions {
namespace fs = std::filesystem;
using kvr_core::VersionKind;

namespace {

constexpr std::string_view kNoJson = "目录里没有版本描述文件（.json）";

// Changes A to Z only and does not depend on the locale, so bytes of UTF-8 characters pass through
// untouched.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The size comparison has to come first: std::equal with three iterators reads as many characters
// from b as a has.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Gives the icon as a data URI, or nothing if it is missing, a directory, too large or unreadable;
// a bad icon does not affect the rest of the record.
std::optional<std::string> read_icon(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kIconSizeLimit)
    return std::nullopt;
  auto bytes = kvr_core::platform::read_file(path);
  // The size is tested again on the bytes read, as the file may have grown since the stat above.
  // The first test keeps a huge file from being loaded at all.
  if (!bytes || bytes->size() > kIconSizeLimit) return std::nullopt;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  return "data:image/png;base64," + kvr_core::encode_base64(std::span(data, bytes->size()));
}

// The three parsers go from one id form to the next and the first number found wins, so their
// order matters for ids that more than one of them accepts.
std::optional<std::uint32_t> minor_number(std::string_view id) {
  if (auto n = kvr_core::mc_version_minor_after_one(id)) return n;
  if (auto n = kvr_core::mc_version_leading_number(id)) return n;
  return kvr_core::mc_version_dashed_part_number(id);
}

// Tests only the start of the id, in any letter case, so "RD-132211" matches "rd-". The size test
// keeps ids shorter than the prefix out.
bool is_old_id(std::string_view id) noexcept {
  const auto starts = [id](std::string_view prefix) {
    return id.size() >= prefix.size() && equals_ignoring_ascii_case(id.substr(0, prefix.size()), prefix);
  };
  return starts("a") || starts("b") || starts("rd-") || starts("inf-");
}

// Builds the record for one folder and has no failure result: problems with the description file
// end up in valid and error, so the page can still list the folder. launchable is left for
// scan_installed_versions, which knows the other versions.
InstalledVersion scan_one(const fs::path& dir, std::string id) {
  InstalledVersion v;
  v.id = std::move(id);
  v.modified_ms = detail::modified_ms(dir);
  const auto settings = version_settings::read_instance_settings_file(dir / "KVR" / "instance.toml");
  v.icon = read_icon(dir / "KVR" / "icon.png");
  if (settings.description) {
    const auto trimmed = kvr_core::trim_white_space(*settings.description);
    if (!trimmed.empty()) v.description = std::string(trimmed);
  }
  v.favorite = settings.favorite.value_or(false);
  v.has_client_jar = locate_version_jar(dir, v.id).has_value();

  // Keeps the parent id from the description file for the game version lookup below; it stays
  // empty when the file is missing or cannot be parsed.
  std::optional<std::string> hint;
  if (const auto json = locate_version_json(dir, v.id)) {
    if (auto detail = read_version_json_file(*json)) {
      v.valid = true;
      // The page gets "unknown" for a missing type, but the kind detection below receives the
      // original optional and can tell that it was absent.
      v.version_type = detail->type.value_or("unknown");
      v.inherits_from = detail->inherits_from;
      v.main_class = detail->main_class;
      if (detail->java_version) v.java_major = detail->java_version->major_version;
      v.kind = kvr_core::detect_version_kind(v.id, detail->type, detail->main_class, detail->libraries);
      v.modable = is_modable(v.kind);
      hint = detail->inherits_from;
    } else {
      v.error = std::move(detail.error().message);
    }
  } else {
    v.error = std::string(kNoJson);
  }
  // Without a readable description the id is all there is to judge the kind by.
  if (!v.valid) v.kind = kvr_core::detect_version_kind(v.id, std::nullopt, std::nullopt, {});
  // A game version set in the instance settings wins over one derived from the parent id or the
  // folder name.
  v.game_version = settings.game_version ? settings.game_version
                                         : derive_game_version(v.id, hint ? std::optional<std::string_view>(*hint)
                                                                          : std::nullopt);
  v.texture_packs = version_uses_texture_packs(v.id);
  v.has_logs = version_has_logs_folder(v.id);
  return v;
}

}  // namespace

// Kinds not named here, Unknown among them, count as not modable, so a new loader kind must be
// added to this list.
bool is_modable(VersionKind kind) noexcept {
  switch (kind) {
    case VersionKind::Forge:
    case VersionKind::NeoForge:
    case VersionKind::Fabric:
    case VersionKind::OptiFine:
    case VersionKind::LiteLoader:
      return true;
    default:
      return false;
  }
}

std::string installed_version_json_text(const InstalledVersion& v) { return kvr_core::json::to_text(v); }

std::string installed_versions_json_text(const std::vector<InstalledVersion>& versions) {
  return kvr_core::json::to_text(versions);
}

// Returns an empty list when the versions directory is missing or cannot be opened; callers get no
// error for it.
std::vector<InstalledVersion> scan_installed_versions(const kvr_core::DataDirs& dirs) {
  std::vector<InstalledVersion> out;
  std::error_code ec;
  fs::directory_iterator it(kvr_core::versions_dir(dirs), ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    // The folder name becomes the id and later goes out as JSON text, so names that are not valid
    // UTF-8 are passed over, as are plain files.
    if (!kvr_core::is_valid_utf8(name) || !detail::is_directory(path)) continue;
    out.push_back(scan_one(path, name));
  }

  // Needs the complete list, since a parent may be scanned after its child. A valid "1.20.1-forge"
  // without a jar that inherits from "1.20.1" is launchable if the folder "1.20.1" has one. The
  // lookup goes one level up.
  std::unordered_set<std::string> with_jar;
  for (const auto& v : out)
    if (v.has_client_jar) with_jar.insert(v.id);
  for (auto& v : out)
    v.launchable = v.valid && (v.has_client_jar || (v.inherits_from && with_jar.contains(*v.inherits_from)));

  // Favorites first, then the most recently modified, then by id. Ids are folder names and so
  // differ, which makes the order the same on each scan.
  std::stable_sort(out.begin(), out.end(), [](const InstalledVersion& a, const InstalledVersion& b) {
    if (a.favorite != b.favorite) return a.favorite;
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.id < b.id;
  });
  return out;
}

// Leaves out folders whose description file is missing or unreadable. The ids are moved out of the
// temporary list, which is not used afterwards.
std::set<std::string> installed_version_ids(const kvr_core::DataDirs& dirs) {
  std::set<std::string> ids;
  for (auto& v : scan_installed_versions(dirs))
    if (v.valid) ids.insert(std::move(v.id));
  return ids;
}

// The not-found error depends on the description file and not on the folder: a folder that exists
// without one gets the same hint to install the version.
kvr_core::Result<kvr_core::VersionDetail> read_installed_version(const kvr_core::DataDirs& dirs, std::string_view id) {
  auto dir = kvr_core::version_dir(dirs, id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const auto json = locate_version_json(*dir, id);
  if (!json) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::not_found_error("版本未安装", fmt::format("{} 不在本地，找不到 {}", id, detail::display_path(*dir))),
        "先在下载页安装这个版本"));
  }
  return read_version_json_file(*json);
}

kvr_core::Result<kvr_core::VersionDetail> read_version_json_file(const fs::path& path) {
  auto text = kvr_core::platform::read_file(path);
  if (!text) return std::unexpected(kvr_core::file_operation_error(text.error(), "读取版本描述文件"));
  // Checked before parsing so that a wrongly encoded file is reported as a read error and not as
  // faulty JSON.
  if (!kvr_core::is_valid_utf8(*text)) {
    return std::unexpected(kvr_core::file_operation_error(
        kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "stream did not contain valid UTF-8"), "读取版本描述文件"));
  }
  return kvr_core::parse_version_json(*text);
}

// An id that gives no valid directory and a version without a jar look the same to the caller: no
// value.
std::optional<fs::path> find_version_client_jar(const kvr_core::DataDirs& dirs, std::string_view id) {
  auto dir = kvr_core::version_dir(dirs, id);
  if (!dir) return std::nullopt;
  return locate_version_jar(*dir, id);
}

// Accepts three shapes: a weekly snapshot such as "23w13a", an old alpha or beta such as "b1.7.3",
// and two or three dotted numbers such as "1.20.1".
bool looks_like_game_version(std::string_view t) noexcept {
  if (t.size() == 6 && is_ascii_digit(t[0]) && is_ascii_digit(t[1]) && t[2] == 'w' && is_ascii_digit(t[3]) &&
      is_ascii_digit(t[4]) && is_ascii_letter(t[5]))
    return true;
  if (t.size() >= 4 && (t[0] == 'a' || t[0] == 'b') && is_ascii_digit(t[1]) && t[2] == '.') return true;
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = t.find('.', start);
    const auto part = t.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_ascii_digit)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 2 || parts == 3;
}

// The hint is tried before the id, first whole and then up to its first dash:
// "1.20.1-forge-47.2.0" fails as a whole, and "1.20.1" is taken from it. Without a usable hint the
// id is tried whole and then after its last dash, so "fabric-loader-0.15.7-1.20.1" gives "1.20.1".
std::optional<std::string> derive_game_version(std::string_view id, std::optional<std::string_view> hint) {
  if (hint) {
    if (looks_like_game_version(*hint)) return std::string(*hint);
    const auto before = hint->substr(0, hint->find('-'));
    if (looks_like_game_version(before)) return std::string(before);
  }
  if (looks_like_game_version(id)) return std::string(id);
  if (const auto dash = id.rfind('-'); dash != std::string_view::npos) {
    const auto after = id.substr(dash + 1);
    if (looks_like_game_version(after)) return std::string(after);
  }
  return std::nullopt;
}

// An id without a recognisable number is taken for a modern version with logs.
// version_uses_texture_packs treats the same case as modern too, so it answers false there.
bool version_has_logs_folder(std::string_view id) noexcept {
  if (is_old_id(id)) return false;
  const auto minor = minor_number(id);
  return !minor || *minor >= 7;
}

bool version_uses_texture_packs(std::string_view id) noexcept {
  if (is_old_id(id)) return true;
  const auto minor = minor_number(id);
  // 6 itself is already on the resource pack side; an id with number 5 still uses texture packs.
  return minor && *minor < 6;
}

}  // namespace kvr_service::versions
