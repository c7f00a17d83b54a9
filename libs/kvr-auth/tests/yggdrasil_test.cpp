// The Yggdrasil client against a scripted authentication server on 127.0.0.1.
#include <gtest/gtest.h>


#include "kvr/auth/yggdrasil.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"
#include "kvr/testing/yggdrasil_server.hpp"

namespace kvr_auth {
namespace {

using kvr_core::AppError;
using kvr_core::ErrorCode;
using kvr_testing::YggReply;

// A complete login reply shared by several tests. Its tokens AT-1 and CT-1 differ from the ones
// the tests send, so finding them in a result shows that they were read from the reply.
constexpr const char* kSession =
    R"({"accessToken":"AT-1","clientToken":"CT-1","availableProfiles":[{"id":"u1","name":"Alex"}],)"
    R"("selectedProfile":{"id":"u1","name":"Alex"},"user":{"id":"x","properties":[]}})";

// Each test gets a new runtime, server and reactor. Members are destroyed in reverse order of
// declaration, so reactor_ has to stay the last one. The clients are locals of the test bodies and
// are gone before that.
class Yggdrasil : public ::testing::Test {
 protected:
  Yggdrasil() : reactor_(kvr_net::start_reactor().value()) {}

  // Takes an address as a user might type it: the tests below pass the root with a trailing slash
  // or with "/authserver/" and rely on it being normalised.
  YggdrasilClient client(const std::string& address, YggdrasilLimits limits = {}) {
    return build_yggdrasil_client(reactor_, address, limits).value();
  }
  // Runs a coroutine to its end on runtime_ and hands back its result, so the test bodies can stay
  // plain sequential code.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return kvr_testing::run_sync(runtime_, std::move(task));
  }
  // The user name and password are fixed because the test of exact request bodies compares them as
  // text. Without a token the request must leave the key out.
  kvr_core::Result<AuthlibSession> authenticate(const YggdrasilClient& c, std::optional<std::string> token = {}) {
    AuthenticateRequest r;
    r.username = "steve@example.com";
    r.password = "pa55word";
    r.client_token = std::move(token);
    return run(yggdrasil_authenticate(c, std::move(r)));
  }

  kvr_core::Runtime runtime_{kvr_core::RuntimeOptions{2, 2}};
  kvr_testing::YggdrasilServer server_;
  // Goes first, closing its connections, so the server need not wait for them.
  std::shared_ptr<kvr_net::Reactor> reactor_;
};

TEST(YggdrasilAddress, NormalisesAndRefuses) {
  struct Case {
    std::string in;
    std::optional<std::string> root;  // none: refused with `title`
    std::string title;
  };
  const std::vector<Case> cases{
      {"  https://a.example/api/yggdrasil/authserver/  ", "https://a.example/api/yggdrasil", ""},
      {"https://a.example/api/yggdrasil/authserver//authserver", "https://a.example/api/yggdrasil", ""},
      {"https://a.example/api/yggdrasil///", "https://a.example/api/yggdrasil", ""},
      {"http://127.0.0.1:8/Api", "http://127.0.0.1:8/Api", ""},
      {"https://authserver", "https://authserver", ""},
      {"   ", std::nullopt, "服务器地址不能为空"},
      {"/authserver", std::nullopt, "服务器地址格式不对"},
      {"a.example/api", std::nullopt, "服务器地址格式不对"},
      {"HTTPS://a.example", std::nullopt, "服务器地址格式不对"},
  };
  for (const auto& c : cases) {
    auto r = normalize_yggdrasil_server_url(c.in);
    if (c.root) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, *c.root) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().title, c.title) << c.in;
      EXPECT_EQ(r.error().code, ErrorCode::Validation);
      EXPECT_FALSE(r.error().retryable);
      EXPECT_EQ(r.error().hint, "例如 " + std::string(kExampleYggdrasilRoot));
    }
  }
}

TEST_F(Yggdrasil, CredentialsOnlyOverHttpsOrToThisMachine) {
  EXPECT_TRUE(build_yggdrasil_client(reactor_, "https://skin.example/api/yggdrasil"));
  // The scripted server is on the loopback address, the exception that lets every other test here
  // work without TLS.
  EXPECT_TRUE(build_yggdrasil_client(reactor_, server_.root()));
  // The form of this address is fine; it is refused when the client is built, before any
  // credentials could be sent.
  auto plain = build_yggdrasil_client(reactor_, "http://skin.example/api/yggdrasil");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().title, "服务器地址不安全");
  EXPECT_EQ(plain.error().code, ErrorCode::Validation);
}

