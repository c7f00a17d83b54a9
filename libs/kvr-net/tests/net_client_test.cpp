// The metadata client over real 127.0.0.1 servers: statuses, failure kinds, the retrying walk
// over candidates, the two-source race and the texts users see.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvr/net/fetch.hpp"
#include "kvr/net/hedged.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/url_text.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/log_capture.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

using namespace std::chrono_literals;
using kvr_net::NetErrorKind;
using kvr_net::StatusClass;
using kvr_testing::count_of;
namespace asio = boost::asio;

TEST(NetTexts, StatusClasses) {
  const struct {
    std::uint16_t status;
    StatusClass kind;
    const char* text;
  } rows[] = {{199, StatusClass::Fatal, "HTTP 199"},     {200, StatusClass::Success, ""},
              {299, StatusClass::Success, ""},           {300, StatusClass::Fatal, "HTTP 300"},
              {304, StatusClass::Fatal, "HTTP 304"},     {404, StatusClass::Fatal, "HTTP 404"},
              {429, StatusClass::Retryable, "HTTP 429"}, {499, StatusClass::Fatal, "HTTP 499"},
              {500, StatusClass::Retryable, "HTTP 500"}, {599, StatusClass::Retryable, "HTTP 599"},
              {600, StatusClass::Fatal, "HTTP 600"}};
  for (const auto& r : rows) {
    const auto v = kvr_net::classify_http_status(r.status);
    EXPECT_EQ(v.kind, r.kind) << r.status;
    EXPECT_EQ(v.text, r.text) << r.status;
  }
}

TEST(NetTexts, HostPartAndRedaction) {
  const struct {
    const char* url;
    const char* host;
  } rows[] = {
      {"https://example.com:8443/a/b", "example.com:8443"},
      {"https://example.com?x=1", "example.com?x=1"},
      {"https://example.com", "example.com"},
      {"example.com/a", "example.com"},
      {"", ""},
      {"https://a.com/x://b.com/y", "a.com"},
      {"https://user:secret@mirror.example/x", "mirror.example"},
      {"https://mirror.example/?next=a@b", "mirror.example"},
  };
  for (const auto& r : rows) EXPECT_EQ(kvr_net::url_host_part(r.url), r.host) << r.url;
  EXPECT_EQ(kvr_net::redact_url("https://user:secret@m.example:81/p?q=1"), "https://m.example:81/p?q=1");
  EXPECT_EQ(kvr_net::redact_url("https://m.example/p?mail=a@b"), "https://m.example/p?mail=a@b");
}

TEST(NetTexts, ErrorKindsAndFailureError) {
  EXPECT_EQ(kvr_net::describe_net_error_kind({NetErrorKind::Timeout, {}}), "连接超时");
  EXPECT_EQ(kvr_net::describe_net_error_kind({NetErrorKind::Connect, {}}), "无法建立连接");
  EXPECT_EQ(kvr_net::describe_net_error_kind({NetErrorKind::Transfer, ""}), "传输失败：");
  const auto two = kvr_net::load_failure_error({{"https://h.example/a", "HTTP 404"}, {"https://h.example/b", "连接超时"}});
  EXPECT_EQ(two.title, "资源加载失败");
  EXPECT_EQ(two.message, "h.example：HTTP 404；h.example：连接超时");
  EXPECT_EQ(two.hint, "检查网络连接，或在设置里切换下载源");
  EXPECT_TRUE(two.retryable);
  EXPECT_EQ(two.code, kvr_core::ErrorCode::Network);
  const auto none = kvr_net::load_failure_error({});
  EXPECT_EQ(none.message, "");
  EXPECT_EQ(none.title, "资源加载失败");
}

class NetClientTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last: transfers still left in the reactor complete onto it.
  kvr_core::Runtime runtime{{.task_threads = 2}};
  kvr_testing::TestServer server;
  kvr_testing::TestServer mirror;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  std::shared_ptr<kvr_net::NetClient> client = *kvr_net::new_metadata_client(reactor, {});

  template <class T>
  T run(asio::awaitable<T> task) {
    return kvr_testing::run_sync(runtime, std::move(task));
  }
  kvr_core::Result<std::string> retry(std::vector<std::string> candidates) {
    return run([](kvr_net::NetClient& c, std::vector<std::string> list) -> asio::awaitable<kvr_core::Result<std::string>> {
      co_return co_await kvr_net::fetch_with_retry(c, list);
    }(*client, std::move(candidates)));
  }
  kvr_net::GetResult get(const std::string& url) { return run(kvr_net::attempt_once(*client, url)); }
};

TEST_F(NetClientTest, GetReportsEveryStatusAndTellsFailureKinds) {
  server.answer("/html500", 500, "<html>boom</html>", "text/html");
  const auto html = get(server.url("/html500"));
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(html->status, 500);
  EXPECT_EQ(html->body, "<html>boom</html>");

  const auto refused = get("http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().tag, NetErrorKind::Connect);

  const auto no_scheme = get("127.0.0.1:1/x");
  ASSERT_FALSE(no_scheme.has_value());
  EXPECT_EQ(no_scheme.error().tag, NetErrorKind::Transfer);
  EXPECT_FALSE(no_scheme.error().detail.empty());

  // A local file is refused before anything is read.
  const auto file = get("file:///etc/passwd");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().tag, NetErrorKind::Transfer);
}

