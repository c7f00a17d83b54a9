#pragma once
// The download page's version list: Mojang's manifest split into four sections of groups,
// its two JSON forms (the page's and the metadata cache's), and its loading with the cache.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/version_kind.hpp>
#include <kvr/core/version_manifest.hpp>

namespace kvr_core {
class MetadataCache;
}

namespace kvr_service::versions {

using kvr_core::VersionKind;

struct VersionItem {
  std::string id;
  std::optional<std::string> release_time;
  std::string url;
  bool latest = false;
  VersionKind kind = VersionKind::Unknown;
  bool installed = false;
  std::vector<std::string> installed_loaders;
  // The manifest's digest of the version JSON; kept in the cache form only, never shown.
  std::optional<std::string> sha1;
  friend bool operator==(const VersionItem&, const VersionItem&) = default;
};

struct VersionGroup {
  std::string key;
  std::string label;
  bool latest = false;
  std::vector<VersionItem> items;
  friend bool operator==(const VersionGroup&, const VersionGroup&) = default;
};

struct VersionListView {
  std::vector<VersionGroup> releases;
  std::vector<VersionGroup> snapshots;
  std::vector<VersionGroup> old;
  std::vector<VersionGroup> fools;
  std::uint64_t release_count = 0;
  std::uint64_t snapshot_count = 0;
  std::uint64_t old_count = 0;
  std::uint64_t fool_count = 0;
  std::string source;
  std::uint64_t fetched_at_ms = 0;
  bool from_cache = false;
  friend bool operator==(const VersionListView&, const VersionListView&) = default;
};

// The page's form: keys in their fixed order, an absent release time as null.
[[nodiscard]] std::string version_list_view_json_text(const VersionListView& view);
// The cache form and its strict reading back.
[[nodiscard]] nlohmann::json version_list_view_to_value(const VersionListView& view);
[[nodiscard]] kvr_core::json::JsonResult<VersionListView> version_list_view_from_value(const nlohmann::json& value);

struct GroupKey {
  std::string key;
  std::string label;
  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

[[nodiscard]] GroupKey release_group_key(std::string_view id);
[[nodiscard]] GroupKey snapshot_group_key(std::string_view id);
[[nodiscard]] GroupKey fools_group_key(const std::optional<std::string>& release_time);
[[nodiscard]] bool is_april_fools_version(std::string_view id, const std::optional<std::string>& release_time);
void push_to_group(std::vector<VersionGroup>& groups, std::string key, std::string label, VersionItem item);

// The sections of a manifest, unmarked, `fromCache` false; `source` and `fetchedAtMs` given.
[[nodiscard]] VersionListView build_version_list(const kvr_core::VersionManifest& manifest, std::string source,
                                                 std::uint64_t fetched_at_ms);
// Sets `installed` and `installedLoaders` of every item from the installed ids.
void mark_installed_versions(VersionListView& view, const std::set<std::string>& installed_ids);

// Milliseconds since 1970-01-01 UTC by the system clock; 0 before it.
[[nodiscard]] std::uint64_t now_unix_ms() noexcept;

inline constexpr std::string_view kManifestCacheKey = "versions:manifest";
inline constexpr std::string_view kManifestPath = "/mc/game/version_manifest_v2.json";

// One metadata document as text with the label of the source that answered.
struct FetchedText {
  std::string text;
  std::string source;
};
// Awaited on the caller's executor; the request itself runs on the network reactor.
using MetadataFetch = std::function<boost::asio::awaitable<kvr_core::Result<FetchedText>>(const std::string& url)>;

// What loading the list needs of the application.
struct ManifestAccess {
  kvr_core::MetadataCache* cache = nullptr;
  MetadataFetch fetch;
  // The same document from its official address alone: asked when the first answer does not match
  // the digest the version list gives (a mirror still serving an older copy). Unset: no second try.
  MetadataFetch fetch_official;
  std::string manifest_url;  // the official address of the manifest
  std::function<std::set<std::string>()> installed_ids;
  std::function<std::uint64_t()> now_ms = now_unix_ms;
};

// The list from the cache unless `force`, else fetched, grouped and cached; marked on every answer.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<VersionListView>> load_version_manifest(const ManifestAccess& access,
                                                                                            bool force);

struct ManifestVersion {
  std::string url;
  std::optional<std::string> release_time;
  std::optional<std::string> sha1;
};
// The first item with this id in releases, snapshots, old, fools.
[[nodiscard]] std::optional<ManifestVersion> find_in_version_list(const VersionListView& view, std::string_view id);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ManifestVersion>> find_manifest_version(const ManifestAccess& access,
                                                                                            std::string_view id);

}  // namespace kvr_service::versions

