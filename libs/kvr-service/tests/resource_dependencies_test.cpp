// Dependencies of a file resolved against a 127.0.0.1 Modrinth and a CurseForge mirror: the
// records, the rules of what is left out, and forty resolutions side by side.

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/service/resources.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/platform_bodies.hpp"
#include "kvr/testing/run_sync.hpp"
#include "resource_service_kit.hpp"

namespace {

namespace rs = kvr_service::resources;
namespace fs = std::filesystem;
using kvr_resource::DependencyRelation;
using kvr_resource::RelationKind;
using kvr_resource::ResourceSource;
using namespace std::chrono_literals;

// Runs the resource service against two local servers that answer from one table of replies and
// count how many requests overlap. A test fills `replies`, calls resolve and compares the records.
class DependenciesTest : public ::testing::Test {
 protected:
  kvr_core::Runtime runtime{{.task_threads = 2}};
  kvr_testing::TestServer modrinth;
  kvr_testing::TestServer mirror;
  kvr_source::Endpoints endpoints;
  rs::testing::ServiceSetting setting;
  // A random suffix keeps test processes that run at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("kvr-deps-" + std::to_string(std::random_device{}()));
  // Keyed by the full request target, query included. The server threads read it without a lock,
  // so change it only between two resolutions.
  std::map<std::string, std::string> replies;
  std::chrono::milliseconds latency{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  std::unique_ptr<rs::ResourceService> service;

  void SetUp() override {
    // The installed version that targets refer to: a Fabric version on top of 1.20.1, as its main
    // class and parent show.
    fs::create_directories(root / "versions/fab");
    std::ofstream(root / "versions/fab/fab.json")
        << R"({"id":"fab","inheritsFrom":"1.20.1","type":"release","mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient"})";
    for (auto* server : {&modrinth, &mirror}) {
      server->raw().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        const int now = ++in_flight;
        // Raises the maximum without a lock. If another thread stores first, the exchange fails
        // and reloads `seen`: with now 5 and seen 3, a rival's 4 is picked up and 5 is tried
        // again. It ends as soon as `seen` is no longer smaller.
        for (int seen = most_in_flight; now > seen && !most_in_flight.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(latency);  // the platform's latency, not a wait for another thread
        --in_flight;
        const auto it = replies.find(req.target);
        if (it == replies.end()) {
          // A request the test did not plan for gets a 404, so a wrong or extra lookup shows up in
          // the result.
          res.status = 404;
          return;
        }
        res.set_content(it->second, "application/json");
      });
    }
    endpoints.modrinth_api = modrinth.host();
    endpoints.modrinth_api_base = modrinth.base();
    // The direct address refuses connections, so CurseForge answers can only come through the
    // mirror below.
    endpoints.curseforge_api = "127.0.0.1:1";
    endpoints.curseforge_api_base = "http://127.0.0.1:1";
    endpoints.mod_mirror_host = mirror.host();
  }
  void TearDown() override {
    // The service goes first, while its folder and the servers still exist.
    service.reset();
    fs::remove_all(root);
  }
  rs::ResourceService& resources() {
    // Each call destroys the previous service, so a reference from an earlier call must not be
    // kept.
    service = rs::testing::new_test_service(runtime, endpoints, setting, {root, root / "cache"});
    return *service;
  }
  kvr_core::Result<std::vector<rs::ResourceDependency>> resolve(ResourceSource source, std::vector<DependencyRelation> relations,
                                                                std::optional<kvr_resource::InstallTarget> target) {
    // "self" is the project whose file is being resolved; a relation that points back to it is
    // left out.
    return kvr_testing::run_sync(runtime, resources().resolve_dependencies(source, "self", std::move(relations), std::move(target)));
  }
  static std::string project(const std::string& id) {
    // Title and slug get different prefixes, so a record that mixes them up with the id is
    // noticed: project a has the title Ta and the slug sa, and its page address uses the slug.
    return R"({"id":")" + id + R"(","title":"T)" + id + R"(","slug":"s)" + id + R"(","loaders":["fabric"]})";
  }
};

// The percent-encoded form of game_versions ["1.20.1"] and loaders ["fabric"]. Replies are found
// by exact text, so a change in order or encoding would end in a 404.
const std::string kVersionsFor = "/version?game_versions=%5B%221.20.1%22%5D&loaders=%5B%22fabric%22%5D";

TEST_F(DependenciesTest, RecordsForATarget) {
  const kvr_resource::InstallTarget target{"fab", "1.20.1", "fabric", 0};
  replies["/v2/project/a"] = project("a");
  replies["/v2/project/b"] = project("b");
  replies["/v2/project/c"] = project("c");
  // a: a file for 1.20.1 and Fabric; b: none; c is incompatible, so its files are never asked.
  std::string a_file = kvr_testing::bodies::modrinth_version("a1", R"("2024-01-01T00:00:00Z")");
  // The sample body lists other game versions, so they are swapped for the target's. If the sample
  // changes and the text is not found, replace throws instead of leaving the file unsuitable.
  for (std::string from : {R"("1.16.5","1.17.1")"}) a_file.replace(a_file.find(from), from.size(), R"("1.20.1")");
  replies["/v2/project/a" + kVersionsFor] = "[" + a_file + "]";
  replies["/v2/project/b" + kVersionsFor] = "[]";
  fs::create_directories(root / "versions/fab/mods");
  std::ofstream(root / "versions/fab/mods/my_file.jar") << "x";
  // Five relations give three records in the order of the input. The pinned version "gone" gets a
  // 404, so the newest choice falls back to the target's list and yields a1, without a reason
  // being set.
  const auto r = resolve(ResourceSource::Modrinth,
                         {{"self", std::nullopt, RelationKind::Required},
                          {"a", "gone", RelationKind::Required},  // a pinned version that cannot be had
                          {"b", std::nullopt, RelationKind::Optional},
                          {"a", std::nullopt, RelationKind::Optional},  // a repeat: the first wins
                          {"c", std::nullopt, RelationKind::Incompatible}},
                         target);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].project.id, "a");
  EXPECT_EQ((*r)[0].project.url, "https://modrinth.com/mod/sa");
  EXPECT_EQ((*r)[0].relation, RelationKind::Required);
  ASSERT_TRUE((*r)[0].file.has_value());
  EXPECT_EQ((*r)[0].file->file_id, "a1");
  EXPECT_TRUE((*r)[0].installed);
  EXPECT_EQ((*r)[0].reason, std::nullopt);
  EXPECT_EQ((*r)[1].file, std::nullopt);
  EXPECT_EQ((*r)[1].reason, "没有支持 1.20.1 · fabric 的文件");
  EXPECT_EQ((*r)[2].relation, RelationKind::Incompatible);
  EXPECT_EQ((*r)[2].file, std::nullopt);
  EXPECT_FALSE((*r)[2].installed);
  EXPECT_TRUE(rs::resource_dependencies_json_text({(*r)[1]}).ends_with(
      R"("relation":"optional","file":null,"installed":false,"reason":"没有支持 1.20.1 · fabric 的文件"}])"));

  // Without its reply the project lookup itself fails, and that fails the whole resolution even
  // for an optional dependency. A project that merely has no fitting file gives a record with a
  // reason instead.
  replies.erase("/v2/project/b");
  const auto failing = resolve(ResourceSource::Modrinth, {{"b", std::nullopt, RelationKind::Optional}}, target);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().code, kvr_core::ErrorCode::Network);
}

