/*
 * Hands out named stderr loggers that share one level and lets that level change at run time. The
 * first request reads the level from KVR_LOG. One mutex covers the level and the find-or-create
 * step, so two threads asking for the same name cannot both register it, which spdlog refuses.
 */
#include "log.hpp"

#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>

namespace kvr_desktop {

namespace {
std::mutex g_mutex;
spdlog::level::level_enum g_level = spdlog::level::warn;

spdlog::level::level_enum initial_level() {
  const char* env = std::getenv("KVR_LOG");
  if (env && *env) {
    auto l = spdlog::level::from_str(env);
    // from_str returns off for text it does not know, so off counts only when spelled out;
    // KVR_LOG=loud gives warn.
    if (l != spdlog::level::off || std::string_view(env) == "off") return l;
  }
  return spdlog::level::warn;
}
}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  std::lock_guard lock(g_mutex);
  static const bool once = [] {
    g_level = initial_level();
    return true;
  }();
  (void)once;
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto log = spdlog::stderr_color_mt(name);
  log->set_level(g_level);
  log->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  return log;
}

void apply_log_level(std::string_view level) {
  static constexpr std::string_view names[] = {"error", "warn", "info", "debug", "trace"};
  bool known = false;
  for (auto n : names) known = known || n == level;
  if (!known) return;
  std::lock_guard lock(g_mutex);
  g_level = spdlog::level::from_str(std::string(level));
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->set_level(g_level); });
}

}  // namespace kvr_desktop
