/*
 * Builds the library's error records and turns them into text and JSON. Small constructors fix the
 * code and the retry flag for one kind of failure and share a helper that leaves the hint empty; a
 * hint can be added afterwards. File failures take another path: an errno value or a
 * std::error_code becomes an IoError, its effective kind picks a fixed row of title, hint and
 * retry flag, and the caller's context is put in front of the system's text.
 */
#include "kvr/core/app_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "kvr/core/json.hpp"

// These spellings are the ones used in JSON. They differ from the names error_code_name gives for
// debug text: "notFound" here is "NotFound" there, so a new code needs an entry in both places.
KVR_JSON_ENUM(kvr_core::ErrorCode, "ErrorCode", kvr_core::json::variant("network", kvr_core::ErrorCode::Network),
              kvr_core::json::variant("notFound", kvr_core::ErrorCode::NotFound),
              kvr_core::json::variant("io", kvr_core::ErrorCode::Io),
              kvr_core::json::variant("parse", kvr_core::ErrorCode::Parse),
              kvr_core::json::variant("unsupported", kvr_core::ErrorCode::Unsupported),
              kvr_core::json::variant("validation", kvr_core::ErrorCode::Validation),
              kvr_core::json::variant("canceled", kvr_core::ErrorCode::Canceled),
              kvr_core::json::variant("unknown", kvr_core::ErrorCode::Unknown));
// The error as the page receives it: `hint` only when there is one.
KVR_JSON_RECORD(kvr_core::AppError, "AppError", kvr_core::json::field("code", &kvr_core::AppError::code),
                kvr_core::json::field("title", &kvr_core::AppError::title),
                kvr_core::json::field("message", &kvr_core::AppError::message),
                kvr_core::json::field("hint", &kvr_core::AppError::hint, kvr_core::json::omit_none),
                kvr_core::json::field("retryable", &kvr_core::AppError::retryable));

namespace kvr_core {
namespace {

// The views point at string literals, which live as long as the program; file_operation_error
// copies them into owned strings.
struct KindRow {
  ErrorCode code;
  std::string_view title;
  std::string_view hint;
  bool retryable;
};

// The Windows wording advises running as administrator; on Linux that would leave root-owned
// files in the user's folders, so the advice points at ownership and permissions instead.
constexpr KindRow kNotFoundRow{ErrorCode::NotFound, "找不到文件", "确认该路径确实存在，或重新下载该文件", false};
// Shares the Io code with the row below, so a caller can tell the two apart by title, hint or
// retry flag but not by code.
constexpr KindRow kPermissionRow{ErrorCode::Io, "没有权限", "尝试把程序放到可写目录，或检查该路径的所有者与权限", false};
// The fallback row: an errno that effective_kind does not list, such as ENOSPC for a full disk,
// ends up here and is marked retryable.
constexpr KindRow kOtherRow{ErrorCode::Io, "文件操作失败", "稍后重试；若持续失败请检查磁盘空间与杀毒软件", true};

// Other leaves the switch instead of returning, so a row is returned even for a value outside the
// enumeration, and without a default label the compiler can warn when a new kind has no case.
const KindRow& row_for(IoErrorKind kind) noexcept {
  switch (kind) {
    case IoErrorKind::NotFound: return kNotFoundRow;
    case IoErrorKind::PermissionDenied: return kPermissionRow;
    case IoErrorKind::Other: break;
  }
  return kOtherRow;
}

AppError make(ErrorCode code, std::string_view title, std::string message, bool retryable) {
  return AppError{code, std::string(title), std::move(message), std::nullopt, retryable};
}

}  // namespace

std::string_view error_code_json(ErrorCode code) noexcept { return json::enum_name(code); }

std::string_view error_code_name(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::Network: return "Network";
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::Io: return "Io";
    case ErrorCode::Parse: return "Parse";
    case ErrorCode::Unsupported: return "Unsupported";
    case ErrorCode::Validation: return "Validation";
    case ErrorCode::Canceled: return "Canceled";
    case ErrorCode::Unknown: break;
  }
  return "Unknown";
}

