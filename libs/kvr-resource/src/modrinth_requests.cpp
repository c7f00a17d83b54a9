/*
 * Builds the Modrinth request addresses and runs the requests as coroutines. Filters travel as
 * JSON lists inside query parameters: the list is written as JSON first and percent-encoded as a
 * whole afterwards. Replies are fetched and read through detail::fetch_record, and versions are
 * then mapped to neutral files, while searches and projects keep the platform's records. `access`
 * is held by reference and must outlive the awaited call.
 */
#include "kvr/resource/modrinth/requests.hpp"

#include "kvr/resource/modrinth/mapping.hpp"
#include "kvr/resource/url_text.hpp"
#include "platform_request.hpp"

namespace kvr_resource::modrinth {
namespace {

constexpr std::string_view kSearchTitle = "Modrinth 搜索结果解析失败";
constexpr std::string_view kProjectDetailTitle = "Modrinth 项目详情解析失败";
constexpr std::string_view kProjectDependencyTitle = "Modrinth 项目信息解析失败";
constexpr std::string_view kVersionListTitle = "Modrinth 版本列表解析失败";
constexpr std::string_view kVersionTitle = "Modrinth 文件信息解析失败";

// Relevance leaves the switch and shares the final return, which also covers a value outside the
// enum.
std::string_view sort_word(SearchSort sort) {
  switch (sort) {
    case SearchSort::Downloads: return "downloads";
    case SearchSort::Updated: return "updated";
    case SearchSort::Relevance: break;
  }
  return "relevance";
}

// ["a","b"]: each text a JSON string, no spaces.
std::string json_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += json_string_text(texts[i]);
  }
  out += ']';
  return out;
}

// json_list needs std::string elements, so the text is copied into a local that the span points to
// during the call.
std::string one_item_list(std::string_view text) {
  const std::string item(text);
  return json_list(std::span(&item, 1));
}

}  // namespace

std::vector<std::string> modrinth_version_facets(std::span<const std::string> game_versions) {
  std::vector<std::string> out;
  out.reserve(game_versions.size());
  for (const auto& v : game_versions) out.push_back("versions:" + v);
  return out;
}

std::string search_url(const kvr_source::Endpoints& endpoints, const SearchQuery& query) {
  // Modrinth joins the outer entries with "and" and the texts of an inner list with "or". Versions
  // 1.20.1 and 1.21 with loader fabric give
  // [["project_type:mod"],["versions:1.20.1","versions:1.21"],["categories:fabric"]]: a mod for
  // either version that also runs on fabric.
  std::string facets = "[" + one_item_list("project_type:mod");
  if (!query.game_versions.empty()) facets += "," + json_list(modrinth_version_facets(query.game_versions));
  if (!query.loader.empty()) facets += "," + one_item_list("categories:" + query.loader);
  facets += "]";
  std::string url = endpoints.modrinth_api_base + "/v2/search?limit=" + std::to_string(kSearchPageSize) +
                    "&offset=" + std::to_string(query.offset) + "&index=" + std::string(sort_word(query.sort)) +
                    "&facets=" + percent_encode_component(facets);
  // The text goes out untrimmed; just an empty one leaves the parameter off.
  if (!query.query.empty()) url += "&query=" + percent_encode_component(query.query);
  return url;
}

std::string project_url(const kvr_source::Endpoints& endpoints, std::string_view project_id) {
  return endpoints.modrinth_api_base + "/v2/project/" + percent_encode_component(project_id);
}

std::string project_versions_url(const kvr_source::Endpoints& endpoints, std::string_view project_id,
                                 std::optional<std::string_view> game_version, std::optional<std::string_view> loader) {
  std::string url = project_url(endpoints, project_id) + "/version";
  // Becomes "&" once a parameter has been added, so either filter can come first. Loader "fabric"
  // without a version gives "?loaders=%5B%22fabric%22%5D".
  char joiner = '?';
  auto add = [&](std::string_view key, std::optional<std::string_view> value) {
    if (!value || value->empty()) return;
    url += joiner;
    url += key;
    url += '=';
    url += percent_encode_component(one_item_list(*value));
    joiner = '&';
  };
  add("game_versions", game_version);
  add("loaders", loader);
  return url;
}

std::string version_url(const kvr_source::Endpoints& endpoints, std::string_view version_id) {
  return endpoints.modrinth_api_base + "/v2/version/" + percent_encode_component(version_id);
}

boost::asio::awaitable<kvr_core::Result<SearchResponse>> search(const PlatformAccess& access, SearchQuery query) {
  std::string url = search_url(*access.endpoints, query);
  // The `false` stands where the CurseForge requests pass kMirrorOnly.
  co_return co_await detail::fetch_record<SearchResponse>(access, std::move(url), false, kSearchTitle,
                                                          &read_search_response);
}

boost::asio::awaitable<kvr_core::Result<ProjectEntry>> fetch_project(const PlatformAccess& access,
                                                                     std::string project_id, ProjectUse use) {
  const std::string_view title = use == ProjectUse::Detail ? kProjectDetailTitle : kProjectDependencyTitle;
  std::string url = project_url(*access.endpoints, project_id);
  co_return co_await detail::fetch_record<ProjectEntry>(access, std::move(url), false, title, &read_project);
}

boost::asio::awaitable<kvr_core::Result<std::vector<ResourceFile>>> fetch_modrinth_versions(
    const PlatformAccess& access, std::string project_id, std::optional<std::string> game_version,
    std::optional<std::string> loader, std::optional<std::uint64_t> limit) {
  std::string url = project_versions_url(*access.endpoints, project_id, game_version, loader);
  auto versions =
      co_await detail::fetch_record<std::vector<VersionEntry>>(access, std::move(url), false, kVersionListTitle,
                                                               &read_version_list);
  if (!versions) co_return std::unexpected(std::move(versions.error()));
  std::vector<ResourceFile> files;
  files.reserve(versions->size());
  for (auto& version : *versions) {
    if (auto file = modrinth_version_to_file_entry(std::move(version))) files.push_back(std::move(*file));
  }
  // Sorting must come before the cut, or the limit would keep the first files of the reply instead
  // of the newest.
  sort_files_newest_first(files);
  // The limit is applied here because the address has no parameter for it. It counts mapped files,
  // not versions: with five versions, one unmapped and a limit of 4, all four files stay. A limit
  // of 0 gives an empty list. The cast loses nothing, as the limit is below `files.size()` at this
  // point.
  if (limit && files.size() > *limit) files.resize(static_cast<std::size_t>(*limit));
  co_return files;
}

boost::asio::awaitable<kvr_core::Result<ResourceFile>> fetch_version_file(const PlatformAccess& access,
                                                                         std::string version_id) {
  std::string url = version_url(*access.endpoints, version_id);
  auto version = co_await detail::fetch_record<VersionEntry>(access, std::move(url), false, kVersionTitle, &read_version);
  if (!version) co_return std::unexpected(std::move(version.error()));
  auto file = modrinth_version_to_file_entry(std::move(*version));
  // The version exists but has no file that can be offered, which is reported as not found under
  // its id.
  if (!file) co_return std::unexpected(kvr_core::not_found_error("这个文件没有可下载的内容", std::move(version_id)));
  co_return std::move(*file);
}

}  // namespace kvr_resource::modrinth
