// The update service against a 127.0.0.1 update server that serves manifests signed with a key
// made for the test.

#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <chrono>
#include <future>
#include <thread>

#include "kvr/core/base64.hpp"
#include "kvr/core/config_file.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/update/pending.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/settings.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/service/update.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/log_capture.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = kvr_service::update;
using kvr_core::ErrorCode;
using up::UpdatePhase;
using up::UpdateStatus;

// 64 hex digits make a well-formed SHA-256 text that belongs to no real file. The tests that use
// it stop at the check and never compare it with downloaded bytes.
const std::string kHash(64, 'c');

// Builds the base manifest, and each test adds or replaces keys before serving it. The version
// goes in as given, so a "v" prefix or a leading space reaches the service untouched. The two
// sizes differ (100 and 40) so that a test can tell which one a status reports.
nlohmann::json manifest_json(std::string version) {
  return {{"schema", 2},
          {"version", std::move(version)},
          {"notes", ""},
          {"changelog", {"修复"}},
          {"archive", {{"url", "https://example.org/k.zip"}, {"sha256", kHash}, {"size", 100}}},
          {"exe", {{"name", "kavrel"}, {"sha256", kHash}, {"size", 40}}}};
}

// Fixture that runs a real update service against the local server. A test calls serve() to
// publish a signed manifest and check() to run one check, then compares the result with the
// recorded events and with config.toml. Members are destroyed in reverse order, so the service
// goes before the settings store and the source access it points to.
class UpdateCheck : public ::testing::Test {
 protected:
  // Declared first, so it goes last: transfers still left in the reactor complete onto it.
  kvr_core::Runtime runtime{{.task_threads = 2}};
  kvr_testing::TestServer server;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot slot;
  kvr_service::sources::SourceAccess access;
  fs::path top;
  kvr_core::DataDirs dirs;
  std::unique_ptr<kvr_service::settings::SettingsStore> settings;
  std::unique_ptr<up::UpdateService> service;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Guards the manifest text, the signature text and serve_signature, which the test body changes
  // while the server's handlers read them.
  std::mutex served_lock;
  std::string manifest_text;
  std::string signature_text;
  bool serve_signature = true;
  // Counts requests for the manifest alone, not for its signature, so one fetching check adds
  // exactly one.
  std::atomic<int> manifest_requests{0};
  // Holds the statuses of the latest check only, because check() clears it first.
  std::vector<UpdateStatus> events;
  std::optional<kvr_download::EngineContext> engine;
  // Refuses by default, so a test that reaches the helper must install its own launcher. The
  // service looks this member up at each call, so it can be replaced after the service is built.
  up::HelperLauncher launch_helper = [](const kvr_update::HelperLaunch&) -> kvr_core::VoidResult {
    return std::unexpected(kvr_core::unsupported_error("测试", "没有助手"));
  };

  // Builds the parts in the order they need each other: engine, keys, folders, source access,
  // routes, and the service last. A derived fixture must run this first, since it relies on the
  // folder and the server.
  void SetUp() override {
    engine = *kvr_download::new_download_engine(reactor, runtime);
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders. The id can come round again, so leftovers under the same name are removed next.
    top = fs::temp_directory_path() / ("kvr-update-service-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(top);
    // Only the folder is made. The program file "kavrel" never exists in it, so what the service
    // reports about updating itself here rests on the folder.
    fs::create_directories(top / "bin");
    dirs = {top / "data", top / "cache"};
    fs::create_directories(dirs.root);
    const kvr_net::SourceSettings official{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
    access.endpoints = &endpoints;
    access.client = *kvr_net::new_metadata_client(reactor, official);
    access.probe_slot = &slot;
    access.metadata_choice = [official] { return official; };
    access.download_choice = access.metadata_choice;
    server.raw().Get("/update.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests;
      std::lock_guard guard(served_lock);
      res.set_content(manifest_text, "application/json");
    });
    server.raw().Get("/update.json.sig", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard guard(served_lock);
      // Lets a test withhold the signature while the manifest is still served. The 404 status ends
      // up in the error message of the check.
      if (!serve_signature) {
        res.status = 404;
        return;
      }
      res.set_content(signature_text, "text/plain");
    });
    restart();
  }
  void TearDown() override { fs::remove_all(top); }

