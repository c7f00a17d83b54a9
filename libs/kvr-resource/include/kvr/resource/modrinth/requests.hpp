#pragma once
// Everything asked of Modrinth: the addresses of the four requests, the requests themselves
// (each reply read into its record, a bad reply named by its view) and the fetch of a
// project's versions as file entries.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/resource/modrinth/records.hpp"
#include "kvr/resource/platform.hpp"
#include "kvr/resource/resource_file.hpp"

namespace kvr_resource::modrinth {

struct SearchQuery {
  std::string query;  // sent when not empty
  std::uint64_t offset = 0;
  SearchSort sort = SearchSort::Relevance;
  std::vector<std::string> game_versions;  // one facet each
  std::string loader;                      // a facet when not empty
};

inline constexpr std::uint64_t kSearchPageSize = 20;

// "versions:<v>" for each game version, in order.
[[nodiscard]] std::vector<std::string> modrinth_version_facets(std::span<const std::string> game_versions);

// Addresses on the Modrinth API base.
[[nodiscard]] std::string search_url(const kvr_source::Endpoints& endpoints, const SearchQuery& query);
[[nodiscard]] std::string project_url(const kvr_source::Endpoints& endpoints, std::string_view project_id);
// An empty game version or loader counts as none.
[[nodiscard]] std::string project_versions_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                                               std::optional<std::string_view> game_version,
                                               std::optional<std::string_view> loader);
[[nodiscard]] std::string version_url(const kvr_source::Endpoints& endpoints, std::string_view version_id);

[[nodiscard]] boost::asio::awaitable<kvr_core::Result<SearchResponse>> search(const PlatformAccess& access,
                                                                              SearchQuery query);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ProjectEntry>> fetch_project(const PlatformAccess& access,
                                                                                   std::string project_id,
                                                                                   ProjectUse use);
// The project's versions that give a file, newest first, cut to `limit` when given.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_modrinth_versions(
    const PlatformAccess& access, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit);
// One version by id as its file entry; a version without a usable file is not found.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceFile>> fetch_version_file(const PlatformAccess& access,
                                                                                       std::string version_id);

}  // namespace kvr_resource::modrinth
