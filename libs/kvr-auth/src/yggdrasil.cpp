/*
 * Talks to a Yggdrasil login server: it cleans up the address, sends JSON requests and turns
 * replies into sessions, answers or user-facing errors. A client is built first, which fixes the
 * root address and the HTTP profile that the calls share. Each call appends its path to that root,
 * runs one exchange and judges the status itself; failures of the session calls end in one common
 * reader of error replies. The profile and account helpers then work on the session received,
 * without any network access.
 */
#include "kvr/auth/yggdrasil.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "kvr/auth/url_rules.hpp"
#include "kvr/core/clock.hpp"
#include "kvr/core/text.hpp"
#include "kvr/net/async.hpp"
#include "kvr/net/sinks.hpp"

namespace kvr_auth {

namespace {

using kvr_core::AppError;
using kvr_core::ErrorCode;

// Session and error replies are small; a body beyond this is not a reply of this protocol.
constexpr std::uint64_t kMaxReplyBytes = 8U * 1024U * 1024U;

std::string address_hint() { return "例如 " + std::string(kExampleYggdrasilRoot); }

// The shared form of the address errors: a validation error with an example address as its hint.
AppError address_error(std::string_view title, std::string message) {
  return kvr_core::app_error_with_hint(kvr_core::validation_error(title, std::move(message)), address_hint());
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters, since std::tolower is undefined for negative char values.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The charset parameter of a Content-Type value; none when the value is not plain ASCII.
std::optional<std::string> charset_of(std::string_view content_type) {
  if (std::ranges::any_of(content_type, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  const std::string lower = lower_ascii(content_type);
  std::size_t at = 0;
  // Each pass looks at the parameter after one semicolon, so the media type itself is never
  // matched. For text/html; charset="GBK" the result is gbk.
  while ((at = lower.find(';', at)) != std::string::npos) {
    ++at;
    std::size_t p = lower.find_first_not_of(" \t", at);
    if (p == std::string::npos) break;
    // Another parameter: the search goes on from here to the next semicolon.
    if (lower.compare(p, 8, "charset=") != 0) continue;
    std::string value = lower.substr(p + 8);
    // When no semicolon follows, find gives npos and substr keeps the whole rest.
    value = value.substr(0, value.find(';'));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    // Quotes are removed only as a pair, and after the trailing blanks, which would otherwise hide
    // the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

// Encoding labels as web content uses them, to the decoder's name; none for UTF-8 and for a
// label no encoding has.
std::optional<std::string_view> decoder_for(std::string_view label) {
  struct Label {
    std::string_view label;
    std::string_view decoder;
  };
  // Labels are in lower case because charset_of lowers its result, and the comparison is exact.
  // Several labels share a wider decoder: GB18030 covers GBK and GB2312 text, and CP1252 covers
  // ASCII.
  static constexpr std::array kLabels{
      Label{"gbk", "GB18030"},          Label{"gb2312", "GB18030"},       Label{"gb_2312-80", "GB18030"},
      Label{"x-gbk", "GB18030"},        Label{"chinese", "GB18030"},      Label{"csgb2312", "GB18030"},
      Label{"gb18030", "GB18030"},      Label{"utf-16", "UTF-16LE"},      Label{"utf-16le", "UTF-16LE"},
      Label{"utf-16be", "UTF-16BE"},    Label{"big5", "BIG5-HKSCS"},      Label{"shift_jis", "SHIFT_JIS"},
      Label{"sjis", "SHIFT_JIS"},       Label{"euc-jp", "EUC-JP"},        Label{"euc-kr", "EUC-KR"},
      Label{"iso-8859-1", "CP1252"},    Label{"latin1", "CP1252"},        Label{"us-ascii", "CP1252"},
      Label{"ascii", "CP1252"},         Label{"windows-1252", "CP1252"},  Label{"windows-1251", "CP1251"},
      Label{"koi8-r", "KOI8-R"},
  };
  for (const auto& l : kLabels) {
    if (l.label == label) return l.decoder;
  }
  return std::nullopt;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes with iconv; an undecodable unit becomes U+FFFD.
std::string decode_with(std::string_view decoder, std::string_view bytes) {
  iconv_t cd = ::iconv_open("UTF-8", std::string(decoder).c_str());
  // Without a converter for this encoding the bytes are read as UTF-8 instead, so the caller still
  // gets text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return kvr_core::replace_invalid_utf8_bytes(bytes);
  // UTF-16 is skipped two bytes at a time, which keeps the following units aligned after a bad
  // one.
  const std::size_t unit = decoder.starts_with("UTF-16") ? 2 : 1;
  std::string out;
  std::string in(bytes);
  char* src = in.data();
  std::size_t left = in.size();
  std::array<char, 4096> buffer{};
  while (left > 0) {
    char* dst = buffer.data();
    std::size_t room = buffer.size();
    const std::size_t rc = ::iconv(cd, &src, &left, &dst, &room);
    // Appended before the result is looked at, because a failed call may already have converted
    // the text ahead of the bad unit.
    out.append(buffer.data(), buffer.size() - room);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // The output buffer was full; src and left have moved on, so the next round continues with an
    // empty buffer.
    if (errno == E2BIG) continue;
    // An ill-formed or cut-off unit.
    out += kReplacement;
    // The limit covers a lone last byte. With UTF-16LE input 41 00 42, the first round gives A,
    // then one byte is left, one replacement is added and one byte is skipped. The call with null
    // pointers puts the converter back in its initial state before it goes on.
    const std::size_t skip = std::min(unit, left);
    src += skip;
    left -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return out;
}

AppError no_reply_error(std::string message) {
  return kvr_core::network_error("无法连接登录服务器", std::move(message));
}

std::string transfer_error_text(const kvr_net::TransferError& e) {
  // The transfer's own detail is more exact, so the texts by kind are only used when there is
  // none.
  if (!e.detail.empty()) return e.detail;
  switch (e.kind) {
    case kvr_net::TransferErrorKind::Timeout:
    case kvr_net::TransferErrorKind::HeaderTimeout:
    case kvr_net::TransferErrorKind::IdleTimeout:
    case kvr_net::TransferErrorKind::Deadline: return "请求超时";
    case kvr_net::TransferErrorKind::Connect: return "无法建立连接";
    case kvr_net::TransferErrorKind::TooLarge: return "响应内容过大";
    case kvr_net::TransferErrorKind::Cancelled: return "已取消";
    case kvr_net::TransferErrorKind::Untrusted: return "服务器证书校验失败";
    // These two kinds have no text of their own and share the general one below.
    case kvr_net::TransferErrorKind::Sink:
    case kvr_net::TransferErrorKind::Failed: break;
  }
  return "传输失败";
}

// One request: a POST of `body` as JSON, or a GET. No reply at all is the error.
boost::asio::awaitable<kvr_core::Result<YggdrasilReply>> exchange(const YggdrasilClient& client, std::string url,
                                                                  std::optional<std::string> body) {
  // Shared with the request: the transfer fills the sink, and the body is taken out of it after
  // the wait.
  auto sink = std::make_shared<kvr_net::MemorySink>();
  kvr_net::TransferRequest request;
  request.url = std::move(url);
  request.sink = sink;
  // Bounds the memory a server can make the sink use.
  request.limits.max_body_bytes = kMaxReplyBytes;
  if (body) {
    request.post_body = std::move(body);
    request.headers.emplace_back("Content-Type: application/json");
  }
  kvr_net::TransferResult result = co_await kvr_net::transfer(client.http, std::move(request));
  // Without a head there is no status to judge, so this is the one case that ends as an error.
  if (!result.head) {
    co_return std::unexpected(no_reply_error(result.error ? transfer_error_text(*result.error) : "没有收到响应"));
  }
  YggdrasilReply reply;
  reply.status = result.head->status;
  reply.content_type = result.head->content_type;
  if (result.ok()) {
    reply.body = sink->take_body();
  } else {
    // The head arrived but the body did not finish. The status still counts, so this remains a
    // reply: a 403 with a broken body is enough for yggdrasil_validate to answer false. A result
    // that is not ok is expected to carry an error here.
    reply.body_read = false;
    reply.read_error = transfer_error_text(*result.error);
  }
  co_return reply;
}

}  // namespace

kvr_core::Result<std::string> normalize_yggdrasil_server_url(std::string_view address) {
  std::string text(kvr_core::trim_white_space(address));
  while (!text.empty() && text.back() == '/') text.pop_back();
  constexpr std::string_view kSegment = "/authserver";
  while (text.ends_with(kSegment)) {
    std::string prefix = text.substr(0, text.size() - kSegment.size());
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (prefix.find("://") == std::string::npos) break;
    text = std::move(prefix);
  }
  // Input of only blanks or slashes ends up empty and gets its own message.
  if (text.empty()) return std::unexpected(address_error("服务器地址不能为空", "填写第三方登录服务器的 API 地址"));
  if (!text.starts_with("http://") && !text.starts_with("https://")) {
    return std::unexpected(address_error("服务器地址格式不对", "地址需要以 http:// 或 https:// 开头"));
  }
  return text;
}

// Plain joining: the root must not end in a slash and the path must begin with one, or the slash
// would be doubled or lost.
std::string yggdrasil_endpoint_url(std::string_view root, std::string_view path) {
  std::string url(root);
  url += path;
  return url;
}

// Checks run from the address to the network part, so a bad address is reported even when no
// reactor is running. The client holds the normalized root, not the text as entered.
kvr_core::Result<YggdrasilClient> build_yggdrasil_client(std::shared_ptr<kvr_net::Reactor> reactor,
                                                         std::string_view address, const YggdrasilLimits& limits) {
  auto root = normalize_yggdrasil_server_url(address);
  if (!root) return std::unexpected(root.error());
  // Normalizing accepts both http and https for any host; this narrows http to the local machine,
  // because passwords and tokens travel in the request bodies.
  if (!auth_server_url_allowed(*root)) {
    return std::unexpected(address_error("服务器地址不安全",
                                         "密码和登录凭据只通过 https:// 发送；http:// 只能用于本机上的服务器"));
  }
  if (!reactor) return std::unexpected(kvr_core::network_error("初始化登录组件失败", "网络组件没有启动"));
  auto profile = std::make_shared<kvr_net::HttpProfile>();
  profile->user_agent = "KVR/0.1.0 (authlib)";
  profile->connect_timeout = limits.connect_timeout;
  profile->overall_timeout = limits.request_timeout;
  profile->max_redirects = 0;  // a credential POST is never sent on to another address
  return YggdrasilClient{std::move(*root), kvr_net::HttpClient{std::move(reactor), std::move(profile)}};
}

std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type) {
  // A byte order mark outranks the charset in the header, and it is cut off so that it does not
  // end up in front of the text given to the JSON parser.
  if (body.starts_with("\xEF\xBB\xBF")) return kvr_core::replace_invalid_utf8_bytes(body.substr(3));
  if (body.starts_with("\xFF\xFE")) return decode_with("UTF-16LE", body.substr(2));
  if (body.starts_with("\xFE\xFF")) return decode_with("UTF-16BE", body.substr(2));
  std::optional<std::string_view> decoder;
  std::optional<std::string> label;
  if (content_type) label = charset_of(*content_type);
  if (label) decoder = decoder_for(*label);
  // Taken for a missing label, for UTF-8 and for a label not in the table; invalid bytes are
  // replaced rather than failing the reply.
  if (!decoder) return kvr_core::replace_invalid_utf8_bytes(body);
  return decode_with(*decoder, body);
}

// Turns a reply that did not succeed into an error for the user. The order matters: status first,
// then whether the body has the protocol's error form, then the error name in it. The url is only
// used in the text for a 404.
AppError read_yggdrasil_reply(const YggdrasilReply& reply, std::uint16_t status, std::string_view url) {
  // Answered before the body is read, since a 404 page from a web site would otherwise be reported
  // as an unexpected reply and hide that the address is wrong.
  if (status == 404) {
    return kvr_core::app_error_with_hint(
        kvr_core::network_error("登录服务器地址不正确", "在 " + std::string(url) + " 上没有找到登录接口（404 Not Found）"),
        "第三方登录地址要填到 API 根，例如 " + std::string(kExampleYggdrasilRoot) +
            "；不要带 /authserver，也不要只填站点主页");
  }
  // Error pages may come in an older encoding, so the text is brought to UTF-8 before parsing. A
  // body that broke off is replaced by empty text instead of being parsed in part.
  const std::string text = reply.body_read ? decode_reply_text(reply.body, reply.content_type) : std::string();
  auto parsed = kvr_core::json::from_text<YggdrasilError>(text);
  if (!parsed) {
    return kvr_core::app_error_with_hint(
        kvr_core::network_error("登录服务器响应异常", "HTTP " + std::to_string(status) + "，返回的不是预期的登录结果"),
        "确认地址是不是一个 Yggdrasil 认证服务器（如 LittleSkin）");
  }
  const YggdrasilError& e = *parsed;
  // Error names are compared exactly. This one counts as a network error, while the two below are
  // validation errors, as they concern what the user entered.
  if (e.error == "ResourceException") return kvr_core::network_error("登录服务器暂时不可用", e.error_message);
  if (e.error == "IllegalArgumentException") {
    // Servers may leave the message empty; a general sentence then takes its place.
    return kvr_core::validation_error("登录信息不合法",
                                      e.error_message.empty() ? "服务器拒绝了这次登录请求" : e.error_message);
  }
  if (e.error == "ForbiddenOperationException") {
    return kvr_core::app_error_with_hint(
        kvr_core::validation_error("登录被拒绝", e.error_message.empty() ? "邮箱或密码不正确" : e.error_message),
        "检查邮箱和密码；如果刚改过密码，用新密码");
  }
  // An unknown error name is shown together with the status, so the user has something to pass on.
  return kvr_core::app_error_with_hint(
      kvr_core::network_error("登录失败", e.error + "（HTTP " + std::to_string(status) + "）"),
      "可以稍后重试；持续失败请联系服务器管理员");
}

kvr_core::Result<AuthlibSession> read_session_reply(const YggdrasilReply& reply, std::string_view url) {
  // Has to come before the range check, because 204 is a success status too but carries no session
  // to parse.
  if (reply.status == 204) {
    return std::unexpected(kvr_core::parse_error("登录服务器返回了空响应", std::string(url) + " 返回 204，没有内容"));
  }
  if (reply.status >= 200 && reply.status <= 299) {
    // A success status with a broken body is reported with the reason the transfer gave, without
    // trying to parse it.
    if (!reply.body_read) return std::unexpected(kvr_core::parse_error("登录服务器响应无法解析", reply.read_error));
    // Session bodies are parsed from the raw bytes; only error replies go through
    // decode_reply_text.
    auto session = kvr_core::json::from_text<AuthlibSession>(reply.body);
    if (!session) return std::unexpected(kvr_core::parse_error("登录服务器响应无法解析", session.error().to_string()));
    return std::move(*session);
  }
  return std::unexpected(read_yggdrasil_reply(reply, reply.status, url));
}

// The client is held by reference across the wait, so it must outlive the coroutine; the request
// is taken by value and has no such demand. The same holds for the client in the other calls
// below.
boost::asio::awaitable<kvr_core::Result<AuthlibSession>> yggdrasil_authenticate(const YggdrasilClient& client,
                                                                                AuthenticateRequest request) {
  const std::string url = yggdrasil_endpoint_url(client.root, "/authserver/authenticate");
  auto reply = co_await exchange(client, url, kvr_core::json::to_text(request));
  // No reply arrived, so there is no status to read and the transport error goes up unchanged.
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_session_reply(*reply, url);
}

boost::asio::awaitable<kvr_core::Result<AuthlibSession>> yggdrasil_refresh(const YggdrasilClient& client,
                                                                           SessionTokenRequest request) {
  const std::string url = yggdrasil_endpoint_url(client.root, "/authserver/refresh");
  auto reply = co_await exchange(client, url, kvr_core::json::to_text(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_session_reply(*reply, url);
}

boost::asio::awaitable<kvr_core::Result<bool>> yggdrasil_validate(const YggdrasilClient& client,
                                                                  std::string access_token, std::string client_token) {
  const std::string url = yggdrasil_endpoint_url(client.root, "/authserver/validate");
  const SessionTokenRequest body{std::move(access_token), std::move(client_token), std::nullopt, std::nullopt};
  auto reply = co_await exchange(client, url, kvr_core::json::to_text(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Only these two statuses answer the question. Others, such as 500, become errors, so a server
  // in trouble is not taken for a token that has expired.
  if (reply->status == 204) co_return true;
  if (reply->status == 403) co_return false;
  co_return std::unexpected(read_yggdrasil_reply(*reply, reply->status, url));
}

boost::asio::awaitable<kvr_core::VoidResult> yggdrasil_invalidate(const YggdrasilClient& client,
                                                                  std::string access_token, std::string client_token) {
  const std::string url = yggdrasil_endpoint_url(client.root, "/authserver/invalidate");
  const SessionTokenRequest body{std::move(access_token), std::move(client_token), std::nullopt, std::nullopt};
  auto reply = co_await exchange(client, url, kvr_core::json::to_text(body));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Accepts the whole success range, unlike yggdrasil_validate, and ignores the body.
  if (reply->status >= 200 && reply->status <= 299) co_return kvr_core::VoidResult{};
  co_return std::unexpected(read_yggdrasil_reply(*reply, reply->status, url));
}

// A GET on the root itself. A failed transfer, a broken body and a status outside 200 to 299 all
// give none, so callers cannot tell them apart. The body is returned as received, neither decoded
// nor parsed.
boost::asio::awaitable<std::optional<std::string>> fetch_yggdrasil_metadata(const YggdrasilClient& client) {
  auto reply = co_await exchange(client, client.root, std::nullopt);
  if (!reply || !reply->body_read || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  co_return std::move(reply->body);
}

// With a single profile there is nothing to ask, as select_authlib_profile takes it. With no
// profile this is also false, and that function then reports the error.
bool session_needs_profile_choice(const AuthlibSession& session) {
  return !session.selected_profile && session.available_profiles.size() > 1;
}

kvr_core::Result<AuthlibProfile> select_authlib_profile(const AuthlibSession& session,
                                                        const std::optional<std::string>& profile_id) {
  // A requested id wins over the server's selected profile and must match a listed one exactly;
  // there is no fallback to another profile.
  if (profile_id) {
    for (const auto& p : session.available_profiles) {
      if (p.id == *profile_id) return p;
    }
    return std::unexpected(kvr_core::validation_error("没有这个角色", "账号下找不到 id 为 " + *profile_id + " 的角色"));
  }
  if (session.selected_profile) return *session.selected_profile;
  // The first listed profile is used even if there are several, so callers that want the user to
  // decide ask session_needs_profile_choice beforehand.
  if (!session.available_profiles.empty()) return session.available_profiles.front();
  return std::unexpected(kvr_core::app_error_with_hint(
      kvr_core::validation_error("这个账号下没有角色", "先去服务器网站创建一个角色再登录"),
      "例如 LittleSkin 需要在用户中心新建角色"));
}

// Builds the account record from a finished login. The account gets a new id of its own, while its
// uuid and name come from the chosen profile.
Account new_authlib_account(std::string server_root, std::string email, std::string password, bool remember_password,
                            const AuthlibSession& session, const AuthlibProfile& profile,
                            std::optional<std::string> client_token) {
  Account a;
  a.id = new_account_id();
  a.kind = AccountKind::Authlib;
  a.username = profile.name;
  a.uuid = profile.id;
  a.created_at_ms = kvr_core::now_unix_ms();
  a.server_url = std::move(server_root);
  a.email = std::move(email);
  // Without consent the field stays unset, and the account keeps only the tokens.
  if (remember_password) a.password = std::move(password);
  a.access_token = session.access_token;
  // The caller's client token has priority; the session's token is used only when none was passed.
  a.client_token = client_token ? std::move(client_token) : session.client_token;
  return a;
}

}  // namespace kvr_auth