  // A new process: settings read back from config.toml, a fresh service and state.
  void restart() { restart_at(top / "bin" / "kavrel"); }
  // The same, with the running program at `exe`.
  void restart_at(const fs::path& exe) {
    // The old service holds a plain pointer to the old settings store, so it must be gone before
    // the next line replaces that store.
    service.reset();
    // Reads the file again, so only what was saved survives a restart. An offer or an error held
    // in memory is lost.
    settings = std::make_unique<kvr_service::settings::SettingsStore>(dirs, kvr_core::load_config(dirs));
    up::UpdateServiceParts parts;
    parts.settings = settings.get();
    parts.sources = &access;
    // The key pair is made once per test, so a manifest signed before a restart still verifies
    // after it.
    parts.trust = up::UpdateTrust{server.url("/update.json"), kvr_core::encode_base64(pk)};
    // Captures the path by value: restart() passes a temporary, and the service calls this long
    // after that temporary is gone.
    parts.locate_executable = [exe]() -> kvr_core::Result<fs::path> { return exe; };
    parts.download = engine;
    // Goes through the fixture's member instead of copying it, so a launcher set later in a test
    // takes effect without a restart.
    parts.launch_helper = [this](const kvr_update::HelperLaunch& l) { return launch_helper(l); };
    service = std::make_unique<up::UpdateService>(std::move(parts));
  }

  // Signs and publishes a manifest. The signature covers the exact bytes sent, with indentation
  // and trailing text included, so any later edit of manifest_text breaks it. It takes served_lock
  // itself, so a caller must not hold that lock, and it leaves serve_signature as it was.
  void serve(const nlohmann::json& manifest, std::string trailing = "\n") {
    std::lock_guard guard(served_lock);
    manifest_text = manifest.dump(2) + trailing;
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest_text.data()),
                         manifest_text.size(), sk.data());
    // The line end after the base64 text is part of what is served, so every accepted manifest
    // also shows that the service tolerates it.
    signature_text = kvr_core::encode_base64(sig) + "\n";
  }

  // Changes the update settings through the store and then restarts, because the service's state
  // is built from the settings at its start. Any offer held so far is dropped. If the save fails,
  // the assertion leaves this helper before the restart but does not stop the calling test.
  void configure(const std::function<void(kvr_core::UpdateConfig&)>& change) {
    ASSERT_TRUE(kvr_service::settings::modify_config(*settings, [&](kvr_core::Config& c) -> kvr_core::VoidResult {
      change(c.update);
      return {};
    }));
    restart();
  }

  // Runs one check to its end and records each published status in order. An empty events list
  // afterwards means that the check answered without publishing anything.
  kvr_core::Result<UpdateStatus> check(bool automatic) {
    events.clear();
    return kvr_testing::run_sync(runtime, service->check(automatic, [this](const UpdateStatus& s) { events.push_back(s); }));
  }

  // Keeps repeated phases, so a comparison also fails when a phase is published twice.
  std::vector<UpdatePhase> phases() const {
    std::vector<UpdatePhase> out;
    for (const auto& e : events) out.push_back(e.phase);
    return out;
  }
};