// Every failed reply of the table, through the endpoint that reads sessions.
TEST_F(Yggdrasil, FailedRepliesMapToThePageTexts) {
  struct Case {
    const char* what;
    YggReply reply;
    ErrorCode code;
    bool retryable;
    std::string title;
    std::string message;
    bool has_hint;
  };
  // The expected texts quote the full endpoint address, which is known only once the server runs.
  const std::string url = server_.url("authenticate");
  // A 404 wins over whatever the body says. Otherwise the error name decides, not the status:
  // IllegalArgumentException gives the same title under 403 as under 400. The name is compared
  // with its case. A missing or empty errorMessage falls back to a fixed text, but a null one
  // makes the body unreadable. For an unknown name the page shows the name and status and
  // withholds the server's message. Bodies that are not a JSON object with a single error key get
  // the unexpected-reply text.
  const std::vector<Case> cases{
      {"404 whatever the body", {404, R"({"error":"ForbiddenOperationException"})"}, ErrorCode::Network, true,
       "登录服务器地址不正确", "在 " + url + " 上没有找到登录接口（404 Not Found）", true},
      {"forbidden with message", {403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid credentials."})"},
       ErrorCode::Validation, false, "登录被拒绝", "Invalid credentials.", true},
      {"forbidden without message", {403, R"({"error":"ForbiddenOperationException"})"}, ErrorCode::Validation, false,
       "登录被拒绝", "邮箱或密码不正确", true},
      {"forbidden empty message", {403, R"({"error":"ForbiddenOperationException","errorMessage":""})"},
       ErrorCode::Validation, false, "登录被拒绝", "邮箱或密码不正确", true},
      {"illegal argument", {400, R"({"error":"IllegalArgumentException"})"}, ErrorCode::Validation, false,
       "登录信息不合法", "服务器拒绝了这次登录请求", false},
      {"resource", {503, R"({"error":"ResourceException"})"}, ErrorCode::Network, true, "登录服务器暂时不可用", "",
       false},
      {"other name, message not shown", {500, R"({"error":"SomethingElse","errorMessage":"secret detail"})"},
       ErrorCode::Network, true, "登录失败", "SomethingElse（HTTP 500）", true},
      {"case differs", {403, R"({"error":"forbiddenoperationexception"})"}, ErrorCode::Network, true, "登录失败",
       "forbiddenoperationexception（HTTP 403）", true},
      {"null message", {403, R"({"error":"ForbiddenOperationException","errorMessage":null})"}, ErrorCode::Network,
       true, "登录服务器响应异常", "HTTP 403，返回的不是预期的登录结果", true},
      {"empty body", {500, ""}, ErrorCode::Network, true, "登录服务器响应异常", "HTTP 500，返回的不是预期的登录结果",
       true},
      {"html page", {502, "<html><body>Bad gateway</body></html>", "text/html"}, ErrorCode::Network, true,
       "登录服务器响应异常", "HTTP 502，返回的不是预期的登录结果", true},
      {"no error key", {400, R"({"errorMessage":"x"})"}, ErrorCode::Network, true, "登录服务器响应异常",
       "HTTP 400，返回的不是预期的登录结果", true},
      {"error twice", {403, R"({"error":"ForbiddenOperationException","error":"ResourceException"})"},
       ErrorCode::Network, true, "登录服务器响应异常", "HTTP 403，返回的不是预期的登录结果", true},
      {"array form", {403, R"(["ForbiddenOperationException","m"])"}, ErrorCode::Network, true, "登录服务器响应异常",
       "HTTP 403，返回的不是预期的登录结果", true},
      {"white space around", {403, " \n{\"error\":\"IllegalArgumentException\",\"errorMessage\":\"bad\"}\n "},
       ErrorCode::Validation, false, "登录信息不合法", "bad", false},
      {"redirect is not followed", {307, "", "text/plain", false, false, "/elsewhere"}, ErrorCode::Network, true,
       "登录服务器响应异常", "HTTP 307，返回的不是预期的登录结果", true},
      {"204", {204, "", ""}, ErrorCode::Parse, false, "登录服务器返回了空响应", url + " 返回 204，没有内容", false},
  };
  const auto c = client(server_.root() + "/authserver/");
  for (const auto& k : cases) {
    // One reply is queued for one call, so a client that retried by itself would shift the later
    // cases. The request count after the loop checks this, also for errors marked retryable.
    server_.push("authenticate", k.reply);
    auto r = authenticate(c);
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error().code, k.code) << k.what;
    EXPECT_EQ(r.error().retryable, k.retryable) << k.what;
    EXPECT_EQ(r.error().title, k.title) << k.what;
    EXPECT_EQ(r.error().message, k.message) << k.what;
    EXPECT_EQ(r.error().hint.has_value(), k.has_hint) << k.what;
  }
  // The segment typed by the user is not doubled, and the redirect target never heard of us.
  EXPECT_EQ(server_.requests("authenticate").size(), cases.size());
  EXPECT_TRUE(server_.requests("/elsewhere").empty());
}

