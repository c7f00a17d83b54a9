#pragma once
// Which addresses are tried for one official address, and in which order: the address itself
// and its rewrites onto the chosen mirror (or the mod-platform mirror for resource platforms).
// Pure text work on values; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvr/net/source_settings.hpp"
#include "kvr/source/endpoints.hpp"

namespace kvr_source {


enum class SourceKind : std::uint8_t { Assets = 0, Libraries = 1, Metadata = 2, Resources = 3 };

[[nodiscard]] std::optional<std::string> mirror_base_url(const Endpoints& endpoints, const kvr_net::MirrorProvider& provider);
[[nodiscard]] std::string normalize_official_url(const Endpoints& endpoints, std::string_view url);
[[nodiscard]] std::string rewrite_mojang_url(const Endpoints& endpoints, std::string_view url, std::string_view base,
                                             std::string_view prefix);
[[nodiscard]] std::optional<std::pair<std::string, std::string>> rewrite_maven_url(const Endpoints& endpoints,
                                                                                   std::string_view url,
                                                                                   std::string_view base);
[[nodiscard]] std::vector<std::string> mirror_candidates_for_kind(const Endpoints& endpoints, SourceKind kind,
                                                                  std::string_view base, std::string_view url);
[[nodiscard]] std::optional<std::string> mirror_url_for(const Endpoints& endpoints, const kvr_net::SourceSettings& settings,
                                                        SourceKind kind, std::string_view url);
[[nodiscard]] std::vector<std::string> candidate_urls(const Endpoints& endpoints, const kvr_net::SourceSettings& settings,
                                                      SourceKind kind, std::string_view url);
[[nodiscard]] bool url_avoids_third_party_hosts(const Endpoints& endpoints, std::string_view url);

// Mirror first under this settings' strategy and probe preference.
[[nodiscard]] bool mirror_goes_first(const kvr_net::SourceSettings& settings);

// The list without every URL on the official CurseForge API host or file CDN domain.
[[nodiscard]] std::vector<std::string> drop_official_curseforge_hosts(const Endpoints& endpoints,
                                                                      std::vector<std::string> urls);

// "官方源", "BMCLAPI", or the custom value as stored (user information removed).
[[nodiscard]] std::string mirror_display_label(const kvr_net::MirrorProvider& provider);
// The mirror's label when `address` begins with the provider's mirror base, else "官方源".
[[nodiscard]] std::string response_source_label(const Endpoints& endpoints, const kvr_net::SourceSettings& settings,
                                                std::string_view address);

inline constexpr std::string_view kOfficialLabel = "官方源";

}  // namespace kvr_source
