// A whole install of 1.12.2 from a local mirror built from the real documents, over the real
// reactor, metadata client and download engine: once through the custom mirror setting with the
// official hosts refusing, once with the host table pointing at the mirror itself.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "install_test_support.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/service/install_engine.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/testing/http_server.hpp"

namespace {

using namespace kvr_service::install;
using kvr_test::InstallFixture;
namespace fs = std::filesystem;
using kvr_net::MirrorKind;
using kvr_net::SourceStrategy;

// Builds the mirror folder whose documents name `official` (…/meta, /data, /libraries, /objects).
fs::path build_mirror(const fs::path& dir, const std::string& official) {
  // Both paths go to the shell in single quotes, so neither may contain one. Only standard output
  // is dropped; the script's errors still show in the test log.
  const std::string cmd = "python3 '" KVR_SOURCE_DIR "/tools/make-mirror.py' --fixtures '" KVR_FIXTURES_DIR
                          "' --out '" + dir.native() + "' --official '" + official + "' 1.12.2 >/dev/null";
  // An ASSERT cannot be used in a function that returns a value, so a failed script is recorded
  // here and the caller runs on.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return dir;
}

// Changes only these six entries; the rest of the table keeps its defaults. Metadata hosts share
// one folder and file hosts another, which is why the host table test mounts the same directory
// twice.
void point_official_hosts(kvr_source::Endpoints& e, const std::string& base) {
  e.version_metadata = base + "/meta";
  e.launcher_metadata = base + "/meta";
  e.game_files = base + "/data";
  e.launcher = base + "/data";
  e.libraries = base + "/libraries";
  e.asset_objects = base + "/objects";
}

// Everything the application would hold, built for one test.
struct Installer {
  // Members are destroyed in reverse order, so the service at the end goes before the table, probe
  // slot, reactor and runtime it was built on. Keep it last.
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{4, 4}};
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot probe;
  kvr_net::SourceSettings choice{{MirrorKind::Official, {}}, SourceStrategy::Auto, false};
  std::optional<kvr_net::SourceSettings> download_choice;
  std::unique_ptr<InstallService> service;

  // Set the endpoints and choices before calling this, since the metadata client is built from the
  // choice here. The service keeps pointers into this object and the fixture, so both must stay in
  // place while it lives. The returned reference belongs to the service; a second call would
  // replace the service and leave that reference dangling.
  const StartAccess& access(InstallFixture& f) {
    kvr_service::sources::SourceAccess sources;
    sources.endpoints = &endpoints;
    sources.client = *kvr_net::new_metadata_client(reactor, choice);
    sources.probe_slot = &probe;
    sources.metadata_choice = [this] { return choice; };
    // Without a separate download setting, downloads follow the same choice as metadata. Both
    // lambdas read the members when called, not when the service is built.
    sources.download_choice = [this] { return download_choice.value_or(choice); };
    service = std::make_unique<InstallService>(InstallServiceParts{
        f.dirs, &f.cache, &runtime, sources, *kvr_download::new_download_engine(reactor, runtime),
        std::make_shared<kvr_download::TaskRegistry>(), [] {
          auto config = kvr_core::default_config();
          config.download.concurrency = 16;
          return config;
        }});
    return service->access();
  }
};

// Starts an install and waits for its final snapshot; every snapshot is counted.
struct InstallRun {
  std::mutex lock;
  std::vector<TaskProgress> seen;
  std::promise<TaskProgress> ended;
  TaskProgress first;

  // Serves one install per object, because the promise can be fulfilled once; each further install
  // in a test makes a new InstallRun. Taking the future after the start is fine even if the task
  // has already ended, as the promise keeps its value.
  TaskProgress go(Installer& installer, const StartAccess& access, const std::string& id) {
    ProgressSink sink = [this](TaskProgress p) {
      std::lock_guard guard(lock);
      seen.push_back(p);
      // The snapshot is stored before the promise is set, so a waiter that wakes finds at least
      // one element in the list.
      if (kvr_download::task_phase_is_final(p.phase)) ended.set_value(p);
    };
    (void)access;
    auto started = kvr_test::run(installer.service->install_start(id, std::nullopt, sink));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    // A refused start would never send a final snapshot, so waiting for one would only run into
    // the time limit.
    if (!started) return {};
    auto future = ended.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready);
    std::lock_guard guard(lock);
    first = seen.front();
    // Ties the JSON text returned to the page to the task whose snapshots were seen.
    EXPECT_EQ(nlohmann::json::parse(*started)["taskId"], first.task_id);
    return future.get();
  }
};

// Plans the installed version again and hashes every planned file on disk, so a missing file fails
// even when its entry has no digest to compare.
void expect_installed(InstallFixture& f, const StartAccess& access) {
  auto plan = kvr_test::run(resolve_install_version(access.install, "1.12.2"));
  ASSERT_TRUE(plan) << plan.error().message;
  std::size_t checked = 0;
  for (const auto& entry : plan->entries) {
    auto digest = kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, entry.destination);
    ASSERT_TRUE(digest) << entry.destination;
    if (entry.sha1) {
      EXPECT_EQ(*digest, *entry.sha1) << entry.destination;
    }
    ++checked;
  }
  // Keeps the loop from passing on a short plan, such as one that has lost its assets.
  EXPECT_GT(checked, 1000U);
  auto scan = kvr_service::versions::scan_installed_versions(f.dirs);
  ASSERT_EQ(scan.size(), 1U);
  EXPECT_EQ(scan[0].id, "1.12.2");
  EXPECT_TRUE(scan[0].launchable);
}