TEST_F(NetClientTest, AttemptDeadlineIsATimeout) {
  kvr_testing::SilentPort silent;
  auto quick = *kvr_net::new_metadata_client(reactor, {}, kvr_net::NetTimings{}.scaled(0.005));  // 300 ms attempts
  const auto r = run(kvr_net::attempt_once(*quick, silent.base() + "/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tag, NetErrorKind::Timeout);
}

TEST_F(NetClientTest, BodiesBeyondTheCapFailAsTransfer) {
  server.answer("/big", 200, std::string(2048, 'x'));
  auto client_http = *kvr_net::build_http_client(reactor, kvr_net::ClientProfile::Metadata);
  auto transport = kvr_net::make_http_transport(client_http, 1024);
  const auto r = run(transport->get(server.url("/big"), std::nullopt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().tag, NetErrorKind::Transfer);
  EXPECT_NE(r.error().detail.find("上限"), std::string::npos);
  EXPECT_EQ(kvr_net::kMaxMetadataBodyBytes, 256ull << 20);
}

TEST_F(NetClientTest, ThreeTimes503BacksOffThenNamesHostAndStatus) {
  server.answer("/busy", 503, "busy");
  kvr_testing::LogCapture log;
  const auto r = retry({server.url("/busy")});
  const std::string lines = log.take();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().title, "资源加载失败");
  EXPECT_EQ(r.error().message, server.host() + "：传输失败：HTTP 503");
  const auto hits = server.hits_for("/busy");
  ASSERT_EQ(hits.size(), 3u);
  const auto gap1 = hits[1].at - hits[0].at;
  const auto gap2 = hits[2].at - hits[1].at;
  EXPECT_GE(gap1, 290ms);
  EXPECT_LT(gap1, 1500ms);
  EXPECT_GE(gap2, 590ms);
  EXPECT_LT(gap2, 2000ms);
  EXPECT_EQ(count_of(lines, "可重试的状态码，退避后重试"), 2u) << lines;
  EXPECT_NE(lines.find("attempt=0"), std::string::npos);
  EXPECT_NE(lines.find("attempt=1"), std::string::npos);
}

TEST_F(NetClientTest, FatalStatusesAndRedirectLoopsAreNotRetried) {
  server.answer("/gone", 404, "no");
  server.script("/loop", [](int, const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  const auto missing = retry({server.url("/gone")});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, server.host() + "：HTTP 404");
  EXPECT_EQ(server.hits_for("/gone").size(), 1u);

  const auto loop = retry({server.url("/loop"), server.url("/gone")});
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(server.hits_for("/loop").size(), 11u);  // one attempt: its redirects, no retry
  const std::string& m = loop.error().message;
  EXPECT_EQ(m.find(server.host() + "：传输失败"), std::string::npos) << m;  // the bare detail
  EXPECT_NE(m.find("；" + server.host() + "：HTTP 404"), std::string::npos) << m;
}

TEST_F(NetClientTest, FileCandidateIsATransferFailureAndReadsNothing) {
  server.answer("/doc", 200, "served");
  const auto r = retry({"file:///etc/passwd", server.url("/doc")});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "served");
  const auto alone = retry({"file:///etc/passwd"});
  ASSERT_FALSE(alone.has_value());
  // One attempt, its reason the bare detail; nothing of the file in the answer.
  EXPECT_EQ(alone.error().message.find("传输失败"), std::string::npos) << alone.error().message;
  EXPECT_EQ(alone.error().message.find("root:"), std::string::npos);
}

TEST_F(NetClientTest, RefusedFirstCandidateFallsOverToTheSecond) {
  mirror.answer("/doc", 200, "{\"ok\":true}");
  const std::string refused = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/doc";
  kvr_testing::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const auto r = retry({refused, mirror.url("/doc")});
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string lines = log.take();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, "{\"ok\":true}");
  EXPECT_GE(took, 890ms);  // 0.3 s and 0.6 s on the refused one
  EXPECT_EQ(count_of(lines, "网络错误，退避后重试"), 2u) << lines;
  EXPECT_EQ(count_of(lines, "下载源尝试失败"), 1u) << lines;
  EXPECT_EQ(count_of(lines, "前面 1 个源失败，已降级到当前源"), 1u) << lines;
  EXPECT_NE(lines.find("reason=无法建立连接"), std::string::npos) << lines;
}

TEST_F(NetClientTest, EmptyListAndEmptyBodies) {
  const auto none = retry({});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().title, "没有可用的下载源");
  EXPECT_EQ(none.error().message, "所有候选地址都被过滤掉了");
  EXPECT_FALSE(none.error().hint.has_value());

  server.answer("/nothing", 204, "");
  const auto empty = retry({server.url("/nothing")});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST_F(NetClientTest, TimeoutThenSuccessRetriesOnce) {
  auto quick = *kvr_net::new_metadata_client(reactor, {}, kvr_net::NetTimings{}.scaled(0.01));  // 600 ms attempts
  server.script("/slow-once", [](int n, const httplib::Request&, httplib::Response& res) {
    if (n == 0) std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  kvr_testing::LogCapture log;
  const auto r = run([](kvr_net::NetClient& c, std::string url) -> asio::awaitable<kvr_core::Result<std::string>> {
    std::vector<std::string> list{url};
    co_return co_await kvr_net::fetch_with_retry(c, list);
  }(*quick, server.url("/slow-once")));
  const std::string lines = log.take();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "late");
  EXPECT_EQ(count_of(lines, "err=连接超时"), 1u) << lines;
  EXPECT_EQ(count_of(lines, "下载源尝试失败"), 0u) << lines;
}

TEST_F(NetClientTest, UserInformationNeverReachesTheLog) {
  server.answer("/busy", 503, "busy");
  const std::string url = "http://someone:hunter2@" + server.host() + "/busy";
  kvr_testing::LogCapture log;
  const auto r = retry({url});
  const std::string lines = log.take();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(lines.find("hunter2"), std::string::npos) << lines;
  EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos);
  EXPECT_EQ(server.hits_for("/busy").size(), 3u);
}

// The race between two sources.
class HedgedTest : public NetClientTest {
 protected:
  kvr_core::Result<kvr_net::HedgedResponse> race(std::string primary, std::string secondary,
                                                  std::chrono::milliseconds head_start = 700ms,
                                                  std::chrono::milliseconds limit = 30s) {
    return run([](kvr_net::NetClient& c, std::string p, std::string s, std::chrono::milliseconds h,
                  std::chrono::milliseconds l) -> asio::awaitable<kvr_core::Result<kvr_net::HedgedResponse>> {
      kvr_net::HedgedRequest request{h, l, &c, p, s};
      co_return co_await kvr_net::fetch_with_response_timeout(request);
    }(*client, std::move(primary), std::move(secondary), head_start, limit));
  }
};

TEST_F(HedgedTest, FastPrimaryAloneAndTimed) {
  server.answer_after("/doc", 100ms, 200, "official");
  mirror.answer("/doc", 200, "mirror");
  const auto r = race(server.url("/doc"), mirror.url("/doc"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "official");
  EXPECT_FALSE(r->from_secondary);
  ASSERT_TRUE(r->elapsed_ms.has_value());
  EXPECT_GE(*r->elapsed_ms, 100u);
  EXPECT_EQ(mirror.hit_count(), 0u);
}

TEST_F(HedgedTest, FailingPrimaryHandsOverAtOnceAndIsLogged) {
  mirror.answer("/doc", 200, "mirror");
  const std::string refused = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()) + "/doc";
  kvr_testing::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const auto r = race(refused, mirror.url("/doc"), 5s);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string lines = log.take();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "mirror");
  EXPECT_TRUE(r->from_secondary);
  EXPECT_FALSE(r->elapsed_ms.has_value());
  EXPECT_LT(took, 3s);
  EXPECT_EQ(count_of(lines, "主源失败，改用备源"), 1u) << lines;
  EXPECT_NE(lines.find("primary_err=无法建立连接"), std::string::npos) << lines;
}

