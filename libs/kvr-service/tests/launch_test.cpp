// The launch from a version id to the game's end, with the real JDK 17 running the stand-in game
// on a real data root: the preparation's steps and refusals, the events of a launch, the
// authlib-injector arguments against a Yggdrasil server on 127.0.0.1, the pre-launch command and
// the session's stop. Every test runs under the accounts log capture: no token in any line.

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "accounts_test_support.hpp"
#include "kvr/auth/offline_uuid.hpp"
#include "kvr/core/base64.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/service/authlib_injector.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/launch.hpp"
#include "kvr/service/sources.hpp"
#include "fake_game_report.hpp"
#include "jdk_runtime_files.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/testing/run_sync.hpp"
#include "kvr/testing/yggdrasil_server.hpp"
#include "support.hpp"

namespace kvr_test {
namespace {

namespace fs = std::filesystem;
using kvr_launch::LaunchEvent;
using kvr_launch::LaunchLog;
using kvr_launch::LaunchPhase;
using kvr_launch::LaunchStatus;
using kvr_service::launch::LaunchAccess;
using kvr_testing::YggReply;

// The java program sits in the `bin` folder of its JDK, so the home is two levels up.
const fs::path kJdkHome = fs::path(KVR_TEST_JAVA).parent_path().parent_path();

// Every event of a launch, in order; waits are bounded so that a fault fails instead of hanging.
class Events {
 public:
  // The callback keeps a plain pointer to this object, which must therefore outlive whatever emits
  // through it. The lock lets events arrive from other threads while the test waits or reads.
  kvr_launch::EmitLaunchEvent sink() {
    return [this](const LaunchEvent& e) {
      std::lock_guard lock(lock_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }
  // Waits for the final status of the launch (exited, failed or cancelled).
  bool wait_for_end() {
    std::unique_lock lock(lock_);
    // The predicate is checked before sleeping, so a final status that arrived earlier returns at
    // once. False means that none came within 90 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(90), [&] { return final_status_locked() != nullptr; });
  }
  // Matches the whole text of a line, not a part of it, and a line that was recorded before the
  // call counts too.
  bool wait_for_log(const std::string& text) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(90), [&] {
      for (const auto& e : events_)
        if (const auto* l = std::get_if<LaunchLog>(&e.value); l && l->text == text) return true;
      return false;
    });
  }
  // Needed between two launches of one test: a final status left from the first would make the
  // next wait_for_end return before the second game has ended.
  void clear() {
    std::lock_guard lock(lock_);
    events_.clear();
  }
  // Returns a copy, so callers can walk the events without the lock while more arrive.
  [[nodiscard]] std::vector<LaunchEvent> all() const {
    std::lock_guard lock(lock_);
    return events_;
  }
  [[nodiscard]] std::vector<LaunchStatus> statuses() const {
    std::vector<LaunchStatus> out;
    for (const auto& e : all())
      if (const auto* s = std::get_if<LaunchStatus>(&e.value)) out.push_back(*s);
    return out;
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : all())
      if (const auto* l = std::get_if<LaunchLog>(&e.value)) out.push_back(l->text);
    return out;
  }

 private:
  // The caller must hold `lock_`, as the mutex cannot be locked twice by one thread. The pointer
  // leads into `events_` and may dangle after the next event, so it is only compared with null
  // under the same lock.
  const LaunchStatus* final_status_locked() const {
    for (const auto& e : events_)
      if (const auto* s = std::get_if<LaunchStatus>(&e.value);
          s && s->phase != LaunchPhase::Preparing && s->phase != LaunchPhase::Running)
        return s;
    return nullptr;
  }
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<LaunchEvent> events_;
};

using kvr_fake_game::read_report;
using kvr_fake_game::Report;

// Builds everything launch_game needs around a temporary data root: one offline account, one
// detectable JDK, and network addresses that refuse connections. A test installs a version, sets
// the game's behaviour with play or configure, launches, and then waits on `events_` before it
// reads the report.
class LaunchTest : public AccountsTest {
 protected:
  LaunchTest() : reactor_(kvr_net::start_reactor().value()) {
    store_ = open_store();
    // A port that refuses makes an unplanned request fail quickly instead of reaching the
    // internet. A test that needs answers puts its own server here.
    endpoints_.version_metadata = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port());
    const kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
    // Kept as a pointer, so a later change to `endpoints_` is seen by the sources as well.
    sources_.endpoints = &endpoints_;
    sources_.client = *kvr_net::new_metadata_client(reactor_, choice, {});
    sources_.probe_slot = &slot_;
    // Captures `choice` by value, because the local is gone when the constructor returns and the
    // function is called later.
    sources_.metadata_choice = [choice] { return choice; };
    sources_.download_choice = sources_.metadata_choice;

