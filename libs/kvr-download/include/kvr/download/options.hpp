#pragma once
// The two records every download is described by: one item per file, and the engine options.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvr/core/config.hpp"
#include "kvr/download/checks.hpp"

namespace kvr_download {

// The settings page offers at most these; a hand-edited settings file cannot go beyond them.
inline constexpr std::uint64_t kMaxFileConnections = 64;
inline constexpr std::uint64_t kMaxTotalConnections = 128;

struct DownloadOptions {
  std::uint64_t chunk_size = 524288;
  std::uint64_t min_split_size = 1048576;
  std::uint64_t min_run = 524288;
  std::uint64_t max_run = 4194304;
  std::uint64_t file_connections = 1;
  std::uint64_t total_connections = 2;
  friend bool operator==(const DownloadOptions&, const DownloadOptions&) = default;
};

struct DownloadItem {
  std::string label;
  std::vector<std::string> urls;
  std::vector<std::string> split_urls;
  std::filesystem::path destination;
  FileChecks checks;       // what the finished file must be, however it got there
  std::uint64_t size = 0;  // expected bytes for progress and splitting (0: unknown)
  // The file's bytes when they are already in hand (a document fetched to plan the job): judged
  // by `checks` and written without a request; the addresses are tried only when they fail.
  std::shared_ptr<const std::string> body;
};

// The `download` section of the settings.
using DownloadSettings = kvr_core::DownloadConfig;

[[nodiscard]] DownloadOptions build_download_engine_options(const DownloadSettings& settings, bool split_allowed);
// `official_preferred`: the download strategy is officialFirst, or auto with a probe that found
// the official source fast.
[[nodiscard]] std::uint64_t effective_download_concurrency(const DownloadSettings& settings, bool official_preferred);
using kvr_core::attempts_per_address;
using kvr_core::speed_limit_bytes_per_second;

[[nodiscard]] std::string path_to_display_string(const std::filesystem::path& path);

}  // namespace kvr_download
