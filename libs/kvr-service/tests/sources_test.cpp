// Metadata requests, the speed probe, resource-platform requests and the speed test, with one
// 127.0.0.1 server playing the official hosts and another the mirror.

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/service/resource_requests.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/log_capture.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

using namespace std::chrono_literals;
using kvr_net::MirrorKind;
using kvr_net::SourceStrategy;
using kvr_service::sources::MetadataText;
using kvr_service::sources::SourceAccess;
using kvr_testing::count_of;
namespace asio = boost::asio;

constexpr const char* kManifestPath = "/mc/game/version_manifest_v2.json";
// The smallest manifest these tests need. Its latest snapshot is not in the versions list, and the
// speed test accepts that.
const std::string kManifest =
    R"({"latest":{"release":"1.20.4","snapshot":"24w03a"},"versions":[{"id":"1.20.4","type":"release",)"
    R"("url":"https://piston-meta.mojang.com/v1/packages/x/1.20.4.json","time":"2023-12-07T12:56:20+00:00",)"
    R"("releaseTime":"2023-12-07T12:56:20+00:00","sha1":"x","complianceLevel":1}]})";

// Sets up one request environment per test: local servers, an empty probe slot and an access
// object that points into the fixture. Tests change endpoints or the choice, rebuild the client
// where needed, and then make blocking requests.
class SourcesTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last: transfers still left in the reactor complete onto it.
  kvr_core::Runtime runtime{{.task_threads = 2}};
  kvr_testing::TestServer official;
  kvr_testing::TestServer mirror;
  kvr_testing::TestServer curseforge;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  // Starts empty for each test, so the first metadata request under the Auto strategy runs the
  // probe. Later requests in the same test use the stored result.
  kvr_source::SourceProbeSlot slot;
  // Guards choice, which the test thread writes while requests read it through the callbacks in
  // access.
  std::mutex settings_mutex;
  kvr_net::SourceSettings choice{{MirrorKind::Bmclapi, {}}, SourceStrategy::Auto, false};
  // Holds plain pointers to endpoints and slot. Changes to endpoints after SetUp therefore take
  // effect without building access again.
  SourceAccess access;

  void SetUp() override {
    endpoints.version_metadata = official.base();
    endpoints.game_files = official.base() + "/files";
    endpoints.modrinth_api = official.host();
    endpoints.curseforge_api = curseforge.host() + "/api";
    endpoints.curseforge_edge_cdn = curseforge.host() + "/edge";
    endpoints.curseforge_cdn_domain = curseforge.host();
    endpoints.bmclapi_base = mirror.base();
    endpoints.mod_mirror_host = mirror.host();
    endpoints.website_domain = "minecraft.invalid";
    endpoints.mojang_domain = "mojang.invalid";
    use_timings({});
  }

  // Builds a new client on the same reactor with the choice of this moment. Call it after
  // choose(): that alone changes what the callbacks return, but not the settings the client was
  // made with. It reads choice without the lock, so no request may be running.
  void use_timings(const kvr_net::NetTimings& timings) {
    access.endpoints = &endpoints;
    access.client = *kvr_net::new_metadata_client(reactor, choice, timings);
    access.probe_slot = &slot;
    // Returns a copy made under the lock, so a request works with one consistent choice even if
    // the test changes it meanwhile.
    access.metadata_choice = [this] {
      std::lock_guard lock(settings_mutex);
      return choice;
    };
    access.download_choice = access.metadata_choice;
  }
  void choose(MirrorKind kind, SourceStrategy strategy, std::string value = {}) {
    std::lock_guard lock(settings_mutex);
    choice = {{kind, std::move(value)}, strategy, false};
  }

  // Runs the request on the runtime and blocks the test until its result is there, so hit counts
  // and the slot can be read straight afterwards.
  kvr_core::Result<MetadataText> metadata(const std::string& address) {
    return kvr_testing::run_sync(runtime, kvr_service::sources::fetch_metadata_text(access, address));
  }
  kvr_core::Result<std::string> resource(const std::string& url, bool curseforge_request) {
    return kvr_testing::run_sync(runtime, kvr_service::resources::fetch_resource_platform(access, url, curseforge_request));
  }
  kvr_core::Result<kvr_service::sources::SourceTestResult> speed_test() {
    return kvr_testing::run_sync(runtime, kvr_service::sources::download_source_test(access));
  }
};