TEST_F(UpdateCheck, SignedManifestIsOffered) {
  nlohmann::json m = manifest_json("v0.2.0");
  // The running version is 0.1.0, so a minimum of 0.1.5 puts it below the supported range.
  m["minSupported"] = "0.1.5";
  m["severity"] = "critical";
  serve(m);
  auto r = check(false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(phases(), (std::vector{UpdatePhase::Checking, UpdatePhase::Available}));
  EXPECT_EQ(events.back(), *r);
  // The status drops the "v" of an offered version, while the stored manifest keeps the text as
  // served, as the last line of this test shows.
  EXPECT_EQ(r->latest_version, "0.2.0");
  EXPECT_EQ(r->notes, "") << "empty notes stay a text";
  EXPECT_EQ(r->title, std::nullopt) << "an empty title is null";
  EXPECT_EQ(r->changelog, std::vector<std::string>{"修复"});
  EXPECT_TRUE(r->critical);
  EXPECT_TRUE(r->below_min_supported);
  EXPECT_FALSE(r->forced);
  // 40 is the size of the program, not the 100 of the archive.
  EXPECT_EQ(r->total_bytes, 40u);
  EXPECT_TRUE(r->can_auto_update);
  EXPECT_EQ(r->install_dir, (top / "bin").string());
  // Finding out whether the folder can be written must leave no probe file beside the program.
  EXPECT_FALSE(fs::exists(top / "bin" / ".KVR-write-probe"));
  ASSERT_TRUE(up::read_available_manifest(service->state()));
  EXPECT_EQ(up::read_available_manifest(service->state())->version, "v0.2.0");
}

// Runs the failing manifests one after another on the same service and server. The cases build on
// each other, so their order matters: the first withholds the signature, the second serves it
// again, and the third keeps the second's manifest.
TEST_F(UpdateCheck, EveryFailureEndsFailedWithItsError) {
  struct Case {
    std::function<void()> setup;
    std::string title;
    std::string message_start;
  };
  const Case cases[] = {
      {[&] {
         serve(manifest_json("0.2.0"));
         // Taken only after serve() has returned, because serve() locks the same mutex and a
         // std::mutex cannot be locked twice by one thread.
         std::lock_guard guard(served_lock);
         serve_signature = false;
       },
       "更新清单缺少签名", "无法获取清单签名："},
      {[&] {
         serve(manifest_json("0.2.0"));
         std::lock_guard guard(served_lock);
         serve_signature = true;
         manifest_text += " ";  // one byte more than was signed
       },
       "更新清单签名不匹配", "签名与清单内容不一致"},
      {[&] {
         std::lock_guard guard(served_lock);
         // The manifest still carries the extra byte of the case before, yet the error names the
         // signature's format: it is decoded before it is compared with the content.
         signature_text = "not base64";
       },
       "更新清单签名无效", "签名格式不是"},
      {[&] {
         nlohmann::json m = manifest_json("0.2.0");
         // Changed before signing, so the signature is good and only the address can cause the
         // refusal.
         m["archive"]["url"] = "http://example.org/k.zip";
         serve(m);
       },
       "更新清单格式错误", "更新地址必须是 https://"},
  };
  for (const auto& c : cases) {
    c.setup();
    auto r = check(false);
    ASSERT_FALSE(r) << c.title;
    EXPECT_EQ(r.error().title, c.title);
    EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
    // The case before left the state at Failed, so this also shows that a failed state does not
    // block the next check.
    EXPECT_EQ(phases(), (std::vector{UpdatePhase::Checking, UpdatePhase::Failed})) << c.title;
    EXPECT_EQ(events.back().error, r.error());
    EXPECT_EQ(service->status().phase, UpdatePhase::Failed);
  }
  {
    // The manifest from the last case is still served and its address is still refused. The error
    // below speaks of the signature request, so a missing signature is reported first.
    std::lock_guard guard(served_lock);
    serve_signature = false;
  }
  auto missing = check(false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Parse);
  EXPECT_EQ(missing.error().hint, "本次更新已中止，请稍后重试");
  EXPECT_FALSE(missing.error().retryable);
  EXPECT_NE(missing.error().message.find("HTTP 404"), std::string::npos) << missing.error().message;
}

TEST_F(UpdateCheck, ChannelDecidesOnPreReleases) {
  serve(manifest_json("0.2.0-beta.1"));
  auto stable = check(false);
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->phase, UpdatePhase::UpToDate);
  // The newest version is reported even when it is not offered, but no manifest is kept that a
  // download could start from.
  EXPECT_EQ(stable->latest_version, "0.2.0-beta.1");
  EXPECT_FALSE(up::read_available_manifest(service->state()));

  // The served manifest stays the same, so the channel alone turns the answer from up to date to
  // available.
  configure([](auto& u) { u.channel = kvr_core::UpdateChannel::Preview; });
  auto preview = check(false);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->phase, UpdatePhase::Available);

  // Older than the running 0.1.0. The leading space and the "v" do not stop it from being read as
  // a version.
  serve(manifest_json(" v0.0.9"));
  auto older = check(false);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->phase, UpdatePhase::UpToDate);
  EXPECT_EQ(older->latest_version, " v0.0.9") << "a version not offered keeps its text";
}

TEST_F(UpdateCheck, SkippedVersionHoldsOnlyForAutomaticChecks) {
  serve(manifest_json("v0.2.0"));
  // The skip is compared with the version without its prefix: the stored "0.2.0" matches a
  // manifest that says "v0.2.0".
  configure([](auto& u) { u.skipped_version = "0.2.0"; });
  EXPECT_EQ(service->status().skipped_version, "0.2.0");
  auto automatic = check(true);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->phase, UpdatePhase::UpToDate);
  EXPECT_EQ(automatic->latest_version, "0.2.0");
  // The automatic check kept no offer, so this one on the same service asks the server again and
  // ignores the skip.
  auto manual = check(false);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->phase, UpdatePhase::Available);

  // Names the same version, but the offered text is "0.2.0" without the "v", so the skip does not
  // apply even to an automatic check.
  configure([](auto& u) { u.skipped_version = "v0.2.0"; });
  EXPECT_EQ(check(true)->phase, UpdatePhase::Available) << "the skipped text must match exactly";

  nlohmann::json forced = manifest_json("0.2.0");
  forced["force"] = true;
  serve(forced);
  // The skip matches again here, so only the force flag can explain that the automatic check still
  // offers the version.
  configure([](auto& u) { u.skipped_version = "0.2.0"; });
  auto forced_auto = check(true);
  ASSERT_TRUE(forced_auto);
  EXPECT_EQ(forced_auto->phase, UpdatePhase::Available);
  EXPECT_TRUE(forced_auto->forced);
  EXPECT_EQ(kvr_service::settings::read_config_snapshot(*settings).update.force_version, "0.2.0");
}

