#pragma once
// The values that depend on the operating system, kept together so that the Windows values of
// the game's own documents stay testable on Linux by injecting that profile.

#include <string_view>

namespace kvr_core {

struct PlatformProfile {
  std::string_view rule_os_name;           // os name that rules match; also the natives key
  std::string_view rule_os_version;        // os version that rules match (empty: unknown)
  std::string_view rule_arch;              // architecture that rules match
  std::string_view java_runtime_platform;  // platform key of the Java runtime index
  std::string_view executable_suffix;      // ending of a program file name (".exe"; none on Linux)
  std::string_view classpath_separator;    // between the entries of the game's classpath
};

inline constexpr PlatformProfile kLinuxProfile{"linux", "", "x86_64", "linux", "", ":"};
inline constexpr PlatformProfile kWindowsProfile{"windows", "", "x86_64", "windows-x64", ".exe", ";"};

// The profile of the machine the program runs on.
[[nodiscard]] constexpr const PlatformProfile& current_platform_profile() noexcept { return kLinuxProfile; }

}  // namespace kvr_core
