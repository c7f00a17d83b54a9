// The real road: HTTPS with a test authority made for this run, nginx on 127.0.0.1 offering
// HTTP/2, and the clients trusting that authority besides the system's.

#include <algorithm>

#include "debug_log.hpp"
#include "kvr/net/fetch.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/testing/test_authority.hpp"
#include "nginx.hpp"
#include "support.hpp"

namespace kvr_download {
namespace {

using namespace testing;

kvr_net::ReactorOptions trusting(const kvr_testing::TestAuthority& ca) {
  kvr_net::ReactorOptions o;
  o.extra_ca_file = ca.ca_file();
  return o;
}

std::shared_ptr<kvr_net::NetClient> metadata_client(Engine& engine) {
  auto client = kvr_net::new_metadata_client(engine.reactor, kvr_net::SourceSettings{});
  EXPECT_TRUE(client);
  return *client;
}

kvr_core::Result<std::string> fetch(Engine& engine, const std::shared_ptr<kvr_net::NetClient>& client, std::string url) {
  const std::vector<std::string> candidates{std::move(url)};
  return engine.run(kvr_net::fetch_with_retry(*client, candidates));
}

std::size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// A metadata document over HTTP/2 by address and by name, then a file split over several
// HTTPS connections (the download client keeps to HTTP/1.1) resuming its TLS session, every
// byte checked.
TEST(Https, MetadataOverHttp2AndASegmentedDownload) {
  kvr_testing::TestAuthority ca;
  const auto cert = ca.issue("loopback", {"IP:127.0.0.1", "DNS:localhost"});
  Nginx nginx("", NginxTls{cert.certificate, cert.key});
  const std::string manifest = R"({"latest":{"release":"1.20.1"},"versions":[]})";
  write_file(nginx.www() / "manifest.json", manifest);
  const std::string big = random_bytes(6 << 20, 21);
  write_file(nginx.www() / "big.bin", big);
  Engine engine(test_timings(), trusting(ca));
  auto client = metadata_client(engine);

  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto body = fetch(engine, client, nginx.url("/manifest.json", host));
    ASSERT_TRUE(body) << host << ": " << body.error().message;
    EXPECT_EQ(*body, manifest);
  }

  auto item = item_for({nginx.url("/big.bin")}, nginx.www() / "../got.bin", sha1_of(big), big.size());
  DownloadOptions options;
  options.file_connections = 4;
  options.total_connections = 8;
  auto progress = new_progress_counter(big.size(), 1);
  auto out = engine.run(run_job_workers(engine.context, {item}, progress, std::stop_token{}, options, 1, 1));
  ASSERT_EQ(out.downloaded, 1u) << (out.failures.empty() ? "" : out.failures[0]);
  EXPECT_EQ(read_file(item.destination), big);

