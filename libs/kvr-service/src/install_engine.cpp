#include "kvr/service/install_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <kvr/net/runtime.hpp>

namespace kvr_service::install {

versions::MetadataFetch blocking_metadata_fetch(sources::SourceAccess access, kvr_net::Runtime& runtime) {
  return [access = std::move(access), &runtime](const std::string& url) -> kvr_core::Result<versions::FetchedText> {
    auto future = boost::asio::co_spawn(runtime.make_task_executor(), sources::fetch_metadata_text(access, url),
                                        boost::asio::use_future);
    auto fetched = future.get();
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    return versions::FetchedText{std::move(fetched->text), std::move(fetched->label)};
  };
}

kvr_source::SourceKind plan_entry_source_kind(PlanEntryKind kind) noexcept {
  switch (kind) {
    case PlanEntryKind::Json:
    case PlanEntryKind::Jar:
    case PlanEntryKind::AssetIndex: return kvr_source::SourceKind::Metadata;
    case PlanEntryKind::Library:
    case PlanEntryKind::Native: return kvr_source::SourceKind::Libraries;
    case PlanEntryKind::Asset: return kvr_source::SourceKind::Assets;
    case PlanEntryKind::Mod: return kvr_source::SourceKind::Resources;
  }
  return kvr_source::SourceKind::Metadata;
}

std::vector<kvr_download::DownloadItem> plan_download_items(const InstallPlan& plan,
                                                            const kvr_source::Endpoints& endpoints,
                                                            const kvr_net::SourceSettings& settings) {
  std::vector<kvr_download::DownloadItem> items;
  items.reserve(plan.entries.size());
  for (const auto& entry : plan.entries) {
    kvr_download::DownloadItem item;
    item.urls = kvr_source::candidate_urls(endpoints, settings, plan_entry_source_kind(entry.kind), entry.url);
    if (item.urls.empty()) continue;
    item.label = kvr_download::path_to_display_string(entry.destination);
    // Segments only go to hosts that take many connections from one client.
    for (const auto& url : item.urls)
      if (kvr_source::url_avoids_third_party_hosts(endpoints, url)) item.split_urls.push_back(url);
    item.destination = entry.destination;
    item.sha1 = entry.sha1;
    item.size = entry.size;
    items.push_back(std::move(item));
  }
  return items;
}

PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                      std::function<kvr_download::JobContext()> job_context) {
  return [access = std::move(access), job_context = std::move(job_context)](
             const InstallPlan& plan, const std::optional<std::string>& parent_id,
             const ProgressSink& sink) -> kvr_core::Result<TaskProgress> {
    kvr_download::DownloadJob job;
    job.items = plan_download_items(plan, *access.endpoints, sources::read_download_source_settings(access));
    job.version_id = plan.version_id;
    job.parent_id = parent_id;
    job.sink = sink;
    return kvr_download::start_download_job(job_context(), std::move(job));
  };
}

}  // namespace kvr_service::install
