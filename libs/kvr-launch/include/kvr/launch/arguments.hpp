#pragma once
// The game's command line from a resolved version and the facts of one launch. Pure: reads no
// file, starts nothing, logs nothing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvr/core/app_error.hpp"
#include "kvr/core/arguments.hpp"
#include "kvr/core/platform_profile.hpp"
#include "kvr/core/rules.hpp"
#include "kvr/core/version_detail.hpp"

namespace kvr_launch {

struct LaunchContext {
  std::string version_name;
  std::string version_type;
  std::string player_name;
  std::string player_uuid;
  std::string access_token;
  std::string user_type;
  std::filesystem::path game_dir;
  std::filesystem::path assets_dir;
  std::string asset_index;
  std::filesystem::path natives_dir;
  std::filesystem::path libraries_dir;
  std::vector<std::filesystem::path> classpath;  // final order: libraries, then the client jar
  std::optional<std::filesystem::path> client_jar;
  std::vector<std::string> extra_jvm_args;   // already split into single arguments
  std::vector<std::string> extra_game_args;  // already split into single arguments
  std::uint32_t width = 0;                   // 0: not set
  std::uint32_t height = 0;                  // 0: not set
  bool fullscreen = false;
  std::uint32_t java_major = 0;  // kept beside the context; the builder does not read it
  std::uint32_t memory_mb = 0;
};

struct LaunchCommand {
  std::vector<std::string> jvm_args;
  std::string main_class;
  std::vector<std::string> game_args;
  friend bool operator==(const LaunchCommand&, const LaunchCommand&) = default;
};

inline constexpr std::string_view kLauncherName = "KVR";
inline constexpr std::string_view kLauncherVersion = "0.1.0";

// The values that "${name}" placeholders stand for in one launch.
class PlaceholderTable {
 public:
  PlaceholderTable(const LaunchContext& context, const kvr_core::PlatformProfile& profile);

  // The value of a whole placeholder such as "${game_directory}"; none for a name outside the table.
  [[nodiscard]] const std::string* find(std::string_view placeholder) const noexcept;
  [[nodiscard]] const std::string& classpath() const noexcept { return classpath_; }

 private:
  std::string classpath_;
  std::vector<std::pair<std::string_view, std::string>> entries_;
};

// The rule-filtered texts of one argument list, in document order, not yet substituted.
[[nodiscard]] std::vector<std::string> collect_version_arguments(std::span<const kvr_core::Argument> arguments,
                                                                 const kvr_core::RuleContext& rules);

// The old single-text game arguments: whitespace (White_Space) splits outside double quotes,
// quotes are dropped, empty arguments vanish, a backslash is an ordinary character.
[[nodiscard]] std::vector<std::string> split_legacy_arguments(std::string_view text);

// The user's extra JVM or game arguments: words at White_Space, runs of it separating, no
// quoting understood, no empty words.
[[nodiscard]] std::vector<std::string> split_extra_args(std::string_view text);

// One left-to-right pass: each known placeholder is replaced by its value, which is never
// scanned again (a folder named "${auth_access_token}" stays literal); unknown ones stay.
[[nodiscard]] std::string substitute_placeholders(std::string_view argument, const PlaceholderTable& table);

// Appends `flag` and `value` unless an element equals `flag` anywhere in the list.
void add_game_flag_if_absent(std::vector<std::string>& arguments, std::string_view flag, std::string_view value);

// Drops repeats. Game mode (keep_differing_pairs false): a repeated flag keeps its first place and
// takes the last value, except "--tweakClass". JVM mode: pairs with differing values all stay.
[[nodiscard]] std::vector<std::string> dedupe_launch_arguments(std::vector<std::string> arguments,
                                                               bool keep_differing_pairs);

// JVM arguments, then the main class is run with the game arguments.
[[nodiscard]] kvr_core::Result<LaunchCommand> build_launch_arguments(
    const kvr_core::VersionDetail& version, const LaunchContext& context, const kvr_core::RuleContext& rules,
    const kvr_core::PlatformProfile& profile = kvr_core::current_platform_profile());

}  // namespace kvr_launch
