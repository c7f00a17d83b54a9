/*
 * Pins down how errors are built and shown: the exact JSON text, the display and debug strings,
 * and the mapping from I/O failures to a code, title, hint and retry flag. The first group of
 * tests builds errors through the constructors and compares whole strings, so a change in member
 * order or wording fails here. The second group feeds errno values, bare kinds and std::error_code
 * objects into file_operation_error and checks which row of the mapping they reach.
 */
#include "kvr/core/app_error.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kvr_core {
namespace {

// One row: `json` is the exact text expected, so the order of its members counts.
struct ConstructorCase {
  const char* name;
  AppError error;
  const char* json;
};

// The retry flag comes from the constructor, not from the code: network_error gives true, while
// app_error_with_code with the same Network code gives false. A missing hint is left out of the
// JSON rather than written as null, and adding a second hint replaces the first.
TEST(AppErrorTest, ConstructorsWriteTheirJsonForm) {
  const ConstructorCase cases[] = {
      {"network", network_error("网络错误", "连接超时"),
       R"({"code":"network","title":"网络错误","message":"连接超时","retryable":true})"},
      {"not_found", not_found_error("找不到版本", "1.20.1"),
       R"({"code":"notFound","title":"找不到版本","message":"1.20.1","retryable":false})"},
      {"parse", parse_error("解析失败", "trailing characters at line 1 column 3"),
       R"({"code":"parse","title":"解析失败","message":"trailing characters at line 1 column 3","retryable":false})"},
      {"unsupported", unsupported_error("暂不支持", "x"),
       R"({"code":"unsupported","title":"暂不支持","message":"x","retryable":false})"},
      {"validation", validation_error("参数错误", "y"),
       R"({"code":"validation","title":"参数错误","message":"y","retryable":false})"},
      {"with_code_network", app_error_with_code(ErrorCode::Network, "t", "m"),
       R"({"code":"network","title":"t","message":"m","retryable":false})"},
      {"with_code_unknown", app_error_with_code(ErrorCode::Unknown, "t", "m"),
       R"({"code":"unknown","title":"t","message":"m","retryable":false})"},
      {"from_texts_io", app_error_from_texts(ErrorCode::Io, "t", "m"),
       R"({"code":"io","title":"t","message":"m","retryable":false})"},
      {"cancelled", cancelled_error(),
       R"({"code":"canceled","title":"已取消","message":"操作被取消","retryable":false})"},
      {"hint_added", app_error_with_hint(parse_error("t", "m"), "h"),
       R"({"code":"parse","title":"t","message":"m","hint":"h","retryable":false})"},
      {"hint_replaced", app_error_with_hint(app_error_with_hint(network_error("t", "m"), "old"), "new"),
       R"({"code":"network","title":"t","message":"m","hint":"new","retryable":true})"},
      {"escapes", validation_error("引号\"", "a\\b\nc\u0001"),
       R"({"code":"validation","title":"引号\"","message":"a\\b\nc\u0001","retryable":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares bytes, unlike the value check that follows, where nlohmann::json ignores the order
    // of object members.
    EXPECT_EQ(app_error_json_text(c.error), c.json);
    // The value form carries the same members (its own key order).
    EXPECT_EQ(app_error_to_value(c.error), nlohmann::json::parse(c.json));
  }
}

// The JSON string and the name differ in case, as in notFound against NotFound, so neither
// function can stand in for the other.
TEST(AppErrorTest, EveryCodeHasItsJsonStringAndName) {
  const struct {
    ErrorCode code;
    const char* json;
    const char* name;
  } rows[] = {
      {ErrorCode::Network, "network", "Network"},          {ErrorCode::NotFound, "notFound", "NotFound"},
      {ErrorCode::Io, "io", "Io"},                         {ErrorCode::Parse, "parse", "Parse"},
      {ErrorCode::Unsupported, "unsupported", "Unsupported"}, {ErrorCode::Validation, "validation", "Validation"},
      {ErrorCode::Canceled, "canceled", "Canceled"},       {ErrorCode::Unknown, "unknown", "Unknown"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(error_code_json(r.code), r.json);
    EXPECT_EQ(error_code_name(r.code), r.name);
  }
  // Checked at compile time: a wider underlying type stops the build rather than failing a test.
  static_assert(sizeof(ErrorCode) == 1);
}

// The byte FF cannot occur in UTF-8. It comes out as EF BF BD, the replacement character U+FFFD,
// and the rest of the message is kept. In the expected literal the space after \xBD also ends the
// hex escape, which would otherwise swallow the b of "byte".
TEST(AppErrorTest, InvalidUtf8IsReplacedNotThrown) {
  const AppError e = validation_error("t", std::string("bad \xff byte"));
  EXPECT_EQ(app_error_json_text(e), "{\"code\":\"validation\",\"title\":\"t\",\"message\":\"bad \xEF\xBF\xBD byte\",\"retryable\":false}");
}

// The display form joins title and message with a full-width colon and drops the hint. The debug
// form shows all five members, escapes quotes and newlines, and wraps the hint as Some(...) or
// None.
TEST(AppErrorTest, DisplayAndDebugForms) {
  const AppError e = app_error_with_hint(not_found_error("找不到文件", "读取：x"), "h\"q");
  EXPECT_EQ(app_error_display(e), "找不到文件：读取：x");
  EXPECT_EQ(app_error_debug(e),
            R"(AppError { code: NotFound, title: "找不到文件", message: "读取：x", hint: Some("h\"q"), retryable: false })");
  EXPECT_EQ(app_error_debug(network_error("a", "b\n")),
            R"(AppError { code: Network, title: "a", message: "b\n", hint: None, retryable: true })");
}

// Takes the wording from strerror at run time, so the expectations do not depend on the C
// library's phrasing. Only the suffix is fixed, such as "(os error 2)" for ENOENT on Linux.
std::string os_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Three outcomes are covered: a missing path, a refused permission and everything else. Only the
// last is retryable, and ENOTDIR counts as a missing path. The refused and the general row share
// the code Io, so the title is what tells them apart.
TEST(FileOperationErrorTest, OsCodesChooseTheKindRow) {
  const struct {
    int err;
    ErrorCode code;
    const char* title;
    bool retryable;
  } rows[] = {
      {ENOENT, ErrorCode::NotFound, "找不到文件", false}, {ENOTDIR, ErrorCode::NotFound, "找不到文件", false},
      {EACCES, ErrorCode::Io, "没有权限", false},         {EPERM, ErrorCode::Io, "没有权限", false},
      {EROFS, ErrorCode::Io, "没有权限", false},          {ENOSPC, ErrorCode::Io, "文件操作失败", true},
      {EBUSY, ErrorCode::Io, "文件操作失败", true},       {EISDIR, ErrorCode::Io, "文件操作失败", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.err);
    const AppError e = file_operation_error(IoError::from_errno(r.err), "写入配置文件");
    EXPECT_EQ(e.code, r.code);
    EXPECT_EQ(e.title, r.title);
    EXPECT_EQ(e.retryable, r.retryable);
    EXPECT_EQ(e.message, "写入配置文件：" + os_text(r.err));
    // Each row must carry a hint; its wording is checked in the next test.
    ASSERT_TRUE(e.hint.has_value());
  }
}

TEST(FileOperationErrorTest, HintsByKind) {
  EXPECT_EQ(file_operation_error(IoError::from_errno(ENOENT), "c").hint, "确认该路径确实存在，或重新下载该文件");
  EXPECT_EQ(file_operation_error(IoError::from_errno(EACCES), "c").hint, "尝试把程序放到可写目录，或检查该路径的所有者与权限");
  // EIO has no row of its own and so gets the general hint. Comparing the optional with a literal
  // also fails when the hint is absent.
  EXPECT_EQ(file_operation_error(IoError::from_errno(EIO), "c").hint, "稍后重试；若持续失败请检查磁盘空间与杀毒软件");
}

// Errors made from a kind carry their own text and no errno, so the message ends without the "(os
// error N)" suffix.
TEST(FileOperationErrorTest, KindsWithoutOsCode) {
  const AppError nf = file_operation_error(IoError::of_kind(IoErrorKind::NotFound, "文件不存在"), "读取");
  EXPECT_EQ(nf.code, ErrorCode::NotFound);
  EXPECT_EQ(nf.title, "找不到文件");
  EXPECT_EQ(nf.message, "读取：文件不存在");
  const AppError pd = file_operation_error(IoError::of_kind(IoErrorKind::PermissionDenied, "no"), "");
  EXPECT_EQ(pd.title, "没有权限");
  EXPECT_EQ(pd.message, "：no");  // an empty context still joins with the colon
  const AppError other = file_operation_error(IoError::of_kind(IoErrorKind::Other, "x"), "c");
  EXPECT_EQ(other.title, "文件操作失败");
  EXPECT_TRUE(other.retryable);
}

TEST(FileOperationErrorTest, DisplayOfAccessDenied) {
  const AppError e = file_operation_error(IoError::from_errno(EACCES), "写入配置文件");
  EXPECT_EQ(app_error_display(e), "没有权限：写入配置文件：" + os_text(EACCES));
}

TEST(FileOperationErrorTest, FromRealFilesystemFailures) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent-kvr-test/x", ec);
  // Without this guard a call that unexpectedly succeeded would send a cleared error code into the
  // mapping.
  ASSERT_TRUE(ec);
  const AppError e = file_operation_error(ec, "读取文件");
  EXPECT_EQ(e.code, ErrorCode::NotFound);
  EXPECT_EQ(e.message, "读取文件：" + os_text(ENOENT));

  // A file where a folder is expected.
  (void)std::filesystem::file_size("/etc/hostname/x", ec);
  ASSERT_TRUE(ec);
  // The path normally fails with ENOTDIR. Where /etc/hostname does not exist it fails with ENOENT
  // instead, which maps to the same code.
  EXPECT_EQ(file_operation_error(ec, "c").code, ErrorCode::NotFound);

  // An error of another category keeps its own text and counts as other.
  const auto foreign = std::make_error_code(std::future_errc::broken_promise);
  // The number inside a std::future_errc is not an errno, so it must not be looked up as one. The
  // message therefore has no "(os error N)" suffix.
  const AppError f = file_operation_error(foreign, "c");
  EXPECT_EQ(f.title, "文件操作失败");
  EXPECT_EQ(f.message, "c：" + foreign.message());
}

}  // namespace
}  // namespace kvr_core