TEST_F(UpdateCheck, ForcedUpdateSurvivesARestartAndALaterCheckStillFetches) {
  nlohmann::json m = manifest_json("0.2.0");
  m["force"] = true;
  m["title"] = "必须更新";
  serve(m);
  auto first = check(false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->forced);
  EXPECT_EQ(first->force_title, "必须更新");
  // Loaded from disk and not taken from the running service, to prove that the record would
  // outlive the process.
  const auto stored = kvr_core::load_config(dirs)->update;
  EXPECT_EQ(stored.force_version, "0.2.0");
  EXPECT_EQ(stored.force_changelog, std::vector<std::string>{"修复"});
  EXPECT_GT(stored.last_check_at, 0u);

  // This process holds the offer: answered at once, nothing fetched or sent.
  const int fetched = manifest_requests;
  auto again = check(false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, UpdatePhase::Available);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(manifest_requests, fetched);

  restart();
  const UpdateStatus at_start = service->status();
  // The forced record comes back from the settings, but the offer itself does not: the phase is
  // idle until a check fetches the manifest.
  EXPECT_EQ(at_start.phase, UpdatePhase::Idle);
  EXPECT_TRUE(at_start.forced);
  EXPECT_EQ(at_start.latest_version, "0.2.0");
  auto after_restart = check(true);
  ASSERT_TRUE(after_restart);
  EXPECT_EQ(manifest_requests, fetched + 1) << "a restarted process fetches the offer it must install";
  EXPECT_EQ(phases(), (std::vector{UpdatePhase::Checking, UpdatePhase::Available}));
  EXPECT_TRUE(up::read_available_manifest(service->state()));

  // Same version and change list, new title: the file stays, the state takes the title.
  const auto before = fs::last_write_time(dirs.root / "config.toml");
  m["title"] = "新标题";
  serve(m);
  // Without a new process the held offer would answer at once and the new title would never be
  // fetched.
  restart();
  ASSERT_TRUE(check(false));
  // An unchanged write time means no save at all, so the time of the last check is not refreshed
  // either.
  EXPECT_EQ(fs::last_write_time(dirs.root / "config.toml"), before);
  EXPECT_EQ(service->status().force_title, "新标题");
}

TEST_F(UpdateCheck, ReachedForcedVersionIsReleased) {
  // The stored version equals the running 0.1.0, as it does once a forced update has been
  // installed. The state is not forced even before a check, but the record stays in the file until
  // the check clears it.
  configure([](auto& u) {
    u.force_version = "0.1.0";
    u.force_title = "t";
    u.force_changelog = {"x"};
    u.last_check_at = 7;
  });
  EXPECT_FALSE(service->status().forced);
  serve(manifest_json("0.1.0"));
  kvr_testing::LogCapture log;
  auto r = check(false);
  const std::string text = log.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase, UpdatePhase::UpToDate);
  const auto stored = kvr_core::load_config(dirs)->update;
  EXPECT_EQ(stored.force_version, "");
  EXPECT_EQ(stored.force_title, "");
  EXPECT_TRUE(stored.force_changelog.empty());
  // The release clears only the forced fields. The 7 set above shows that the time of the last
  // check is left alone.
  EXPECT_EQ(stored.last_check_at, 7u);
  EXPECT_NE(text.find("已追上强制更新版本，解除限制"), std::string::npos) << text;
  EXPECT_NE(text.find("kvr_service::update"), std::string::npos) << text;
}

TEST_F(UpdateCheck, UnsavedForcedRecordFailsTheCheck) {
  nlohmann::json m = manifest_json("0.2.0");
  m["force"] = true;
  serve(m);
  // A folder that is not empty stands at the file's path, so no file can be written or moved
  // there. The settings were loaded during set-up, so only the save fails.
  fs::create_directories(dirs.root / "config.toml" / "blocker");  // the settings cannot be saved
  auto r = check(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(phases(), (std::vector{UpdatePhase::Checking, UpdatePhase::Failed}));
  EXPECT_TRUE(up::read_available_manifest(service->state())) << "the offer was published before the save";
}

TEST_F(UpdateCheck, SkipStoresTheTrimmedVersion) {
  // Starts from a failure to show that a skip returns the phase to idle and drops the error.
  set_update_failed(service->state(), kvr_core::validation_error("x", "y"));
  auto r = service->skip("  0.2.0 \n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phase, UpdatePhase::Idle);
  EXPECT_EQ(r->error, std::nullopt);
  EXPECT_EQ(r->skipped_version, "0.2.0");
  EXPECT_EQ(kvr_core::load_config(dirs)->update.skipped_version, "0.2.0");

  // Only whitespace is left after trimming, so the call is refused and the version saved before
  // stays.
  auto blank = service->skip(" \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), (kvr_core::AppError{ErrorCode::Validation, "没有指定版本", "要跳过的版本号是空的",
                                               std::nullopt, false}));
  EXPECT_EQ(kvr_core::load_config(dirs)->update.skipped_version, "0.2.0");
}

