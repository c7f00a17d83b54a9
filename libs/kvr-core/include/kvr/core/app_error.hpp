#pragma once
// The one failure value that crosses every boundary, including the IPC reply.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

namespace kvr_core {

enum class ErrorCode : std::uint8_t {
  Network = 0,
  NotFound = 1,
  Io = 2,
  Parse = 3,
  Unsupported = 4,
  Validation = 5,
  Canceled = 6,
  Unknown = 7,
};

// "network", "notFound", ... ("canceled" with one l).
[[nodiscard]] std::string_view error_code_json(ErrorCode code) noexcept;
// "Network", "NotFound", ... as used by the debug form.
[[nodiscard]] std::string_view error_code_name(ErrorCode code) noexcept;

struct AppError {
  ErrorCode code = ErrorCode::Unknown;
  std::string title;
  std::string message;
  std::optional<std::string> hint;
  bool retryable = false;

  friend bool operator==(const AppError&, const AppError&) = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using VoidResult = std::expected<void, AppError>;

[[nodiscard]] AppError network_error(std::string_view title, std::string message);
[[nodiscard]] AppError not_found_error(std::string_view title, std::string message);
[[nodiscard]] AppError parse_error(std::string_view title, std::string message);
[[nodiscard]] AppError unsupported_error(std::string_view title, std::string message);
[[nodiscard]] AppError validation_error(std::string_view title, std::string message);
[[nodiscard]] AppError app_error_with_code(ErrorCode code, std::string_view title, std::string message);
[[nodiscard]] AppError app_error_from_texts(ErrorCode code, std::string_view title, std::string_view message);
[[nodiscard]] AppError cancelled_error();
[[nodiscard]] AppError app_error_with_hint(AppError error, std::string_view hint);

// Kind of a failed file operation when no operating-system code is at hand.
enum class IoErrorKind : std::uint8_t { NotFound, PermissionDenied, Other };

// An error of the file layer: either an OS error number (errno) or a kind with its own text.
struct IoError {
  std::optional<int> os_code;
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;  // for os errors: strerror text + " (os error N)"

  [[nodiscard]] static IoError from_errno(int err);
  [[nodiscard]] static IoError from_error_code(const std::error_code& ec);
  [[nodiscard]] static IoError of_kind(IoErrorKind kind, std::string text);
  [[nodiscard]] IoErrorKind effective_kind() const noexcept;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// "{context}：{error}" with advice chosen by the error's kind.
[[nodiscard]] AppError file_operation_error(const IoError& error, std::string_view context);
[[nodiscard]] AppError file_operation_error(const std::error_code& error, std::string_view context);

// "{title}：{message}".
[[nodiscard]] std::string app_error_display(const AppError& error);
// AppError { code: Io, title: "…", … } — only for a failure that ends the process.
[[nodiscard]] std::string app_error_debug(const AppError& error);
// The IPC form: code, title, message, hint (left out when absent), retryable — in that order.
[[nodiscard]] std::string app_error_json_text(const AppError& error);
// The same object as a JSON value (for payloads that nest it; key order is then the value's own).
[[nodiscard]] nlohmann::json app_error_to_value(const AppError& error);

}  // namespace kvr_core
