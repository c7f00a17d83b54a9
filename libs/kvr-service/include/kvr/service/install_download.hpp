#pragma once
// An install plan turned into one download job over the candidate sources of each file.

#include <optional>
#include <string>
#include <vector>

#include <kvr/download/job.hpp>
#include <kvr/service/install.hpp>
#include <kvr/source/candidates.hpp>

namespace kvr_service::install {

[[nodiscard]] kvr_source::SourceKind source_kind_for(PlanEntryKind kind) noexcept;

// officialFirst, or auto with a stored probe that found the official source fast.
[[nodiscard]] bool prefers_official_source(const kvr_net::SourceSettings& settings) noexcept;

// The candidates that segmented downloads may use: none when the preferred one is a filtered
// mirror, else those that pass the filter.
[[nodiscard]] std::vector<std::string> drop_third_party_host_urls(const kvr_source::Endpoints& endpoints,
                                                                  const std::vector<std::string>& urls);

// `download_sources`: the download source choice, read once for the whole plan. Each file is
// checked by its SHA-1 when the plan has one, else by its length.
[[nodiscard]] kvr_core::Result<kvr_download::TaskProgress> start_install_download(
    const kvr_download::JobContext& context, const kvr_source::Endpoints& endpoints,
    const kvr_net::SourceSettings& download_sources, const InstallPlan& plan, kvr_download::ProgressSink sink,
    std::optional<std::string> parent_id, std::optional<std::string> task_id = std::nullopt);

}  // namespace kvr_service::install
