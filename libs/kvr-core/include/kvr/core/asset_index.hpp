#pragma once
// The asset index reference of a version, and the asset index document itself.

#include <cstdint>
#include <optional>
#include <string>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/text_map.hpp>

namespace kvr_core {

struct AssetIndex {
  std::string id;  // a single plain file name
  std::string url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> total_size;  // key `totalSize`
  friend bool operator==(const AssetIndex&, const AssetIndex&) = default;
};

struct AssetObject {
  std::string hash;  // exactly 40 hexadecimal digits
  std::uint64_t size = 0;
  friend bool operator==(const AssetObject&, const AssetObject&) = default;
};

struct AssetIndexFile {
  TextMap<AssetObject> objects;
  std::optional<bool> virtual_;            // key `virtual`
  std::optional<bool> map_to_resources;    // key `mapToResources`
  friend bool operator==(const AssetIndexFile&, const AssetIndexFile&) = default;
};

inline constexpr std::string_view kAssetIndexParseTitle = "资源索引解析失败";

// Reads a fetched index document. Faults give a `parse` error titled "资源索引解析失败"; an
// object hash that is not 40 hexadecimal digits gives a `validation` error.
[[nodiscard]] Result<AssetIndexFile> parse_asset_index(std::string_view text);

[[nodiscard]] nlohmann::json asset_index_file_to_value(const AssetIndexFile& file);
[[nodiscard]] json::JsonResult<AssetIndexFile> asset_index_file_from_value(const nlohmann::json& value);
[[nodiscard]] nlohmann::json asset_index_to_value(const std::optional<AssetIndex>& index);
[[nodiscard]] json::JsonResult<AssetIndex> asset_index_from_value(const nlohmann::json& value);

// Key of a parsed index in the metadata cache: "assets:index:" + id, then ":" + sha1 when the
// reference names one, so a revised index under the same id is never served stale.
[[nodiscard]] std::string asset_index_cache_key(const AssetIndex& index);

}  // namespace kvr_core
