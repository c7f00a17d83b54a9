/*
 * Sorts game versions and arranges resource files by version line for display. Files are first
 * collected per exact game version, those groups are then gathered under a line label such as
 * "1.20" or the shared preview label, and groups and lines are put in descending order. The order
 * comes from game_version_sort_key, which compares numbers rather than text.
 */
#include "kvr/service/resource_groups.hpp"

#include <algorithm>
#include <map>

#include "kvr/core/json.hpp"
#include "kvr/resource/resource_json.hpp"

namespace rs = kvr_service::resources;
using kvr_core::json::field;

KVR_JSON_RECORD(rs::VersionLineGroup, "VersionLineGroup", field("label", &rs::VersionLineGroup::label),
                field("items", &rs::VersionLineGroup::items));
KVR_JSON_RECORD(rs::VersionLine, "VersionLine", field("label", &rs::VersionLine::label),
                field("count", &rs::VersionLine::count), field("versions", &rs::VersionLine::versions));
KVR_JSON_RECORD(rs::VersionLineList, "VersionLineList", field("lines", &rs::VersionLineList::lines),
                field("total", &rs::VersionLineList::total));

namespace kvr_service::resources {
namespace {

// Empty parts are kept: "1..2" gives "1", "", "2", and empty text gives one empty part, so the
// result has at least one element. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::optional<std::uint32_t> read_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps `value` small enough that the next multiplication cannot
    // wrap, however long the part is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string version_line_list_json_text(const VersionLineList& list) { return kvr_core::json::to_text(list); }

GameVersionKey game_version_sort_key(std::string_view text) {
  GameVersionKey key;
  key.text = std::string(text);
  // Collected in a local so that a bad part leaves no half-read numbers in the key: "1.20.1" gives
  // 1, 20, 1, while "1.20-pre1" returns with its text and the default class.
  std::vector<std::uint32_t> numbers;
  for (const auto part : split_dots(text)) {
    const auto n = read_part(part);
    if (!n) return key;
    numbers.push_back(*n);
  }
  key.klass = 2;
  key.numbers = std::move(numbers);
  return key;
}

void sort_version_groups(std::vector<VersionLineGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const VersionLineGroup& a, const VersionLineGroup& b) {
    return game_version_sort_key(a.label) > game_version_sort_key(b.label);
  });
}

void sort_version_lines(std::vector<VersionLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const VersionLine& a, const VersionLine& b) {
    const bool a_preview = a.label == kPreviewLine;
    const bool b_preview = b.label == kPreviewLine;
    // The preview line goes after the others. Two preview labels compare as equal, which the sort
    // needs from a strict ordering.
    if (a_preview || b_preview) return !a_preview && b_preview;
    return game_version_sort_key(a.label) > game_version_sort_key(b.label);
  });
}

std::string version_line_of(std::string_view game_version) {
  const auto parts = split_dots(game_version);
  // "1.20.1" becomes "1.20"; text with fewer than three parts is its own line.
  if (parts.size() < 3) return std::string(game_version);
  return std::string(parts[0]) + "." + std::string(parts[1]);
}

std::string line_label_of(std::string_view g) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Matches ids such as "23w14a". The preview tests come before version_line_of, which would put
  // "1.20.1-rc1" on line "1.20".
  if (g.size() >= 3 && digit(g[0]) && digit(g[1]) && g[2] == 'w') return std::string(kPreviewLine);
  for (std::string_view mark : {"-pre", "-rc", "-snapshot", " Pre-Release", " Release Candidate"}) {
    if (g.find(mark) != std::string_view::npos) return std::string(kPreviewLine);
  }
  return version_line_of(g);
}

VersionLineList group_files_by_version_line(std::vector<kvr_resource::ResourceFile> files) {
  VersionLineList out;
  out.total = files.size();
  std::map<std::string, std::vector<kvr_resource::ResourceFile>> by_version;
  for (const auto& file : files) {
    for (std::size_t i = 0; i < file.game_versions.size(); ++i) {
      const std::string& v = file.game_versions[i];
      // Looks for the same version earlier in the list, so a repeated entry does not add the file
      // to its group twice.
      if (std::find(file.game_versions.begin(), file.game_versions.begin() + static_cast<std::ptrdiff_t>(i), v) !=
          file.game_versions.begin() + static_cast<std::ptrdiff_t>(i)) {
        continue;
      }
      by_version[v].push_back(file);
    }
  }
  std::map<std::string, std::vector<VersionLineGroup>> by_line;
  for (auto& [version, items] : by_version) by_line[line_label_of(version)].push_back({version, std::move(items)});
  for (auto& [label, groups] : by_line) {
    sort_version_groups(groups);
    std::uint64_t count = 0;
    // Summed before the groups are moved into the line below.
    for (const auto& g : groups) count += g.items.size();
    out.lines.push_back({label, count, std::move(groups)});
  }
  sort_version_lines(out.lines);
  return out;
}

std::vector<std::string> release_lines(const std::vector<std::string>& release_ids) {
  std::vector<std::string> out;
  for (const auto& id : release_ids) {
    std::string line = version_line_of(id);
    // Lines keep the order in which their first release appears.
    if (std::find(out.begin(), out.end(), line) == out.end()) out.push_back(std::move(line));
  }
  return out;
}

}  // namespace kvr_service::resources
