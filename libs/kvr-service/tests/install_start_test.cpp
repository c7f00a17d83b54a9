// Starting installs: one task per version however many starts arrive, and the version files
// an install writes itself.

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "install_test_support.hpp"
#include "kvr/service/install.hpp"
#include "kvr/service/version_settings.hpp"

namespace {

using namespace kvr_service::install;
using kvr_test::InstallFixture;
namespace fs = std::filesystem;

struct FakeEngine {
  std::shared_ptr<kvr_download::TaskRegistry> registry = std::make_shared<kvr_download::TaskRegistry>();
  std::atomic<int> starts{0};
  std::optional<std::string> last_parent;

  // The callable captures `this`, so the engine must outlive each StartAccess that holds it. It
  // reports through the sink once, before returning, which lets a test count events as well as
  // calls.
  PlanDownloadStart start() {
    return [this](const InstallPlan& plan, const std::optional<std::string>& parent,
                  const ProgressSink& sink) -> kvr_core::Result<TaskProgress> {
      ++starts;
      last_parent = parent;
      std::uint64_t bytes = 0;
      for (const auto& e : plan.entries) bytes += e.size;
      auto snapshot = kvr_download::new_task_progress(kvr_download::new_task_id(), plan.version_id, plan.entries.size(), bytes);
      // The stop source is a fresh one that nothing here keeps, as no work exists that it could
      // stop.
      registry->register_task(snapshot.task_id, std::stop_source{}, snapshot);
      if (sink) sink(snapshot);
      return snapshot;
    };
  }
};

TEST(InstallStart, ConcurrentStartsOfOneVersionShareOneTask) {
  InstallFixture f;
  f.metadata.delay = std::chrono::milliseconds(20);  // keeps the first start resolving while the others arrive
  FakeEngine engine;
  InstallStarts starts;
  StartAccess access{f.access(), engine.registry, engine.start()};
  std::atomic<int> events{0};
  ProgressSink sink = [&](TaskProgress) { ++events; };

  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them; no lock is needed.
  std::vector<std::string> ids(20);
  std::vector<std::jthread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      auto r = kvr_test::run(starts.start_version_install(access, "1.12.2", sink));
      // A failure is stored as text, so that the comparison of ids below shows the message instead
      // of a bare mismatch.
      ids[i] = r ? r->task_id : "error: " + r.error().message;
    });
  }
  // Destroying the jthreads joins them. The ids and `last_parent` are plain data, so they may be
  // read after this point and not before.
  threads.clear();
  EXPECT_EQ(engine.starts, 1);
  EXPECT_EQ(events, 1);
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(engine.registry->size(), 1U);
  EXPECT_EQ(engine.last_parent, std::nullopt);

  // The game version was recorded for the version.
  EXPECT_TRUE(fs::exists(f.dirs.root / "versions/1.12.2/KVR/instance.toml"));

  // Once that task has ended, a new start makes a new task.
  auto done = *engine.registry->get_task_snapshot(ids[0]);
  // The snapshot is a copy; the registry learns of the new phase through update_task_snapshot. The
  // same StartAccess and InstallStarts are used again, so it is the ended task that lets a second
  // one begin.
  done.phase = kvr_download::TaskPhase::Done;
  engine.registry->update_task_snapshot(done);
  auto again = kvr_test::run(starts.start_version_install(access, "1.12.2", sink));
  ASSERT_TRUE(again);
  EXPECT_NE(again->task_id, ids[0]);
  EXPECT_EQ(engine.starts, 2);
}

