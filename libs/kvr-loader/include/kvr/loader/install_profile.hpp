#pragma once
// The install profile of a Forge or NeoForge installer jar ("install_profile.json"): read
// strictly and whole, the version-JSON libraries inside it by the version JSON's own rules.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <kvr/core/app_error.hpp>
#include <kvr/core/json.hpp>
#include <kvr/core/library.hpp>

namespace kvr_loader {

struct DataEntry {
  std::string client;  // as stored, brackets and quotes included
  friend bool operator==(const DataEntry&, const DataEntry&) = default;
};

struct InstallProfile {
  std::string version;
  std::optional<std::string> minecraft;
  std::optional<std::string> json;
  std::map<std::string, DataEntry, std::less<>> data;
  std::vector<nlohmann::json> processors;  // not interpreted
  std::vector<kvr_core::Library> libraries;
  friend bool operator==(const InstallProfile&, const InstallProfile&) = default;
};

// The reader's fault with its position, e.g. "missing field `version` at line 1 column 2".
[[nodiscard]] kvr_core::json::JsonResult<InstallProfile> read_install_profile(std::string_view text);
// The same as the `parse` error "安装器描述解析失败".
[[nodiscard]] kvr_core::Result<InstallProfile> parse_install_profile(std::string_view text);

// A profile without processors and without a `json` value is the old (1.7.10 and earlier)
// installer format, which is refused.
[[nodiscard]] bool is_legacy_install_profile(const InstallProfile& profile) noexcept;
// Whether the installer must run (else its embedded libraries are unpacked).
[[nodiscard]] bool install_profile_runs_installer(const InstallProfile& profile) noexcept;

// The client mappings' library path named by the "MOJMAPS" data value, when it is a coordinate.
[[nodiscard]] std::optional<std::string> resolve_mojmaps_path(const InstallProfile& profile);

}  // namespace kvr_loader
