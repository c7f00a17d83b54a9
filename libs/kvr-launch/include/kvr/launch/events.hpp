#pragma once
// What the page hears about a launch on "launch://event": phase changes and the game's lines.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvr/core/json.hpp"

namespace kvr_launch {

inline constexpr std::string_view kLaunchEvent = "launch://event";

enum class LaunchPhase : std::uint8_t { Preparing = 0, Running = 1, Exited = 2, Failed = 3, Cancelled = 4 };

// "Preparing", "Running", ...: the phase as a field of log lines.
[[nodiscard]] std::string_view launch_phase_log_name(LaunchPhase phase) noexcept;

struct LaunchStatus {
  std::string session_id;
  std::string version_id;
  LaunchPhase phase = LaunchPhase::Preparing;
  std::string message;
  std::optional<std::int32_t> exit_code;  // only in a final status whose wait succeeded
  std::uint64_t duration_ms = 0;
  std::optional<std::string> java_path;
  std::optional<std::uint32_t> java_major;
  friend bool operator==(const LaunchStatus&, const LaunchStatus&) = default;
};

struct LaunchLog {
  std::string session_id;
  std::string stream;  // "stdout" or "stderr"
  std::string text;    // one line without its ending; may be empty
  friend bool operator==(const LaunchLog&, const LaunchLog&) = default;
};

struct LaunchEvent {
  std::variant<LaunchLog, LaunchStatus> value;
  friend bool operator==(const LaunchEvent&, const LaunchEvent&) = default;
};

// The sink of one launch: shared by the command and then the session's monitor, callable from
// any thread; a delivery that fails is the sink's own business and never reaches the launch.
using EmitLaunchEvent = std::function<void(const LaunchEvent&)>;

// Whole milliseconds of a monotonic span, as statuses carry it (0 for a negative span).
[[nodiscard]] std::uint64_t duration_ms(std::chrono::steady_clock::duration span) noexcept;

// Keys in declaration order, absent values as null. A status or log is one object; an event
// has "kind" ("log" or "status") first and its record's keys flattened after it.
[[nodiscard]] std::string launch_status_json_text(const LaunchStatus& status);
[[nodiscard]] std::string launch_status_list_json_text(const std::vector<LaunchStatus>& statuses);
[[nodiscard]] std::string launch_event_json_text(const LaunchEvent& event);

}  // namespace kvr_launch

KVR_JSON_ENUM(kvr_launch::LaunchPhase, "LaunchPhase", kvr_core::json::variant("preparing", kvr_launch::LaunchPhase::Preparing),
              kvr_core::json::variant("running", kvr_launch::LaunchPhase::Running),
              kvr_core::json::variant("exited", kvr_launch::LaunchPhase::Exited),
              kvr_core::json::variant("failed", kvr_launch::LaunchPhase::Failed),
              kvr_core::json::variant("cancelled", kvr_launch::LaunchPhase::Cancelled));

KVR_JSON_RECORD(kvr_launch::LaunchStatus, "LaunchStatus",
                kvr_core::json::field("sessionId", &kvr_launch::LaunchStatus::session_id, kvr_core::json::required),
                kvr_core::json::field("versionId", &kvr_launch::LaunchStatus::version_id, kvr_core::json::required),
                kvr_core::json::field("phase", &kvr_launch::LaunchStatus::phase, kvr_core::json::required),
                kvr_core::json::field("message", &kvr_launch::LaunchStatus::message, kvr_core::json::required),
                kvr_core::json::field("exitCode", &kvr_launch::LaunchStatus::exit_code),
                kvr_core::json::field("durationMs", &kvr_launch::LaunchStatus::duration_ms, kvr_core::json::required),
                kvr_core::json::field("javaPath", &kvr_launch::LaunchStatus::java_path),
                kvr_core::json::field("javaMajor", &kvr_launch::LaunchStatus::java_major));

KVR_JSON_RECORD(kvr_launch::LaunchLog, "LaunchLog",
                kvr_core::json::field("sessionId", &kvr_launch::LaunchLog::session_id, kvr_core::json::required),
                kvr_core::json::field("stream", &kvr_launch::LaunchLog::stream, kvr_core::json::required),
                kvr_core::json::field("text", &kvr_launch::LaunchLog::text, kvr_core::json::required));
