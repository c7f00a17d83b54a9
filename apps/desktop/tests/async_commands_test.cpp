// Async commands under load: they await their work on the state's one runtime and hold no
// thread while they wait, so many more of them can be waiting at once than the runtime has
// threads, while a large download runs beside them.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "harness.hpp"
#include "kvr/service/install_service.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Holds each request until `open` is true; counts the requests it holds.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool open = false;

  void hold() {
    std::unique_lock lock(mutex);
    ++held;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
  }
  // Waits until `n` requests are held at once (or the gate has opened).
  bool wait_held(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(120), [&] { return held >= n || open; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST(AsyncCommands, TwoHundredCommandsBesideSixtyFourDownloadsNeedNoThreadEach) {
  constexpr int kDownloads = 64;
  constexpr int kCommands = 200;
  // More waiting commands than the runtime has task and blocking threads together.
  constexpr int kWaitingAtOnce = 16;

  Harness h;
  Gate files;  // outlive the server, whose handlers wait on them
  Gate metadata;
  kvr_testing::TestServer server(kDownloads + kCommands + 16);
  // The real list cut to a few versions: the load here is the number of commands, not parsing.
  auto listed = json::parse(slurp(fs::path(KVR_FIXTURES_DIR) / "mojang/version_manifest_v2.json"));
  json kept = json::array();
  for (const auto& v : listed["versions"])
    if (kept.size() < 4 || v["id"] == listed["latest"]["release"]) kept.push_back(v);
  listed["versions"] = kept;
  const std::string manifest = listed.dump();
  server.raw().Get(R"(/libraries/held/(\d+)\.jar)", [&](const httplib::Request&, httplib::Response& res) {
    files.hold();
    res.set_content(std::string(1024, 'x'), "application/java-archive");
  });
  server.raw().Get("/meta/mc/game/version_manifest_v2.json", [&](const httplib::Request&, httplib::Response& res) {
    // The metadata answers only once many commands are waiting for it together.
    {
      std::unique_lock lock(metadata.mutex);
      ++metadata.held;
      if (metadata.held >= kWaitingAtOnce) metadata.open = true;
      metadata.changed.notify_all();
      metadata.changed.wait(lock, [&] { return metadata.open; });
    }
    res.set_content(manifest, "application/json");
  });

  // Whatever happens below, the server's handlers are let go before the server stops.
  struct OpenGates {
    Gate& a;
    Gate& b;
    ~OpenGates() {
      a.release();
      b.release();
    }
  } open_gates{files, metadata};

  StartOptions o;
  o.data_root = h.dir.path() / "data";
  o.cache_root = h.dir.path() / "cache";
  o.endpoints = *kvr_source::endpoints_from_value(loopback_endpoints(server.base()));
  fs::create_directories(*o.data_root);
  std::ofstream(*o.data_root / "config.toml") << "[download]\nconcurrency = " << kDownloads << "\n";
  h.state = init_app_state(o);

  // One job of 64 files, every one of them in flight and held by the server.
  kvr_service::install::InstallPlan plan;
  plan.version_id = "held";
  for (int i = 0; i < kDownloads; ++i)
    plan.entries.push_back({h.state->dirs.root / "libraries/held" / (std::to_string(i) + ".jar"),
                            server.base() + "/libraries/held/" + std::to_string(i) + ".jar", std::nullopt, 1024,
                            kvr_service::install::PlanEntryKind::Library});
  std::mutex ended_mutex;
  std::condition_variable ended_cv;
  std::optional<kvr_download::TaskProgress> ended;
  auto started = h.state->install->access().start_download(plan, std::nullopt, [&](kvr_download::TaskProgress p) {
    if (!kvr_download::task_phase_is_final(p.phase)) return;
    std::lock_guard lock(ended_mutex);
    ended = p;
    ended_cv.notify_all();
  });
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(files.wait_held(kDownloads));
  ASSERT_EQ(files.held, kDownloads);

  // The commands go in from this thread at once; none answers before the metadata gate opens.
  std::mutex answers_mutex;
  std::condition_variable answered;
  std::vector<std::pair<std::string, Answer>> answers;
  const std::vector<std::pair<std::string, json>> kinds = {
      {"version_list", {{"force", true}}},
      {"download_source_test", json::object()},
      {"install_preview", {{"versionId", "no-such-version"}}},
  };
  for (int i = 0; i < kCommands; ++i) {
    const auto& [name, args] = kinds[static_cast<std::size_t>(i) % kinds.size()];
    ASSERT_TRUE(h.dispatcher.invoke_handler(Invocation{name, args, [&, name = name](Answer a) {
                                                         std::lock_guard lock(answers_mutex);
                                                         answers.emplace_back(name, std::move(a));
                                                         answered.notify_all();
                                                       }}));
  }
  {
    std::unique_lock lock(answers_mutex);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(120), [&] { return answers.size() == kCommands; }))
        << answers.size() << " of " << kCommands << " answered; " << metadata.held << " waited at the gate";
  }
  EXPECT_GE(metadata.held, kWaitingAtOnce);
  for (const auto& [name, a] : answers) {
    const auto value = json::parse(a.json);
    if (name == "version_list") {
      EXPECT_TRUE(a.ok && value.contains("releases")) << a.json;
    } else if (name == "download_source_test") {
      EXPECT_TRUE(a.ok && value["source"] == "官方源") << a.json;
    } else {
      ASSERT_TRUE(!a.ok && value.is_object()) << name << ": " << a.json;
      EXPECT_EQ(value["code"], "notFound") << a.json;
    }
  }

  // The downloads were in flight all along (a slow machine may have retried some); released
  // now, they finish.
  files.release();
  std::unique_lock lock(ended_mutex);
  ASSERT_TRUE(ended_cv.wait_for(lock, std::chrono::seconds(120), [&] { return ended.has_value(); }));
  EXPECT_EQ(ended->phase, kvr_download::TaskPhase::Done) << ended->message.value_or("");
  EXPECT_EQ(ended->downloaded, static_cast<std::uint64_t>(kDownloads));
}

}  // namespace
}  // namespace kvr_desktop::testing
