/*
 * Fetches text from the resource platforms through the candidate URLs that the metadata source
 * settings yield. Fewer than two candidates go through the retrying fetch; otherwise the first two
 * go into one hedged request. Either way the body has to be valid UTF-8 before the caller gets it.
 * platform_access wraps this as the fetch callback handed to the platform code.
 */
#include "kvr/service/resource_requests.hpp"

#include "kvr/net/fetch.hpp"
#include "kvr/net/hedged.hpp"
#include "utf8_text.hpp"

namespace kvr_service::resources {

boost::asio::awaitable<kvr_core::Result<std::string>> fetch_resource_platform(const sources::SourceAccess& access,
                                                                              std::string url, bool is_curseforge) {
  const kvr_source::Endpoints& endpoints = *access.endpoints;
  const auto settings = sources::read_metadata_source_settings(access);
  auto candidates = kvr_source::candidate_urls(endpoints, settings, kvr_source::SourceKind::Resources, url);
  if (is_curseforge) {
    // With the official hosts dropped the list may be empty; that is reported with its own hint
    // instead of falling back to the original URL.
    candidates = kvr_source::drop_official_curseforge_hosts(endpoints, std::move(candidates));
    if (candidates.empty()) {
      co_return std::unexpected(kvr_core::app_error_with_hint(
          kvr_core::network_error("CurseForge 暂时不可用", "当前没有可用的 CurseForge 镜像"), "检查网络后重试，或先用 Modrinth"));
    }
  }
  std::string body;
  if (candidates.size() < 2) {
    // Also the empty list: fetch_with_retry reports it without a request.
    auto r = co_await kvr_net::fetch_with_retry(*access.client, candidates);
    if (!r) co_return std::unexpected(std::move(r.error()));
    body = std::move(*r);
  } else {
    const auto& timings = access.client->timings();
    kvr_net::HedgedRequest request;
    request.client = access.client.get();
    request.head_start = timings.head_start;
    request.response_timeout = timings.resource_response_timeout;
    request.primary = candidates[0];
    // A third candidate and those after it are not tried on this path.
    request.secondary = candidates[1];
    auto r = co_await kvr_net::fetch_with_response_timeout(request);
    if (!r) co_return std::unexpected(std::move(r.error()));
    body = std::move(r->body);
  }
  if (auto bad = detail::utf8_failure(body)) {
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::parse_error("资源平台返回的不是有效文本", *bad), "可能是镜像返回了错误页面，稍后重试"));
  }
  co_return body;
}

kvr_resource::PlatformAccess platform_access(const sources::SourceAccess& access) {
  kvr_resource::PlatformAccess out;
  out.endpoints = access.endpoints;
  // The callback holds `access` by reference, so that object must outlive the returned
  // PlatformAccess, its copies and any fetch still running.
  out.fetch = [&access](std::string url, bool curseforge_mirror_only) {
    return fetch_resource_platform(access, std::move(url), curseforge_mirror_only);
  };
  return out;
}

}  // namespace kvr_service::resources
