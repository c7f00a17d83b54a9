#pragma once
// The install plan of one game version turned into one download job over its candidate sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/download/job.hpp"
#include "kvr/source/candidates.hpp"

namespace kvr_download {

enum class PlanEntryKind : std::uint8_t { VersionJson, ClientJar, Library, Natives, AssetIndex, Asset, Mod };

// The install preview's group key: "json", "jar", "library", "native", "assetIndex", "asset", "mod".
[[nodiscard]] std::string_view plan_entry_group_key(PlanEntryKind kind) noexcept;
[[nodiscard]] kvr_source::SourceKind source_kind_for(PlanEntryKind kind) noexcept;

struct PlanEntry {
  std::filesystem::path destination;
  std::string url;  // the official address
  std::optional<std::string> sha1;
  std::uint64_t size = 0;
  PlanEntryKind kind = PlanEntryKind::Asset;
};

struct InstallPlan {
  std::string version_id;
  std::vector<PlanEntry> entries;
};

// officialFirst, or auto with a stored probe that found the official source fast.
[[nodiscard]] bool prefers_official_source(const kvr_source::SourceSettings& settings) noexcept;

// The candidates that segmented downloads may use: none when the preferred one is a filtered
// mirror, else those that pass the filter.
[[nodiscard]] std::vector<std::string> drop_third_party_host_urls(const kvr_source::Endpoints& endpoints,
                                                                  const std::vector<std::string>& urls);

// `download_sources`: the download source choice, read once for the whole plan.
[[nodiscard]] kvr_core::Result<TaskProgress> start_install_download(const JobContext& context,
                                                                    const kvr_source::Endpoints& endpoints,
                                                                    const kvr_source::SourceSettings& download_sources,
                                                                    InstallPlan plan, ProgressSink sink,
                                                                    std::optional<std::string> parent_id);

}  // namespace kvr_download