TEST_F(Yggdrasil, ErrorBodiesAreDecodedInTheirCharset) {
  const std::string message = "密码错误，请重试";
  // "密码错误，请重试" in GBK.
  const std::string gbk = "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\xA3\xAC\xC7\xEB\xD6\xD8\xCA\xD4";
  // Writes the byte order mark, then each 16-bit unit as two bytes. For 密, U+5BC6, that is C6 5B
  // in little endian and 5B C6 in big endian.
  auto utf16 = [](const std::u16string& s, bool little) {
    std::string out = little ? std::string("\xFF\xFE") : std::string("\xFE\xFF");
    for (char16_t ch : s) {
      const char lo = static_cast<char>(ch & 0xFF), hi = static_cast<char>(ch >> 8);
      out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
  };
  const std::u16string json16 = u"{\"error\":\"ForbiddenOperationException\",\"errorMessage\":\"密码错误，请重试\"}";
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    std::string message;
  };
  // A byte order mark outranks the charset label, and an unknown label falls back to UTF-8. The
  // label gb2312 has to decode the same bytes as GBK. A lone FF byte is invalid in UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD. The literals are split before "b" because b is a
  // hexadecimal digit and would otherwise be taken into the escape.
  const std::vector<Case> cases{
      {"gbk by content type", R"({"error":"ForbiddenOperationException","errorMessage":")" + gbk + "\"}",
       "application/json; charset=GBK", message},
      {"gb2312 quoted label", R"({"error":"ForbiddenOperationException","errorMessage":")" + gbk + "\"}",
       "application/json;charset=\"gb2312\"", message},
      {"utf-16le with mark", utf16(json16, true), "application/json", message},
      {"utf-16be with mark over a gbk label", utf16(json16, false), "application/json; charset=gbk", message},
      {"utf-8 mark", "\xEF\xBB\xBF{\"error\":\"ForbiddenOperationException\",\"errorMessage\":\"" + message + "\"}",
       "application/json; charset=gbk", message},
      {"unknown label reads as utf-8", R"({"error":"ForbiddenOperationException","errorMessage":")" + message + "\"}",
       "application/json; charset=no-such-thing", message},
      {"bad bytes become replacement", "{\"error\":\"ForbiddenOperationException\",\"errorMessage\":\"a\xFF" "b\"}",
       "application/json", "a\xEF\xBF\xBD" "b"},
  };
  const auto c = client(server_.root());
  for (const auto& k : cases) {
    server_.push("authenticate", YggReply{403, k.body, k.type});
    auto r = authenticate(c);
    ASSERT_FALSE(r) << k.what;
    // In the UTF-16 bodies even the ASCII error name must be decoded before it can match. A GBK
    // body could pass this check with its text garbled, which is what the message check is for.
    EXPECT_EQ(r.error().title, "登录被拒绝") << k.what;
    EXPECT_EQ(r.error().message, k.message) << k.what;
  }
}

