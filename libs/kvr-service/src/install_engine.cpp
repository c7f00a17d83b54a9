/*
 * Builds the callables through which install code fetches documents and starts downloads. Each
 * factory stores a SourceAccess inside the lambda it returns. The fetch lambdas pass that stored
 * copy by reference to a coroutine, so the callable must outlive the awaitable it hands out. The
 * download starter is a plain call that passes a plan on to start_install_download. Endpoints and
 * client are dereferenced without a test, so both must be set.
 */
#include "kvr/service/install_engine.hpp"

#include <kvr/net/fetch.hpp>
#include <kvr/service/install_download.hpp>

namespace kvr_service::install {

namespace {
// The url is taken by value because an asio awaitable runs only once it is awaited, when the
// string behind the lambda's reference may already be gone.
boost::asio::awaitable<kvr_core::Result<versions::FetchedText>> fetch_text(const sources::SourceAccess& access,
                                                                          std::string url) {
  auto fetched = co_await sources::fetch_metadata_text(access, url);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return versions::FetchedText{std::move(fetched->text), std::move(fetched->label)};
}
}  // namespace

versions::MetadataFetch metadata_fetch(sources::SourceAccess access) {
  // The access lives in the fetch, which lives in the service: longer than any request.
  return [access = std::move(access)](const std::string& url) { return fetch_text(access, url); };
}

namespace {
boost::asio::awaitable<kvr_core::Result<versions::FetchedText>> fetch_official_text(const sources::SourceAccess& access,
                                                                                   std::string url) {
  // One normalized address is the whole list, so retries have no mirror to move to.
  const std::vector<std::string> official{kvr_source::normalize_official_url(*access.endpoints, url)};
  auto body = co_await kvr_net::fetch_with_retry(*access.client, official);
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return versions::FetchedText{std::move(*body), std::string(kvr_source::kOfficialLabel)};
}
}  // namespace

versions::MetadataFetch official_metadata_fetch(sources::SourceAccess access) {
  return [access = std::move(access)](const std::string& url) { return fetch_official_text(access, url); };
}

namespace {
boost::asio::awaitable<kvr_core::Result<std::string>> fetch_binary(const sources::SourceAccess& access, std::string url) {
  // Settings are read on every call instead of being captured with the lambda. Candidates are
  // chosen as for library files, whatever the url names.
  const auto candidates = kvr_source::candidate_urls(*access.endpoints, sources::read_download_source_settings(access),
                                                     kvr_source::SourceKind::Libraries, url);
  if (candidates.empty())
    co_return std::unexpected(kvr_core::network_error("没有可用的下载源", "所有候选地址都被过滤掉了"));
  co_return co_await kvr_net::fetch_with_retry(*access.client, candidates);
}
}  // namespace

std::function<boost::asio::awaitable<kvr_core::Result<std::string>>(const std::string&)> binary_fetch(
    sources::SourceAccess access) {
  return [access = std::move(access)](const std::string& url) { return fetch_binary(access, url); };
}

PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                      std::function<kvr_download::JobContext()> job_context) {
  return [access = std::move(access), job_context = std::move(job_context)](
             const InstallPlan& plan, const std::optional<std::string>& parent_id,
             const ProgressSink& sink) -> kvr_core::Result<TaskProgress> {
    // Job context and source settings are obtained anew for each start. The sink and parent id
    // arrive as const references and are copied into the by-value parameters.
    return start_install_download(job_context(), *access.endpoints, sources::read_download_source_settings(access), plan,
                                  sink, parent_id);
  };
}

}  // namespace kvr_service::install