KVR_JSON_RECORD_OPTS(kvr_service::versions::VersionItem, "VersionItem", kvr_core::json::record_no_array,
                kvr_core::json::field("id", &kvr_service::versions::VersionItem::id, kvr_core::json::required),
                kvr_core::json::field("releaseTime", &kvr_service::versions::VersionItem::release_time),
                kvr_core::json::field("url", &kvr_service::versions::VersionItem::url, kvr_core::json::required),
                kvr_core::json::field("latest", &kvr_service::versions::VersionItem::latest, kvr_core::json::required),
                kvr_core::json::field("kind", &kvr_service::versions::VersionItem::kind, kvr_core::json::required),
                kvr_core::json::field("installed", &kvr_service::versions::VersionItem::installed,
                                      kvr_core::json::required),
                kvr_core::json::field("installedLoaders", &kvr_service::versions::VersionItem::installed_loaders,
                                      kvr_core::json::required),
                kvr_core::json::field("sha1", &kvr_service::versions::VersionItem::sha1,
                                      kvr_core::json::omit_none | kvr_core::json::value_only));
KVR_JSON_RECORD_OPTS(kvr_service::versions::VersionGroup, "VersionGroup", kvr_core::json::record_no_array,
                kvr_core::json::field("key", &kvr_service::versions::VersionGroup::key, kvr_core::json::required),
                kvr_core::json::field("label", &kvr_service::versions::VersionGroup::label, kvr_core::json::required),
                kvr_core::json::field("latest", &kvr_service::versions::VersionGroup::latest, kvr_core::json::required),
                kvr_core::json::field("items", &kvr_service::versions::VersionGroup::items, kvr_core::json::required));
KVR_JSON_RECORD_OPTS(
    kvr_service::versions::VersionListView, "VersionListView", kvr_core::json::record_no_array,
    kvr_core::json::field("releases", &kvr_service::versions::VersionListView::releases, kvr_core::json::required),
    kvr_core::json::field("snapshots", &kvr_service::versions::VersionListView::snapshots, kvr_core::json::required),
    kvr_core::json::field("old", &kvr_service::versions::VersionListView::old, kvr_core::json::required),
    kvr_core::json::field("fools", &kvr_service::versions::VersionListView::fools, kvr_core::json::required),
    kvr_core::json::field("releaseCount", &kvr_service::versions::VersionListView::release_count,
                          kvr_core::json::required),
    kvr_core::json::field("snapshotCount", &kvr_service::versions::VersionListView::snapshot_count,
                          kvr_core::json::required),
    kvr_core::json::field("oldCount", &kvr_service::versions::VersionListView::old_count, kvr_core::json::required),
    kvr_core::json::field("foolCount", &kvr_service::versions::VersionListView::fool_count, kvr_core::json::required),
    kvr_core::json::field("source", &kvr_service::versions::VersionListView::source, kvr_core::json::required),
    kvr_core::json::field("fetchedAtMs", &kvr_service::versions::VersionListView::fetched_at_ms,
                          kvr_core::json::required),
    kvr_core::json::field("fromCache", &kvr_service::versions::VersionListView::from_cache, kvr_core::json::required));