    java_.dirs = dirs_;
    java_.blocking = &runtime_.blocking_pool();
    java_.sources = &sources_;
    java_.cache = &cache_;
    // The address is put together once, here. A test that changes `endpoints_.version_metadata`
    // afterwards has to set this string as well.
    java_.index_address = endpoints_.version_metadata + std::string(kvr_service::java::kRuntimeIndexPath);
    java_.registry = std::make_shared<kvr_download::TaskRegistry>();
    // Detection sees only the machine's JDK 17, as JAVA_HOME.
    java_.detect.environment = {};
    java_.detect.environment.system_roots = {};
    java_.detect.environment.java_home = kJdkHome.string();

    kvr_service::accounts::AuthlibInjectorSource source;
    source.scheme = "http";
    source.official_host = "127.0.0.1:" + std::to_string(kvr_testing::closed_port());
    // Both places the agent jar could come from refuse connections, so a test with a server
    // account must put the jar in the data root itself.
    source.mirror_prefix = source.official_host;
    authlib_ = std::make_shared<kvr_service::accounts::AuthlibInjector>(runtime_, dirs_, reactor_, sources_.client, source);

    // Custom mode takes the heap size from `memory_mb`, so the 1536 that access() offers for
    // automatic memory stays out of the tests.
    config_.launch.memory_mode = kvr_core::MemoryMode::Custom;
    config_.launch.memory_mb = 1024;
    config_.launch.language = "en_us";
    // Launches run as this account unless a test stores and activates another.
    EXPECT_TRUE(kvr_service::accounts::add_offline_account(*store_, "Steve"));
  }

  // Made anew for each launch, but every copy points to the same store, sessions and Java setup.
  // Sessions and guards left by one launch are thus seen by the next.
  LaunchAccess access() {
    LaunchAccess a;
    a.dirs = dirs_;
    a.runtime = &runtime_;
    // Hands out a copy under the lock, so a launch works on a consistent configuration even if the
    // test calls configure meanwhile.
    a.read_config = [this] {
      std::lock_guard lock(config_lock_);
      return config_;
    };
    a.java = &java_;
    a.auth = kvr_service::accounts::AuthServerAccess{store_.get(), reactor_, {}};
    a.authlib = authlib_;
    a.sessions = sessions_;
    a.auto_memory_mb = [] { return 1536U; };
    return a;
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine has its result.
    return kvr_testing::run_sync(runtime_, std::move(task));
  }
  // Returns once the game has been started or the launch has failed, not when the game ends.
  // Follow it with wait_for_end before looking at the report or the last status.
  kvr_core::Result<LaunchStatus> launch(const std::string& id) {
    return run(kvr_service::launch::launch_game(access(), id, events_.sink(), {}));
  }
  void configure(const std::function<void(kvr_core::Config&)>& change) {
    std::lock_guard lock(config_lock_);
    change(config_);
  }
  // The stand-in reports itself to `report` and ends with the given code.
  void play(const std::string& extra_jvm_args = "", int exit = 0) {
    configure([&](kvr_core::Config& c) {
      // Replaces the whole argument string, so a second call, or a configure that sets
      // `extra_jvm_args`, discards the earlier values. The space before the extra part keeps the
      // exit code a word of its own.
      c.launch.extra_jvm_args = "-Dfake.report=" + report_path().string() + " -Dfake.exit=" + std::to_string(exit) +
                                " " + extra_jvm_args;
    });
  }
  // One path for all launches of a test: each game writes the same file, so read it after the end
  // of one launch and before the next.
  [[nodiscard]] fs::path report_path() const { return dirs_.root.parent_path() / "report.txt"; }

