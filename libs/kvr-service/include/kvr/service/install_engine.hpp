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

namespace kvr_service::install {

// Metadata over the configured sources, awaited by the caller's coroutine.
[[nodiscard]] versions::MetadataFetch metadata_fetch(sources::SourceAccess access);
// Metadata from its official address only, whatever source is configured.
[[nodiscard]] versions::MetadataFetch official_metadata_fetch(sources::SourceAccess access);

// The body of a binary document over the library sources of its official address (a mirror's
// maven first where one is configured), each candidate retried.
[[nodiscard]] std::function<boost::asio::awaitable<kvr_core::Result<std::string>>(const std::string&)> binary_fetch(
    sources::SourceAccess access);

// Starts the plan's job with the job context of the moment (settings copied at the start).
[[nodiscard]] PlanDownloadStart plan_download_start(sources::SourceAccess access,
                                                    std::function<kvr_download::JobContext()> job_context);

}  // namespace kvr_service::install
