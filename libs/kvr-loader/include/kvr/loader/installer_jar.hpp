#pragma once
// Reading a Forge or NeoForge installer jar: its install profile and version JSON texts, and the
// libraries it carries under "maven/". Blocking file and archive work (run on the blocking pool).

#include <filesystem>
#include <optional>
#include <string>

#include <kvr/core/app_error.hpp>

namespace kvr_loader {

struct InstallerTexts {
  std::string profile;                 // "install_profile.json"
  std::optional<std::string> version;  // "version.json", absent when the jar has none
};

// Both entries looked up exactly as named at the archive's root; each must be UTF-8 text.
[[nodiscard]] kvr_core::Result<InstallerTexts> read_installer_profile(const std::filesystem::path& jar);

// Every file entry under "maven/" whose rest is a safe relative path, written below `folder`
// (replacing what is there); directories, other entries and unsafe names are skipped.
[[nodiscard]] kvr_core::VoidResult extract_embedded_libraries(const std::filesystem::path& jar,
                                                              const std::filesystem::path& folder);

}  // namespace kvr_loader