TEST(UpdateStatusJson, AllKeysInOrder) {
  kvr_core::UpdateConfig config;
  auto state = up::new_update_state(config);
  // Compares the raw text instead of parsed JSON, so the order of the keys, the nulls and the form
  // "0.0" are checked too.
  EXPECT_EQ(up::update_status_json_text(up::snapshot_update_status(*state)),
            R"({"phase":"idle","currentVersion":"0.1.0","latestVersion":null,"notes":null,"changelog":[],)"
            R"("title":null,"notesUrl":null,"critical":false,"belowMinSupported":false,"forced":false,)"
            R"("forceTitle":null,"forceNotes":null,"forceChangelog":[],"skippedVersion":null,"totalBytes":0,)"
            R"("doneBytes":0,"fraction":0.0,"speedBps":0,"etaSeconds":null,"error":null,"canAutoUpdate":true,)"
            R"("installDir":""})");

  // The state takes the stored text as it is. Trimming belongs to the skip call, not to loading.
  config.skipped_version = " 0.3.0";
  state = up::new_update_state(config);
  up::set_update_progress(*state, 10, 50, 5, 8);
  up::set_update_failed(*state, kvr_core::AppError{ErrorCode::Network, "t", "m", std::nullopt, true});
  const auto j = nlohmann::ordered_json::parse(up::update_status_json_text(up::snapshot_update_status(*state)));
  EXPECT_EQ(j["skippedVersion"], " 0.3.0");
  // 10 of 50 bytes gives 0.2. The text must be the short form, since a float 0.2 widened to a
  // double would print as 0.20000000298023224.
  EXPECT_EQ(j["fraction"].dump(), "0.2");
  // The error has no hint, and its key is left out instead of being written as null, unlike the
  // empty fields of the status itself.
  EXPECT_EQ(j["error"].dump(), R"({"code":"network","title":"t","message":"m","retryable":true})");
  EXPECT_EQ(j["phase"], "failed");
  EXPECT_EQ(j["etaSeconds"], nullptr) << "a failure drops the estimate";
}

// A stored version forces an update only if it reads as a version above the running 0.1.0.
// "0.1.0+1" counts as above it, while "latest", blank text and older versions do not. If it does
// not force, the notes and the change list stay out of the status as well.
TEST(UpdateState, ForcedFieldsFollowTheStoredVersion) {
  struct Case {
    std::string version;
    bool forced;
  };
  const Case cases[] = {{"0.2.0", true},  {"v0.2.0", true}, {"0.1.0+1", true}, {"0.1.0", false},
                        {"", false},      {"   ", false},   {"latest", false}, {"0.0.1", false}};
  for (const auto& c : cases) {
    kvr_core::UpdateConfig config;
    config.force_version = c.version;
    config.force_notes = "n";
    config.force_changelog = {"a"};
    auto state = up::new_update_state(config);
    const auto s = up::snapshot_update_status(*state);
    EXPECT_EQ(s.forced, c.forced) << c.version;
    EXPECT_EQ(s.force_title, std::nullopt) << "empty title is null";
    EXPECT_EQ(s.force_notes, c.forced ? std::optional<std::string>("n") : std::nullopt) << c.version;
    EXPECT_EQ(s.force_changelog.size(), c.forced ? 1u : 0u) << c.version;
    // Keeps the stored text, so "v0.2.0" is shown with its prefix here, unlike a version offered
    // by a check.
    EXPECT_EQ(s.latest_version, c.forced ? std::optional(c.version) : std::nullopt) << c.version;
  }
}

