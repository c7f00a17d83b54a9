/*
 * Turns the version manifest into a list sorted into releases, snapshots, old versions and April
 * Fools versions, each split into groups. Loading tries the cache first unless forced, then
 * fetches, parses, builds the view and stores the raw manifest text. Both routes go through the
 * same builder, so grouping rules apply equally to cached and fresh text. Installed marks are
 * added last, on the finished view, and so are worked out again for each answer. Looking up a
 * single version searches the same view.
 */
#include "kvr/service/version_list.hpp"

#include <array>
#include <charconv>
#include <chrono>

#include <nlohmann/json.hpp>

#include <kvr/core/metadata_cache.hpp>

namespace kvr_service::versions {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Standard unsigned reading of a whole piece: one optional leading '+', then digits only.
std::optional<std::uint32_t> read_u32(std::string_view text) noexcept {
  // from_chars accepts no '+', so it is taken off first. The end check refuses trailing
  // characters: "+04" gives 4, while "4Z", "-4" and a number too big for 32 bits give nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Compared with an id whose ASCII letters have been lowered, so an entry containing a capital
// letter would never match.
constexpr std::array<std::string_view, 11> kFoolsIds = {
    "2.0",          "15w14a",      "26w14a",          "20w14∞",         "1.rv-pre1",           "20w14infinite",
    "23w13a_or_b", "24w14potato", "25w14craftmine", "3d shareware v1.34", "22w13oneblockatatime"};

GroupKey other_group() { return {"other", "其他"}; }

}  // namespace

std::string version_list_view_json_text(const VersionListView& view) { return kvr_core::json::to_text(view); }

nlohmann::json version_list_view_to_value(const VersionListView& view) { return kvr_core::json::to_value(view); }

kvr_core::json::JsonResult<VersionListView> version_list_view_from_value(const nlohmann::json& value) {
  return kvr_core::json::from_value<VersionListView>(value);
}

// Groups by the first two number parts: "1.20.4" and "1.20" both give "1.20", and "1.21-rc1" gives
// "1.21" because only the leading digits of the second part count. An id with no dot, a leading
// dot or no digit after the dot forms a group of its own.
GroupKey release_group_key(std::string_view id) {
  const auto dot = id.find('.');
  if (dot != std::string_view::npos && dot > 0) {
    std::string_view minor = id.substr(dot + 1);
    minor = minor.substr(0, minor.find('.'));
    std::size_t digits = 0;
    while (digits < minor.size() && is_digit(minor[digits])) ++digits;
    if (digits > 0) {
      std::string key = std::string(id.substr(0, dot)) + "." + std::string(minor.substr(0, digits));
      return {key, key};
    }
  }
  return {std::string(id), std::string(id)};
}

GroupKey snapshot_group_key(std::string_view id) {
  // Finding the first 'w' at index 2 also proves that the id has at least three characters, which
  // makes the two index reads valid. "23w13a" gives "23w"; an id such as "1.20-pre1" goes to the
  // shared fallback group.
  if (id.find('w') == 2 && is_digit(id[0]) && is_digit(id[1])) {
    std::string key(id.substr(0, 3));
    return {key, key};
  }
  return other_group();
}

// Groups by the year that opens the release time, so "2022-04-01T10:00:00" gives "2022". Only the
// four digits are checked, not the rest of the text.
GroupKey fools_group_key(const std::optional<std::string>& release_time) {
  if (release_time && release_time->size() >= 4 && is_digit((*release_time)[0]) && is_digit((*release_time)[1]) &&
      is_digit((*release_time)[2]) && is_digit((*release_time)[3])) {
    std::string key = release_time->substr(0, 4);
    return {key, key};
  }
  return other_group();
}

// Known ids decide first; otherwise the release time must fall in a 24-hour window from 31 March
// 22:00 up to, but not including, 1 April 22:00. So 03-31T22:00 and 04-01T21:59 match, and
// 04-01T22:00 does not. The hour is taken as written, with any zone offset ignored, and the year
// plays no part. A time that cannot be read means false.
bool is_april_fools_version(std::string_view id, const std::optional<std::string>& release_time) {
  std::string lower(id);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto fool : kFoolsIds)
    if (lower == fool) return true;
  if (!release_time) return false;
  const std::string_view time = *release_time;
  const auto t = time.find('T');
  // The two characters after 'T' must exist, since substr would quietly return a shorter piece.
  if (t == std::string_view::npos || time.size() - t - 1 < 2) return false;
  const auto hour = read_u32(time.substr(t + 1, 2));
  if (!hour) return false;
  const std::string_view date = time.substr(0, t);
  const auto first = date.find('-');
  if (first == std::string_view::npos) return false;
  std::string_view rest = date.substr(first + 1);
  const auto second = rest.find('-');
  if (second == std::string_view::npos) return false;
  const auto month = read_u32(rest.substr(0, second));
  rest = rest.substr(second + 1);
  const auto day = read_u32(rest.substr(0, rest.find('-')));
  if (!month || !day) return false;
  return (*month == 3 && *day == 31 && *hour >= 22) || (*month == 4 && *day == 1 && *hour <= 21);
}

