/*
 * Reads and writes asset index records as JSON: both ways in, from text and from a parsed value,
 * go through remote_checks, while the ways out convert without a check.
 */
#include <kvr/core/asset_index.hpp>

#include "kvr/core/version_codecs.hpp"
#include "remote_checks.hpp"

namespace kvr_core {

Result<AssetIndexFile> parse_asset_index(std::string_view text) {
  return remote_checks::parse_checked<AssetIndexFile>(text, kAssetIndexParseTitle);
}

nlohmann::json asset_index_file_to_value(const AssetIndexFile& file) { return json::to_value(file); }

json::JsonResult<AssetIndexFile> asset_index_file_from_value(const nlohmann::json& value) {
  return remote_checks::checked(json::from_value<AssetIndexFile>(value));
}

nlohmann::json asset_index_to_value(const std::optional<AssetIndex>& index) { return json::to_value(index); }

json::JsonResult<AssetIndex> asset_index_from_value(const nlohmann::json& value) {
  return remote_checks::checked(json::from_value<AssetIndex>(value));
}

// The hash is part of the key, so an index that keeps its id but changes its content gets a new
// key: id "17" with hash "ab12" gives "assets:index:17:ab12", and without a hash
// "assets:index:17".
std::string asset_index_cache_key(const AssetIndex& index) {
  std::string key = "assets:index:" + index.id;
  if (index.sha1) key += ":" + *index.sha1;
  return key;
}

}  // namespace kvr_core
