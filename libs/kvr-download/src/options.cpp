/*
 * Turns the user's download settings into the limits that the engine works with, and makes paths
 * printable.
 */
#include "kvr/download/options.hpp"

#include <algorithm>
#include <limits>

#include "kvr/core/text.hpp"

namespace kvr_download {

DownloadOptions build_download_engine_options(const DownloadSettings& s, bool split_allowed) {
  DownloadOptions o;
  // With splitting on, 0 or 1 connections are raised to 2 before the cap; otherwise a file gets
  // one.
  o.file_connections = split_allowed && s.split_enabled
                           ? std::min<std::uint64_t>(std::max<std::uint64_t>(s.split_connections, 2), kMaxFileConnections)
                           : 1;
  o.total_connections = std::min<std::uint64_t>(std::max<std::uint64_t>(s.split_total_connections, 2), kMaxTotalConnections);
  return o;
}

std::uint64_t effective_download_concurrency(const DownloadSettings& s, bool official_preferred) {
  // Zero asks for the default; another value is used without a cap here.
  if (s.concurrency != 0) return s.concurrency;
  return official_preferred ? 64 : 16;
}

// For display only: replaced bytes cannot be turned back into the path.
std::string path_to_display_string(const std::filesystem::path& path) {
  // Linux paths are bytes; invalid UTF-8 sequences become U+FFFD.
  return kvr_core::replace_invalid_utf8_bytes(path.native());
}

}  // namespace kvr_download