TEST_F(Yggdrasil, SessionRepliesAreReadStrictly) {
  struct Case {
    const char* what;
    std::string body;
    bool readable;
  };
  // Both tokens are required, as texts and given once. A profile that is present needs its name.
  // The list of profiles may be missing, as the refresh below shows, but it may not be null.
  const std::vector<Case> cases{
      {"full, user ignored", kSession, true},
      {"no clientToken", R"({"accessToken":"a"})", false},
      {"availableProfiles null", R"({"accessToken":"a","clientToken":"c","availableProfiles":null})", false},
      {"accessToken twice", R"({"accessToken":"a","accessToken":"b","clientToken":"c"})", false},
      {"token not a text", R"({"accessToken":1,"clientToken":"c"})", false},
      {"profile without name", R"({"accessToken":"a","clientToken":"c","selectedProfile":{"id":"u"}})", false},
      {"array form", R"(["a","c",[],null])", false},
      {"html", "<html></html>", false},
  };
  const auto c = client(server_.root());
  for (const auto& k : cases) {
    server_.push("authenticate", YggReply{200, k.body});
    auto r = authenticate(c);
    EXPECT_EQ(r.has_value(), k.readable) << k.what;
    if (!r) {
      // The status was 200, so an unreadable body is a parse error here and not the network error
      // that failed statuses with strange bodies get.
      EXPECT_EQ(r.error().title, "登录服务器响应无法解析") << k.what;
      EXPECT_EQ(r.error().code, ErrorCode::Parse) << k.what;
    }
  }
  // A refresh reply follows the same reading: the missing list becomes an empty one and the null
  // profile becomes none.
  server_.push("refresh", YggReply{200, R"({"accessToken":"a","clientToken":"c","selectedProfile":null})"});
  auto bare = run(yggdrasil_refresh(c, SessionTokenRequest{"a", "c", std::nullopt, std::nullopt}));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->available_profiles.empty());
  EXPECT_FALSE(bare->selected_profile);
  server_.push("refresh", YggReply{200, kSession});
  auto full = run(yggdrasil_refresh(c, SessionTokenRequest{"a", "c", std::nullopt, std::nullopt}));
  ASSERT_TRUE(full);
  // The request sent "a" and "c", so these values can only come from the reply.
  EXPECT_EQ(full->access_token, "AT-1");
  EXPECT_EQ(full->client_token, "CT-1");
  EXPECT_EQ(full->selected_profile, (AuthlibProfile{"u1", "Alex"}));
}


TEST_F(Yggdrasil, RequestsCarryExactlyTheirKeysAndHeaders) {
  // Set once and used by two calls each, unlike a pushed reply, which the other tests queue per
  // call.
  server_.set("authenticate", YggReply{200, kSession});
  server_.set("refresh", YggReply{200, kSession});
  const auto c = client(server_.root());
  ASSERT_TRUE(authenticate(c));
  ASSERT_TRUE(authenticate(c, "CT-0"));
  ASSERT_TRUE(run(yggdrasil_refresh(c, SessionTokenRequest{"AT", "CT", std::nullopt, std::nullopt})));
  ASSERT_TRUE(run(yggdrasil_refresh(c, SessionTokenRequest{"AT", "CT", true, AuthlibProfile{"u1", "Alex"}})));
  // The outer check is that the call succeeded, the inner value that the token is valid. No reply
  // is set for validate or invalidate, so this relies on the server's own default.
  ASSERT_TRUE(run(yggdrasil_validate(c, "AT", "CT")).value());
  ASSERT_TRUE(run(yggdrasil_invalidate(c, "AT", "CT")));

  auto auth = server_.requests("authenticate");
  ASSERT_EQ(auth.size(), 2U);
  // Exact text: key order, no clientToken at all when there is none.
  EXPECT_EQ(auth[0].body,
            R"({"agent":{"name":"Minecraft","version":1},"username":"steve@example.com","password":"pa55word","requestUser":true})");
  EXPECT_EQ(auth[1].body,
            R"({"agent":{"name":"Minecraft","version":1},"username":"steve@example.com","password":"pa55word","requestUser":true,"clientToken":"CT-0"})");
  auto refresh = server_.requests("refresh");
  ASSERT_EQ(refresh.size(), 2U);
  // Absent options are left out of the body entirely, not sent as null; the second request shows
  // where they go when given.
  EXPECT_EQ(refresh[0].body, R"({"accessToken":"AT","clientToken":"CT"})");
  EXPECT_EQ(refresh[1].body,
            R"({"accessToken":"AT","clientToken":"CT","requestUser":true,"selectedProfile":{"id":"u1","name":"Alex"}})");
  EXPECT_EQ(server_.requests("validate").at(0).body, R"({"accessToken":"AT","clientToken":"CT"})");
  EXPECT_EQ(server_.requests("invalidate").at(0).body, R"({"accessToken":"AT","clientToken":"CT"})");
  // Covers all four endpoints at once, since the headers must not depend on which one is called.
  for (const auto& r : server_.all_requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("User-Agent"), "KVR/0.1.0 (authlib)");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // A missing header compares equal to "", so this check does not tell a missing header from an
    // empty one.
    for (const char* absent : {"Expect", "Authorization", "Cookie", "Referer"}) EXPECT_EQ(r.header(absent), "") << absent;
  }
}

