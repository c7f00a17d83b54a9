#pragma once
// A project's files grouped by game-version line and game version, the release lines of the
// version list, and the orders of both.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/resource/resource_file.hpp>

namespace kvr_service::resources {

inline constexpr std::string_view kPreviewLine = "预览版";

struct VersionLineGroup {
  std::string label;
  std::vector<kvr_resource::ResourceFile> items;
  friend bool operator==(const VersionLineGroup&, const VersionLineGroup&) = default;
};

struct VersionLine {
  std::string label;
  std::uint64_t count = 0;
  std::vector<VersionLineGroup> versions;
  friend bool operator==(const VersionLine&, const VersionLine&) = default;
};

struct VersionLineList {
  std::vector<VersionLine> lines;
  std::uint64_t total = 0;
  friend bool operator==(const VersionLineList&, const VersionLineList&) = default;
};

[[nodiscard]] std::string version_line_list_json_text(const VersionLineList& list);

// The ordering key of a game-version text: purely numeric texts (class 2) above all others,
// then the numbers, then the bytes.
struct GameVersionKey {
  std::uint8_t klass = 1;
  std::vector<std::uint32_t> numbers;
  std::string text;
  friend auto operator<=>(const GameVersionKey&, const GameVersionKey&) = default;
};
[[nodiscard]] GameVersionKey game_version_sort_key(std::string_view text);
// Greatest key first (stable).
void sort_version_groups(std::vector<VersionLineGroup>& groups);
// Greatest key first, the preview line last (stable).
void sort_version_lines(std::vector<VersionLine>& lines);

// "1.20.1" → "1.20"; texts of one or two parts stay as they are.
[[nodiscard]] std::string version_line_of(std::string_view game_version);
// The line of a game version, the preview line for snapshots, pre-releases and candidates.
[[nodiscard]] std::string line_label_of(std::string_view game_version);
// Files (newest first) by line and by game version.
[[nodiscard]] VersionLineList group_files_by_version_line(std::vector<kvr_resource::ResourceFile> files);
// The lines of the given release ids, in order of first appearance.
[[nodiscard]] std::vector<std::string> release_lines(const std::vector<std::string>& release_ids);

}  // namespace kvr_service::resources