TEST(UpdateState, ProgressAndPhases) {
  auto state = up::new_update_state({});
  auto& s = *state;
  // A total of zero means that the size is unknown. The fraction stays 0 and no division takes
  // place.
  up::set_update_progress(s, 50, 0, 0, std::nullopt);
  EXPECT_EQ(up::snapshot_update_status(s).fraction, 0.0F);
  // 150 of 100 bytes is capped at 1.
  up::set_update_progress(s, 150, 100, 1, 3);
  EXPECT_EQ(up::snapshot_update_status(s).fraction, 1.0F);
  EXPECT_EQ(up::snapshot_update_status(s).total_bytes, 100u);
  // The status keeps the larger total of 100, but the fraction uses the total passed in: 10 / 50 =
  // 0.2, not 10 / 100 = 0.1. With a speed of 0 the new estimate of 7 is ignored and the earlier 3
  // stays.
  up::set_update_progress(s, 10, 50, 0, 7);
  const auto p = up::snapshot_update_status(s);
  EXPECT_EQ(p.total_bytes, 100u) << "the total never shrinks";
  EXPECT_FLOAT_EQ(p.fraction, 0.2F);
  EXPECT_EQ(p.eta_seconds, 3u) << "no speed keeps the old estimate";

  up::set_update_failed(s, kvr_core::validation_error("a", "b"));
  // Entering Failed again keeps the error, while moving to another phase, as below, clears it.
  up::set_update_phase(s, UpdatePhase::Failed);
  EXPECT_TRUE(up::snapshot_update_status(s).error) << "failed keeps the error";
  up::set_update_phase(s, UpdatePhase::Checking);
  EXPECT_FALSE(up::snapshot_update_status(s).error);
}

// The package download, the hand-over to the helper and the cancel, against a 127.0.0.1 server
// that serves a real zip archive (optionally throttled).
class UpdateDownload : public UpdateCheck {
 protected:
  std::string exe_bytes = std::string(300 * 1024, 'k');
  std::string zip_bytes;
  std::atomic<int> archive_requests{0};
  // Pause in milliseconds before each piece of the archive. Zero sends everything asked for in one
  // go.
  std::atomic<int> throttle_ms{0};
  // Guards the timeline, because statuses can be published from another thread than the test's.
  std::mutex timeline_lock;
  std::vector<std::pair<std::chrono::steady_clock::time_point, UpdateStatus>> timeline;

  // Lies beside the running program and not in the data folder of the settings, so it moves with
  // the path given to restart_at().
  fs::path update_dir() const { return top / "bin" / "data" / "update"; }
  fs::path package_exe() const { return update_dir() / ".kavrel-new-0.2.0"; }
  fs::path package_zip() const { return update_dir() / ".kavrel-new-0.2.0.zip"; }

  void SetUp() override {
    UpdateCheck::SetUp();
    // A pattern that repeats every 251 bytes (0, 138, 25 and so on) instead of one repeated
    // letter, so missing or shifted bytes change the content and its digest.
    for (std::size_t i = 0; i < exe_bytes.size(); ++i) exe_bytes[i] = static_cast<char>((i * 7919) % 251);
    const fs::path zip = top / "package.zip";
    int err = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    // The last argument 0 leaves the buffer with the caller. libzip reads it only when the archive
    // is closed, so exe_bytes must stay unchanged until then.
    zip_source_t* src = zip_source_buffer(z, exe_bytes.data(), exe_bytes.size(), 0);
    const auto index = zip_file_add(z, "kavrel", src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    // Stored without compression, so the archive is slightly larger than the program and the
    // throttled transfer has a predictable length.
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    // The archive is written to disk here, so it can be read back only after this call.
    ASSERT_EQ(zip_close(z), 0);
    std::ifstream in(zip, std::ios::binary);
    zip_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    server.raw().Get("/k.zip", [this](const httplib::Request&, httplib::Response& res) {
      ++archive_requests;
      res.set_content_provider(zip_bytes.size(), "application/zip",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // A slow mirror: small pieces with a pause between them.
                                 const std::size_t piece = throttle_ms ? std::min<std::size_t>(length, 8192) : length;
                                 // The server calls the provider again with a new offset until all
                                 // bytes are sent. About 300 KB in pieces of 8192 bytes makes 38
                                 // calls: some 0.76 s at 20 ms each, and 7.6 s at 200 ms.
                                 if (throttle_ms) std::this_thread::sleep_for(std::chrono::milliseconds(throttle_ms));
                                 return sink.write(zip_bytes.data() + offset, piece);
                               });
    });
  }

  // Describes the real archive and program. A digest passed in replaces only the archive's, which
  // gives a manifest that is signed correctly but whose download must fail its check.
  nlohmann::json package_manifest(std::string archive_sha = "") {
    nlohmann::json m = manifest_json("0.2.0");
    m["title"] = "新版";
    m["archive"] = {{"url", server.url("/k.zip")},
                    {"sha256", archive_sha.empty() ? kvr_core::hex_digest(kvr_core::DigestKind::Sha256, zip_bytes)
                                                   : archive_sha},
                    {"size", zip_bytes.size()}};
    m["exe"] = {{"name", "kavrel"},
                {"sha256", kvr_core::hex_digest(kvr_core::DigestKind::Sha256, exe_bytes)},
                {"size", exe_bytes.size()}};
    return m;
  }