TEST_F(Yggdrasil, ValidateAndInvalidateOutcomes) {
  const auto c = client(server_.root());
  struct Case {
    YggReply reply;
    // Three outcomes: true and false are both answers of the server, and no value stands for a
    // call that gave no answer.
    std::optional<bool> valid;  // none: an error
    std::string title;
  };
  // A 204 means valid and ForbiddenOperationException means invalid. A 200 is not taken as a yes,
  // and an outage stays an error, so it is not mistaken for an expired token.
  const std::vector<Case> validate{
      {{204, "", ""}, true, ""},
      {{403, R"({"error":"ForbiddenOperationException","errorMessage":"Invalid token."})"}, false, ""},
      {{200, "", ""}, std::nullopt, "登录服务器响应异常"},
      {{404, ""}, std::nullopt, "登录服务器地址不正确"},
      {{500, R"({"error":"ResourceException"})"}, std::nullopt, "登录服务器暂时不可用"},
  };
  for (const auto& k : validate) {
    server_.push("validate", k.reply);
    auto r = run(yggdrasil_validate(c, "AT", "CT"));
    if (k.valid) {
      // Tests that a result is present, not what it says: a result holding false passes here and
      // is compared on the next line.
      ASSERT_TRUE(r) << k.reply.status;
      EXPECT_EQ(*r, *k.valid);
    } else {
      ASSERT_FALSE(r) << k.reply.status;
      EXPECT_EQ(r.error().title, k.title);
    }
  }
  server_.push("validate", YggReply{404, ""});
  auto missing = run(yggdrasil_validate(c, "AT", "CT"));
  // The text names the validate endpoint, so the address comes from the call made and not from the
  // login one.
  EXPECT_EQ(missing.error().message, "在 " + server_.url("validate") + " 上没有找到登录接口（404 Not Found）");
  EXPECT_TRUE(missing.error().retryable);

  // Unlike validate, invalidate accepts several success statuses, and a body that is not JSON does
  // no harm.
  for (int status : {200, 202, 204}) {
    // A 204 carries no body: one sent anyway would be read as the start of the next reply.
    server_.push("invalidate", YggReply{status, status == 204 ? "" : "not read", "text/plain"});
    EXPECT_TRUE(run(yggdrasil_invalidate(c, "AT", "CT"))) << status;
  }
  // With the error name that validate reads as "not valid", invalidate fails with the ordinary
  // refusal title.
  server_.push("invalidate", YggReply{403, R"({"error":"ForbiddenOperationException"})"});
  EXPECT_EQ(run(yggdrasil_invalidate(c, "AT", "CT")).error().title, "登录被拒绝");
}

TEST_F(Yggdrasil, NoReplyAndCutOffBodies) {
  // Nobody listens.
  const auto gone = client("http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/api");
  auto refused = authenticate(gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().title, "无法连接登录服务器");
  EXPECT_EQ(refused.error().code, ErrorCode::Network);
  EXPECT_TRUE(refused.error().retryable);
  // The wording depends on how the connection failed, so only its presence is checked.
  EXPECT_FALSE(refused.error().message.empty());

  // Short limits keep the test quick. The server accepts the request and holds its answer, so the
  // call can end only by running out of time.
  const auto quick = client(server_.root(), YggdrasilLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(400)});
  // Accepted, and no answer within the request limit.
  server_.push("authenticate", YggReply{200, kSession, "application/json", true});
  // With no status there is nothing to map, so a timeout gets the same title as a refused
  // connection.
  EXPECT_EQ(authenticate(quick).error().title, "无法连接登录服务器");
  server_.release();
}

TEST_F(Yggdrasil, StalledBodies) {
  const auto quick = client(server_.root(), YggdrasilLimits{std::chrono::milliseconds(2000), std::chrono::milliseconds(400)});
  // Here the stall flag is the last one: the status arrives, but the body does not complete in
  // time.
  server_.push("authenticate", YggReply{200, kSession, "application/json", false, true});
  auto session = authenticate(quick);
  ASSERT_FALSE(session);
  // The status 200 had arrived, so this is an unreadable session and not a failed connection.
  EXPECT_EQ(session.error().title, "登录服务器响应无法解析");
  // An error body that stalls reads as empty.
  server_.push("authenticate", YggReply{403, R"({"error":"ForbiddenOperationException","errorMessage":"long text"})",
                                        "application/json", false, true});
  auto error = authenticate(quick);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().title, "登录服务器响应异常");
  // The status survives the stall, but no part of the cut-off body is used: neither the error name
  // nor "long text" has an effect.
  EXPECT_EQ(error.error().message, "HTTP 403，返回的不是预期的登录结果");
}

