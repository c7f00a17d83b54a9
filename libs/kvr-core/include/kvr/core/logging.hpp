#pragma once
// Structured logging: each event has a severity, a target (the emitting module's path, which is
// also the logger's name) and key=value fields after its message.
//
//   KVR_INFO("kvr_desktop", "本次启动来自一次更新");
//   KVR_WARN("kvr_service::paths", "无法创建目录").with("path", dir).with("err", error);
//
// The message and the fields are formatted only when the event passes the active filter: the
// macros test the severity first and skip the whole statement otherwise.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "kvr/core/app_error.hpp"

namespace kvr_core {

// From most to least severe; Off selects nothing. The settings' level maps onto this.
enum class LogSeverity : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", "warn", "info", "debug", "trace".
[[nodiscard]] std::string_view log_severity_name(LogSeverity severity) noexcept;

// The filter language of the KVR_LOG environment variable: comma-separated items, each either a
// severity name (the default for every target) or `target=severity`. A target item covers the
// target and every module below it (`kvr_service` covers `kvr_service::launch`); the longest
// matching target wins. Names are matched without regard to case. Without a bare severity, targets
// not named are off.
struct LogFilter {
  LogSeverity default_severity = LogSeverity::Warn;
  std::vector<std::pair<std::string, LogSeverity>> targets;

  [[nodiscard]] LogSeverity severity_for(std::string_view target) const noexcept;
  [[nodiscard]] LogSeverity most_verbose() const noexcept;
  friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

// None when the text is not a valid filter.
[[nodiscard]] std::optional<LogFilter> parse_log_filter(std::string_view text);

// Sets up the process-wide output once, as the first step of start-up. Reads KVR_LOG (a filter
// that then holds for the whole process; an invalid one means "warn") and NO_COLOR (colour is off
// only when it is set and non-empty). Later calls do nothing.
void init_logging();

// Switches every target to `severity`, unless KVR_LOG was set at start or logging was never set up.
void apply_log_level(LogSeverity severity);

namespace log_detail {
// The most verbose severity any target currently allows (Off until logging is set up).
extern std::atomic<std::uint8_t> most_verbose;
[[nodiscard]] bool target_enabled(LogSeverity severity, std::string_view target) noexcept;
void emit(LogSeverity severity, std::string_view target, const std::string& line) noexcept;
void append_debug(std::string& out, std::string_view text);
}  // namespace log_detail

[[nodiscard]] inline bool log_enabled(LogSeverity severity, std::string_view target) noexcept {
  return static_cast<std::uint8_t>(severity) <= log_detail::most_verbose.load(std::memory_order_relaxed) &&
         severity != LogSeverity::Off && log_detail::target_enabled(severity, target);
}

// One event being built; written when the statement that made it ends.
class LogEvent {
 public:
  template <class... Args>
  LogEvent(LogSeverity severity, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
      : severity_(severity), target_(target), line_(fmt::format(format, std::forward<Args>(args)...)) {}
  LogEvent(const LogEvent&) = delete;
  LogEvent& operator=(const LogEvent&) = delete;
  ~LogEvent() { log_detail::emit(severity_, target_, line_); }

  // Texts and numbers are written as they are; paths quoted; errors in their display form.
  template <class V>
  LogEvent& with(std::string_view key, const V& value) {
    line_ += ' ';
    line_ += key;
    line_ += '=';
    append_value(value);
    return *this;
  }

 private:
  template <class V>
  void append_value(const V& value) {
    if constexpr (std::is_same_v<V, std::filesystem::path>) {
      log_detail::append_debug(line_, value.native());
    } else if constexpr (std::is_same_v<V, AppError>) {
      line_ += app_error_display(value);
    } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
      line_ += std::string_view(value);
    } else {
      line_ += fmt::format("{}", value);
    }
  }

  LogSeverity severity_;
  std::string_view target_;
  std::string line_;
};

}  // namespace kvr_core

// The statement after the macro (message and fields) runs only when the event passes the filter.
#define KVR_LOG_AT(severity, target, ...)                                                            \
  for (bool kvr_log_on_ = ::kvr_core::log_enabled((severity), (target)); kvr_log_on_; kvr_log_on_ = false) \
  ::kvr_core::LogEvent((severity), (target), __VA_ARGS__)

#define KVR_ERROR(target, ...) KVR_LOG_AT(::kvr_core::LogSeverity::Error, target, __VA_ARGS__)
#define KVR_WARN(target, ...) KVR_LOG_AT(::kvr_core::LogSeverity::Warn, target, __VA_ARGS__)
#define KVR_INFO(target, ...) KVR_LOG_AT(::kvr_core::LogSeverity::Info, target, __VA_ARGS__)
#define KVR_DEBUG(target, ...) KVR_LOG_AT(::kvr_core::LogSeverity::Debug, target, __VA_ARGS__)
#define KVR_TRACE(target, ...) KVR_LOG_AT(::kvr_core::LogSeverity::Trace, target, __VA_ARGS__)