  // An installed version of the stand-in: its JSON, the stand-in as the client jar, one library
  // jar that is there, the libraries and natives jars named (which are not there) and the asset index.
  void install(const std::string& id, const std::vector<std::string>& missing_libraries = {},
               const std::vector<std::string>& missing_natives = {}) {
    nlohmann::json libs = nlohmann::json::array();
    // Has only a name and a base address, so its path follows from the name: org.kvr:present:1.0
    // becomes org/kvr/present/1.0/present-1.0.jar, the file written below.
    libs.push_back({{"name", "org.kvr:present:1.0"}, {"url", "https://libraries.example/"}});
    for (const auto& name : missing_libraries) libs.push_back({{"name", name}, {"url", "https://libraries.example/"}});
    for (const auto& name : missing_natives) {
      // Takes the middle part of the name. In "org.kvr:n1:1.0" the colons are at 7 and 10, so two
      // characters from position 8 give "n1".
      const std::string artifact = name.substr(name.find(':') + 1, name.rfind(':') - name.find(':') - 1);
      // Group and version are fixed here, so names passed as missing natives must have the form
      // org.kvr:name:1.0.
      const std::string path = "org/kvr/" + artifact + "/1.0/" + artifact + "-1.0-natives-linux.jar";
      // Lists a natives classifier but no artifact, so such a library adds one missing file to the
      // count, not two.
      libs.push_back({{"name", name},
                      {"natives", {{"linux", "natives-linux"}}},
                      {"downloads",
                       {{"classifiers",
                         {{"natives-linux",
                           {{"path", path}, {"url", "https://libraries.example/" + path},
                            {"sha1", std::string(40, '0')}, {"size", 1}}}}}}}});
    }
    nlohmann::json version = {{"id", id},
                              {"type", "release"},
                              {"mainClass", "FakeGame"},
                              {"assets", "5"},
                              {"libraries", libs}};
    // The folder, the JSON and the client jar all carry the version id, and the launch finds them
    // by it.
    const fs::path dir = dirs_.root / "versions" / id;
    write_text(dir / (id + ".json"), version.dump());
    // Throws if the jar is already there, so a test can install an id only once.
    fs::copy_file(KVR_FAKE_GAME_JAR, dir / (id + ".jar"));
    write_text(dirs_.root / "libraries/org/kvr/present/1.0/present-1.0.jar", "not read by the launch");
    // The file name matches the "assets" value of the version, and an empty object list means that
    // no asset files are required.
    write_text(dirs_.root / "assets/indexes/5.json", R"({"objects":{}})");
  }
  // An authlib account on `server`, stored and active, with a token the game must never print.
  kvr_auth::Account server_account(const kvr_testing::YggdrasilServer& server) {
    auto a = authlib_account("acc-1", "Alex");
    a.server_url = server.root();
    // Activating it puts this account in the place of the offline one for the launches that
    // follow.
    EXPECT_TRUE(kvr_service::accounts::store_account_and_activate(*store_, a));
    return a;
  }
  std::vector<std::string> session_versions() {
    std::vector<std::string> out;
    for (const auto& s : sessions_->snapshot_launch_sessions()) out.push_back(s.version_id);
    return out;
  }

  // Declared before the other members of this class, so it is destroyed after them: whatever uses
  // its threads or its blocking pool goes first.
  kvr_core::Runtime runtime_{kvr_core::RuntimeOptions{2, 2}};
  std::shared_ptr<kvr_net::Reactor> reactor_;
  std::unique_ptr<kvr_service::accounts::AccountStore> store_;
  kvr_source::Endpoints endpoints_;
  kvr_source::SourceProbeSlot slot_;
  kvr_service::sources::SourceAccess sources_;
  kvr_core::MetadataCache cache_;
  kvr_service::java::JavaAccess java_;
  std::shared_ptr<kvr_service::accounts::AuthlibInjector> authlib_;
  // Shared by all launches of a test, which is what lets a second launch see the game of the
  // first.
  std::shared_ptr<kvr_service::launch::LaunchSessionRegistry> sessions_ =
      std::make_shared<kvr_service::launch::LaunchSessionRegistry>();
  // Guards `config_`, which a launch reads through read_config while the test may be changing it.
  std::mutex config_lock_;
  kvr_core::Config config_ = kvr_core::default_config();
  Events events_;
};