// Groups keep the order in which their keys first appear, and items keep manifest order. The label
// matters only when the group is created; later items with the same key join under the first
// label. One latest item is enough to mark the whole group.
void push_to_group(std::vector<VersionGroup>& groups, std::string key, std::string label, VersionItem item) {
  for (auto& g : groups) {
    if (g.key != key) continue;
    if (item.latest) g.latest = true;
    g.items.push_back(std::move(item));
    return;
  }
  const bool latest = item.latest;
  groups.push_back(VersionGroup{std::move(key), std::move(label), latest, {}});
  groups.back().items.push_back(std::move(item));
}

VersionListView build_version_list(const kvr_core::VersionManifest& manifest, std::string source,
                                   std::uint64_t fetched_at_ms) {
  VersionListView view;
  for (const auto& entry : manifest.versions) {
    std::vector<VersionGroup>* section = nullptr;
    std::uint64_t* count = nullptr;
    GroupKey key;
    VersionKind kind = VersionKind::Unknown;
    if (entry.type == "release") {
      section = &view.releases, count = &view.release_count, kind = VersionKind::Vanilla;
      key = release_group_key(entry.id);
    } else if (entry.type == "snapshot") {
      kind = VersionKind::Snapshot;
      // Only entries typed as snapshots are tested, so a release dated 1 April stays among the
      // releases. A match changes the section and the grouping, but the kind stays Snapshot.
      if (is_april_fools_version(entry.id, entry.release_time)) {
        section = &view.fools, count = &view.fool_count, key = fools_group_key(entry.release_time);
      } else {
        section = &view.snapshots, count = &view.snapshot_count, key = snapshot_group_key(entry.id);
      }
    } else if (entry.type == "old_alpha") {
      section = &view.old, count = &view.old_count, kind = VersionKind::OldAlpha, key = {"alpha", "远古 Alpha"};
    } else if (entry.type == "old_beta") {
      section = &view.old, count = &view.old_count, kind = VersionKind::OldBeta, key = {"beta", "远古 Beta"};
    } else {
      // Entries of other types are left out entirely, neither listed nor counted, so section,
      // count and key are set whenever the code below is reached.
      continue;
    }
    VersionItem item;
    item.id = entry.id;
    item.release_time = entry.release_time;
    item.url = entry.url;
    item.latest = entry.id == manifest.latest.release || entry.id == manifest.latest.snapshot;
    item.kind = kind;
    item.sha1 = entry.sha1;
    push_to_group(*section, std::move(key.key), std::move(key.label), std::move(item));
    ++*count;
  }
  view.source = std::move(source);
  view.fetched_at_ms = fetched_at_ms;
  view.from_cache = false;
  return view;
}

void mark_installed_versions(VersionListView& view, const std::set<std::string>& installed_ids) {
  if (installed_ids.empty()) return;
  // These views point into installed_ids, which must stay unchanged while the loop runs.
  std::vector<std::pair<std::string_view, std::string_view>> loaders;  // id, label
  for (const auto& id : installed_ids) {
    if (id.starts_with("fabric-")) loaders.emplace_back(id, "Fabric");
    else if (id.starts_with("forge-")) loaders.emplace_back(id, "Forge");
    else if (id.starts_with("neoforge-")) loaders.emplace_back(id, "NeoForge");
  }
  for (auto* section : {&view.releases, &view.snapshots, &view.old, &view.fools}) {
    for (auto& group : *section) {
      for (auto& item : group.items) {
        item.installed = installed_ids.contains(item.id);
        item.installed_loaders.clear();
        // The leading dash makes the match cover the whole game version:
        // "fabric-loader-0.15.0-1.20.1" counts for "1.20.1" but not for "20.1" or "1.20". One
        // version can collect several labels, and repeats if two builds of one loader are
        // installed.
        const std::string suffix = "-" + item.id;
        for (const auto& [id, label] : loaders)
          if (id.ends_with(suffix)) item.installed_loaders.emplace_back(label);
      }
    }
  }
}

