/*
 * Checks how an install plan becomes a running download task, against a local HTTP server, and how
 * the small source-choosing helpers decide. The start call returns a first snapshot with the
 * totals at once, while the files arrive later and the progress callback reports the end through a
 * promise. The callback refers to locals of the test, so the test waits for the final snapshot
 * before it compares the files or returns. The second test needs no server and checks plain
 * results.
 */
#include <future>

#include "kvr/service/install_download.hpp"
#include "support.hpp"

namespace kvr_service::install {
namespace {

using namespace kvr_download;
using namespace kvr_download::testing;
using kvr_service::install::InstallPlan;
using kvr_service::install::PlanEntryKind;

TEST(InstallDownload, PlanEntriesBecomeItemsOverTheirCandidates) {
  kvr_testing::TestServer server;
  const std::string object = random_bytes(700, 21);
  const std::string library = random_bytes(900, 22);
  serve_file(server, "/ab/abcd", object);
  serve_file(server, "/org/lib.jar", library);
  Engine engine;
  auto registry = std::make_shared<TaskRegistry>();
  JobContext context{engine.context, registry, DownloadSettings{}, false};
  kvr_source::Endpoints endpoints;
  endpoints.asset_objects = server.base();
  endpoints.libraries = server.base();
  TempDir dir;

  // The first two entries make 700 + 900 = 1600 bytes; the third would add 5 if it were counted.
  InstallPlan plan{{},
                   "1.12.2",
                   {{dir / "assets/ab/abcd", server.url("/ab/abcd"), sha1_of(object), object.size(), PlanEntryKind::Asset},
                    {dir / "libraries/org/lib.jar", server.url("/org/lib.jar"), sha1_of(library), library.size(),
                     PlanEntryKind::Library},
                    {dir / "nowhere", "   ", std::nullopt, 5, PlanEntryKind::Asset}}};
  std::promise<TaskProgress> ended;
  auto first = start_install_download(
      context, endpoints, kvr_net::SourceSettings{}, plan,
      [&](TaskProgress p) {
        // A promise takes one value, so this also relies on a single final snapshot per task.
        if (task_phase_is_final(p.phase)) ended.set_value(p);
      },
      std::string("parent-1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->total_files, 2u);  // the entry without an address is left out
  EXPECT_EQ(first->total_bytes, object.size() + library.size());
  EXPECT_EQ(first->parent_id, "parent-1");
  EXPECT_EQ(first->version_id, "1.12.2");
  EXPECT_TRUE(first->task_id.starts_with("dl-"));
  auto end = ended.get_future().get();
  EXPECT_EQ(end.phase, TaskPhase::Done);
  EXPECT_EQ(read_file(dir / "assets/ab/abcd"), object);
  EXPECT_EQ(read_file(dir / "libraries/org/lib.jar"), library);

  // A plan that yields no item is an error naming the version, not a task with nothing to do.
  InstallPlan empty{{}, "1.20.1", {{dir / "x", "", std::nullopt, 1, PlanEntryKind::ClientJar}}};
  auto refused = start_install_download(context, endpoints, kvr_net::SourceSettings{}, empty, {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "1.20.1 的安装清单是空的");
  EXPECT_EQ(refused.error().hint, "试试刷新版本清单后重试");
}

TEST(InstallDownload, SourceKindsAndSplitCandidates) {
  EXPECT_EQ(source_kind_for(PlanEntryKind::ClientJar), kvr_source::SourceKind::Metadata);
  EXPECT_EQ(source_kind_for(PlanEntryKind::Natives), kvr_source::SourceKind::Libraries);
  EXPECT_EQ(source_kind_for(PlanEntryKind::Asset), kvr_source::SourceKind::Assets);
  EXPECT_EQ(source_kind_for(PlanEntryKind::Mod), kvr_source::SourceKind::Resources);
  EXPECT_EQ(plan_entry_kind_key(PlanEntryKind::AssetIndex), "assetIndex");
  EXPECT_EQ(plan_entry_kind_key(PlanEntryKind::Natives), "native");

  kvr_source::Endpoints e;
  const std::string official = "https://piston-data.mojang.com/v1/objects/x/client.jar";
  const std::string mirror = e.bmclapi_base + "/v1/objects/x/client.jar";
  EXPECT_EQ(drop_third_party_host_urls(e, {official, mirror}), std::vector<std::string>{official});
  // Order matters: with the mirror first the result is empty, although an official address
  // follows.
  EXPECT_TRUE(drop_third_party_host_urls(e, {mirror, official}).empty());
  EXPECT_TRUE(drop_third_party_host_urls(e, {}).empty());

  using S = kvr_net::SourceStrategy;
  EXPECT_TRUE(prefers_official_source({{}, S::OfficialFirst, false}));
  // The last field decides only under Auto: it turns the answer to true here, but does not
  // override MirrorFirst below.
  EXPECT_TRUE(prefers_official_source({{}, S::Auto, true}));
  EXPECT_FALSE(prefers_official_source({{}, S::Auto, false}));
  EXPECT_FALSE(prefers_official_source({{}, S::MirrorFirst, true}));
}

}  // namespace
}  // namespace kvr_service::install
