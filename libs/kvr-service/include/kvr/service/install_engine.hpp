#pragma once
// The install service bound to the network: metadata over the configured sources, and a plan
// turned into a download job over the official host and its mirror.

#include <functional>
#include <string>
#include <vector>

#include <kvr/core/runtime_fwd.hpp>
#include <kvr/download/job.hpp>
#include <kvr/service/install.hpp>
#include <kvr/service/sources.hpp>
#include <kvr/source/candidates.hpp>

namespace kvr_service::install {

// Blocks the calling thread until the request ends: call it from the blocking pool or a plain
// thread, never from a task of `runtime`.
[[nodiscard]] versions::MetadataFetch blocking_metadata_fetch(sources::SourceAccess access, kvr_core::Runtime& runtime);

// Starts the plan's job with the job context of the moment (settings copied at the start).
[[nodiscard]] PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                                    std::function<kvr_download::JobContext()> job_context);

}  // namespace kvr_service::install