TEST_F(HedgedTest, SlowPrimaryLetsTheSecondaryJoinAndWin) {
  server.answer_after("/doc", 2000ms, 200, "official");
  mirror.answer("/doc", 200, "mirror");
  const auto start = std::chrono::steady_clock::now();
  const auto r = race(server.url("/doc"), mirror.url("/doc"), 300ms);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "mirror");
  EXPECT_TRUE(r->from_secondary);
  const auto m = mirror.hits_for("/doc");
  const auto o = server.hits_for("/doc");
  ASSERT_EQ(m.size(), 1u);
  ASSERT_EQ(o.size(), 1u);
  EXPECT_GE(m[0].at - start, 300ms);  // the secondary waited out the head start
}

TEST_F(HedgedTest, BothFailingListsBothAndTheLimitShowsWholeSeconds) {
  server.answer("/doc", 404, "");
  mirror.answer("/doc", 500, "");
  const auto both = race(server.url("/doc"), mirror.url("/doc"), 100ms);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message, server.host() + "：HTTP 404；" + mirror.host() + "：传输失败：HTTP 500");

  kvr_testing::SilentPort a;
  kvr_testing::SilentPort b;
  const auto start = std::chrono::steady_clock::now();
  const auto late = race(a.base() + "/", b.base() + "/", 100ms, 1500ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(late.error().title, "下载源响应超时");
  EXPECT_EQ(late.error().message, "1 秒内两个源都没有返回数据");
  EXPECT_EQ(late.error().hint, "请检查网络连接，或在设置里切换下载源");
  // Nothing is left running once the call gave up.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (reactor->in_flight() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(reactor->in_flight(), 0u);
}

}  // namespace