// Each start here is refused for its own reason, and none may reach the engine, leave a task
// behind or create the versions folder.
TEST(InstallStart, FailuresRegisterNothing) {
  InstallFixture f;
  FakeEngine engine;
  InstallStarts starts;
  StartAccess access{f.access(), engine.registry, engine.start()};
  auto missing = kvr_test::run(starts.start_version_install(access, "9.9.9", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().title, "找不到该版本");
  auto bad = kvr_test::run(starts.start_version_install(access, "../x", {}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().title, "版本名不合法");
  auto quilt = kvr_test::run(starts.start_loader_install(access, "1.20.1", LoaderRef{"quilt", "1"}, {}));
  ASSERT_FALSE(quilt);
  EXPECT_EQ(quilt.error().message, "未知的加载器类型：quilt");
  // The leading space and the capitals are deliberate: the name still has to end in the
  // Unsupported error.
  auto forge = kvr_test::run(starts.start_loader_install(access, "1.20.1", LoaderRef{" FORGE", "47.2.0"}, {}));
  ASSERT_FALSE(forge);
  EXPECT_EQ(forge.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_EQ(engine.starts, 0);
  EXPECT_EQ(engine.registry->size(), 0U);
  // The fixture creates the data root without a versions folder, so its absence shows that no
  // refused start wrote to the disk.
  EXPECT_FALSE(fs::exists(f.dirs.root / "versions"));
}

TEST(InstallFiles, WriteVersionJson) {
  InstallFixture f;
  ASSERT_TRUE(write_version_json(f.dirs, "x", "{\"id\":\"x\"}"));
  // The second write must replace the first text and leave no .tmp file beside it.
  ASSERT_TRUE(write_version_json(f.dirs, "x", "{\"id\":\"y\"}"));
  EXPECT_EQ(kvr_test::read_text(f.dirs.root / "versions/x/x.json"), "{\"id\":\"y\"}");
  EXPECT_FALSE(fs::exists(f.dirs.root / "versions/x/x.json.tmp"));

  // A directory stands where the JSON file belongs, so the version folder can be made and the
  // failure comes from the replacing step, which the message has to name.
  fs::create_directories(f.dirs.root / "versions/d/d.json");
  auto dir = write_version_json(f.dirs, "d", "{}");
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().message.find("替换版本描述"), std::string::npos) << dir.error().message;

  // Here a plain file takes the place of the version folder, so the failure comes one step
  // earlier, when the folder is created.
  kvr_test::write_text(f.dirs.root / "versions/file", "");
  auto blocked = write_version_json(f.dirs, "file", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message.find("创建版本目录"), std::string::npos) << blocked.error().message;

  EXPECT_EQ(write_version_json(f.dirs, "../x", "{}").error().code, kvr_core::ErrorCode::Validation);
  EXPECT_FALSE(fs::exists(f.dirs.root.parent_path() / "x"));
}

TEST(InstallFiles, ReuseVanillaClientJar) {
  InstallFixture f;
  // Without a vanilla jar the answer is false, and the target version's folder must not be created
  // as a side effect.
  EXPECT_FALSE(reuse_vanilla_client_jar(f.dirs, "1.20.1", "fabric-loader-1-1.20.1"));
  EXPECT_FALSE(fs::exists(f.dirs.root / "versions/fabric-loader-1-1.20.1"));

  // The jar is not named after its version, so the source has to be found by something other than
  // the name 1.20.1.jar. The copy does take the target's name, n.jar.
  kvr_test::write_text(f.dirs.root / "versions/1.20.1/other.jar", "vanilla");
  EXPECT_TRUE(reuse_vanilla_client_jar(f.dirs, "1.20.1", "n"));
  EXPECT_EQ(kvr_test::read_text(f.dirs.root / "versions/n/n.jar"), "vanilla");
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dirs.root / "versions/n"), fs::directory_iterator{}), 1)
      << "no temporary file left";

  // A jar already in place counts as success and keeps its own content.
  kvr_test::write_text(f.dirs.root / "versions/m/m.jar", "mine");
  EXPECT_TRUE(reuse_vanilla_client_jar(f.dirs, "1.20.1", "m"));
  EXPECT_EQ(kvr_test::read_text(f.dirs.root / "versions/m/m.jar"), "mine");
  EXPECT_FALSE(reuse_vanilla_client_jar(f.dirs, "..", "m2"));
}

}  // namespace
