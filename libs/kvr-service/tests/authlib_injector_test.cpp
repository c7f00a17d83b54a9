// authlib-injector in the data root, against two description hosts on 127.0.0.1.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "kvr/core/digest.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/service/authlib_injector.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"
#include "version_test_support.hpp"

namespace kvr_test {
namespace {

using kvr_service::accounts::AuthlibInjector;
using kvr_service::accounts::AuthlibInjectorSource;
using kvr_service::accounts::authlib_injector_url_candidates;

// The blank after \x04 matters: a hex escape takes in the hex digits that follow it. The text
// holds no zero byte, which would cut the string short here.
const std::string kJar = "PK\x03\x04 a small agent jar";

// Builds the description a host serves. Both values go in unescaped, so they must be free of
// quotes and backslashes.
std::string description(const std::string& url, const std::string& sha) {
  return R"({"build_number":53,"version":"1.2.5","download_url":")" + url + R"(","checksums":{"sha256":")" + sha + "\"}}";
}

// Sets up an official host and a mirror, both local, with an empty data root for the jar. A test
// scripts the hosts, builds an AuthlibInjector on a source that points at them, calls ensure() and
// then checks the jar on disk and the requests each host received.
class AuthlibInjectorTest : public ::testing::Test {
 protected:
  AuthlibInjectorTest() : reactor_(kvr_net::start_reactor().value()) {
    // temp_ is declared first, so it already exists here and is destroyed after the servers, the
    // runtime and the clients.
    dirs_ = kvr_core::DataDirs{temp_.root() / "data", temp_.root() / "cache"};
    metadata_ = kvr_net::new_metadata_client(reactor_, kvr_net::SourceSettings{}).value();
  }
  // Replaces the scheme and both hosts but leaves the head start and the response limit at their
  // defaults. The mirror is given as host plus path prefix, the official source as a bare host.
  AuthlibInjectorSource source(const std::string& official, const std::string& mirror) {
    AuthlibInjectorSource s;
    s.scheme = "http";
    s.official_host = official;
    s.mirror_prefix = mirror + "/mirrors/authlib-injector";
    return s;
  }
  AuthlibInjectorSource both() { return source(official_.host(), mirror_.host()); }
  // Waits for the result, so the agent taken by reference outlives its coroutine.
  kvr_core::Result<std::filesystem::path> ensure(AuthlibInjector& a) { return kvr_testing::run_sync(runtime_, a.ensure()); }
  std::filesystem::path jar() const { return dirs_.root / "authlib-injector.jar"; }
  std::string sha() const { return kvr_core::hex_digest(kvr_core::DigestKind::Sha256, kJar); }
  // The description points back at the official host itself, so the jar address belongs to a
  // configured source.
  void serve_jar_on_official() {
    official_.answer("/artifact/latest.json", 200, description(official_.url("/files/agent.jar"), sha()), "application/json");
    official_.answer("/files/agent.jar", 200, kJar, "application/java-archive");
  }

  DataRoot temp_;
  kvr_core::DataDirs dirs_;
  kvr_core::Runtime runtime_{kvr_core::RuntimeOptions{2, 2}};
  kvr_testing::TestServer official_;
  kvr_testing::TestServer mirror_;
  std::shared_ptr<kvr_net::Reactor> reactor_;
  std::shared_ptr<kvr_net::NetClient> metadata_;
};

TEST_F(AuthlibInjectorTest, APresentJarIsUsedAndAnEmptyOneReplaced) {
  serve_jar_on_official();
  std::filesystem::create_directories(dirs_.root);
  write_text(jar(), "x");  // damaged, but not empty: used as it is
  AuthlibInjector agent(runtime_, dirs_, reactor_, metadata_, both());
  EXPECT_EQ(ensure(agent).value(), jar());
  // No request at all: a jar that is not empty is enough, and its digest is not compared with the
  // server's.
  EXPECT_EQ(official_.hit_count(), 0U);
  EXPECT_EQ(read_text(jar()), "x");

  // The same agent is asked again, so ensure() must look at the file anew and not rely on its
  // earlier success.
  write_text(jar(), "");
  EXPECT_EQ(ensure(agent).value(), jar());
  EXPECT_EQ(read_text(jar()), kJar);
  // The download goes through a temporary name, which must be gone once the jar is in place.
  EXPECT_FALSE(std::filesystem::exists(dirs_.root / "authlib-injector.jar.tmp"));
  EXPECT_EQ(mirror_.hit_count(), 0U);  // the official host answered within its head start
}

TEST_F(AuthlibInjectorTest, OneDescriptionAndOneJarRequestForFiveCallers) {
  serve_jar_on_official();
  AuthlibInjector agent(runtime_, dirs_, reactor_, metadata_, both());
  std::vector<std::future<kvr_core::Result<std::filesystem::path>>> calls;
  for (int i = 0; i < 5; ++i) {
    // Started without waiting, so the calls can overlap. A plain ensure() would run them one after
    // the other, and the finished jar would then hide a missing merge of the downloads.
    calls.push_back(boost::asio::co_spawn(runtime_.make_task_executor(), agent.ensure(), boost::asio::use_future));
  }
  // Every caller gets the path, whether it started the download, joined it or found the jar
  // already there.
  for (auto& c : calls) EXPECT_EQ(c.get().value(), jar());
  EXPECT_EQ(official_.hits_for("/artifact/latest.json").size(), 1U);
  EXPECT_EQ(official_.hits_for("/files/agent.jar").size(), 1U);
  EXPECT_EQ(read_text(jar()), kJar);
}

TEST_F(AuthlibInjectorTest, ASilentOfficialHostBringsInTheMirrorAfterOneSecond) {
  kvr_testing::SilentPort silent;
  const std::string official_host = "127.0.0.1:" + std::to_string(silent.port());
  const std::string mirror_jar = mirror_.url("/mirrors/authlib-injector/files/agent.jar");
  // The description names the official host; the mirror form of that address is tried first.
  mirror_.answer("/mirrors/authlib-injector/artifact/latest.json", 200,
                 description("http://" + official_host + "/files/agent.jar", sha()), "application/json");
  mirror_.answer("/mirrors/authlib-injector/files/agent.jar", 200, kJar, "application/java-archive");
  AuthlibInjector agent(runtime_, dirs_, reactor_, metadata_, source(official_host, mirror_.host()));
  // Taken before the call, so the measured span cannot come out shorter than the real wait. The
  // mirror may be asked no earlier than 1000 ms after this point, which is the default head start.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ensure(agent).value(), jar());
  auto asked = mirror_.hits_for("/mirrors/authlib-injector/artifact/latest.json");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_GE(asked[0].at - start, std::chrono::milliseconds(1000));
  // The description names the silent host, yet the jar arrives: its address was rewritten to the
  // mirror's path.
  EXPECT_EQ(mirror_.hits_for("/mirrors/authlib-injector/files/agent.jar").size(), 1U);
  EXPECT_EQ(read_text(jar()), kJar);
}

TEST_F(AuthlibInjectorTest, BothHostsSilent) {
  kvr_testing::SilentPort a, b;
  auto s = source("127.0.0.1:" + std::to_string(a.port()), "127.0.0.1:" + std::to_string(b.port()));
  // Shorter than the default, so both sources are under way well before the limit. The 1000 ms
  // limit below it is what the message reports as 1 second.
  s.head_start = std::chrono::milliseconds(100);
  s.response_limit = std::chrono::milliseconds(1000);
  AuthlibInjector agent(runtime_, dirs_, reactor_, metadata_, s);
  auto r = ensure(agent);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "获取第三方登录组件失败");
  EXPECT_EQ(r.error().message, "下载源响应超时：1 秒内两个源都没有返回数据");
  EXPECT_EQ(r.error().hint, "检查网络后重试；离线账号不受影响");
  EXPECT_TRUE(r.error().retryable);
  // A failed attempt must not leave an empty or partial jar, since any content would count as
  // present next time.
  EXPECT_FALSE(std::filesystem::exists(jar()));
}