  // nginx writes a request's line as it ends; the client has read every answer by now.
  const auto lines = nginx.access_lines();
  EXPECT_EQ(count_with(lines, "HTTP/2.0 200 /manifest.json"), 2u) << ::testing::PrintToString(lines);
  EXPECT_GE(count_with(lines, "HTTP/1.1 206 /big.bin bytes="), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(count_with(lines, "HTTP/2.0 206"), 0u);
  // The file's connections resumed the TLS session the metadata request made with that host
  // rather than each making a full handshake.
  for (const auto& line : lines) {
    if (line.starts_with("HTTP/1.1 206")) {
      EXPECT_TRUE(line.ends_with(" r")) << line;
    }
  }
}

// A certificate for another name, an expired one and one from an authority nobody trusts: each
// request is refused once with the verification's own reason, for metadata and for files.
TEST(Https, UntrustedCertificatesAreRefusedOnceWithTheirReason) {
  kvr_testing::TestAuthority ca;
  kvr_testing::TestAuthority stranger;
  struct Case {
    const char* name;
    kvr_testing::TestAuthority::Issued cert;
    const char* reason;  // as the TLS library words it
  };
  const std::vector<Case> cases{
      {"another name", ca.issue("other", {"DNS:other.invalid"}), "no alternative certificate subject name matches"},
      {"expired", ca.issue("expired", {"IP:127.0.0.1"}, true), "certificate has expired"},
      {"unknown authority", stranger.issue("stranger", {"IP:127.0.0.1"}), "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DebugLog log("kvr_download=debug,kvr_net=debug");
    Nginx nginx("", NginxTls{c.cert.certificate, c.cert.key});
    write_file(nginx.www() / "m.json", "{}");
    write_file(nginx.www() / "f.bin", "payload");
    Engine engine(test_timings(), trusting(ca));
    auto client = metadata_client(engine);

    auto body = fetch(engine, client, nginx.url("/m.json"));
    ASSERT_FALSE(body);
    EXPECT_NE(body.error().message.find("连接不安全："), std::string::npos) << body.error().message;
    EXPECT_NE(body.error().message.find(c.reason), std::string::npos) << body.error().message;

    auto item = item_for({nginx.url("/f.bin")}, nginx.www() / "../f.bin", sha1_of("payload"), 7, false);
    auto progress = new_progress_counter(7, 1);
    auto out = engine.run(run_job_workers(engine.context, {item}, progress, std::stop_token{}, DownloadOptions{}, 1, 3));
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_NE(out.failures[0].find("下载源不可信"), std::string::npos) << out.failures[0];
    EXPECT_NE(out.failures[0].find(c.reason), std::string::npos) << out.failures[0];
    EXPECT_FALSE(fs::exists(item.destination));

    // Not one request got through, and neither road tried the peer again: the metadata
    // request has two retries and the file three attempts, none spent on it.
    EXPECT_TRUE(nginx.access_lines().empty()) << ::testing::PrintToString(nginx.access_lines());
    const auto attempts = log.lines_with("下载失败");
    EXPECT_EQ(attempts.size(), 1u) << ::testing::PrintToString(attempts);
    EXPECT_TRUE(log.lines_with("退避后重试").empty());
  }
}

// A redirect from HTTPS to plain HTTP is followed only to this machine; to any other host it is
// refused before that host is asked, for metadata and for files.
TEST(Https, ARedirectToPlainHttpElsewhereIsRefused) {
  kvr_testing::TestAuthority ca;
  const auto cert = ca.issue("loopback", {"IP:127.0.0.1", "DNS:localhost"});
  kvr_testing::TestServer plain;
  plain.answer("/m.json", 200, "{\"plain\":true}");
  Nginx nginx("    location = /away { return 302 http://kvr-test.invalid/m.json; }\n"
              "    location = /home { return 302 " + plain.url("/m.json") + "; }\n"
              "    location = /secure { return 302 /m.json; }\n",
              NginxTls{cert.certificate, cert.key});
  write_file(nginx.www() / "m.json", "{}");
  Engine engine(test_timings(), trusting(ca));
  auto client = metadata_client(engine);

  auto away = fetch(engine, client, nginx.url("/away"));
  ASSERT_FALSE(away);
  EXPECT_NE(away.error().message.find("拒绝从 HTTPS 跳转到不加密的 HTTP 地址（kvr-test.invalid）"), std::string::npos)
      << away.error().message;
  auto home = fetch(engine, client, nginx.url("/home"));
  ASSERT_TRUE(home) << home.error().message;
  EXPECT_EQ(*home, "{\"plain\":true}");
  auto secure = fetch(engine, client, nginx.url("/secure"));
  ASSERT_TRUE(secure) << secure.error().message;
  EXPECT_EQ(*secure, "{}");

  auto item = item_for({nginx.url("/away")}, nginx.www() / "../f.bin", std::nullopt, 2, false);
  auto progress = new_progress_counter(2, 1);
  auto out = engine.run(run_job_workers(engine.context, {item}, progress, std::stop_token{}, DownloadOptions{}, 1, 2));
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_NE(out.failures[0].find("拒绝从 HTTPS 跳转到不加密的 HTTP 地址"), std::string::npos) << out.failures[0];
  // The away redirect was answered once per request; nothing of the other host was asked.
  EXPECT_EQ(count_with(nginx.access_lines(), "302 /away"), 2u) << ::testing::PrintToString(nginx.access_lines());
}

}  // namespace
}  // namespace kvr_download