TEST_F(SourcesTest, ProbeOfAFastOfficialSourceStoresFastAndLeadsLaterRequests) {
  // The counter n starts at 0, so only the first request is slow. 1200 ms is well below the 4 s at
  // which the official source counts as slow, yet long enough to show that official_ms is really
  // measured.
  official.script(kManifestPath, [](int n, const httplib::Request&, httplib::Response& res) {
    if (n == 0) std::this_thread::sleep_for(1200ms);
    res.set_content(kManifest, "application/json");
  });
  mirror.answer(kManifestPath, 200, kManifest);
  // Has to exist before the request, as it must catch the lines written while the probe runs.
  kvr_testing::LogCapture log;
  const auto first = metadata(official.url(kManifestPath));
  const std::string lines = log.take();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->label, "官方源");
  const auto probe = slot.read();
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->official_fast);
  ASSERT_TRUE(probe->official_ms.has_value());
  EXPECT_GE(*probe->official_ms, 1200u);
  EXPECT_LT(*probe->official_ms, 2500u);
  EXPECT_EQ(mirror.hit_count(), 0u);  // the official source had its 5 s alone
  EXPECT_NE(lines.find("自动选源：官方源够快，优先官方"), std::string::npos) << lines;
  // The result also reaches the client's own settings, not only the slot.
  EXPECT_TRUE(kvr_net::net_load_source_settings(*access.client).prefer_official);

  // The next request asks the official source first and the mirror not at all.
  const auto second = metadata(official.url(kManifestPath));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->label, "官方源");
  EXPECT_EQ(official.hits_for(kManifestPath).size(), 2u);
  EXPECT_EQ(mirror.hit_count(), 0u);
}

TEST_F(SourcesTest, ProbeAtExactlyTheThresholdIsSlowAndTheMirrorLeadsAfterwards) {
  // An answer sent after 4000 ms is measured at 4000 or a little more, and that is already slow.
  // It still arrives within the 5 s the official source has alone, so the mirror sees no request
  // during the probe.
  official.answer_after(kManifestPath, 4000ms, 200, kManifest);
  mirror.answer(kManifestPath, 200, kManifest);
  const auto first = metadata(official.url(kManifestPath));
  ASSERT_TRUE(first.has_value());
  const auto probe = slot.read();
  ASSERT_TRUE(probe.has_value());
  EXPECT_FALSE(probe->official_fast);
  EXPECT_GE(probe->official_ms.value_or(0), 4000u);
  EXPECT_EQ(mirror.hit_count(), 0u);

  const auto second = metadata(official.url(kManifestPath));
  ASSERT_TRUE(second.has_value());
  // The stored slow result now puts the mirror first, although the choice itself is unchanged.
  EXPECT_EQ(second->label, "BMCLAPI");
  EXPECT_EQ(mirror.hits_for(kManifestPath).size(), 1u);
}

TEST_F(SourcesTest, ProbeWithARefusedOfficialSourceTakesTheMirrorAtOnce) {
  // Nothing listens on this port, so the connection is refused at once and does not time out.
  endpoints.version_metadata = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port());
  mirror.answer(kManifestPath, 200, kManifest);
  kvr_testing::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  const auto r = metadata(endpoints.version_metadata + kManifestPath);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string lines = log.take();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->label, "BMCLAPI");
  // Far below the 5 s lone start: a failure of the official source ends that wait early and lets
  // the mirror begin.
  EXPECT_LT(took, 2s);
  // No answer means no time to store, but the source still counts as slow, so later requests can
  // prefer the mirror without probing again.
  EXPECT_EQ(slot.read(), (kvr_source::SourceProbe{std::nullopt, false}));
  EXPECT_EQ(count_of(lines, "主源失败，改用备源"), 1u) << lines;
  EXPECT_NE(lines.find("自动选源：官方源偏慢，优先镜像"), std::string::npos) << lines;
}

// When neither source answers, the probe has learnt nothing about which is better, so the slot
// must stay empty. The error names both hosts in the order asked, each with its own status.
TEST_F(SourcesTest, BothSourcesFailingStoresNothing) {
  official.answer(kManifestPath, 404, "");
  mirror.answer(kManifestPath, 404, "");
  const auto r = metadata(official.url(kManifestPath));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, official.host() + "：HTTP 404；" + mirror.host() + "：HTTP 404");
  EXPECT_EQ(slot.read(), std::nullopt);
}

