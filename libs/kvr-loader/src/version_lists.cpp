/*
 * Turns raw version lists into the grouped list shown for one loader. The Forge and NeoForge
 * functions pick the versions built for one game version, strip the game prefix and sort newest
 * first. build_loader_version_list then takes the list in the order given, picks the latest, marks
 * what is installed and groups neighbours. It does not sort, so its idea of latest depends on the
 * caller's order.
 */
#include "kvr/loader/version_lists.hpp"

#include <algorithm>
#include <charconv>

#include <kvr/loader/version_order.hpp>

namespace kvr_loader {
namespace {

void sort_newest_first(std::vector<LoaderVersion>& versions) {
  // Stable, because different spellings can compare equal ("1_2" and "1-2"), and those keep their
  // input order.
  std::ranges::stable_sort(versions, [](const LoaderVersion& a, const LoaderVersion& b) {
    return compare_loader_versions(a.version, b.version) == std::strong_ordering::greater;
  });
}

// A decimal unsigned 32-bit number, optionally written with a leading '+'.
std::optional<std::uint32_t> u32_of(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // from_chars stops at the first character that is not a digit, so "4x" is caught by the end
  // check. "4294967296" is caught by the range error.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept so that "21..1" yields "21", "", "1" and the gap can be refused. Empty
// text yields one empty piece. The views point into text, which must outlive them.
std::vector<std::string_view> split_keep_empty(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Derives the game version from a NeoForge version, or nothing when the form is not understood.
// "20.4.80-beta" gives "1.20.4", and "21.0.3" gives "1.21.0" with its zero kept.
std::optional<std::string> neoforge_game_of(std::string_view version) {
  if (version.starts_with("1.20.1-")) return std::string("1.20.1");
  // Refuses forms such as "0.25w14craftmine.3-beta" and "21.1.77+build" before any number is read.
  if (version.find_first_of("+w") != std::string_view::npos) return std::nullopt;
  const std::string_view head = version.substr(0, version.find('-'));
  const auto pieces = split_keep_empty(head, '.');
  if (pieces.size() < 3) return std::nullopt;
  const auto major = u32_of(pieces[0]);
  const auto minor = u32_of(pieces[1]);
  if (!major || !minor) return std::nullopt;
  if (*major >= 24) {
    std::string game = std::to_string(*major) + "." + std::to_string(*minor) + "." + std::string(pieces[2]);
    if (game.ends_with(".0")) game.resize(game.size() - 2);
    return game;
  }
  return "1." + std::to_string(*major) + "." + std::to_string(*minor);
}

}  // namespace

kvr_core::Result<std::vector<LoaderVersion>> parse_fabric_loader_list(std::string_view text) {
  auto list = kvr_core::json::from_text<std::vector<LoaderVersion>>(text);
  if (!list) return std::unexpected(kvr_core::parse_error("Fabric 版本列表解析失败", list.error().to_string()));
  return std::move(*list);
}

std::vector<LoaderVersion> list_forge_versions_for_game(std::span<const std::string> versions, std::string_view game) {
  // The dash ends the game version, so "1.20.1" does not pick up "1.20.10-x".
  const std::string prefix = std::string(game) + "-";
  std::vector<LoaderVersion> out;
  // The flag is true for each Forge version, because nothing in the text is examined for it.
  for (const auto& v : versions)
    if (v.starts_with(prefix)) out.push_back({v.substr(prefix.size()), true});
  sort_newest_first(out);
  return out;
}

bool neoforge_version_matches_game(std::string_view game, std::string_view version) {
  const auto built_for = neoforge_game_of(version);
  return built_for && *built_for == game;
}

// Overwrites the flags already present. The words are matched anywhere in the version and in lower
// case.
void mark_stable_versions(std::vector<LoaderVersion>& versions) {
  for (auto& v : versions)
    v.stable = v.version.find("beta") == std::string::npos && v.version.find("alpha") == std::string::npos;
}

std::vector<LoaderVersion> list_neoforge_versions_for_game(std::span<const std::string> versions,
                                                           std::string_view game) {
  const std::string prefix = std::string(game) + "-";
  std::vector<LoaderVersion> out;
  for (const auto& v : versions) {
    if (!neoforge_version_matches_game(game, v)) continue;
    // "1.20.1-47.1.106" loses its game prefix, while "21.1.77" has none and is kept whole. The
    // false is replaced by mark_stable_versions below.
    out.push_back({v.starts_with(prefix) ? v.substr(prefix.size()) : v, false});
  }
  sort_newest_first(out);
  mark_stable_versions(out);
  return out;
}

// "21.1.77-beta" gives "21.1.x". With fewer than two pieces, or an empty one among the first two,
// the version is its own key, as with "47" or ".5".
std::string loader_version_group_key(std::string_view version) {
  const auto pieces = split_keep_empty(version, '.');
  if (pieces.size() >= 2 && !pieces[0].empty() && !pieces[1].empty())
    return std::string(pieces[0]) + "." + std::string(pieces[1]) + ".x";
  return std::string(version);
}

std::vector<LoaderVersionGroup> group_loader_versions(std::span<const LoaderVersionView> versions) {
  std::vector<LoaderVersionGroup> groups;
  for (const auto& v : versions) {
    std::string key = loader_version_group_key(v.version);
    // Compares with the last group alone, so a key that returns after another one opens a second
    // group. groups.empty() is evaluated before the push, which marks the first group as latest.
    if (groups.empty() || groups.back().key != key) groups.push_back({std::move(key), groups.empty(), {}});
    groups.back().items.push_back(v);
  }
  return groups;
}

LoaderVersionList build_loader_version_list(LoaderKind kind, std::span<const LoaderVersion> versions,
                                            const std::optional<std::string>& game,
                                            const std::set<std::string>& installed_ids) {
  LoaderVersionList out;
  out.kind = std::string(loader_kind_name(kind));
  // The first stable version wins even when a newer unstable one stands before it. Without a
  // stable one the first entry is used, and an empty list leaves latest unset.
  if (auto stable = std::ranges::find_if(versions, &LoaderVersion::stable); stable != versions.end())
    out.latest = stable->version;
  else if (!versions.empty())
    out.latest = versions.front().version;
  std::vector<LoaderVersionView> views;
  views.reserve(versions.size());
  for (const auto& v : versions) {
    bool installed = false;
    // An installed id contains the game version, so without one nothing can be marked as
    // installed.
    if (game) {
      const std::string id = kind == LoaderKind::Fabric ? fabric_version_id(v.version, *game)
                                                        : forgelike_version_id(kind, *game, v.version);
      installed = installed_ids.contains(id);
    }
    views.push_back({v.version, v.stable, installed});
  }
  out.groups = group_loader_versions(views);
  return out;
}

std::string loader_version_list_json_text(const LoaderVersionList& list) { return kvr_core::json::to_text(list); }

}  // namespace kvr_loader
