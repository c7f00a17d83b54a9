#pragma once
// One entry of a version's `libraries`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kvr/core/artifact.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/rules.hpp>
#include <kvr/core/text_map.hpp>

namespace kvr_core {

struct Extract {
  std::vector<std::string> exclude;  // entry-name prefixes skipped on extraction
  friend bool operator==(const Extract&, const Extract&) = default;
};

struct Library {
  std::string name;  // maven coordinate, kept as read
  std::optional<LibraryDownloads> downloads;
  std::optional<TextMap<std::string>> natives;  // os name -> classifier template (may hold ${arch})
  std::optional<std::vector<Rule>> rules;
  std::optional<Extract> extract;
  std::optional<std::string> url;  // maven repository base when downloads has no artifact
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  friend bool operator==(const Library&, const Library&) = default;
};

[[nodiscard]] nlohmann::json library_to_value(const Library& library);
[[nodiscard]] nlohmann::json extract_to_value(const std::optional<Extract>& extract);
[[nodiscard]] json::JsonResult<Library> library_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<Extract> extract_from_value(const nlohmann::json& value);
[[nodiscard]] json::JsonResult<TextMap<std::string>> natives_map_from_value(const nlohmann::json& value);

}  // namespace kvr_core
