#pragma once
// Version numbers of the self-update: the running version, the lenient reading of version texts
// (blanks and one leading "v" allowed), their order and the names of the downloaded files.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/app_error.hpp"

namespace kvr_update {

struct SemVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers

  // major, minor, patch; then pre-release by semver precedence; then build metadata as a final
  // tie-break (none lowest), so the order is total.
  friend std::strong_ordering operator<=>(const SemVersion& a, const SemVersion& b);
  friend bool operator==(const SemVersion& a, const SemVersion& b) { return (a <=> b) == 0; }
};

// "0.1.0": the program's own version.
inline constexpr std::string_view kRunningVersion = "0.1.0";
[[nodiscard]] std::string running_version_text();

// Trims white space, drops one leading "v"/"V", then reads a strict semantic version.
[[nodiscard]] std::optional<SemVersion> parse_version_text(std::string_view text);
// major.minor.patch[-pre][+build]
[[nodiscard]] std::string version_text(const SemVersion& version);

// The file names of a downloaded update beside the executable: ".{stem}-new-{version}" with the
// platform's executable suffix (none on Linux), and the same with ".zip".
[[nodiscard]] kvr_core::Result<std::string> update_package_exe_name(std::string_view version, std::string_view stem,
                                                                    std::string_view exe_suffix = "");
[[nodiscard]] kvr_core::Result<std::string> update_package_zip_name(std::string_view version, std::string_view stem);

}  // namespace kvr_update
