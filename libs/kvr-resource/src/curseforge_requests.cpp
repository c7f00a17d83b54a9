/*
 * Builds the CurseForge request addresses and runs the requests as coroutines. Each one makes its
 * address from the endpoints, fetches and reads the reply through detail::fetch_record, and passes
 * a failure on unchanged. File replies then go through the mapping, which can drop records, while
 * search and project replies are returned as the platform's own records. The coroutines hold
 * `access` by reference, so it must outlive the awaited call; their other arguments are taken by
 * value and live in the coroutine frame.
 */
#include "kvr/resource/curseforge/requests.hpp"

#include <algorithm>

#include "kvr/core/text.hpp"
#include "kvr/resource/curseforge/mapping.hpp"
#include "kvr/resource/url_text.hpp"
#include "platform_request.hpp"

namespace kvr_resource::curseforge {
namespace {

// One title per kind of reply, saying which one could not be parsed. The two project titles serve
// the same request, chosen by its use.
constexpr std::string_view kSearchTitle = "CurseForge 搜索结果解析失败";
constexpr std::string_view kProjectDetailTitle = "CurseForge 项目详情解析失败";
constexpr std::string_view kProjectDependencyTitle = "CurseForge 项目信息解析失败";
constexpr std::string_view kFilesTitle = "CurseForge 版本列表解析失败";
constexpr std::string_view kFileTitle = "CurseForge 文件信息解析失败";

// Every CurseForge request may be served by the mirror alone.
constexpr bool kMirrorOnly = true;

// Relevance leaves the switch and shares the final return, so a value outside the enum also gets
// 2.
std::uint32_t sort_field(SearchSort sort) {
  switch (sort) {
    case SearchSort::Downloads: return 6;
    case SearchSort::Updated: return 3;
    case SearchSort::Relevance: break;
  }
  return 2;
}

std::string mods_url(const kvr_source::Endpoints& endpoints) { return endpoints.curseforge_api_base + "/v1/mods"; }

// Appends with "&", so the address must already have a query. "1.20.1" and "fabric" add
// "&gameVersion=1.20.1&modLoaderType=4". An empty version or a loader without a number adds
// nothing, which widens the result instead of failing.
void add_game_version_and_loader(std::string& url, std::optional<std::string_view> game_version,
                                 std::optional<std::string_view> loader) {
  if (game_version && !game_version->empty()) url += "&gameVersion=" + percent_encode_component(*game_version);
  if (loader) {
    if (const auto type = mod_loader_type(*loader)) url += "&modLoaderType=" + std::to_string(*type);
  }
}

// Keeps the platform's order and skips files that cannot be mapped, so the result may be shorter
// than the input.
std::vector<ResourceFile> map_files(std::vector<CfFile> files, std::string_view file_cdn_base) {
  std::vector<ResourceFile> out;
  out.reserve(files.size());
  for (auto& file : files) {
    if (auto entry = curseforge_file_to_entry(std::move(file), file_cdn_base)) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace

// The match is exact and in lower case: "Forge" has no number here, and the caller then leaves the
// loader filter out.
std::optional<std::uint32_t> mod_loader_type(std::string_view loader) noexcept {
  if (loader == "forge") return 1;
  if (loader == "fabric") return 4;
  if (loader == "quilt") return 5;
  if (loader == "neoforge") return 6;
  return std::nullopt;
}

// A limit of 0 still asks for one file, and a limit above the maximum is cut down to it.
std::uint64_t files_page_size(std::optional<std::uint64_t> limit) noexcept {
  if (!limit) return kMaxFilesPageSize;
  return std::clamp<std::uint64_t>(*limit, 1, kMaxFilesPageSize);
}

std::string search_url(const kvr_source::Endpoints& endpoints, const SearchQuery& query) {
  std::string url = mods_url(endpoints) + "/search?gameId=" + std::to_string(kGameId) +
                    "&classId=" + std::to_string(kModClassId) + "&pageSize=" + std::to_string(kSearchPageSize) +
                    "&index=" + std::to_string(query.offset) + "&sortField=" + std::to_string(sort_field(query.sort)) +
                    "&sortOrder=desc";
  // Text of white space alone counts as no search text, so the parameter is left off.
  const std::string_view text = kvr_core::trim_white_space(query.query);
  if (!text.empty()) url += "&searchFilter=" + percent_encode_component(text);
  add_game_version_and_loader(url, query.game_version, query.loader);
  return url;
}

std::string project_url(const kvr_source::Endpoints& endpoints, std::string_view project_id) {
  return mods_url(endpoints) + "/" + percent_encode_component(project_id);
}

// The index is fixed at 0, so files beyond the first page are never asked for through this
// address.
std::string project_files_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                              std::uint64_t page_size, std::optional<std::string_view> game_version,
                              std::optional<std::string_view> loader) {
  std::string url = project_url(endpoints, project_id) + "/files?pageSize=" + std::to_string(page_size) + "&index=0";
  add_game_version_and_loader(url, game_version, loader);
  return url;
}

// Unlike project_files_url, this takes no version or loader filter, so the pages run over the
// project's whole file list.
std::string files_page_url(const kvr_source::Endpoints& endpoints, std::string_view project_id, std::uint64_t index,
                           std::uint64_t page_size) {
  return project_url(endpoints, project_id) + "/files?pageSize=" + std::to_string(page_size) +
         "&index=" + std::to_string(index);
}

std::string file_url(const kvr_source::Endpoints& endpoints, std::string_view project_id, std::string_view file_id) {
  return project_url(endpoints, project_id) + "/files/" + percent_encode_component(file_id);
}

boost::asio::awaitable<kvr_core::Result<SearchResponse>> search(const PlatformAccess& access, SearchQuery query) {
  std::string url = search_url(*access.endpoints, query);
  co_return co_await detail::fetch_record<SearchResponse>(access, std::move(url), kMirrorOnly, kSearchTitle,
                                                          &read_search_response);
}

boost::asio::awaitable<kvr_core::Result<SingleMod>> fetch_project(const PlatformAccess& access, std::string project_id,
                                                                  ProjectUse use) {
  // The use changes just the title; the address and the reader are the same for both.
  const std::string_view title = use == ProjectUse::Detail ? kProjectDetailTitle : kProjectDependencyTitle;
  std::string url = project_url(*access.endpoints, project_id);
  co_return co_await detail::fetch_record<SingleMod>(access, std::move(url), kMirrorOnly, title, &read_single_mod);
}

boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_curseforge_files(
    const PlatformAccess& access, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit) {
  // The optional strings are passed as views into this coroutine's own parameters, and the
  // finished address holds copies of their text.
  std::string url = project_files_url(*access.endpoints, project_id, files_page_size(limit), game_version, loader);
  auto page = co_await detail::fetch_record<FilesResponse>(access, std::move(url), kMirrorOnly, kFilesTitle,
                                                           &read_files_response);
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto files = map_files(std::move(page->data), access.endpoints->curseforge_file_cdn_base);
  // The order holds within this one page, since no other page is fetched to compare with.
  sort_files_newest_first(files);
  co_return files;
}

// Returns the files in the platform's order, unsorted. Because records without a file name are
// dropped, a page shorter than `page_size` does not prove that the list has ended; `total_count`
// is passed through uncorrected for such drops.
boost::asio::awaitable<kvr_core::Result<FilesPage>> fetch_curseforge_files_page(const PlatformAccess& access,
                                                                                std::string project_id,
                                                                                std::uint64_t index,
                                                                                std::uint64_t page_size) {
  std::string url = files_page_url(*access.endpoints, project_id, index, page_size);
  auto page = co_await detail::fetch_record<FilesResponse>(access, std::move(url), kMirrorOnly, kFilesTitle,
                                                           &read_files_response);
  if (!page) co_return std::unexpected(std::move(page.error()));
  FilesPage out;
  out.total_count = page->pagination.total_count;
  out.files = map_files(std::move(page->data), access.endpoints->curseforge_file_cdn_base);
  co_return out;
}

boost::asio::awaitable<kvr_core::Result<ResourceFile>> fetch_file(const PlatformAccess& access, std::string project_id,
                                                                 std::string file_id) {
  std::string url = file_url(*access.endpoints, project_id, file_id);
  auto reply = co_await detail::fetch_record<SingleFile>(access, std::move(url), kMirrorOnly, kFileTitle,
                                                         &read_single_file);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto entry = curseforge_file_to_entry(std::move(reply->data), access.endpoints->curseforge_file_cdn_base);
  // The reply was read correctly but holds no file name. `file_id` can be moved into the error
  // because the address was built from it earlier.
  if (!entry) co_return std::unexpected(kvr_core::not_found_error("这个文件没有可下载的内容", std::move(file_id)));
  co_return std::move(*entry);
}

}  // namespace kvr_resource::curseforge
