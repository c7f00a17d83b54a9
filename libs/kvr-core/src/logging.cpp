/*
 * Filters log events by severity and target and writes the accepted ones to standard output
 * through a spdlog sink. Start-up builds the sink and the first filter once, then raises a ready
 * flag; until then events are dropped and level changes ignored. Later changes swap in a whole new
 * immutable filter, so readers on other threads see either the old one or the new one. The highest
 * severity number in the filter is also published as a plain atomic.
 */
#include "kvr/core/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "kvr/core/json.hpp"

namespace kvr_core {
namespace log_detail {
// Zero is the number of "off", so nothing counts as enabled by this value before a filter is
// installed.
std::atomic<std::uint8_t> most_verbose{0};
}  // namespace log_detail

namespace {

// Written once inside init_logging, read afterwards.
std::once_flag g_init_once;
// Stored last with release order and read with acquire order, so a thread that sees true also sees
// the finished sink and the environment flag, which are not atomic themselves.
std::atomic<bool> g_ready{false};
bool g_filter_from_environment = false;
std::shared_ptr<spdlog::sinks::sink> g_sink;

// The active filter; replacing it is the only thing that changes after start-up.
std::atomic<std::shared_ptr<const LogFilter>> g_filter;

// Indexed by the numeric value of LogSeverity in both directions, so the order must match the
// enum.
constexpr std::string_view kSeverityNames[] = {"off", "error", "warn", "info", "debug", "trace"};

std::optional<LogSeverity> severity_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSeverityNames); ++i) {
    const std::string_view n = kSeverityNames[i];
    // Only the input is lowered, so the names in the table must stay lower case. "WARN" matches
    // "warn".
    if (n.size() == name.size() &&
        std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
      return static_cast<LogSeverity>(i);
  }
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letters, digits, '_' and inner colons are accepted. Dots, dashes and spaces make the whole
// filter text invalid.
bool valid_target(std::string_view t) {
  if (t.empty() || t.front() == ':' || t.back() == ':') return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
  });
}

// `target` names the same module as `prefix` or one below it.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // The rest must start at a module boundary: "net" covers "net" and "net::http" but not
  // "network".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(LogSeverity s) {
  switch (s) {
    case LogSeverity::Error: return spdlog::level::err;
    case LogSeverity::Warn: return spdlog::level::warn;
    case LogSeverity::Info: return spdlog::level::info;
    case LogSeverity::Debug: return spdlog::level::debug;
    case LogSeverity::Trace: return spdlog::level::trace;
    case LogSeverity::Off: break;
  }
  return spdlog::level::off;
}

// Upper-case severity, right-aligned in five columns ("ERROR", " WARN").
class SeverityFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::err: text = "ERROR"; break;
      case spdlog::level::warn: text = " WARN"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      default: text = "TRACE"; break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  // spdlog clones custom flags when a formatter is cloned, so this must return a new object of the
  // same type.
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<SeverityFlag>(); }
};

void install(LogFilter filter) {
  // Read before the filter is moved into shared storage, since the move may empty its target list.
  const auto verbose = static_cast<std::uint8_t>(filter.most_verbose());
  // The old filter is freed once the last reader holding it lets go.
  g_filter.store(std::make_shared<const LogFilter>(std::move(filter)));
  log_detail::most_verbose.store(verbose, std::memory_order_relaxed);
}

}  // namespace

std::string_view log_severity_name(LogSeverity severity) noexcept {
  const auto i = static_cast<std::size_t>(severity);
  return i < std::size(kSeverityNames) ? kSeverityNames[i] : "off";
}

// The longest covering prefix wins whatever the order of entries, and a later one wins a tie. With
// net=warn and net::http=trace, "net::http::pool" gets trace, "net::dns" gets warn, and "ui" gets
// the default.
LogSeverity LogFilter::severity_for(std::string_view target) const noexcept {
  LogSeverity best = default_severity;
  std::size_t best_len = 0;
  bool matched = false;
  for (const auto& [prefix, severity] : targets) {
    if (covers(prefix, target) && (!matched || prefix.size() >= best_len)) {
      best = severity;
      best_len = prefix.size();
      matched = true;
    }
  }
  return best;
}

