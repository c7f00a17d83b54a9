/*
 * Declares plain records for the version list and one parse function that turns the list's text
 * into them or into an error; the defaulted comparisons go member by member, so two manifests are
 * equal only when their versions stand in the same order.
 */
#pragma once
// Mojang's list of every official game version.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <kvr/core/app_error.hpp>

namespace kvr_core {

struct LatestVersions {
  std::string release;
  std::string snapshot;
  friend bool operator==(const LatestVersions&, const LatestVersions&) = default;
};

struct VersionSummary {
  std::string id;
  std::string type;
  std::string url;
  // An empty optional and an optional that holds an empty string compare unequal, so the two must
  // not be swapped for each other.
  std::optional<std::string> sha1;
  std::optional<std::string> time;
  std::optional<std::string> release_time;  // key `releaseTime`
  friend bool operator==(const VersionSummary&, const VersionSummary&) = default;
};

struct VersionManifest {
  LatestVersions latest;
  std::vector<VersionSummary> versions;
  friend bool operator==(const VersionManifest&, const VersionManifest&) = default;
};

inline constexpr std::string_view kVersionManifestParseTitle = "版本清单解析失败";

// Faults give a `parse` error titled "版本清单解析失败".
[[nodiscard]] Result<VersionManifest> parse_version_manifest(std::string_view text);

}  // namespace kvr_core
