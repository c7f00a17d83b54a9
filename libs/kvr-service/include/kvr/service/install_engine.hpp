#pragma once
// The install service bound to the network: metadata over the configured sources, and a plan
// turned into a download job over the official host and its mirror.

#include <functional>
#include <string>
#include <vector>

#include <kvr/download/job.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/sources.hpp>
#include <kvr/source/candidates.hpp>

namespace kvr_net {
class Runtime;
}

namespace kvr_service::install {

// Blocks the calling thread until the request ends: call it from the blocking pool or a plain
// thread, never from a task of `runtime`.
[[nodiscard]] versions::MetadataFetch blocking_metadata_fetch(sources::SourceAccess access, kvr_net::Runtime& runtime);

[[nodiscard]] kvr_source::SourceKind plan_entry_source_kind(PlanEntryKind kind) noexcept;

// One download item per entry, its candidates from the entry's official URL and source kind.
[[nodiscard]] std::vector<kvr_download::DownloadItem> plan_download_items(const InstallPlan& plan,
                                                                          const kvr_source::Endpoints& endpoints,
                                                                          const kvr_net::SourceSettings& settings);

// Starts the plan's job with the job context of the moment (settings copied at the start).
[[nodiscard]] PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                                    std::function<kvr_download::JobContext()> job_context);

}  // namespace kvr_service::install