TEST_F(Yggdrasil, MetadataIsTheWholeBodyOrNothing) {
  const auto c = client(server_.root() + "/");
  auto meta = run(fetch_yggdrasil_metadata(c));
  ASSERT_TRUE(meta);
  // The body comes back as the server's exact text, not parsed and written again.
  EXPECT_EQ(*meta, R"({"meta":{"serverName":"test"},"skinDomains":["127.0.0.1"]})");
  // The body "{}" is valid JSON, so it is the status alone that makes the fetch give nothing.
  server_.set_get(kvr_testing::YggdrasilServer::kRootPath, YggReply{500, "{}"});
  EXPECT_FALSE(run(fetch_yggdrasil_metadata(c)));
  const auto gone = client("http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/api");
  EXPECT_FALSE(run(fetch_yggdrasil_metadata(gone)));
}

TEST(YggdrasilProfiles, ChoiceAndNewAccount) {
  // The profile s is left out of the list {a, b} on purpose, to tell the selected profile from the
  // available ones.
  const AuthlibProfile a{"ua", "Alex"}, b{"ub", "Bea"}, s{"us", "Sel"};
  AuthlibSession two{"AT", "CT", {a, b}, std::nullopt};
  AuthlibSession one{"AT", "CT", {a}, std::nullopt};
  AuthlibSession none{"AT", "CT", {}, std::nullopt};
  AuthlibSession selected{"AT", "CT", {a, b}, s};
  // A choice is needed when several profiles are available and the server selected none.
  EXPECT_TRUE(session_needs_profile_choice(two));
  EXPECT_FALSE(session_needs_profile_choice(one));
  EXPECT_FALSE(session_needs_profile_choice(selected));

  // An id asked for comes first, then the server's selected profile, then the first in the list.
  // For two, no id gives Alex although a choice is needed, so a caller has to ask
  // session_needs_profile_choice beforehand.
  EXPECT_EQ(select_authlib_profile(two, std::string("ub")).value(), b);
  EXPECT_EQ(select_authlib_profile(one, std::nullopt).value(), a);
  EXPECT_EQ(select_authlib_profile(selected, std::nullopt).value(), s);
  EXPECT_EQ(select_authlib_profile(two, std::nullopt).value(), a);
  // An id is looked up among the available profiles only. "us" is the selected profile but not in
  // that list, so it is refused.
  auto only_selected = select_authlib_profile(selected, std::string("us"));
  ASSERT_FALSE(only_selected);
  EXPECT_EQ(only_selected.error().title, "没有这个角色");
  EXPECT_EQ(only_selected.error().message, "账号下找不到 id 为 us 的角色");
  // An empty id is still an id and matches nothing; it is not treated as no choice.
  EXPECT_EQ(select_authlib_profile(two, std::string("")).error().title, "没有这个角色");
  auto nothing = select_authlib_profile(none, std::nullopt);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().title, "这个账号下没有角色");
  EXPECT_EQ(nothing.error().hint, "例如 LittleSkin 需要在用户中心新建角色");

  // The false stands for not keeping the password, which is then dropped. The name and uuid come
  // from the chosen profile, the email is stored with its blanks, and the client token that was
  // sent outranks the session's "CT".
  Account kept = new_authlib_account("https://r", " e@x ", "pw", false, two, b, std::string("CT-sent"));
  EXPECT_EQ(kept.kind, AccountKind::Authlib);
  EXPECT_EQ(kept.username, "Bea");
  EXPECT_EQ(kept.uuid, "ub");
  EXPECT_EQ(kept.email, " e@x ");
  EXPECT_FALSE(kept.password);
  EXPECT_FALSE(kept.skin_model);
  EXPECT_EQ(kept.access_token, "AT");
  EXPECT_EQ(kept.client_token, "CT-sent");
  // 36 characters is the length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(kept.id.size(), 36U);
  Account remembered = new_authlib_account("https://r", "e", "pw", true, two, a, std::nullopt);
  EXPECT_EQ(remembered.password, "pw");
  // No token was sent this time, so the one from the session is stored.
  EXPECT_EQ(remembered.client_token, "CT");
  EXPECT_NE(remembered.id, kept.id);
}

}  // namespace
}  // namespace kvr_auth