TEST_F(DependenciesTest, CurseForgeProjectsThatAreNotModsAreLeftOut) {
  replies["/curseforge/v1/mods/1"] = R"({"data":{"id":1,"name":"pack","classId":4471}})";
  replies["/curseforge/v1/mods/2"] = R"({"data":{"id":2,"name":"mod","classId":6}})";
  replies["/curseforge/v1/mods/3"] = R"({"data":{"id":3,"name":"unclassed"}})";
  const auto r = resolve(ResourceSource::Curseforge,
                         {{"1", std::nullopt, RelationKind::Required},
                          {"2", std::nullopt, RelationKind::Required},
                          {"3", std::nullopt, RelationKind::Optional}},
                         std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Class 4471 is dropped and class 6 is kept. A project that states no class is kept as well,
  // since nothing shows that it is not a mod.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].project.id, "2");
  EXPECT_EQ((*r)[1].project.id, "3");
  EXPECT_EQ((*r)[1].file, std::nullopt);  // no target: only the projects are asked
}

TEST_F(DependenciesTest, FortyDependenciesSideBySideGiveTheRecordsOfOneByOne) {
  std::vector<DependencyRelation> relations;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "d" + std::to_string(i);
    replies["/v2/project/" + id] = project(id);
    relations.push_back({id, std::nullopt, i % 3 == 0 ? RelationKind::Optional : RelationKind::Required});
  }
  // Makes the overlap visible: 40 lookups of 200 ms would take 8 seconds one after another, so
  // staying under the 2 seconds checked below needs at least five at a time.
  latency = 200ms;
  const auto start = std::chrono::steady_clock::now();
  const auto together = resolve(ResourceSource::Modrinth, relations, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(together.has_value()) << together.error().message;
  // The upper bound protects the platform from a burst, the lower one shows that the lookups do
  // overlap.
  EXPECT_LE(most_in_flight.load(), static_cast<int>(rs::kDependenciesInFlight));
  EXPECT_GE(most_in_flight.load(), 2);
  EXPECT_LT(took, 2s);
  // Changed only after the first resolution has finished; the forty single ones that follow need
  // no delay.
  latency = 0ms;
  std::vector<rs::ResourceDependency> one_by_one;
  for (const auto& relation : relations) {
    auto one = resolve(ResourceSource::Modrinth, {relation}, std::nullopt);
    ASSERT_TRUE(one.has_value());
    one_by_one.insert(one_by_one.end(), one->begin(), one->end());
  }
  // Compares order as well as content, so the records must follow the relations and not the order
  // in which the answers came in.
  EXPECT_EQ(*together, one_by_one);
}

}  // namespace
