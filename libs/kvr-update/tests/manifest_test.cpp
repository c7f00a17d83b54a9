/*
 * Checks how manifest text becomes an update decision. The parser first reads the JSON and answers
 * a broken document with a retryable error; it then applies content rules in a fixed order and
 * stops at the first that fails, with an error that is not retryable. The rules for download
 * addresses and launcher names are also called directly. The comparison takes a Manifest filled in
 * by hand, so it is tested without the parser. Tests that need a good document start from a fresh
 * valid_manifest(), so changes do not leak between them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kvr/update/manifest.hpp"

namespace kvr_update {
namespace {

using kvr_core::ErrorCode;

const std::string kHash(64, 'a');

nlohmann::json valid_manifest() {
  return {{"schema", 2},
          {"version", "0.2.0"},
          {"title", "新版本"},
          {"notes", "说明"},
          {"changelog", {"一", "二"}},
          {"archive", {{"url", "https://example.org/kavrel.zip"}, {"sha256", kHash}, {"size", 10}}},
          {"exe", {{"name", "kavrel"}, {"sha256", kHash}, {"size", 5}}}};
}

// The character takes three bytes in UTF-8, which tells a limit in characters from one in bytes. A
// title of cjk(120) is accepted at 360 bytes, while addresses are held to 2048 bytes.
std::string cjk(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "字";
  return s;
}

TEST(ManifestReader, ReadsEveryFieldAndSkipsUnknownKeys) {
  nlohmann::json j = valid_manifest();
  j["channel"] = "preview";
  j["severity"] = {{"critical", nullptr}};
  j["publishedAt"] = nullptr;
  j["minSupported"] = "0.1.5";
  j["notesUrl"] = "https://example.org/notes";
  j["force"] = true;
  j["extra"] = {{"deep", {1, 2, {{"x", nullptr}}}}};
  auto m = parse_update_manifest(j.dump() + "\n\n");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->channel, ManifestChannel::Preview);
  EXPECT_EQ(m->severity, UpdateSeverity::Critical);
  EXPECT_FALSE(m->published_at);
  EXPECT_EQ(m->min_supported, "0.1.5");
  EXPECT_EQ(m->notes_url, "https://example.org/notes");
  EXPECT_TRUE(m->force);
  EXPECT_EQ(m->changelog, (std::vector<std::string>{"一", "二"}));
  EXPECT_EQ(m->exe.size, 5u);
  EXPECT_EQ(m->archive.url, "https://example.org/kavrel.zip");
}

TEST(ManifestReader, UnreadableDocumentsGiveTheRetryableFormatError) {
  const std::string base = valid_manifest().dump();
  // Duplicate keys have to be built as text, because a nlohmann::json object keeps one value per
  // key. Without its outer braces the valid document can be extended with one more member and
  // closed again.
  const std::string body = base.substr(1, base.size() - 2);  // members without braces
  // Unknown keys are skipped but still parsed, so the broken array under `other` fails the whole
  // document. Types are strict: 2.0 is refused for a whole number, and 4294967296 is one above the
  // 32-bit range.
  const std::pair<std::string, std::string_view> cases[] = {
      {base + " {}", "trailing"},
      {base + "x", "trailing"},
      {"{" + body + ",\"schema\":2}", "duplicate field `schema`"},
      {"{" + body + ",\"other\":[1,}", ""},
      {"{" + body + ",\"severity\":\"Critical\"}", "unknown variant"},
      {"{" + body + ",\"channel\":\"beta\"}", "unknown variant"},
      {R"({"notes":null})", "invalid type"},
      {R"({"schema":2.0})", "floating point"},
      {R"({"schema":4294967296})", "u32"},
      {R"({"archive":{"size":-1}})", "integer `-1`"},
      {R"({"archive":{"url":"a","url":"b"}})", "duplicate field `url`"},
      {R"([2,"0.2.0"])", "invalid type"},
      {"", "EOF"},
  };
  for (const auto& [text, fragment] : cases) {
    auto m = parse_update_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error().code, ErrorCode::Parse) << text;
    EXPECT_EQ(m.error().title, "更新清单格式错误");
    EXPECT_TRUE(m.error().message.starts_with("无法解析更新清单：")) << m.error().message;
    EXPECT_NE(m.error().message.find(fragment), std::string::npos) << m.error().message;
    EXPECT_NE(m.error().message.find(" at line "), std::string::npos) << m.error().message;
    EXPECT_EQ(m.error().hint, "稍后重试；若持续失败，可能是服务器上的清单有问题");
    EXPECT_TRUE(m.error().retryable);
  }
}

// Each row breaks one rule of a manifest that also breaks every later rule, so the row proves
// both the rule and that the rules are taken in this order.
TEST(ManifestRules, FirstFailingRuleInOrderIsReported) {
  struct Row {
    std::function<void(nlohmann::json&)> fix;  // mends the rule of the row before
    std::string message;
    std::optional<std::string> hint;
  };
  // One field can serve two rows: the address has the wrong scheme and is too long, and the
  // changelog has too many entries that are each too long.
  nlohmann::json j = {{"schema", 7},
                      {"version", "1.2"},
                      {"archive", {{"url", "ftp://" + std::string(3000, 'x')}, {"sha256", "abc"}, {"size", 0}}},
                      {"exe", {{"name", "../x"}, {"sha256", ""}, {"size", 0}}},
                      {"notes", cjk(8001)},
                      {"changelog", std::vector<std::string>(51, cjk(501))},
                      {"title", cjk(121)}};
  const Row rows[] = {
      {[](auto&) {}, "清单格式版本为 7，本启动器只认识 2", "请手动下载新版启动器"},
      {[](auto& m) { m["schema"] = 2; }, "版本号「1.2」不是合法的 semver", std::nullopt},
      {[](auto& m) { m["version"] = "0.2.0"; }, "更新地址必须是 https://", "为安全起见，不会从非加密地址下载启动器"},
      {[](auto& m) { m["archive"]["url"] = "https://" + std::string(3000, 'x'); }, "更新地址过长，已拒绝", std::nullopt},
      {[](auto& m) { m["archive"]["url"] = "https://example.org/a.zip"; }, "压缩包缺少合法的 SHA-256",
       "没有哈希就无法校验文件，本次更新已中止"},
      {[](auto& m) { m["archive"]["sha256"] = kHash; }, "压缩包大小不能为 0", "没有大小就算不出进度，本次更新已中止"},
      {[](auto& m) { m["archive"]["size"] = 1; }, "压缩包里的文件名「../x」不可用", "只接受不带路径的文件名"},
      {[](auto& m) { m["exe"]["name"] = "kavrel"; }, "启动器缺少合法的 SHA-256", "没有哈希就无法校验文件，本次更新已中止"},
      {[](auto& m) { m["exe"]["sha256"] = kHash; }, "启动器大小不能为 0", std::nullopt},
      {[](auto& m) { m["exe"]["size"] = 1; }, "更新说明过长，已拒绝", std::nullopt},
      {[](auto& m) { m["notes"] = cjk(8000); }, "更新条目过多，已拒绝", std::nullopt},
      {[](auto& m) { m["changelog"] = std::vector<std::string>(50, cjk(501)); }, "单条更新内容过长，已拒绝", std::nullopt},
      {[](auto& m) { m["changelog"] = std::vector<std::string>(50, cjk(500)); }, "更新标题过长，已拒绝", std::nullopt},
  };
  // The fixes pile up on the same document: the first does nothing, and each later one mends what
  // the previous row reported. Reordering or removing a row breaks those after it.
  for (const auto& row : rows) {
    row.fix(j);
    auto m = parse_update_manifest(j.dump());
    ASSERT_FALSE(m) << row.message;
    const bool schema_row = row.message.starts_with("清单格式版本");
    EXPECT_EQ(m.error().code, schema_row ? ErrorCode::Unsupported : ErrorCode::Parse) << row.message;
    EXPECT_EQ(m.error().title, schema_row ? "更新清单版本不支持" : "更新清单格式错误");
    EXPECT_EQ(m.error().message, row.message);
    EXPECT_EQ(m.error().hint, row.hint) << row.message;
    // Apart from the schema row, a rule failure shares its code and title with a syntax error, but
    // it is not retryable: the text was read correctly and its content is refused.
    EXPECT_FALSE(m.error().retryable);
  }
  j["title"] = cjk(120);
  EXPECT_TRUE(parse_update_manifest(j.dump())) << "all rules mended";
  // An absent schema counts as 0 instead of being a syntax error, so an empty object fails at the
  // first rule.
  EXPECT_EQ(parse_update_manifest("{}").error().message, "清单格式版本为 0，本启动器只认识 2");
}

TEST(ManifestRules, VersionHashAndUrlEdges) {
  // Version and hash are trimmed before they are judged. minSupported is not judged at all, so
  // nonsense there does not spoil a good manifest. The 0x row has 64 characters, but x is no hex
  // digit. The address prefix is 14 bytes, so 2048 - 14 letters reach the limit exactly.
  const std::pair<std::function<void(nlohmann::json&)>, bool> cases[] = {
      {[](auto& m) { m["version"] = "  v0.2.0-rc.1 "; }, true},
      {[](auto& m) { m["version"] = ""; }, false},
      {[](auto& m) { m["minSupported"] = "not a version"; }, true},
      {[](auto& m) { m["archive"]["sha256"] = "  " + std::string(64, 'F') + "\n"; }, true},
      {[](auto& m) { m["archive"]["sha256"] = std::string(63, 'a'); }, false},
      {[](auto& m) { m["archive"]["sha256"] = std::string(65, 'a'); }, false},
      {[](auto& m) { m["archive"]["sha256"] = "0x" + std::string(62, 'a'); }, false},
      {[](auto& m) { m["archive"]["url"] = "https://e.org/" + std::string(2048 - 14, 'a'); }, true},
      {[](auto& m) { m["archive"]["url"] = "https://e.org/" + std::string(2049 - 14, 'a'); }, false},
      {[](auto& m) { m["archive"]["url"] = "https://e.org/" + cjk(678); }, true},   // 2048 bytes
      {[](auto& m) { m["archive"]["url"] = "https://e.org/" + cjk(679); }, false},  // 2051 bytes, 693 characters
  };
  for (const auto& [change, ok] : cases) {
    nlohmann::json j = valid_manifest();
    change(j);
    EXPECT_EQ(parse_update_manifest(j.dump()).has_value(), ok) << j.dump().substr(0, 200);
  }
}

TEST(ManifestRules, DownloadAddressMustBeEncryptedOrLoopback) {
  // The https scheme is compared as a prefix in exact case, without trimming, and passes even with
  // no host. Plain http needs a host that is exactly a loopback name or address: capitals, a port
  // or a query are fine, but a longer name or a user part is refused.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/a.zip", true},
      {"https://", true},
      {"HTTPS://example.org/a.zip", false},
      {" https://example.org/a.zip", false},
      {"http://LOCALHOST:8080/a.zip", true},
      {"http://127.0.0.1/a.zip", true},
      {"http://127.0.0.1:9/a.zip", true},
      {"http://[::1]/a.zip", true},
      {"http://[::1]:8080/a.zip", true},
      {"http://localhost?x", true},
      {"http://localhost.example.org/a.zip", false},
      {"http://user@localhost/a.zip", false},
      {"http:///a.zip", false},
      {"http://example.org/a.zip", false},
      {"file:///tmp/a.zip", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_allowed_download_url(url), ok) << url;
}

TEST(ManifestRules, LauncherNamesArePlainFileNames) {
  const std::string n120 = std::string(116, 'k') + ".exe";
  // The suffix is matched without regard to case, but a space or line break after it spoils the
  // match. The last row passes an explicit length of 6 because the string would otherwise end at
  // its NUL byte.
  const std::tuple<std::string, std::string_view, bool> cases[] = {
      {"Kavrel.EXE", ".exe", true},   {"Kavrel.exe", ".exe", true},      {"Kavrel", ".exe", false},
      {"bin/Kavrel.exe", ".exe", false}, {"bin\\Kavrel.exe", ".exe", false}, {"a..b.exe", ".exe", false},
      {"Kavrel.exe ", ".exe", false}, {"Kavrel.exe\n", ".exe", false},   {"", ".exe", false},
      {n120, ".exe", true},           {"k" + n120, ".exe", false},       {"Ka\u0085vrel.exe", ".exe", false},
      {"Ka\x7fvrel.exe", ".exe", false}, {"启动器.exe", ".exe", true},   {"kavrel", "", true},
      {"kavrel/..", "", false},       {std::string("ka\0rel", 6), "", false},
  };
  for (const auto& [name, suffix, ok] : cases) EXPECT_EQ(is_plain_launcher_name(name, suffix), ok) << name;

  nlohmann::json j = valid_manifest();
  j["exe"]["name"] = "Kavrel.exe";
  auto windows = parse_update_manifest(j.dump(), kvr_core::kWindowsProfile);
  EXPECT_TRUE(windows);
  j["exe"]["name"] = "kavrel";
  auto refused = parse_update_manifest(j.dump(), kvr_core::kWindowsProfile);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().hint, "只接受不带路径的 .exe 文件名");
}

TEST(ManifestComparison, DecidesByVersionChannelAndMinimum) {
  struct Case {
    std::string version;
    std::optional<std::string> min_supported;
    bool preview;
    bool available;
    std::string latest;
    bool below_min;
  };
  // The current version is 0.1.0 in these rows. A prerelease counts only with previews on, and
  // build metadata does count, so 0.1.0+1 is newer. An available version is reported in normal
  // form, while one that is not available keeps its text, as " v0.0.9" does. A minimum of 0.1.5
  // lies above 0.1.0 and sets the flag; "soon" cannot be compared and leaves it unset.
  const Case cases[] = {
      {"v0.2.0", std::nullopt, false, true, "0.2.0", false},
      {"0.1.0", std::nullopt, false, false, "0.1.0", false},
      {" v0.0.9", std::nullopt, false, false, " v0.0.9", false},
      {"0.2.0-beta.1", std::nullopt, false, false, "0.2.0-beta.1", false},
      {"0.2.0-beta.1", std::nullopt, true, true, "0.2.0-beta.1", false},
      {"0.1.0+1", std::nullopt, false, true, "0.1.0+1", false},
      {"0.2.0", "0.1.5", false, true, "0.2.0", true},
      {"0.2.0", "0.1.0", false, true, "0.2.0", false},
      {"0.2.0", "soon", false, true, "0.2.0", false},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.version = c.version;
    m.min_supported = c.min_supported;
    m.force = true;
    m.severity = UpdateSeverity::Critical;
    m.title = "t";
    const auto r = compare_with_manifest(m, " v0.1.0 ", c.preview);
    EXPECT_EQ(r.available, c.available) << c.version;
    EXPECT_EQ(r.latest_version, c.latest) << c.version;
    EXPECT_EQ(r.current_version, "0.1.0");
    EXPECT_EQ(r.below_min_supported, c.below_min) << c.version;
    EXPECT_EQ(r.forced, c.available) << "forced only when available: " << c.version;
    EXPECT_TRUE(r.critical);
    EXPECT_EQ(r.title, "t");
  }
  Manifest m;
  m.version = "0.2.0";
  // A current version that does not parse is still trimmed in the result, but no update is offered
  // against it.
  EXPECT_EQ(compare_with_manifest(m, "  dev build ", false).current_version, "dev build");
  EXPECT_FALSE(compare_with_manifest(m, "  dev build ", false).available);
}

}  // namespace
}  // namespace kvr_update
