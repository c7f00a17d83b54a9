#pragma once
// A game version's JSON document.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kvr/core/app_error.hpp>
#include <kvr/core/arguments.hpp>
#include <kvr/core/artifact.hpp>
#include <kvr/core/asset_index.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/library.hpp>

namespace kvr_core {

struct JavaVersion {
  std::uint32_t major_version = 0;  // key `majorVersion`
  std::optional<std::string> component;
  friend bool operator==(const JavaVersion&, const JavaVersion&) = default;
};

struct VersionDetail {
  std::string id;
  std::optional<std::string> type;
  std::optional<std::string> inherits_from;  // key `inheritsFrom`; a valid version id
  std::optional<std::string> main_class;     // key `mainClass`
  std::optional<std::string> assets;
  std::optional<AssetIndex> asset_index;  // key `assetIndex`
  std::optional<VersionDownloads> downloads;
  std::vector<Library> libraries;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;  // key `minecraftArguments`
  std::optional<JavaVersion> java_version;         // key `javaVersion`
  friend bool operator==(const VersionDetail&, const VersionDetail&) = default;
};

inline constexpr std::string_view kVersionJsonParseTitle = "版本 JSON 解析失败";

// Reads one version JSON text. Faults give a `parse` error titled "版本 JSON 解析失败"; a remote
// path, classifier, asset index id or parent id that could leave its folder gives a
// `validation` error. No partial record is returned.
[[nodiscard]] Result<VersionDetail> parse_version_json(std::string_view text);

// The cache road: all eleven keys are written, none as null.
[[nodiscard]] nlohmann::json version_detail_to_value(const VersionDetail& detail);
[[nodiscard]] json::JsonResult<VersionDetail> version_detail_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<JavaVersion> java_version_from_value(const nlohmann::json& value);

// The asset index a version uses: its `assets` text (even when empty), else its asset index's
// id, else "legacy". The install, the launch and the loader installers all go by this.
[[nodiscard]] std::string version_asset_index_id(const VersionDetail& detail);

}  // namespace kvr_core
