/*
 * Turns an install plan into a started download job. An entry's kind selects a source category,
 * and that category together with the source settings expands the entry's URL into candidate
 * addresses. Candidates that avoid third-party hosts are also kept as a second list, split_urls.
 * The resulting items carry destination, checks, size and body, and the job is started only when
 * at least one item was built.
 */
#include "kvr/service/install_download.hpp"

namespace kvr_service::install {

kvr_source::SourceKind source_kind_for(PlanEntryKind kind) noexcept {
  switch (kind) {
    case PlanEntryKind::VersionJson:
    case PlanEntryKind::ClientJar:
    case PlanEntryKind::AssetIndex: return kvr_source::SourceKind::Metadata;
    case PlanEntryKind::Library:
    case PlanEntryKind::Natives: return kvr_source::SourceKind::Libraries;
    case PlanEntryKind::Asset: return kvr_source::SourceKind::Assets;
    case PlanEntryKind::Mod: return kvr_source::SourceKind::Resources;
  }
  // Reached only by a value outside the enumerators listed above, since each of those cases
  // returns.
  return kvr_source::SourceKind::Metadata;
}

bool prefers_official_source(const kvr_net::SourceSettings& s) noexcept {
  // Under Auto the prefer_official flag decides; under OfficialFirst it is ignored, and other
  // strategies give false.
  return s.strategy == kvr_net::SourceStrategy::OfficialFirst ||
         (s.strategy == kvr_net::SourceStrategy::Auto && s.prefer_official);
}

std::vector<std::string> drop_third_party_host_urls(const kvr_source::Endpoints& endpoints,
                                                    const std::vector<std::string>& urls) {
  // The first candidate decides for the whole list: [third-party, official] gives an empty result,
  // while [official A, third-party, official B] gives [A, B] in that order. The empty test comes
  // first because front() on an empty vector is undefined.
  if (urls.empty() || !kvr_source::url_avoids_third_party_hosts(endpoints, urls.front())) return {};
  std::vector<std::string> out;
  for (const auto& url : urls)
    if (kvr_source::url_avoids_third_party_hosts(endpoints, url)) out.push_back(url);
  return out;
}

kvr_core::Result<kvr_download::TaskProgress> start_install_download(const kvr_download::JobContext& context,
                                                                    const kvr_source::Endpoints& endpoints,
                                                                    const kvr_net::SourceSettings& download_sources,
                                                                    const InstallPlan& plan,
                                                                    kvr_download::ProgressSink sink,
                                                                    std::optional<std::string> parent_id,
                                                                    std::optional<std::string> task_id) {
  kvr_download::DownloadJob job;
  job.task_id = task_id ? std::move(task_id) : kvr_download::new_task_id();
  for (const auto& entry : plan.entries) {
    auto urls = kvr_source::candidate_urls(endpoints, download_sources, source_kind_for(entry.kind), entry.url);
    // An entry without candidates is left out of the job and does not fail it.
    if (urls.empty()) continue;
    kvr_download::DownloadItem item;
    item.label = kvr_download::path_to_display_string(entry.destination);
    // Must be computed before the next line moves urls into the item.
    item.split_urls = drop_third_party_host_urls(endpoints, urls);
    item.urls = std::move(urls);
    item.destination = entry.destination;
    item.checks = kvr_download::FileChecks::sha1_or_length(entry.sha1, entry.size);
    item.size = entry.size;
    item.body = entry.body;
    job.items.push_back(std::move(item));
  }
  // Covers a plan without entries as well as one where no entry had a candidate.
  if (job.items.empty()) {
    auto error = kvr_core::unsupported_error("没有需要下载的文件", plan.version_id + " 的安装清单是空的");
    return std::unexpected(kvr_core::app_error_with_hint(std::move(error), "试试刷新版本清单后重试"));
  }
  job.version_id = plan.version_id;
  job.parent_id = std::move(parent_id);
  job.sink = std::move(sink);
  return kvr_download::start_download_job(context, std::move(job));
}

}  // namespace kvr_service::install