TEST_F(LaunchTest, AnOfflineLaunchRunsTheGameToItsEndAndReportsEachPhase) {
  install("fake-1.20.1");
  // The run of spaces and the tab are deliberate: both have to act as one separator between words.
  play("-Dfake.ready=true   -Dfake.word=one\t-Dfake.other=two");
  configure([](kvr_core::Config& c) {
    c.launch.memory_mb = 256;  // below the floor: 512
    c.launch.extra_game_args = "--demoWord  x";
  });
  auto started = launch("fake-1.20.1");
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(started->phase, LaunchPhase::Preparing);
  EXPECT_EQ(started->message, "正在启动");
  // Detection found the JDK: the version needs Java 8 or newer.
  EXPECT_EQ(started->java_path, KVR_TEST_JAVA);
  EXPECT_EQ(started->java_major, 17U);
  ASSERT_TRUE(events_.wait_for_end());

  // Only safe to count after wait_for_end, since the running status comes from the game's output
  // while it plays.
  const auto statuses = events_.statuses();
  ASSERT_EQ(statuses.size(), 3U);
  // The first event is sent before a Java is chosen, so it has neither exit code nor Java, while
  // the status returned by launch already names both path and version.
  EXPECT_EQ(statuses[0], (LaunchStatus{started->session_id, "fake-1.20.1", LaunchPhase::Preparing, "正在启动",
                                       std::nullopt, 0, std::nullopt, std::nullopt}));
  EXPECT_EQ(statuses[1].phase, LaunchPhase::Running);
  EXPECT_EQ(statuses[2].phase, LaunchPhase::Exited);
  EXPECT_EQ(statuses[2].message, "游戏已正常退出");
  // The ready line brings the running status before its own line; the last line ends the game.
  const auto all = events_.all();
  ASSERT_GE(all.size(), 5U);
  // The events run: preparing, running, then the first line of output. A log line at index 2 shows
  // that the running status was not sent after it.
  EXPECT_TRUE(std::holds_alternative<LaunchLog>(all[2].value));
  EXPECT_EQ(events_.lines().back(), "reported");

  // The game wrote this file itself, so the checks below look at what the process received, not at
  // what the launcher meant to pass.
  const Report report = read_report(report_path());
  EXPECT_EQ(report.facts.at("cwd"), (dirs_.root / "versions/fake-1.20.1").string());
  EXPECT_TRUE(report.has_jvm("-Xmx512M"));
  // The extra words split at runs of white space.
  EXPECT_TRUE(report.has_jvm("-Dfake.word=one"));
  EXPECT_TRUE(report.has_jvm("-Dfake.other=two"));
  EXPECT_EQ(report.after("--username"), "Steve");
  // An offline account has no server to give it an id; it is derived from the player name alone.
  EXPECT_EQ(report.after("--uuid"), kvr_auth::offline_player_uuid("Steve"));
  EXPECT_EQ(report.after("--accessToken"), "0");
  EXPECT_EQ(report.after("--demoWord"), "x");
  // The order matters here: libraries first, the client jar last, joined with the Linux separator.
  EXPECT_EQ(report.facts.at("classpath"), (dirs_.root / "libraries/org/kvr/present/1.0/present-1.0.jar").string() + ":" +
                                              (dirs_.root / "versions/fake-1.20.1/fake-1.20.1.jar").string());
  // The language went into the game's options, the last launch into the version's settings.
  EXPECT_EQ(read_text(dirs_.root / "versions/fake-1.20.1/options.txt"), "lang:en_us\n");
  EXPECT_NE(read_text(dirs_.root / "versions/fake-1.20.1/KVR/instance.toml").find("lastPlayedMs"), std::string::npos);
}