TEST(MirrorInstall, ThroughTheCustomMirrorWithTheOfficialHostsRefusing) {
  InstallFixture f;
  kvr_testing::TestServer server;
  // Official addresses lead to a closed local port, so they fail at once and the test never leaves
  // the machine.
  const std::string refused = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port());
  // The documents name the refusing host too, so the file addresses inside them must also be
  // turned to the mirror, not just those from the table.
  const fs::path dir = build_mirror(f.top / "mirror", refused);
  ASSERT_TRUE(server.raw().set_mount_point("/", dir.native()));

  Installer installer;
  point_official_hosts(installer.endpoints, refused);
  const std::string custom = server.base() + "/";
  // Metadata tries the official host first and has to fall back, while downloads start with the
  // mirror; one install covers both orders.
  installer.choice = {{MirrorKind::Custom, custom}, SourceStrategy::OfficialFirst, false};
  installer.download_choice = kvr_net::SourceSettings{{MirrorKind::Custom, custom}, SourceStrategy::MirrorFirst, false};
  const auto& access = installer.access(f);

  auto list = kvr_test::run(kvr_service::versions::load_version_manifest(access.install.manifest, false));
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->source, custom) << "the official failure fell back to the mirror";

  InstallRun run;
  auto last = run.go(installer, access, "1.12.2");
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Done) << last.message.value_or("");
  EXPECT_EQ(last.failed, 0U);
  EXPECT_EQ(last.finished_files, last.total_files);
  EXPECT_GT(run.seen.size(), 1U);
  expect_installed(f, access);

  // A second install finds every file present.
  InstallRun again;
  auto second = again.go(installer, access, "1.12.2");
  EXPECT_EQ(second.phase, kvr_download::TaskPhase::Done);
  EXPECT_EQ(second.downloaded, 0U);
  EXPECT_EQ(second.skipped, second.total_files);

  // The client jar in place is checked like every other file: sound, it was skipped above
  // (it is in the plan); four bytes overwritten, the next install fetches it again.
  auto plan = kvr_test::run(resolve_install_version(access.install, "1.12.2"));
  ASSERT_TRUE(plan);
  const auto jar = std::ranges::find(plan->entries, PlanEntryKind::ClientJar, &PlanEntry::kind);
  ASSERT_NE(jar, plan->entries.end());
  ASSERT_TRUE(jar->sha1);
  {
    // Opening for reading as well as writing keeps the content; writing alone would truncate the
    // file. The four bytes go in at offset 1000, so the size stays the same and only the digest
    // can reveal the change.
    std::fstream out(jar->destination, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(1000);
    out.write("XXXX", 4);
  }
  // Makes sure the jar really differs now, or the repair below could pass on an untouched file.
  ASSERT_NE(kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, jar->destination), *jar->sha1);
  InstallRun repair;
  auto third = repair.go(installer, access, "1.12.2");
  EXPECT_EQ(third.phase, kvr_download::TaskPhase::Done) << third.message.value_or("");
  // Only the damaged jar is fetched; every other file is still skipped.
  EXPECT_EQ(third.downloaded, 1U);
  EXPECT_EQ(third.skipped, third.total_files - 1);
  EXPECT_EQ(kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, jar->destination), *jar->sha1);
}

TEST(MirrorInstall, ThroughTheHostTable) {
  InstallFixture f;
  kvr_testing::TestServer server;
  const fs::path dir = build_mirror(f.top / "mirror", server.base());
  auto& raw = server.raw();
  ASSERT_TRUE(raw.set_mount_point("/meta", dir.native()));
  ASSERT_TRUE(raw.set_mount_point("/data", dir.native()));
  // The mirror's own layout differs from the official one: a library asked for at
  // /libraries/a/b.jar is served from maven/a/b.jar in the folder.
  ASSERT_TRUE(raw.set_mount_point("/libraries", (dir / "maven").native()));
  ASSERT_TRUE(raw.set_mount_point("/objects", (dir / "assets").native()));

  Installer installer;
  point_official_hosts(installer.endpoints, server.base());
  installer.choice = {{MirrorKind::Official, {}}, SourceStrategy::Auto, false};
  const auto& access = installer.access(f);

  InstallRun run;
  auto last = run.go(installer, access, "1.12.2");
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Done) << last.message.value_or("");
  EXPECT_EQ(run.first.total_files, last.total_files);
  // Each document is asked for once: the version JSON and the asset index that planning
  // fetched are written from those bytes, not fetched again (ranges of a split file aside).
  std::map<std::string, int> whole_requests;
  for (const auto& hit : server.hits())
    if (hit.range.empty()) ++whole_requests[hit.path];
  for (const auto& [path, count] : whole_requests) EXPECT_EQ(count, 1) << path;
  // The loop above would also pass if a document had never been requested, so these two demand one
  // request each. The suffix /1.12.json does not match the path of 1.12.2.json.
  EXPECT_EQ(std::ranges::count_if(whole_requests, [](const auto& e) { return e.first.ends_with("/1.12.2.json"); }), 1);
  EXPECT_EQ(std::ranges::count_if(whole_requests, [](const auto& e) { return e.first.ends_with("/1.12.json"); }), 1);
  expect_installed(f, access);
  // The choice is still Official, so the list carries the official label although the table leads
  // to a local server.
  EXPECT_EQ(kvr_test::run(kvr_service::versions::load_version_manifest(access.install.manifest, false))->source, "官方源");
}

}  // namespace

