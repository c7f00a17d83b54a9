#include "kvr/service/install_engine.hpp"

#include <kvr/service/install_download.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <kvr/core/runtime.hpp>

namespace kvr_service::install {

versions::MetadataFetch blocking_metadata_fetch(sources::SourceAccess access, kvr_core::Runtime& runtime) {
  return [access = std::move(access), &runtime](const std::string& url) -> kvr_core::Result<versions::FetchedText> {
    auto future = boost::asio::co_spawn(runtime.make_task_executor(), sources::fetch_metadata_text(access, url),
                                        boost::asio::use_future);
    auto fetched = future.get();
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return versions::FetchedText{std::move(fetched->text), std::move(fetched->label)};
  };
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
