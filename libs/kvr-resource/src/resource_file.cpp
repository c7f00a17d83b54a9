/*
 * Orders, filters and picks among a project's files, and orders the targets they can be installed
 * to. The filter hands out pointers into the caller's files, and the default pick accepts either
 * the files or such pointers. Within one release type the pick takes the first entry, so the order
 * of the list decides the result.
 */
#include "kvr/resource/resource_file.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace kvr_resource {

void sort_files_newest_first(std::vector<ResourceFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const ResourceFile& a, const ResourceFile& b) {
    // Undated files go last. Two undated ones compare false both ways, as the sort requires, and
    // keep their order.
    if (!a.published) return false;
    if (!b.published) return true;
    return *a.published > *b.published;
  });
}

void sort_install_targets(std::vector<InstallTarget>& targets) {
  std::stable_sort(targets.begin(), targets.end(), [](const InstallTarget& a, const InstallTarget& b) {
    if (a.last_played_ms != b.last_played_ms) return a.last_played_ms > b.last_played_ms;
    return a.version_id < b.version_id;
  });
}

bool file_matches_target(const ResourceFile& file, std::string_view game_version, std::string_view loader) noexcept {
  const bool version = std::any_of(file.game_versions.begin(), file.game_versions.end(),
                                   [&](const std::string& v) { return v == game_version; });
  return version && std::any_of(file.loaders.begin(), file.loaders.end(),
                                [&](const std::string& l) { return detail::equals_ignoring_ascii_case(l, loader); });
}

// The pointers refer into the storage behind `files` and must not outlive it.
std::vector<const ResourceFile*> filter_files_for_target(std::span<const ResourceFile> files,
                                                         std::string_view game_version, std::string_view loader) {
  std::vector<const ResourceFile*> out;
  for (const auto& file : files) {
    if (file_matches_target(file, game_version, loader)) out.push_back(&file);
  }
  return out;
}

namespace {

template <class Files, class Get>
std::optional<std::string> default_file_id(const Files& files, Get get) {
  if (files.empty()) return std::nullopt;
  // The outer loop runs over the types, so a release at the end beats a beta at the front; with
  // none of the three, the first file is taken.
  for (std::string_view kind : {"release", "beta", "alpha"}) {
    for (const auto& entry : files) {
      if (get(entry).release_type == kind) return get(entry).file_id;
    }
  }
  return get(files.front()).file_id;
}

}  // namespace

std::optional<std::string> pick_default_file_id(std::span<const ResourceFile> files) {
  return default_file_id(files, [](const ResourceFile& f) -> const ResourceFile& { return f; });
}

std::optional<std::string> pick_default_file_id(std::span<const ResourceFile* const> files) {
  return default_file_id(files, [](const ResourceFile* f) -> const ResourceFile& { return *f; });
}

std::string trim_fractional_seconds(std::string_view timestamp) {
  const std::size_t dot = timestamp.find('.');
  if (dot == std::string_view::npos) return std::string(timestamp);
  std::size_t end = dot + 1;
  while (end < timestamp.size() && timestamp[end] >= '0' && timestamp[end] <= '9') ++end;
  // Up to three digits stay as they are. In `05.678901Z` the cut at dot + 4 keeps `.678`, and the
  // tail from `end` puts the `Z` back.
  if (end - dot - 1 <= 3) return std::string(timestamp);
  std::string out(timestamp.substr(0, dot + 4));
  out += timestamp.substr(end);
  return out;
}

}  // namespace kvr_resource
