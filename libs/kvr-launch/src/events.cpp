#include "kvr/launch/events.hpp"

#include <tuple>
#include <type_traits>

namespace kvr_launch {
namespace {

// Writes a declared record's fields in their declared order after whatever `out` holds.
template <class T>
void append_fields(nlohmann::ordered_json& out, const T& record) {
  std::apply(
      [&](const auto&... f) {
        ((out[std::string(f.key)] = std::decay_t<decltype(f)>::FieldCodec::write(record.*(f.member))), ...);
      },
      kvr_core::json::Codec<T>::fields());
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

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

std::uint64_t duration_ms(std::chrono::steady_clock::duration span) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

nlohmann::ordered_json launch_status_to_value(const LaunchStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  append_fields(out, status);
  return out;
}

nlohmann::ordered_json launch_event_to_value(const LaunchEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::visit(
      [&](const auto& record) {
        out["kind"] = std::is_same_v<std::decay_t<decltype(record)>, LaunchLog> ? "log" : "status";
        append_fields(out, record);
      },
      event.value);
  return out;
}

std::string launch_status_json_text(const LaunchStatus& status) { return dump(launch_status_to_value(status)); }

std::string launch_status_list_json_text(const std::vector<LaunchStatus>& statuses) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : statuses) out.push_back(launch_status_to_value(s));
  return dump(out);
}

std::string launch_event_json_text(const LaunchEvent& event) { return dump(launch_event_to_value(event)); }

}  // namespace kvr_launch
