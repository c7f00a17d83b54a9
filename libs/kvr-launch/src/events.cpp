/*
 * Turns launch phases, time spans, statuses and events into the names, numbers and JSON texts that
 * represent them.
 */
#include "kvr/launch/events.hpp"

#include <type_traits>

namespace kvr_launch {

std::string_view launch_phase_log_name(LaunchPhase phase) noexcept {
  switch (phase) {
    case LaunchPhase::Preparing: return "Preparing";
    case LaunchPhase::Running: return "Running";
    case LaunchPhase::Exited: return "Exited";
    case LaunchPhase::Failed: return "Failed";
    case LaunchPhase::Cancelled: return "Cancelled";
  }
  return "Preparing";
}

// Fractions are cut off, so 1.9 ms gives 1; a negative span gives 0 instead of wrapping to a huge
// unsigned number.
std::uint64_t duration_ms(std::chrono::steady_clock::duration span) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string launch_status_json_text(const LaunchStatus& status) { return kvr_core::json::to_text(status); }

std::string launch_status_list_json_text(const std::vector<LaunchStatus>& statuses) {
  return kvr_core::json::to_text(statuses);
}

std::string launch_event_json_text(const LaunchEvent& event) {
  // The tag first, then the record's own members in the same object.
  std::string out;
  std::visit(
      [&](const auto& record) {
        const bool log = std::is_same_v<std::decay_t<decltype(record)>, LaunchLog>;
        out = log ? R"({"kind":"log",)" : R"({"kind":"status",)";
        const std::string members = kvr_core::json::to_text(record);
        // Skips the record's own '{', since `out` already opened the object: {"a":1} becomes
        // {"kind":"log","a":1}. The record must have at least one member, or the comma would be
        // left dangling.
        out.append(members, 1);
      },
      event.value);
  return out;
}

}  // namespace kvr_launch
