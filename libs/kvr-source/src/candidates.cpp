/*
 * Turns one download address into the ordered list of addresses to try, using the endpoints table
 * and mirror settings passed in; the functions keep no state of their own. candidate_urls trims
 * and normalizes the address, then splits by kind: resource addresses have their host swapped for
 * the mod-platform mirror, other kinds get the provider's base plus a path suited to the kind. A
 * rewriter that finds no matching host returns nothing or the address unchanged, and the callers
 * read both as "no mirror here". The remaining functions filter finished lists and name the source
 * of a response.
 */
#include "kvr/source/candidates.hpp"

#include <algorithm>
#include <array>

#include "kvr/core/text.hpp"
#include "kvr/net/url_text.hpp"

namespace kvr_source {

using kvr_net::MirrorKind;
using kvr_net::MirrorProvider;
using kvr_net::SourceSettings;
using kvr_net::SourceStrategy;

namespace {

// An empty part must not match: find("") succeeds at position 0, so a table entry that was cleared
// would otherwise match every address.
bool contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// List order is download priority, so the first of two equal addresses stays and the later one
// goes.
void drop_repeats(std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (auto& url : list) {
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(std::move(url));
  }
  list = std::move(out);
}

// The mod-platform rewrite: the first row whose host occurs in the address wins.
// An empty mirror host means no mod-platform mirror at all.
std::optional<std::string> mod_mirror_rewrite(const Endpoints& e, std::string_view url) {
  if (e.mod_mirror_host.empty()) return std::nullopt;
  const std::string modrinth = e.mod_mirror_host + "/modrinth";
  const std::string curseforge = e.mod_mirror_host + "/curseforge";
  const std::array<std::pair<const std::string*, const std::string*>, 7> rows{{
      {&e.modrinth_staging_api, &modrinth},
      {&e.modrinth_api, &modrinth},
      {&e.modrinth_cdn, &e.mod_mirror_host},
      {&e.curseforge_api, &curseforge},
      {&e.curseforge_edge_cdn, &e.mod_mirror_host},
      {&e.curseforge_mediafilez_cdn, &e.mod_mirror_host},
      {&e.curseforge_media_cdn, &e.mod_mirror_host},
  }};
  for (const auto& [host, replacement] : rows) {
    const auto at = host->empty() ? std::string_view::npos : url.find(*host);
    if (at == std::string_view::npos) continue;
    std::string out(url.substr(0, at));
    out += *replacement;
    out += url.substr(at + host->size());
    return out;
  }
  return std::nullopt;
}

}  // namespace

bool mirror_goes_first(const SourceSettings& s) {
  switch (s.strategy) {
    case SourceStrategy::MirrorFirst: return true;
    // Without a stored probe prefer_official is false, so Auto starts with the mirror.
    case SourceStrategy::Auto: return !s.prefer_official;
    case SourceStrategy::OfficialFirst: return false;
  }
  return true;
}

std::optional<std::string> mirror_base_url(const Endpoints& e, const MirrorProvider& provider) {
  switch (provider.kind) {
    case MirrorKind::Official: return std::nullopt;
    case MirrorKind::Bmclapi: return e.bmclapi_base;
    case MirrorKind::Custom: break;
  }
  // Trailing slashes go because the rewrites append paths that begin with "/". A value of only
  // spaces and slashes ends up empty and counts as no mirror.
  std::string_view base = kvr_core::trim_white_space(provider.value);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::string normalize_official_url(const Endpoints& e, std::string_view url) {
  if (url.starts_with("http://") && (contains(url, e.website_domain) || contains(url, e.mojang_domain))) {
    return "https://" + std::string(url.substr(7));
  }
  return std::string(url);
}

std::string rewrite_mojang_url(const Endpoints& e, std::string_view url, std::string_view base, std::string_view prefix) {
  for (const std::string* host : {&e.game_files, &e.version_metadata, &e.launcher, &e.launcher_metadata, &e.libraries,
                                  &e.asset_objects}) {
    if (!host->empty() && url.starts_with(*host)) {
      return std::string(base) + std::string(prefix) + std::string(url.substr(host->size()));
    }
  }
  return std::string(url);
}

std::optional<std::pair<std::string, std::string>> rewrite_maven_url(const Endpoints& e, std::string_view url_in,
                                                                     std::string_view base) {
  std::string url(url_in);
  // normalize_official_url upgrades only the two game domains, so plain-http loader addresses are
  // upgraded here, before the https prefixes are compared.
  if (url.starts_with("http://")) url = "https://" + url.substr(7);
  // The second column is a path root to drop. Without it "/maven/net/x.jar" on the Forge files
  // host would become "/maven/maven/net/x.jar" on the mirror.
  const std::array<std::pair<const std::string*, std::string_view>, 4> rows{{
      {&e.neoforge_maven, "/releases"},
      {&e.forge_files, "/maven"},
      {&e.forge_maven, ""},
      {&e.fabric_maven, ""},
  }};
  for (const auto& [host, strip] : rows) {
    if (host->empty() || !url.starts_with(*host)) continue;
    std::string_view rest = std::string_view(url).substr(host->size());
    if (!strip.empty() && rest.starts_with(strip)) rest.remove_prefix(strip.size());
    return std::pair{std::string(base) + "/maven" + std::string(rest), std::string(base) + "/libraries" + std::string(rest)};
  }
  return std::nullopt;
}

std::vector<std::string> mirror_candidates_for_kind(const Endpoints& e, SourceKind kind, std::string_view base,
                                                    std::string_view url) {
  switch (kind) {
    case SourceKind::Assets: return {rewrite_mojang_url(e, url, base, "/assets")};
    case SourceKind::Libraries:
      if (auto maven = rewrite_maven_url(e, url, base)) return {maven->first, maven->second};
      return {rewrite_mojang_url(e, url, base, "/maven"), rewrite_mojang_url(e, url, base, "/libraries")};
    case SourceKind::Metadata:
    case SourceKind::Resources:
      break;
  }
  if (!e.fabric_meta.empty() && url.starts_with(e.fabric_meta)) {
    return {std::string(base) + "/fabric-meta" + std::string(url.substr(e.fabric_meta.size()))};
  }
  if (auto maven = rewrite_maven_url(e, url, base)) return {maven->first, maven->second};
  return {rewrite_mojang_url(e, url, base, "")};
}

std::vector<std::string> candidate_urls(const Endpoints& e, const SourceSettings& s, SourceKind kind,
                                        std::string_view address) {
  const std::string_view trimmed = kvr_core::trim_white_space(address);
  if (trimmed.empty()) return {};
  const std::string u = normalize_official_url(e, trimmed);
  std::vector<std::string> list;
  if (kind == SourceKind::Resources) {
    const auto m = mod_mirror_rewrite(e, u);
    // The CurseForge API is reached through the mirror alone, even with the official provider and
    // whatever the strategy says.
    if (m && contains(u, e.curseforge_api)) {
      list = {*m};
    } else if (s.provider.kind == MirrorKind::Official || !m) {
      list = {u};
    } else if (mirror_goes_first(s)) {
      list = {*m, u};
    } else {
      list = {u, *m};
    }
  } else {
    if (s.provider.kind == MirrorKind::Official) return {u};
    const auto base = mirror_base_url(e, s.provider);
    if (!base) return {u};
    std::vector<std::string> mirrors = mirror_candidates_for_kind(e, kind, *base, u);
    // A rewrite equal to the address means the mirror has no place for that host. Removing it
    // leaves the list empty, which the loader branch below tests for.
    std::erase(mirrors, u);
    // Loader libraries leave out the official address when a mirror address exists. The match is
    // on plain words anywhere in the address, so one on an unknown host can qualify too and then
    // falls back to itself.
    const bool loader_library = kind == SourceKind::Libraries &&
                                (contains(u, "minecraftforge") || contains(u, "fabricmc") || contains(u, "neoforged"));
    if (loader_library) {
      list = mirrors.empty() ? std::vector<std::string>{u} : std::move(mirrors);
    } else if (mirror_goes_first(s)) {
      list = std::move(mirrors);
      list.push_back(u);
    } else {
      list = {u};
      list.insert(list.end(), mirrors.begin(), mirrors.end());
    }
  }
  drop_repeats(list);
  return list;
}

// Gives the first mirror address whatever the strategy. Resources get none, since their mirror
// does not depend on the provider.
std::optional<std::string> mirror_url_for(const Endpoints& e, const SourceSettings& s, SourceKind kind,
                                          std::string_view address) {
  const std::string_view trimmed = kvr_core::trim_white_space(address);
  if (kind == SourceKind::Resources || trimmed.empty()) return std::nullopt;
  const std::string u = normalize_official_url(e, trimmed);
  if (s.provider.kind == MirrorKind::Official) return std::nullopt;
  const auto base = mirror_base_url(e, s.provider);
  if (!base) return std::nullopt;
  for (auto& m : mirror_candidates_for_kind(e, kind, *base, u)) {
    if (m != u) return m;
  }
  return std::nullopt;
}

bool url_avoids_third_party_hosts(const Endpoints& e, std::string_view url) {
  std::string lower(url);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::none_of(e.third_party_markers.begin(), e.third_party_markers.end(),
                      [&](const std::string& marker) { return contains(lower, marker); });
}

std::vector<std::string> drop_official_curseforge_hosts(const Endpoints& e, std::vector<std::string> urls) {
  std::erase_if(urls, [&](const std::string& url) {
    // The CDN domain covers the edge, mediafilez and media hosts together; mirrored addresses stay
    // because they contain neither text.
    return contains(url, e.curseforge_api) || contains(url, e.curseforge_cdn_domain);
  });
  return urls;
}

std::string mirror_display_label(const MirrorProvider& provider) {
  switch (provider.kind) {
    case MirrorKind::Official: return std::string(kOfficialLabel);
    case MirrorKind::Bmclapi: return "BMCLAPI";
    case MirrorKind::Custom: break;
  }
  // A custom address may carry a user name and password, so it is redacted before display.
  return kvr_net::redact_url(provider.value);
}

std::string response_source_label(const Endpoints& e, const SourceSettings& s, std::string_view address) {
  const auto base = mirror_base_url(e, s.provider);
  if (base && address.starts_with(*base)) return mirror_display_label(s.provider);
  return std::string(kOfficialLabel);
}

}  // namespace kvr_source