  // Leaves the service holding an offer, which download() needs. The assertion ends only this
  // helper, so a test goes on after a failure here.
  void offer(std::string archive_sha = "") {
    serve(package_manifest(std::move(archive_sha)));
    auto r = check(false);
    ASSERT_TRUE(r && r->phase == UpdatePhase::Available) << (r ? "" : r.error().message);
  }

  up::StatusEmitter recorder() {
    return [this](const UpdateStatus& s) {
      std::lock_guard guard(timeline_lock);
      timeline.emplace_back(std::chrono::steady_clock::now(), s);
    };
  }

  kvr_core::Result<UpdateStatus> download() {
    timeline.clear();
    return kvr_testing::run_sync(runtime, service->download(recorder()));
  }

  // Joins neighbouring repeats, because the number of progress ticks depends on timing.
  // Downloading, Downloading, Verifying becomes Downloading, Verifying.
  std::vector<UpdatePhase> timeline_phases() {
    std::lock_guard guard(timeline_lock);
    std::vector<UpdatePhase> out;
    for (const auto& [at, s] : timeline)
      if (out.empty() || out.back() != s.phase) out.push_back(s.phase);
    return out;
  }
};

TEST_F(UpdateDownload, PackageIsFetchedCheckedUnpackedAndRecordedAsPending) {
  auto none = download();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (kvr_core::AppError{ErrorCode::Validation, "还没有可用的更新", "请先检查更新", std::nullopt, false}));
  EXPECT_TRUE(timeline.empty()) << "nothing published";

  offer();
  auto r = download();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->phase, UpdatePhase::Ready);
  EXPECT_EQ(r->fraction, 1.0F);
  EXPECT_EQ(r->done_bytes, r->total_bytes);
  EXPECT_EQ(timeline_phases(), (std::vector{UpdatePhase::Downloading, UpdatePhase::Verifying, UpdatePhase::Ready}));
  EXPECT_EQ(timeline.back().second, *r);
  EXPECT_EQ(archive_requests, 1);
  EXPECT_FALSE(fs::exists(package_zip())) << "the archive never outlives its checks";
  std::ifstream in(package_exe(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), exe_bytes);
  const auto pending = kvr_update::read_pending_update(update_dir());
  ASSERT_TRUE(pending);
  EXPECT_EQ(*pending, (kvr_update::PendingUpdate{"0.2.0", package_exe(), exe_bytes.size(),
                                                 kvr_core::hex_digest(kvr_core::DigestKind::Sha256, exe_bytes), "新版"}));
  EXPECT_EQ(up::read_ready_package(service->state()), package_exe());

  // The unpacked program already there and whole: not one request, ready again, pending again.
  fs::remove(update_dir() / "pending.json");
  // The pending record was removed first, so finding it afterwards proves that this call wrote it
  // again.
  auto again = download();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->phase, UpdatePhase::Ready);
  EXPECT_EQ(timeline_phases(), std::vector{UpdatePhase::Ready}) << "only ready is published";
  EXPECT_EQ(archive_requests, 1);
  EXPECT_TRUE(fs::exists(update_dir() / "pending.json"));

  // A whole archive left from before (and a damaged program): the archive is not fetched again.
  { std::ofstream(package_zip(), std::ios::binary) << zip_bytes; }
  { std::ofstream(package_exe(), std::ios::binary) << "damaged"; }
  // Both files were closed at the end of their blocks, so their content is on disk before the
  // service reads it. The damaged program fails its check and is unpacked again from the archive
  // that is already there.
  auto reused = download();
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(archive_requests, 1);
  EXPECT_EQ(fs::file_size(package_exe()), exe_bytes.size());
}

TEST_F(UpdateDownload, FailuresEndFailedWithTheSameErrorInTheStatus) {
  offer(std::string(64, 'e'));  // the archive's digest will not match
  auto bad = download();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().title, "更新文件校验失败");
  EXPECT_EQ(service->status().phase, UpdatePhase::Failed);
  EXPECT_EQ(service->status().error, bad.error());
  EXPECT_EQ(timeline.back().second.error, bad.error());
  // A bad archive must not stay behind, or the next download could find it in place of a fresh
  // one.
  EXPECT_FALSE(fs::exists(package_zip()));
  EXPECT_FALSE(fs::exists(update_dir() / "pending.json"));

  // A program folder that cannot be written (a file stands where its folder should be).
  std::ofstream(top / "plain") << "x";
  // The parent of the program path is a plain file, so nothing can be created below it. This holds
  // even for root, whom permission bits would not stop.
  restart_at(top / "plain" / "kavrel");
  // The check still offers the version. Only the flag for updating automatically turns false.
  offer();
  EXPECT_FALSE(service->status().can_auto_update);
  auto locked = download();
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), (kvr_core::AppError{ErrorCode::Io, "这个文件夹不能写入",
                                                (top / "plain").string() + " 不可写，无法自动更新",
                                                "把启动器放到普通文件夹（比如桌面）再试，或手动下载新版覆盖", false}));
  // The download is refused before it starts, so no Downloading status is published.
  EXPECT_EQ(timeline_phases(), std::vector{UpdatePhase::Failed});
}

