#include "kvr/service/install_engine.hpp"

#include <kvr/service/install_download.hpp>

namespace kvr_service::install {

namespace {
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

PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                      std::function<kvr_download::JobContext()> job_context) {
  return [access = std::move(access), job_context = std::move(job_context)](
             const InstallPlan& plan, const std::optional<std::string>& parent_id,
             const ProgressSink& sink) -> kvr_core::Result<TaskProgress> {
    return start_install_download(job_context(), *access.endpoints, sources::read_download_source_settings(access), plan,
                                  sink, parent_id);
  };
}

}  // namespace kvr_service::install
