#pragma once
// The settings record: every section, key, enumeration and default, and the repair rules
// that every record passes before it becomes the held settings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr_core {

enum class SourceStrategy : std::uint8_t { MirrorFirst, Auto, OfficialFirst };
enum class MemoryMode : std::uint8_t { Auto, Custom };
enum class IsolationPolicy : std::uint8_t { Off, Modable, NonRelease, NonReleaseOrModable, All };
enum class ProcessPriority : std::uint8_t { Low, Normal, High };
enum class CloseAction : std::uint8_t { Quit, Background };
enum class StartPage : std::uint8_t { Last, Launch, Download, Instance, Setting };
enum class ThemeMode : std::uint8_t { System, Light, Dark };
enum class Accent : std::uint8_t { Yellow, Sky, Mint, Sakura, Graphite };
enum class AnimationMode : std::uint8_t { System, On, Off };
enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug, Trace };
enum class UpdateChannel : std::uint8_t { Stable, Preview };

// The mirror beside the official servers, tagged by `kind`; only a custom mirror has a value.
struct MirrorProvider {
  enum class Kind : std::uint8_t { Official, Bmclapi, Custom };
  Kind kind = Kind::Bmclapi;
  std::string value;  // the custom mirror's base address; empty and unused for the others

  [[nodiscard]] static MirrorProvider official() { return {Kind::Official, {}}; }
  [[nodiscard]] static MirrorProvider bmclapi() { return {Kind::Bmclapi, {}}; }
  [[nodiscard]] static MirrorProvider custom(std::string value) { return {Kind::Custom, std::move(value)}; }

  // Kinds equal, and for custom mirrors the values byte for byte.
  friend bool operator==(const MirrorProvider& a, const MirrorProvider& b) noexcept {
    return a.kind == b.kind && (a.kind != Kind::Custom || a.value == b.value);
  }
};

struct MirrorConfig {
  MirrorProvider provider;
  SourceStrategy download_strategy = SourceStrategy::Auto;
  SourceStrategy version_strategy = SourceStrategy::Auto;
  friend bool operator==(const MirrorConfig&, const MirrorConfig&) = default;
};

struct DownloadConfig {
  std::uint32_t concurrency = 0;
  std::uint32_t speed_limit_kbps = 0;
  bool split_enabled = true;
  std::uint32_t split_connections = 16;
  std::uint32_t split_total_connections = 32;
  std::uint32_t retries = 1;
  friend bool operator==(const DownloadConfig&, const DownloadConfig&) = default;
};

struct JavaConfig {
  std::optional<std::filesystem::path> manual_path;
  bool auto_download = true;
  friend bool operator==(const JavaConfig&, const JavaConfig&) = default;
};

struct LaunchConfig {
  std::string player_name = "Steve";
  MemoryMode memory_mode = MemoryMode::Auto;
  std::uint32_t memory_mb = 4096;
  std::uint32_t window_width = 854;
  std::uint32_t window_height = 480;
  bool fullscreen = false;
  std::string extra_jvm_args;
  std::string extra_game_args;
  std::string language = "zh_cn";
  std::string pre_launch_command;
  bool wait_command = true;
  IsolationPolicy isolation = IsolationPolicy::All;
  ProcessPriority priority = ProcessPriority::Normal;
  bool high_perf_gpu = false;
  friend bool operator==(const LaunchConfig&, const LaunchConfig&) = default;
};

struct UiConfig {
  bool remember_window = true;
  CloseAction close_action = CloseAction::Background;
  std::string last_tab = "launch";
  StartPage start_page = StartPage::Last;
  ThemeMode theme_mode = ThemeMode::System;
  Accent accent = Accent::Yellow;
  AnimationMode animation = AnimationMode::System;
  std::optional<std::string> accent_custom;
  std::uint32_t surface_opacity = 100;
  std::uint32_t surface_blur = 0;
  std::optional<std::string> background_image;
  std::uint32_t background_overlay = 60;
  std::uint32_t background_blur = 0;
  std::uint32_t window_width = 1180;
  std::uint32_t window_height = 760;
  friend bool operator==(const UiConfig&, const UiConfig&) = default;
};

struct LogConfig {
  LogLevel level = LogLevel::Warn;
  friend bool operator==(const LogConfig&, const LogConfig&) = default;
};

struct UpdateConfig {
  UpdateChannel channel = UpdateChannel::Stable;
  bool auto_check = true;
  bool auto_download = false;
  std::string skipped_version;
  std::uint64_t last_check_at = 0;
  std::string last_seen_version;
  std::string force_version;
  std::string force_title;
  std::string force_notes;
  std::vector<std::string> force_changelog;
  friend bool operator==(const UpdateConfig&, const UpdateConfig&) = default;
};

// A plain value: copies are deep and share nothing.
struct Config {
  std::uint32_t schema_version = 1;
  MirrorConfig mirror;
  DownloadConfig download;
  JavaConfig java;
  LaunchConfig launch;
  UiConfig ui;
  LogConfig log;
  UpdateConfig update;
  friend bool operator==(const Config&, const Config&) = default;
};

[[nodiscard]] Config default_config();
[[nodiscard]] LaunchConfig default_launch_config();
[[nodiscard]] UiConfig default_ui_config();
[[nodiscard]] inline Config clone_config(const Config& config) { return config; }

// Clamps numbers into their limits and repairs blank or malformed texts; idempotent.
[[nodiscard]] Config normalize_config(Config config);

// A quarter of the physical memory, 512..8192 MiB, rounded to a multiple of 256.
[[nodiscard]] std::uint64_t compute_auto_memory_mb(std::uint64_t total_mib) noexcept;

// The download limiter's rate in bytes per second (0: no limit); never overflows.
[[nodiscard]] constexpr std::uint64_t speed_limit_bytes_per_second(const DownloadConfig& d) noexcept {
  return static_cast<std::uint64_t>(d.speed_limit_kbps) * 1024U;
}

// Attempts at one address: retries + 1, saturating.
[[nodiscard]] constexpr std::uint32_t attempts_per_address(const DownloadConfig& d) noexcept {
  return d.retries == UINT32_MAX ? UINT32_MAX : d.retries + 1;
}

// Names of every enumeration value, as the settings file and the JSON form spell them.
[[nodiscard]] std::string_view enum_name(SourceStrategy v) noexcept;
[[nodiscard]] std::string_view enum_name(MemoryMode v) noexcept;
[[nodiscard]] std::string_view enum_name(IsolationPolicy v) noexcept;
[[nodiscard]] std::string_view enum_name(ProcessPriority v) noexcept;
[[nodiscard]] std::string_view enum_name(CloseAction v) noexcept;
[[nodiscard]] std::string_view enum_name(StartPage v) noexcept;
[[nodiscard]] std::string_view enum_name(ThemeMode v) noexcept;
[[nodiscard]] std::string_view enum_name(Accent v) noexcept;
[[nodiscard]] std::string_view enum_name(AnimationMode v) noexcept;
[[nodiscard]] std::string_view enum_name(LogLevel v) noexcept;
[[nodiscard]] std::string_view enum_name(UpdateChannel v) noexcept;
[[nodiscard]] std::string_view enum_name(MirrorProvider::Kind v) noexcept;

}  // namespace kvr_core