TEST_F(UpdateDownload, ProgressIsThrottledAndACancelReturnsToAvailable) {
  offer();
  EXPECT_FALSE(service->cancel()) << "no download runs";
  throttle_ms = 20;  // about 400 KB/s: the archive takes most of a second
  const auto started = std::chrono::steady_clock::now();
  auto whole = download();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(whole) << whole.error().message;
  int downloading = 0;
  for (const auto& [at, s] : timeline) downloading += s.phase == UpdatePhase::Downloading ? 1 : 0;
  // The start, then at most one tick every 250 ms.
  EXPECT_LE(downloading, 1 + static_cast<int>(seconds * 4) + 1) << seconds;
  EXPECT_GE(downloading, 2) << "progress was published while it ran";

  // Cancelled while the bytes come in: no error, back to available, nothing left pending.
  fs::remove(package_exe());
  fs::remove(update_dir() / "pending.json");
  throttle_ms = 200;
  std::promise<void> moving;
  std::atomic<bool> told{false};
  auto emit = [&](const UpdateStatus& s) {
    recorder()(s);
    // Waits for the first bytes, so the cancel meets a running transfer. The flag is needed
    // because later ticks come here too, and setting a promise twice throws.
    if (s.phase == UpdatePhase::Downloading && s.done_bytes > 0 && !told.exchange(true)) moving.set_value();
  };
  timeline.clear();
  // run_sync blocks until the download ends, so it runs on its own thread while the test cancels.
  // The result is written there and may be read only after the join.
  std::thread task([&] { whole = kvr_testing::run_sync(runtime, service->download(emit)); });
  moving.get_future().wait();
  EXPECT_TRUE(service->cancel());
  task.join();
  ASSERT_TRUE(whole) << "a cancel is no error";
  EXPECT_EQ(whole->phase, UpdatePhase::Available);
  EXPECT_EQ(timeline.back().second.phase, UpdatePhase::Available);
  EXPECT_EQ(whole->speed_bps, 0u);
  EXPECT_FALSE(service->cancel());
  EXPECT_FALSE(fs::exists(update_dir() / "pending.json"));
  EXPECT_FALSE(fs::exists(package_exe())) << "nothing was unpacked";
}

TEST_F(UpdateDownload, ApplyHandsTheReadyPackageToTheHelper) {
  auto early = kvr_testing::run_sync(runtime, service->apply());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), (kvr_core::AppError{ErrorCode::Validation, "更新还没准备好", "请先下载更新包", std::nullopt, false}));
  // A refused apply leaves the phase alone and does not turn it into a failure.
  EXPECT_EQ(service->status().phase, UpdatePhase::Idle);

  offer();
  ASSERT_TRUE(download());
  std::vector<kvr_update::HelperLaunch> asked;
  const kvr_core::AppError refused{ErrorCode::Io, "更新程序没有响应", "等待更新程序准备就绪超过 5 秒", "请重试", false};
  // Records the request and then refuses. The status is read inside the launcher, which shows that
  // the phase changes before the helper is asked and that the state can be read meanwhile.
  launch_helper = [&](const kvr_update::HelperLaunch& l) -> kvr_core::VoidResult {
    asked.push_back(l);
    EXPECT_EQ(service->status().phase, UpdatePhase::Applying) << "applying while the helper starts";
    return std::unexpected(refused);
  };
  auto failed = kvr_testing::run_sync(runtime, service->apply());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), refused);
  EXPECT_EQ(service->status().phase, UpdatePhase::Failed);
  EXPECT_EQ(service->status().error, refused);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, top / "bin" / "kavrel");
  EXPECT_EQ(asked[0].running_exe, top / "bin" / "kavrel");
  EXPECT_EQ(asked[0].new_file, package_exe());
  EXPECT_EQ(asked[0].sha256, kvr_core::hex_digest(kvr_core::DigestKind::Sha256, exe_bytes));
  EXPECT_TRUE(asked[0].restart);

  // The failure kept the ready package, so a second apply works without another download. It also
  // replaces the launcher that refers to this test's local variables.
  launch_helper = [](const kvr_update::HelperLaunch&) -> kvr_core::VoidResult { return {}; };
  EXPECT_TRUE(kvr_testing::run_sync(runtime, service->apply()));
  // Success does not end in a finished phase: the service stays at Applying once the helper has
  // taken over.
  EXPECT_EQ(service->status().phase, UpdatePhase::Applying);
}

}  // namespace