TEST_F(AuthlibInjectorTest, DescriptionAndDigestFaultsLeaveNoJar) {
  // An empty title marks the case that must succeed. An empty message_start accepts any message,
  // because an empty prefix matches at position 0.
  struct Case {
    const char* what;
    std::string description;
    std::string title;
    std::string message_start;
  };
  const std::string url = official_.url("/files/agent.jar");
  std::string upper = sha();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases{
      {"no checksums", R"({"version":"1","download_url":")" + url + "\"}", "获取第三方登录组件失败",
       "第三方登录组件信息格式错误："},
      {"wrong digest", description(url, std::string(64, 'a')), "第三方登录组件校验失败",
       "下载的文件和服务器给出的 SHA-256 不一致"},
      {"digest with a trailing blank", description(url, sha() + " "), "第三方登录组件校验失败", ""},
      {"empty address", description("", sha()), "第三方登录组件地址无效", "服务器没有返回下载地址"},
      {"another host", description("http://127.0.0.1:1/files/agent.jar", sha()), "第三方登录组件地址无效", ""},
      {"upper-case digest", description(url, upper), "", ""},
  };
  official_.answer("/files/agent.jar", 200, kJar, "application/java-archive");
  auto current = std::make_shared<std::string>();
  // One route serves all cases by reading the current text on each request. The handler holds a
  // shared pointer because official_ outlives this function, and a reference to a local would
  // dangle.
  official_.script("/artifact/latest.json", [current](int, const httplib::Request&, httplib::Response& res) {
    res.set_content(*current, "application/json");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *current = c.description;
    // A fresh agent per case, so no state is carried over from the previous failure.
    AuthlibInjector agent(runtime_, dirs_, reactor_, metadata_, both());
    auto r = ensure(agent);
    if (c.title.empty()) {
      ASSERT_TRUE(r);
      EXPECT_EQ(read_text(jar()), kJar);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().title, c.title);
    EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0U) << r.error().message;
    EXPECT_FALSE(std::filesystem::exists(jar()));
    EXPECT_FALSE(std::filesystem::exists(dirs_.root / "authlib-injector.jar.tmp"));
  }
}

TEST(AuthlibInjectorCandidates, OfficialFormFirst) {
  // Keeps the default scheme and hosts, which the two addresses below have to match.
  AuthlibInjectorSource s;
  const std::string official = "https://authlib-injector.yushi.moe/artifact/53/authlib-injector-1.2.5.jar";
  const std::string mirror = "https://bmclapi2.bangbang93.com/mirrors/authlib-injector/artifact/53/authlib-injector-1.2.5.jar";
  EXPECT_EQ(authlib_injector_url_candidates(s, official), (std::vector<std::string>{official, mirror}));
  // A mirror address is mapped back to its official form, so both inputs give the same list in the
  // same order.
  EXPECT_EQ(authlib_injector_url_candidates(s, mirror), (std::vector<std::string>{official, mirror}));
  // An address under neither source has no counterpart and stays the single candidate.
  EXPECT_EQ(authlib_injector_url_candidates(s, "https://elsewhere.example/a.jar"),
            (std::vector<std::string>{"https://elsewhere.example/a.jar"}));
}

}  // namespace
}  // namespace kvr_test