TEST_F(LaunchTest, RefusalsComeBeforeAnyEventAndLeaveNothingBehind) {
  install("fake-1.20.1");
  // Only an entry in the registry, with no process behind it, which is enough for the version to
  // count as running.
  sessions_->register_launch_session("game-7-0", kvr_service::launch::LaunchSession{
                                                     "fake-1.20.1", "/usr/bin/java", std::chrono::steady_clock::now(), {}, 17});
  // Held until the test ends, so "other" looks like a version that another launch is still
  // preparing.
  auto preparing = sessions_->begin_version_launch("other");
  ASSERT_TRUE(preparing);
  struct Case {
    std::string id;
    std::string title;
    std::string message;
  };
  const Case cases[] = {
      {"../x", "", ""},
      {"fake-1.20.1", "这个版本已经在运行了", "fake-1.20.1 已经有一个游戏进程（game-7-0）"},
      {"other", "这个版本正在启动", "other 已经有一个启动流程在准备中"},
  };
  for (const auto& c : cases) {
    auto refused = launch(c.id);
    ASSERT_FALSE(refused) << c.id;
    // An empty title marks the case in which the id itself is refused. Only the error code is
    // compared there, not the wording.
    if (c.title.empty()) {
      EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Validation) << refused.error().message;
    } else {
      EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Unsupported);
      EXPECT_EQ(refused.error().title, c.title);
      EXPECT_EQ(refused.error().message, c.message);
    }
  }
  EXPECT_TRUE(events_.all().empty());
  // The id "../x" would lead to `root/x` when taken from the versions folder, and to a sibling of
  // the root when taken from the root. Neither may have been created.
  EXPECT_FALSE(fs::exists(dirs_.root / "x"));
  EXPECT_FALSE(fs::exists(dirs_.root.parent_path() / "x"));
  // The refusal of the running version released the guard it took: only the held one remains.
  EXPECT_FALSE(sessions_->version_launching("fake-1.20.1"));
  EXPECT_TRUE(sessions_->version_launching("other"));
}