std::uint64_t now_unix_ms() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

// The cached list is the document's own text with its source and time: moving the text in costs
// nothing where writing the whole list as a value took longer than parsing it, and a hit reads
// the text again.
nlohmann::json cached_manifest_value(std::string text, const std::string& source, std::uint64_t fetched_at_ms) {
  return nlohmann::json{{"manifest", std::move(text)}, {"source", source}, {"fetchedAtMs", fetched_at_ms}};
}

// Checks the shape of each field before reading it, because the typed getters would otherwise
// throw or assert. Any mismatch, or text that no longer parses, gives nullopt, which the caller
// treats as a miss.
std::optional<VersionListView> view_from_cached_manifest(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = value.find("manifest");
  const auto source = value.find("source");
  const auto at = value.find("fetchedAtMs");
  if (text == value.end() || !text->is_string() || source == value.end() || !source->is_string() ||
      at == value.end() || !at->is_number_unsigned())
    return std::nullopt;
  auto manifest = kvr_core::parse_version_manifest(text->get_ref<const std::string&>());
  if (!manifest) return std::nullopt;
  return build_version_list(*manifest, source->get<std::string>(), at->get<std::uint64_t>());
}

}  // namespace

boost::asio::awaitable<kvr_core::Result<VersionListView>> load_version_manifest(const ManifestAccess& access,
                                                                            bool force) {
  // Holds a reference to access, and the coroutine itself takes access by reference, so the caller
  // must keep that object alive until the awaitable has finished.
  auto mark = [&access](VersionListView view) {
    if (access.installed_ids) mark_installed_versions(view, access.installed_ids());
    return view;
  };
  if (!force && access.cache) {
    if (auto hit = access.cache->get(kManifestCacheKey)) {
      if (auto cached = view_from_cached_manifest(*hit)) {
        cached->from_cache = true;
        co_return mark(std::move(*cached));
      }
      // An entry that cannot be turned into a view is dropped before fetching, so that it is not
      // tried again if the fetch fails.
      access.cache->remove(kManifestCacheKey);
    }
  }
  // A forced load skips only the cache lookup. The result still replaces the stored entry, and a
  // failed fetch or parse returns its error with that entry left in place.
  auto fetched = co_await access.fetch(access.manifest_url);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto manifest = kvr_core::parse_version_manifest(fetched->text);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  const std::uint64_t fetched_at = access.now_ms ? access.now_ms() : now_unix_ms();
  VersionListView view = build_version_list(*manifest, fetched->source, fetched_at);
  if (access.cache) {
    try {
      // The text may be moved away here because parsing and building the view are already done.
      // The time stored is the same one the view carries, so a later hit reports when the list was
      // really fetched.
      access.cache->insert(kManifestCacheKey, cached_manifest_value(std::move(fetched->text), view.source, fetched_at));
    } catch (const nlohmann::json::exception&) {
      // Answered uncached.
    }
  }
  co_return mark(std::move(view));
}

// Sections are searched in a fixed order and the first equal id wins. The comparison is exact,
// including letter case.
std::optional<ManifestVersion> find_in_version_list(const VersionListView& view, std::string_view id) {
  for (const auto* section : {&view.releases, &view.snapshots, &view.old, &view.fools})
    for (const auto& group : *section)
      for (const auto& item : group.items)
        if (item.id == id) return ManifestVersion{item.url, item.release_time, item.sha1};
  return std::nullopt;
}

boost::asio::awaitable<kvr_core::Result<ManifestVersion>> find_manifest_version(const ManifestAccess& access,
                                                                            std::string_view id) {
  const std::string wanted(id);  // the caller's view may not outlive the first suspension
  // Not forced, so a cached list can answer; a version published since then is reported as not
  // found until the list is refreshed, which is what the hint suggests.
  auto view = co_await load_version_manifest(access, false);
  if (!view) co_return std::unexpected(std::move(view.error()));
  if (auto found = find_in_version_list(*view, wanted)) co_return std::move(*found);
  co_return std::unexpected(kvr_core::app_error_with_hint(
      kvr_core::not_found_error("找不到该版本", "版本清单里没有 " + wanted),
      "点击右上角「刷新」重新获取版本清单后再试"));
}

}  // namespace kvr_service::versions