TEST_F(SourcesTest, HedgedOfficialAttemptUsesTheHttpsForm) {
  // The official host counts as a Mojang address here, so its plain-http form is upgraded: the
  // https attempt meets a plain server (no TLS) and fails, and the mirror answers.
  endpoints.mojang_domain = "127.0.0.1";
  // The endpoint must have the https form too, so that the upgraded address is still recognised as
  // the official one and gets a mirror counterpart.
  endpoints.version_metadata = "https://" + official.host();
  choose(MirrorKind::Bmclapi, SourceStrategy::OfficialFirst);
  use_timings({});
  // The official server would answer a plain request with success, so zero hits below prove that
  // no attempt went out over http.
  official.answer(kManifestPath, 200, kManifest);
  mirror.answer(kManifestPath, 200, kManifest);
  const auto r = metadata(official.url(kManifestPath));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->label, "BMCLAPI");
  EXPECT_EQ(official.hits_for(kManifestPath).size(), 0u);
}

TEST_F(SourcesTest, SingleSourcePathsAndTheirTexts) {
  // Provider official: one source, retried, labelled official, no probe.
  choose(MirrorKind::Official, SourceStrategy::Auto);
  use_timings({});
  official.answer("/doc.json", 200, "{}");
  const auto plain = metadata(official.url("/doc.json"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->label, "官方源");
  EXPECT_EQ(slot.read(), std::nullopt);

  // An address no rule rewrites takes the same road, and a body that is not UTF-8 fails.
  official.answer("/bad.json", 200, "ok\xFF");
  const auto bad = metadata(official.url("/bad.json"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().title, "响应内容不是有效的 UTF-8");
  EXPECT_EQ(bad.error().code, kvr_core::ErrorCode::Parse);
  EXPECT_FALSE(bad.error().retryable);
  EXPECT_NE(bad.error().message.find("2"), std::string::npos);
}

TEST_F(SourcesTest, MirrorFirstLabelAndANonUtf8MirrorBody) {
  choose(MirrorKind::Custom, SourceStrategy::MirrorFirst, mirror.base() + "/");
  use_timings({});
  mirror.answer("/mc/v.json", 200, "{}");
  const auto good = metadata(official.url("/mc/v.json"));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->label, mirror.base() + "/");  // the custom value as stored
  EXPECT_EQ(official.hit_count(), 0u);

  // The first byte opens a two-byte UTF-8 sequence, but the second cannot continue it. With two
  // sources in play the error has its own title and a hint, unlike the single-source case above.
  mirror.answer("/mc/gbk.json", 200, "\xC4\xE3\xBA\xC3");
  const auto bad = metadata(official.url("/mc/gbk.json"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().title, "元数据不是有效的 UTF-8");
  EXPECT_EQ(bad.error().hint, "可能是下载源返回了错误页面");
}

// Reads the manifest fixture from the folder set at build time. A missing file gives an empty
// string, so the caller checks for that before using it as an answer.
std::string real_manifest() {
  std::ifstream in(std::string(KVR_FIXTURES_DIR) + "/mojang/version_manifest_v2.json", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SourcesTest, SpeedTestReportsTheAnsweringSource) {
  choose(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst);
  use_timings({});
  const std::string manifest = real_manifest();
  ASSERT_FALSE(manifest.empty());
  mirror.answer(kManifestPath, 200, manifest);
  const auto r = speed_test();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->source, "BMCLAPI");
  // The measured time differs from run to run, so the JSON form is checked with a fixed value.
  EXPECT_EQ(kvr_service::sources::source_test_result_json({"BMCLAPI", 42}), R"({"source":"BMCLAPI","ms":42})");

  choose(MirrorKind::Official, SourceStrategy::Auto);
  use_timings({});
  official.answer(kManifestPath, 200, kManifest);
  const auto o = speed_test();
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->source, "官方源");
}

// Status 200 is a success for the transfer, so the mirror wins and the official source is not
// asked. The page is rejected only when it is parsed as a manifest, and that does not start a
// second attempt.
TEST_F(SourcesTest, SpeedTestFailsOnAMirrorsHtmlPageWithStatus200) {
  choose(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst);
  use_timings({});
  mirror.answer(kManifestPath, 200, "<html><body>维护中</body></html>", "text/html");
  const auto r = speed_test();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().title, "版本清单解析失败");
  EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse);
  EXPECT_FALSE(r.error().retryable);
  EXPECT_EQ(official.hit_count(), 0u);
}

