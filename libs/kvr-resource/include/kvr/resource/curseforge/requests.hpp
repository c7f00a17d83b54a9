#pragma once
// Everything asked of CurseForge, always through the mod-platform mirror and without an API
// key: the addresses, the requests (each reply read into its record, a bad reply named by its
// view) and the fetch of a project's files as file entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/resource/curseforge/records.hpp"
#include "kvr/resource/platform.hpp"
#include "kvr/resource/resource_file.hpp"

namespace kvr_resource::curseforge {

inline constexpr std::uint64_t kGameId = 432;  // the game
inline constexpr std::uint64_t kModClassId = 6;
inline constexpr std::uint64_t kSearchPageSize = 20;
inline constexpr std::uint64_t kMaxFilesPageSize = 50;

struct SearchQuery {
  std::string query;  // trimmed; sent when something is left
  std::uint64_t offset = 0;
  SearchSort sort = SearchSort::Relevance;
  std::optional<std::string> game_version;  // sent when not empty
  std::optional<std::string> loader;        // sent when it has a loader number
};

// 1, 4, 5, 6 for exactly "forge", "fabric", "quilt", "neoforge"; none for anything else.
[[nodiscard]] std::optional<std::uint32_t> mod_loader_type(std::string_view loader) noexcept;
// The limit raised to 1 and lowered to 50; 50 without one.
[[nodiscard]] std::uint64_t files_page_size(std::optional<std::uint64_t> limit) noexcept;

// Addresses on the CurseForge API base.
[[nodiscard]] std::string search_url(const kvr_source::Endpoints& endpoints, const SearchQuery& query);
[[nodiscard]] std::string project_url(const kvr_source::Endpoints& endpoints, std::string_view project_id);
[[nodiscard]] std::string project_files_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                                            std::uint64_t page_size, std::optional<std::string_view> game_version,
                                            std::optional<std::string_view> loader);
[[nodiscard]] std::string files_page_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                                         std::uint64_t index, std::uint64_t page_size);
[[nodiscard]] std::string file_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                                   std::string_view file_id);

[[nodiscard]] boost::asio::awaitable<kvr_core::Result<SearchResponse>> search(const PlatformAccess& access,
                                                                              SearchQuery query);
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<SingleMod>> fetch_project(const PlatformAccess& access,
                                                                                std::string project_id, ProjectUse use);
// The first page of the project's files (at most 50), mapped and sorted newest first.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_curseforge_files(
    const PlatformAccess& access, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit);

struct FilesPage {
  std::vector<ResourceFile> files;  // in reply order
  std::uint64_t total_count = 0;    // files of the project in all
};
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<FilesPage>> fetch_curseforge_files_page(
    const PlatformAccess& access, std::string project_id, std::uint64_t index, std::uint64_t page_size);

// One file as its entry; a file without a name is not found.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<ResourceFile>> fetch_file(const PlatformAccess& access,
                                                                               std::string project_id,
                                                                               std::string file_id);

}  // namespace kvr_resource::curseforge