TEST_F(LaunchTest, AFailedPreparationReachesThePageTwiceAndLeavesTheVersionLaunchable) {
  install("fake-1.20.1", {"org.kvr:a:1.0", "org.kvr:b:1.0", "org.kvr:c:1.0"}, {"org.kvr:n1:1.0", "org.kvr:n2:1.0"});
  const fs::path libs = dirs_.root / "libraries/org/kvr";
  // The second round must fail for the same reason. Had the first left its guard or a session
  // behind, the error would be a refusal with another code and title.
  for (int round = 0; round < 2; ++round) {
    auto failed = launch("fake-1.20.1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, kvr_core::ErrorCode::NotFound);
    // Five files are missing, three library jars and two natives jars, but the message names only
    // three as examples.
    EXPECT_EQ(failed.error().title, "游戏文件不完整");
    // The natives jars come first in library order: each library's natives before its artifact.
    EXPECT_EQ(failed.error().message, "还缺 5 个文件，例如：\n" + (libs / "a/1.0/a-1.0.jar").string() + "\n" +
                                          (libs / "b/1.0/b-1.0.jar").string() + "\n" +
                                          (libs / "c/1.0/c-1.0.jar").string());
    EXPECT_EQ(failed.error().hint, "回到下载页对这个版本点「校验并修复」，补齐后再启动");
    const auto statuses = events_.statuses();
    // Events are not cleared between the rounds, so the count grows from 2 to 4: one preparing and
    // one failed status for each launch.
    ASSERT_EQ(statuses.size(), 2U * (round + 1));
    const LaunchStatus& end = statuses.back();
    EXPECT_EQ(end.phase, LaunchPhase::Failed);
    // The same text goes out as an event and as the returned error.
    EXPECT_EQ(end.message, failed.error().message);
    EXPECT_EQ(end.java_path, std::nullopt);
    EXPECT_TRUE(sessions_->snapshot_launch_sessions().empty());
    EXPECT_FALSE(sessions_->version_launching("fake-1.20.1"));
  }
}

TEST_F(LaunchTest, TheConfiguredJavaIsUsedWhenItRunsAndDetectionTakesOverWhenItDoesNot) {
  // 1.21 needs Java 21: a configured Java that runs is used all the same. Each case launches a
  // version of its own, as the last one's session may still be on its way out.
  for (const char* id : {"1.21", "fake-a", "fake-b"}) install(id);
  struct Case {
    std::string version;
    std::optional<fs::path> configured;
    bool warned;
  };
  const Case cases[] = {
      {"1.21", fs::path(KVR_TEST_JAVA), false},
      {"fake-a", dirs_.root / "no-such-java/bin/java", true},
      {"fake-b", dirs_.root / "versions", true},  // a folder, not a program
  };
  for (const auto& c : cases) {
    // `configured` is always set in these cases; the two unusable paths make the launch fall back
    // to the JDK found through JAVA_HOME.
    configure([&](kvr_core::Config& config) { config.java.manual_path = c.configured; });
    play();
    // Throws away what was logged so far, so that the search below sees only this launch.
    take_log();
    auto started = launch(c.version);
    ASSERT_TRUE(started) << started.error().message;
    // The path is the same in all three cases, because detection finds the same JDK that the first
    // case configures. Only the log tells the two ways apart.
    EXPECT_EQ(started->java_path, KVR_TEST_JAVA);
    const std::string log = take_log();
    EXPECT_EQ(log.find("手动指定的 Java 不可用，回落到自动探测") != std::string::npos, c.warned) << log;
    if (c.warned) {
      EXPECT_NE(log.find(c.configured->string()), std::string::npos) << log;
    }
    ASSERT_TRUE(events_.wait_for_end());
    events_.clear();
  }
}

TEST_F(LaunchTest, WithoutAFittingJavaTheOfficialRuntimeIsFetchedAndItsFailureEndsTheLaunch) {
  install("1.21");
  java_.detect.environment.java_home.reset();  // nothing on the machine
  auto failed = launch("1.21");
  ASSERT_FALSE(failed);
  // The runtime index is on a port that refuses: the download cannot start.
  const auto statuses = events_.statuses();
  ASSERT_EQ(statuses.size(), 2U);
  EXPECT_EQ(statuses[1].phase, LaunchPhase::Failed);
  // The failure of the download reaches the page word for word as the caller gets it.
  EXPECT_EQ(statuses[1].message, failed.error().message);
  // The version asks for Java 21, and the component named here is the runtime chosen for it.
  EXPECT_NE(take_log().find("缺少可用 Java，自动下载官方运行时 component=java-runtime-delta"), std::string::npos);
  EXPECT_TRUE(sessions_->snapshot_launch_sessions().empty());
  EXPECT_FALSE(fs::exists(dirs_.root / "java/java-runtime-delta/bin/java"));
}

TEST_F(LaunchTest, WithoutAFittingJavaTheDownloadedRuntimeRunsTheGame) {
  // The index and manifest of one official runtime on 127.0.0.1, its files (the machine's JDK 17)
  // from nginx, downloaded by an engine of the test's own.
  kvr_download::testing::Engine engine;
  kvr_download::testing::Nginx files;
  kvr_testing::TestServer official;
  // Kept as one string because the index states its SHA-1 and size. Serving a second dump with
  // other bytes would not match them.
  const std::string manifest = nlohmann::json{{"files", serve_jdk_runtime_files(files, kJdkProgramFiles)}}.dump();
  nlohmann::json index = nlohmann::json::parse(fixture_text("mojang/runtime/all.json"));
  // Only this entry is redirected to the local server; the rest of the index stays as in the
  // fixture.
  index["linux"]["java-runtime-gamma"][0]["manifest"] = {
      {"url", official.url("/gamma.json")},
      {"sha1", kvr_core::hex_digest(kvr_core::DigestKind::Sha1, manifest)},
      {"size", manifest.size()}};
  official.answer(std::string(kvr_service::java::kRuntimeIndexPath), 200, index.dump(), "application/json");
  official.answer("/gamma.json", 200, manifest, "application/json");
  // Set together with the index address below, which was built from the old value in the
  // constructor and does not follow this change.
  endpoints_.version_metadata = official.base();
  java_.index_address = official.url(std::string(kvr_service::java::kRuntimeIndexPath));
  // Captures the local engine by reference, so it may only be called while this test body runs. It
  // shares the task registry with `java_`, through which the download is followed.
  java_.job_context = [&] { return kvr_download::JobContext{engine.context, java_.registry, {}, true}; };
  java_.task_poll = std::chrono::milliseconds(20);
  java_.detect.environment.java_home.reset();  // nothing on the machine

  install("1.20.1");  // needs Java 17 or newer: the official runtime "java-runtime-gamma"
  play();
  // Filled from the progress callback, which may run on another thread; hence the lock around each
  // use.
  std::vector<kvr_download::TaskProgress> progress;
  std::mutex progress_lock;
  auto started = run(kvr_service::launch::launch_game(access(), "1.20.1", events_.sink(), [&](kvr_download::TaskProgress p) {
    std::lock_guard lock(progress_lock);
    progress.push_back(std::move(p));
  }));
  ASSERT_TRUE(started) << started.error().message;
  const fs::path java = dirs_.root / "java/java-runtime-gamma/bin/java";
  // Under the data root, which shows that the downloaded copy runs and not the JDK of the machine.
  EXPECT_EQ(started->java_path, java.string());
  EXPECT_EQ(started->java_major, 17U);
  ASSERT_TRUE(events_.wait_for_end());
  EXPECT_EQ(events_.statuses().back().phase, LaunchPhase::Exited);
  EXPECT_EQ(read_report(report_path()).facts.at("cwd"), (dirs_.root / "versions/1.20.1").string());
  // The page followed the download on its progress events, to the end.
  std::lock_guard lock(progress_lock);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().phase, kvr_download::TaskPhase::Done);
  // A runtime download has no game version, so its task carries the component name behind "java:"
  // in this field.
  EXPECT_EQ(progress.back().version_id, "java:java-runtime-gamma");
}