TEST_F(SourcesTest, CurseForgeGoesOnlyThroughTheMirror) {
  choose(MirrorKind::Official, SourceStrategy::Auto);
  use_timings({});
  // A file CDN address with the official provider: nothing left to ask.
  const auto cdn = resource("http://" + endpoints.curseforge_edge_cdn + "/files/1/x.jar", true);
  ASSERT_FALSE(cdn.has_value());
  EXPECT_EQ(cdn.error().title, "CurseForge 暂时不可用");
  EXPECT_EQ(cdn.error().message, "当前没有可用的 CurseForge 镜像");
  EXPECT_EQ(cdn.error().hint, "检查网络后重试，或先用 Modrinth");
  EXPECT_EQ(curseforge.hit_count() + mirror.hit_count(), 0u);

  // An API address, whatever the provider: the mirror alone.
  mirror.answer("/curseforge/v1/mods/search", 200, R"({"data":[]})");
  const auto api = resource("http://" + endpoints.curseforge_api + "/v1/mods/search", true);
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_EQ(*api, R"({"data":[]})");
  EXPECT_EQ(curseforge.hit_count(), 0u);
}

TEST_F(SourcesTest, ModrinthIsRacedWithAMirrorAndRefusesBrokenText) {
  // The official answer takes 1500 ms while the mirror starts after a head start of 700 ms and
  // replies at once, so the mirror wins although the official source was asked first.
  official.answer_after("/v2/search", 1500ms, 200, R"({"hits":"official"})");
  mirror.answer("/modrinth/v2/search", 200, R"({"hits":"mirror"})");
  choose(MirrorKind::Bmclapi, SourceStrategy::OfficialFirst);
  use_timings({});
  const auto start = std::chrono::steady_clock::now();
  const auto raced = resource(official.url("/v2/search"), false);
  ASSERT_TRUE(raced.has_value());
  EXPECT_EQ(*raced, R"({"hits":"mirror"})");
  const auto o = official.hits_for("/v2/search");
  const auto m = mirror.hits_for("/modrinth/v2/search");
  ASSERT_EQ(o.size(), 1u);
  ASSERT_EQ(m.size(), 1u);
  // The start was taken before the request was made, so the gap can only be longer than the head
  // start, never shorter.
  EXPECT_GE(m[0].at - start, 700ms);

  choose(MirrorKind::Official, SourceStrategy::Auto);
  use_timings({});
  // Six good bytes come before a three-byte sequence that the closing quote cuts short, hence the
  // 6 expected in the message.
  official.answer("/v2/broken", 200, "{\"a\":\"\xE4\xBD\"}");
  const auto broken = resource(official.url("/v2/broken"), false);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().title, "资源平台返回的不是有效文本");
  EXPECT_NE(broken.error().message.find("6"), std::string::npos) << broken.error().message;
  EXPECT_EQ(broken.error().hint, "可能是镜像返回了错误页面，稍后重试");
  EXPECT_FALSE(broken.error().retryable);
}

TEST_F(SourcesTest, ResourceResponseLimitShowsWholeSeconds) {
  // Both ports have to stay open and quiet for the whole request. A closed port would be refused
  // at once and give a connection error in place of the timeout.
  kvr_testing::SilentPort silent_official;
  kvr_testing::SilentPort silent_mirror;
  endpoints.modrinth_api = "127.0.0.1:" + std::to_string(silent_official.port());
  endpoints.mod_mirror_host = "127.0.0.1:" + std::to_string(silent_mirror.port());
  choose(MirrorKind::Bmclapi, SourceStrategy::MirrorFirst);
  // Scaling by 0.1 turns the 20 s limit into 2 s. The message has to show the limit actually used,
  // as a whole number of seconds.
  use_timings(kvr_net::NetTimings{}.scaled(0.1));  // 2 s limit, 70 ms head start
  const auto r = resource("http://" + endpoints.modrinth_api + "/v2/x", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().title, "下载源响应超时");
  EXPECT_EQ(r.error().message, "2 秒内两个源都没有返回数据");
}

}  // namespace
