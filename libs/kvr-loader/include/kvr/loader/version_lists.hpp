#pragma once
// The loader lists the download page shows: the versions that fit a game version, newest first,
// marked stable or not, cut into groups by their first two number parts.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/loader/kinds.hpp>

namespace kvr_loader {

// The Fabric meta service's loader list: a JSON array of LoaderVersion objects, in its order.
// A fault is the `parse` error "Fabric 版本列表解析失败" with the reader's text.
[[nodiscard]] kvr_core::Result<std::vector<LoaderVersion>> parse_fabric_loader_list(std::string_view text);

// Versions beginning "<game>-", the prefix removed, newest first (stable sort), all stable.
[[nodiscard]] std::vector<LoaderVersion> list_forge_versions_for_game(std::span<const std::string> versions,
                                                                      std::string_view game);
// Whether a NeoForge version is built for the game version: "1.20.1-…" for 1.20.1; otherwise
// major.minor from the number ("20.4.80" → 1.20.4; from 24 on "26.1.0.5" → 26.1).
[[nodiscard]] bool neoforge_version_matches_game(std::string_view game, std::string_view version);
// The matching versions, "<game>-" removed where present, newest first, stable unless "beta" or
// "alpha" is in them.
[[nodiscard]] std::vector<LoaderVersion> list_neoforge_versions_for_game(std::span<const std::string> versions,
                                                                         std::string_view game);
void mark_stable_versions(std::vector<LoaderVersion>& versions);

struct LoaderVersionView {
  std::string version;
  bool stable = false;
  bool installed = false;
  friend bool operator==(const LoaderVersionView&, const LoaderVersionView&) = default;
};

struct LoaderVersionGroup {
  std::string key;
  bool latest = false;
  std::vector<LoaderVersionView> items;
  friend bool operator==(const LoaderVersionGroup&, const LoaderVersionGroup&) = default;
};

struct LoaderVersionList {
  std::string kind;
  std::optional<std::string> latest;
  std::vector<LoaderVersionGroup> groups;
  friend bool operator==(const LoaderVersionList&, const LoaderVersionList&) = default;
};

// "47.2.x" from "47.2.0"; the whole version when it has no two non-empty leading parts.
[[nodiscard]] std::string loader_version_group_key(std::string_view version);
// Consecutive entries of one key form a group; only the first group is `latest`.
[[nodiscard]] std::vector<LoaderVersionGroup> group_loader_versions(std::span<const LoaderVersionView> versions);

// The page's answer: `latest` is the first stable entry, else the first entry; `installed` from
// the installed ids when a game version is given.
[[nodiscard]] LoaderVersionList build_loader_version_list(LoaderKind kind, std::span<const LoaderVersion> versions,
                                                          const std::optional<std::string>& game,
                                                          const std::set<std::string>& installed_ids);
[[nodiscard]] std::string loader_version_list_json_text(const LoaderVersionList& list);

}  // namespace kvr_loader

KVR_JSON_RECORD(kvr_loader::LoaderVersionView, "LoaderVersionView",
                kvr_core::json::field("version", &kvr_loader::LoaderVersionView::version),
                kvr_core::json::field("stable", &kvr_loader::LoaderVersionView::stable),
                kvr_core::json::field("installed", &kvr_loader::LoaderVersionView::installed));
KVR_JSON_RECORD(kvr_loader::LoaderVersionGroup, "LoaderVersionGroup",
                kvr_core::json::field("key", &kvr_loader::LoaderVersionGroup::key),
                kvr_core::json::field("latest", &kvr_loader::LoaderVersionGroup::latest),
                kvr_core::json::field("items", &kvr_loader::LoaderVersionGroup::items));
KVR_JSON_RECORD(kvr_loader::LoaderVersionList, "LoaderVersionList",
                kvr_core::json::field("kind", &kvr_loader::LoaderVersionList::kind),
                kvr_core::json::field("latest", &kvr_loader::LoaderVersionList::latest),
                kvr_core::json::field("groups", &kvr_loader::LoaderVersionList::groups));