// Relies on the enum growing from Off to Trace, so the maximum is the most talkative level that
// some target can reach.
LogSeverity LogFilter::most_verbose() const noexcept {
  LogSeverity out = default_severity;
  for (const auto& entry : targets) out = std::max(out, entry.second);
  return out;
}

// Reads comma-separated items, each a bare level or `target=level`. Empty items are skipped, but
// one bad item rejects the whole text, as does text with no items at all. "info,net=debug" sets
// the default to info and lets net go down to debug.
std::optional<LogFilter> parse_log_filter(std::string_view text) {
  LogFilter filter;
  bool has_default = false;
  bool any = false;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma the position is npos, and substr then takes the rest of the text.
    const std::string_view item = trim_blanks(text.substr(0, comma));
    if (!item.empty()) {
      any = true;
      const std::size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        const auto s = severity_from_name(item);
        if (!s) return std::nullopt;
        filter.default_severity = *s;
        has_default = true;
      } else {
        const std::string_view target = trim_blanks(item.substr(0, eq));
        const auto s = severity_from_name(trim_blanks(item.substr(eq + 1)));
        if (!s || !valid_target(target)) return std::nullopt;
        // A repeated target replaces its earlier setting, so the last one counts.
        std::erase_if(filter.targets, [&](const auto& e) { return e.first == target; });
        filter.targets.emplace_back(std::string(target), *s);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;
  // Naming only targets silences the others: "net=debug" alone logs nothing outside net.
  if (!has_default) filter.default_severity = LogSeverity::Off;
  return filter;
}

void init_logging() {
  std::call_once(g_init_once, [] {
    const char* raw = std::getenv("KVR_LOG");
    // Set even when the text turns out to be invalid, so the variable's presence alone blocks
    // apply_log_level.
    g_filter_from_environment = raw != nullptr;
    LogFilter start;  // "warn"
    if (raw) {
      if (auto parsed = parse_log_filter(raw)) start = std::move(*parsed);
    }

    const char* no_color = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    const bool colour = no_color == nullptr || *no_color == '\0';
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(colour ? spdlog::color_mode::always
                                                                                 : spdlog::color_mode::never);
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The flag must be registered before the pattern is set, because set_pattern compiles the
    // string with the flags known then. The logger name %n carries the event's target.
    formatter->add_flag<SeverityFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %n: %v");
    sink->set_formatter(std::move(formatter));
    g_sink = std::move(sink);

    install(std::move(start));
    g_ready.store(true, std::memory_order_release);
  });
}

void apply_log_level(LogSeverity severity) {
  // The ready check must come first, as it is what makes the environment flag readable here.
  if (!g_ready.load(std::memory_order_acquire) || g_filter_from_environment) return;
  // Replaces the whole filter, so per-target settings are gone afterwards.
  install(LogFilter{severity, {}});
}

namespace log_detail {

bool target_enabled(LogSeverity severity, std::string_view target) noexcept {
  // Takes a shared owner, so a filter replaced meanwhile stays alive for this check. Before
  // start-up it is null and the answer is false.
  const auto filter = g_filter.load();
  return filter && severity <= filter->severity_for(target);
}

void emit(LogSeverity severity, std::string_view target, const std::string& line) noexcept {
  if (!g_ready.load(std::memory_order_acquire)) return;
  try {
    const spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), to_spdlog(severity),
                                       spdlog::string_view_t(line.data(), line.size()));
    g_sink->log(msg);
  } catch (...) {
    // An event that cannot be written is dropped; logging never takes the program down.
  }
}

void append_debug(std::string& out, std::string_view text) { out += json::quote_debug(text); }

}  // namespace log_detail
}  // namespace kvr_core
