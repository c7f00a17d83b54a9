/*
 * Turns an install plan into a download job and starts it. Each plan entry's kind is mapped to a
 * source kind, which with the source settings gives its candidate addresses, and the entry becomes
 * one download item. Addresses fit for split downloads are picked out of those candidates into a
 * list of their own. The finished job goes to start_download_job, whose first progress snapshot or
 * error is returned unchanged.
 */
#include "kvr/download/install.hpp"

namespace kvr_download {

std::string_view plan_entry_group_key(PlanEntryKind kind) noexcept {
  switch (kind) {
    case PlanEntryKind::VersionJson: return "json";
    case PlanEntryKind::ClientJar: return "jar";
    case PlanEntryKind::Library: return "library";
    case PlanEntryKind::Natives: return "native";
    case PlanEntryKind::AssetIndex: return "assetIndex";
    case PlanEntryKind::Asset: return "asset";
    case PlanEntryKind::Mod: return "mod";
  }
  // Reached only by a value outside the enumerators; source_kind_for answers Metadata in that
  // case.
  return "asset";
}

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
  return kvr_source::SourceKind::Metadata;
}

// Under Auto the prefer_official flag decides; under the remaining strategies it has no effect.
bool prefers_official_source(const kvr_source::SourceSettings& s) noexcept {
  return s.strategy == kvr_source::SourceStrategy::OfficialFirst ||
         (s.strategy == kvr_source::SourceStrategy::Auto && s.prefer_official);
}

std::vector<std::string> drop_third_party_host_urls(const kvr_source::Endpoints& endpoints,
                                                    const std::vector<std::string>& urls) {
  // The first address decides for the whole list: if it fails the test, the result is empty even
  // when later ones would pass.
  if (urls.empty() || !kvr_source::url_avoids_third_party_hosts(endpoints, urls.front())) return {};
  std::vector<std::string> out;
  for (const auto& url : urls)
    if (kvr_source::url_avoids_third_party_hosts(endpoints, url)) out.push_back(url);
  return out;
}

kvr_core::Result<TaskProgress> start_install_download(const JobContext& context, const kvr_source::Endpoints& endpoints,
                                                      const kvr_source::SourceSettings& download_sources,
                                                      InstallPlan plan, ProgressSink sink,
                                                      std::optional<std::string> parent_id) {
  DownloadJob job;
  job.task_id = new_task_id();
  for (auto& entry : plan.entries) {
    auto urls = kvr_source::candidate_urls(endpoints, download_sources, source_kind_for(entry.kind), entry.url);
    // An entry without a candidate address is left out of the job and is not counted as a failure.
    if (urls.empty()) continue;
    DownloadItem item;
    item.label = path_to_display_string(entry.destination);
    // Filtered before urls is moved from on the next line.
    item.split_urls = drop_third_party_host_urls(endpoints, urls);
    item.urls = std::move(urls);
    item.destination = std::move(entry.destination);
    item.sha1 = std::move(entry.sha1);
    item.size = entry.size;
    job.items.push_back(std::move(item));
  }
  job.version_id = std::move(plan.version_id);
  job.parent_id = std::move(parent_id);
  job.sink = std::move(sink);
  return start_download_job(context, std::move(job));
}

}  // namespace kvr_download