// Of the constructors that go through make, this is the only one that marks the error retryable.
AppError network_error(std::string_view title, std::string message) {
  return make(ErrorCode::Network, title, std::move(message), true);
}
AppError not_found_error(std::string_view title, std::string message) {
  return make(ErrorCode::NotFound, title, std::move(message), false);
}
AppError parse_error(std::string_view title, std::string message) {
  return make(ErrorCode::Parse, title, std::move(message), false);
}
AppError unsupported_error(std::string_view title, std::string message) {
  return make(ErrorCode::Unsupported, title, std::move(message), false);
}
AppError validation_error(std::string_view title, std::string message) {
  return make(ErrorCode::Validation, title, std::move(message), false);
}
// The retry flag is false whatever the code, so passing ErrorCode::Network here gives a different
// error than network_error does.
AppError app_error_with_code(ErrorCode code, std::string_view title, std::string message) {
  return make(code, title, std::move(message), false);
}
AppError app_error_from_texts(ErrorCode code, std::string_view title, std::string_view message) {
  return make(code, title, std::string(message), false);
}
AppError cancelled_error() { return make(ErrorCode::Canceled, "已取消", "操作被取消", false); }

// Replaces a hint that is already set. The error is taken by value, so a newly built one can be
// passed straight in and returned.
AppError app_error_with_hint(AppError error, std::string_view hint) {
  error.hint = std::string(hint);
  return error;
}

// Keeps the number both in os_code and in the text: ENOENT gives kind NotFound and a text ending
// in "(os error 2)".
IoError IoError::from_errno(int err) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  IoError out;
  out.os_code = err;
  out.text = std::string(text) + " (os error " + std::to_string(err) + ")";
  // Must come after os_code is set, because effective_kind reads it; before that it would only
  // hand back the default kind.
  out.kind = out.effective_kind();
  return out;
}

IoError IoError::from_error_code(const std::error_code& ec) {
  // On Linux the values of both categories are errno numbers, so they can go through from_errno
  // and keep their os_code. Numbers of other categories have their own meaning, so those errors
  // are only compared with the portable conditions below and end up without an os_code.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_errno(ec.value());
  IoErrorKind kind = IoErrorKind::Other;
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
    kind = IoErrorKind::NotFound;
  else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system)
    kind = IoErrorKind::PermissionDenied;
  return of_kind(kind, ec.message());
}

IoError IoError::of_kind(IoErrorKind kind, std::string text) {
  IoError out;
  out.kind = kind;
  out.text = std::move(text);
  return out;
}

// A stored errno wins over the kind field. The field counts only when there is no os_code, as with
// errors made by of_kind.
IoErrorKind IoError::effective_kind() const noexcept {
  if (!os_code) return kind;
  switch (*os_code) {
    case ENOENT:
    case ENOTDIR:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return IoErrorKind::PermissionDenied;
    default:
      return IoErrorKind::Other;
  }
}

AppError file_operation_error(const IoError& error, std::string_view context) {
  const KindRow& row = row_for(error.effective_kind());
  std::string message;
  // The 3 is the length in UTF-8 bytes of the full-width colon between context and text.
  message.reserve(context.size() + 3 + error.text.size());
  message.append(context).append("：").append(error.text);
  return AppError{row.code, std::string(row.title), std::move(message), std::string(row.hint), row.retryable};
}

AppError file_operation_error(const std::error_code& error, std::string_view context) {
  return file_operation_error(IoError::from_error_code(error), context);
}

std::string app_error_display(const AppError& error) {
  std::string out = error.title;
  out += "：";
  out += error.message;
  return out;
}

// Writes the optional hint as Some(...) or None, so a missing hint and an empty one look
// different.
std::string app_error_debug(const AppError& error) {
  std::string out = "AppError { code: ";
  out += error_code_name(error.code);
  out += ", title: ";
  out += json::quote_debug(error.title);
  out += ", message: ";
  out += json::quote_debug(error.message);
  out += ", hint: ";
  if (error.hint) {
    out += "Some(";
    out += json::quote_debug(*error.hint);
    out += ')';
  } else {
    out += "None";
  }
  out += ", retryable: ";
  out += error.retryable ? "true" : "false";
  out += " }";
  return out;
}

// Texts that are not valid UTF-8 (an OS path in a message, say) are written with U+FFFD in
// place of the bad bytes, so writing the record never fails.
std::string app_error_json_text(const AppError& error) { return json::to_text(error); }

nlohmann::json app_error_to_value(const AppError& error) { return json::to_value(error); }

}  // namespace kvr_core