TEST_F(LaunchTest, APreLaunchCommandThatFailsOnlyWarnsAndAWaitedOneEndsBeforeTheGameStarts) {
  // One command with what it must leave behind: a piece of the log, and whether the game found the
  // marker file when it looked.
  struct Case {
    std::string command;
    bool wait;
    std::string logged;
    std::string checked;  // what the game saw of the marker
  };
  // In the first case the file is made and then the command ends with 1: the launch logs a
  // warning, starts the game all the same, and the game finds the marker. A command of white space
  // only counts as none, so it leaves no log line.
  const Case cases[] = {
      // Two leading spaces are kept; the command runs in the game folder.
      {"  echo made > marker-a && exit 1", true, "启动前命令返回非零退出码", "present"},
      {"echo made > marker-b", true, "启动前命令执行完成", "present"},
      {"   \t ", true, "", "absent"},
      {"true", false, "启动前命令已发出（不等待）", "absent"},
  };
  char marker = 'a';
  for (const auto& c : cases) {
    // Each case launches a version of its own, as the last one's session may still be on its way out.
    const std::string id = std::string("fake-") + marker;
    install(id);
    // Steps the letter after use, so the id and the marker of one round share it: fake-a with
    // marker-a, then fake-b with marker-b. The last two commands make no file, so the game reports
    // theirs as absent.
    const fs::path path = dirs_.root / "versions" / id / (std::string("marker-") + marker++);
    configure([&](kvr_core::Config& config) {
      config.launch.pre_launch_command = c.command;
      config.launch.wait_command = c.wait;
    });
    play("-Dfake.check=" + path.string());
    take_log();
    auto started = launch(id);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(events_.wait_for_end());
    // Even a failed command must not change how the game ends.
    EXPECT_EQ(events_.statuses().back().phase, LaunchPhase::Exited) << c.command;
    EXPECT_EQ(read_report(report_path()).facts.at("checked"), c.checked) << c.command;
    const std::string log = take_log();
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.command << "\n" << log;
    }
    if (c.logged == "启动前命令返回非零退出码") {
      EXPECT_NE(log.find("code=1"), std::string::npos) << log;
    }
    if (c.logged.empty()) {
      // All messages about the command begin with this phrase, so its absence rules out each of
      // them.
      EXPECT_EQ(log.find("启动前命令"), std::string::npos) << log;
    }
    events_.clear();
  }
}

TEST_F(LaunchTest, AServerAccountRunsWithTheAgentItsServerAndThePrefetchedDescription) {
  kvr_testing::YggdrasilServer server;
  const auto account = server_account(server);
  // The fixture's sources for this jar refuse connections, so it has to be in place before the
  // launch looks for it.
  fs::copy_file(KVR_FAKE_AGENT_JAR, kvr_core::authlib_injector_jar_path(dirs_));
  const std::string description = R"({"meta":{"serverName":"test"},"skinDomains":["127.0.0.1"]})";
  struct Case {
    YggReply root;
    bool prefetched;
  };
  // Only the first reply can be passed on. The others are an error status, a body that is not
  // JSON, and valid JSON whose padding makes it ten bytes longer than the limit. None of them
  // stops the launch; the game just starts without the description.
  const Case cases[] = {
      {YggReply{200, description}, true},
      {YggReply{404, R"({"error":"NotFound"})"}, false},
      {YggReply{200, "<html>not json</html>", "text/html"}, false},
      {YggReply{200, R"({"pad":")" + std::string(kvr_service::launch::kPrefetchLimit, 'x') + R"("})"}, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string id = "fake-" + std::to_string(round++);
    install(id);
    server.set_get(kvr_testing::YggdrasilServer::kRootPath, c.root);
    play("-Dfake.ready=true");
    auto started = launch(id);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(events_.wait_for_end());
    const Report report = read_report(report_path());
    const std::string jar = kvr_core::authlib_injector_jar_path(dirs_).string();
    EXPECT_TRUE(report.has_jvm("-javaagent:" + jar + "=" + server.root()));
    EXPECT_TRUE(report.has_jvm("-Dauthlibinjector.side=client"));
    // The agent itself was given the server's address.
    EXPECT_EQ(report.facts.at("agent"), server.root());
    // Built from the exact bytes the server sent, so a description that was parsed and written out
    // again with other spacing or order would not match.
    const std::string prefetched =
        "-Dauthlibinjector.yggdrasil.prefetched=" +
        kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(description.data()), description.size()));
    EXPECT_EQ(report.has_jvm(prefetched), c.prefetched) << c.root.status << " " << c.root.body.substr(0, 40);
    // Looks for the bare prefix as well, so that a refused reply cannot slip through as a property
    // with other content.
    EXPECT_EQ(std::count_if(report.jvm.begin(), report.jvm.end(),
                            [](const std::string& a) { return a.starts_with("-Dauthlibinjector.yggdrasil.prefetched="); }),
              c.prefetched ? 1 : 0);
    EXPECT_EQ(report.after("--username"), "Alex");
    EXPECT_EQ(report.after("--uuid"), account.uuid);
    // The game needs the real token as an argument, while the log must not contain it.
    EXPECT_EQ(report.after("--accessToken"), *account.access_token);
    EXPECT_EQ(report.after("--userType"), "mojang");
    events_.clear();
  }
  // Before each launch the tokens were checked with the server.
  EXPECT_EQ(server.requests("validate").size(), std::size(cases));
}

TEST_F(LaunchTest, ARunningGameRefusesASecondLaunchAndStopsByItsVersionId) {
  install("fake-1.20.1");
  // Sets the arguments directly instead of through play: this game stays alive until it is
  // stopped, and no report is read.
  configure([](kvr_core::Config& c) { c.launch.extra_jvm_args = "-Dfake.mode=wait"; });
  auto started = launch("fake-1.20.1");
  ASSERT_TRUE(started) << started.error().message;
  // Waits for output from the game itself, so the second launch and the stop meet a running
  // process and not one still starting.
  ASSERT_TRUE(events_.wait_for_log("waiting"));
  EXPECT_EQ(session_versions(), std::vector<std::string>{"fake-1.20.1"});
  EXPECT_EQ(sessions_->java_paths_in_use(), std::vector<fs::path>{KVR_TEST_JAVA});

  auto again = launch("fake-1.20.1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "fake-1.20.1 已经有一个游戏进程（" + started->session_id + "）");

  // A version id must match in full; the beginning of one finds nothing and stops nothing.
  EXPECT_FALSE(kvr_service::launch::stop_launch_session(*sessions_, "fake-1.20"));
  // True only says that a session was found and asked to stop. The process ends later, so the test
  // waits for the final status.
  EXPECT_TRUE(kvr_service::launch::stop_launch_session(*sessions_, "fake-1.20.1"));
  ASSERT_TRUE(events_.wait_for_end());
  const LaunchStatus end = events_.statuses().back();
  EXPECT_EQ(end.phase, LaunchPhase::Cancelled);
  EXPECT_EQ(end.message, "游戏已关闭");
  // 128 + 9, the usual code for a process ended by SIGKILL. The phase is cancelled and not failed,
  // because the stop was requested.
  EXPECT_EQ(end.exit_code, 137);
}

}  // namespace
}  // namespace kvr_test
