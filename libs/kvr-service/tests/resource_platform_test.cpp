// The platform requests over the real request routine: 127.0.0.1 servers play Modrinth, the
// mod-platform mirror and CurseForge's own hosts, and record every request target as sent.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/resource/curseforge/requests.hpp"
#include "kvr/resource/modrinth/requests.hpp"
#include "kvr/resource/project_files.hpp"
#include "kvr/service/resource_requests.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/platform_bodies.hpp"
#include "kvr/testing/run_sync.hpp"

namespace {

using kvr_net::MirrorKind;
using kvr_net::SourceStrategy;
using kvr_resource::ProjectUse;
using kvr_resource::ResourceFile;
using kvr_resource::SearchSort;
namespace mr = kvr_resource::modrinth;
namespace cf = kvr_resource::curseforge;
namespace bodies = kvr_testing::bodies;
using Texts = std::vector<std::string>;

// A server that answers by exact request target and 404 otherwise.
class PlatformServer {
 public:
  // The lookup uses the whole target, with the query string and percent-encoding as sent. A
  // parameter in another order or encoded differently therefore gets a 404 and fails the test.
  PlatformServer() {
    server.raw().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      const auto it = replies_.find(req.target);
      if (it == replies_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/json");
    });
  }
  // May be called while the server is running, hence the lock shared with the handler. A second
  // body for the same target replaces the first.
  void reply(const std::string& target, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(body);
  }
  // Requests answered with 404 are listed as well, so a stray request shows up in the comparison.
  [[nodiscard]] Texts targets() const {
    Texts out;
    for (const auto& hit : server.hits()) out.push_back(hit.target);
    return out;
  }

  kvr_testing::TestServer server;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;
};

class ResourcePlatformTest : public ::testing::Test {
 protected:
  kvr_core::Runtime runtime{{.task_threads = 2}};
  PlatformServer modrinth;
  PlatformServer mirror;
  PlatformServer curseforge;  // CurseForge's own API and file hosts: never to be asked
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot slot;
  // The choice in force for a test. SetUp hands it out through a function that reads this field at
  // each call, so a test can assign it later and still affect its requests.
  kvr_net::SourceSettings choice{{MirrorKind::Official, {}}, SourceStrategy::Auto, false};
  kvr_service::sources::SourceAccess access;
  kvr_resource::PlatformAccess platform;

  void SetUp() override {
    endpoints.modrinth_api = modrinth.server.host();
    endpoints.modrinth_api_base = modrinth.server.base();
    // The .invalid domain is reserved and does not resolve, so a request that strays to the
    // staging or download host fails instead of leaving the machine.
    endpoints.modrinth_staging_api = "staging.invalid";
    endpoints.modrinth_cdn = "cdn.invalid";
    endpoints.curseforge_api = curseforge.server.host();
    endpoints.curseforge_api_base = curseforge.server.base();
    // Download addresses point into CurseForge's own test server, so a built address can be
    // compared exactly and fetching it would show in that server's hit count.
    endpoints.curseforge_cdn_domain = curseforge.server.host() + "/cdn";
    endpoints.curseforge_file_cdn_base = curseforge.server.base() + "/cdn";
    endpoints.mod_mirror_host = mirror.server.host();
    // A pointer to the fixture's endpoints, not a copy, which is how a test can clear the mirror
    // host after SetUp and have the requests notice.
    access.endpoints = &endpoints;
    access.client = *kvr_net::new_metadata_client(reactor, choice, {});
    access.probe_slot = &slot;
    access.metadata_choice = [this] { return choice; };
    access.download_choice = access.metadata_choice;
    // Comes last because the platform access is made from the fields filled in above.
    platform = kvr_service::resources::platform_access(access);
  }

  // Blocks until the task is done, so requests made one after another reach the servers in that
  // order.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return kvr_testing::run_sync(runtime, std::move(task));
  }
};

TEST_F(ResourcePlatformTest, ModrinthRequestsSendTheEncodedAddresses) {
  // Percent-encoded JSON: an outer array with one inner array for each condition, in the order
  // project type, game version, loader. Modrinth requires all the inner arrays to match.
  const std::string facets =
      "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.20.1%22%5D%2C%5B%22categories%3Afabric%22%5D%5D";
  const std::string search = "/v2/search?limit=20&offset=20&index=downloads&facets=" + facets + "&query=jei";
  // The slash in the id becomes %2F, so the id stays one path segment.
  const std::string project = "/v2/project/my%20project%2Fx";
  const std::string versions = "/v2/project/AABBCCDD/version?game_versions=%5B%221.20.1%22%5D";
  const std::string loader_only = "/v2/project/AABBCCDD/version?loaders=%5B%22fabric%22%5D";
  const std::string plain = "/v2/project/AABBCCDD/version";
  const std::string version = "/v2/version/IIJJKKLL";
  modrinth.reply(search, bodies::modrinth_search());
  modrinth.reply(project, bodies::modrinth_project());
  for (const auto& target : {versions, loader_only, plain}) modrinth.reply(target, "[" + bodies::modrinth_version() + "]");
  modrinth.reply(version, bodies::modrinth_version());

  const auto hits = run(mr::search(platform, {"jei", 20, SearchSort::Downloads, {"1.20.1"}, "fabric"}));
  ASSERT_TRUE(hits.has_value()) << hits.error().message;
  EXPECT_EQ(hits->hits.at(0).project_id, "AABBCCDD");
  const auto detail = run(mr::fetch_project(platform, "my project/x", ProjectUse::Detail));
  ASSERT_TRUE(detail.has_value()) << detail.error().message;
  EXPECT_EQ(detail->title, "My Project");
  // An empty loader is treated like none: the expected target carries only the game version.
  const auto files = run(mr::fetch_modrinth_versions(platform, "AABBCCDD", "1.20.1", "", std::nullopt));
  ASSERT_TRUE(files.has_value()) << files.error().message;
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->at(0).url, "https://cdn.modrinth.com/data/AABBCCDD/versions/1.0.0/my_file.jar");
  EXPECT_EQ(files->at(0).published, "2023-04-05T06:07:08.123Z");
  ASSERT_TRUE(run(mr::fetch_modrinth_versions(platform, "AABBCCDD", std::nullopt, "fabric", std::nullopt)).has_value());
  // The limit of 50 does not appear in the target. For Modrinth the cut is made on the received
  // list.
  ASSERT_TRUE(run(kvr_resource::fetch_project_files(platform, kvr_resource::ResourceSource::Modrinth, "AABBCCDD",
                                                    std::nullopt, std::nullopt, 50))
                  .has_value());
  const auto one = run(mr::fetch_version_file(platform, "IIJJKKLL"));
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(one->file_id, "IIJJKKLL");

  // Comparing the full list also proves that each call made exactly one request, with no retry and
  // no fallback.
  EXPECT_EQ(modrinth.targets(), (Texts{search, project, versions, loader_only, plain, version}));
  EXPECT_EQ(mirror.server.hit_count(), 0u);  // the official provider: no mirror candidate
}

TEST_F(ResourcePlatformTest, ModrinthVersionsComeNewestFirstCutToTheLimit) {
  // 70 usable versions on 70 days in scrambled order, one undated, and one whose only file has
  // no address; the 50 newest come back.
  std::string list = "[";
  for (int i = 0; i < 70; ++i) {
    // The days run 0, 37, 4, 41 and so on, so the reply is far from sorted, and each version's
    // name carries its day.
    const int day = (i * 37) % 70;  // 37 and 70 share no factor: every day once
    char date[40];
    // Months of 28 days keep every date valid and in the same order as the day number: day 37
    // becomes 02-10 and day 69 becomes 03-14. The quotes are part of the text because it is pasted
    // into the JSON as is, which also lets the undated entry pass a bare null.
    std::snprintf(date, sizeof date, "\"2024-%02d-%02dT00:00:00.000000Z\"", 1 + day / 28, 1 + day % 28);
    list += bodies::modrinth_version("v" + std::to_string(day), date) + ",";
  }
  list += bodies::modrinth_version("undated", "null") + ",";
  // Has the latest date of all, so if it were not dropped for its empty address it would come
  // first.
  list += bodies::modrinth_version("no-url", R"("2030-01-01T00:00:00Z")", "[" + bodies::modrinth_file("") + "]") + "]";
  modrinth.reply("/v2/project/p/version", list);

  const auto all = run(mr::fetch_modrinth_versions(platform, "p", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(all.has_value()) << all.error().message;
  // 72 entries were sent and only the one without an address is gone. The undated version is kept
  // but sorts after every dated one.
  ASSERT_EQ(all->size(), 71u);
  EXPECT_EQ(all->front().file_id, "v69");
  EXPECT_EQ(all->at(69).file_id, "v0");
  EXPECT_EQ(all->back().file_id, "undated");

  const auto newest = run(mr::fetch_modrinth_versions(platform, "p", std::nullopt, std::nullopt, 50));
  ASSERT_TRUE(newest.has_value());
  ASSERT_EQ(newest->size(), 50u);
  // Days 69 down to 20 are 50 versions. The cut comes after the sort; taking the first 50 as sent
  // would give a different set.
  EXPECT_EQ(newest->back().file_id, "v20");
}

// Each platform request is given a reply it can't use, and the error is checked field by field.
// The same reply to a project request gets a different title for a detail view than for a
// dependency, while the parser's message stays the same.
TEST_F(ResourcePlatformTest, BadRepliesAreNamedByTheViewThatAsked) {
  // The address a default search produces: first page, sorted by relevance, with no query
  // parameter.
  modrinth.reply("/v2/search?limit=20&offset=0&index=relevance&facets=%5B%5B%22project_type%3Amod%22%5D%5D",
                 R"({"hits":null})");
  modrinth.reply("/v2/project/p", R"({"title":"t"})");
  modrinth.reply("/v2/project/p/version", R"([{"id":"a"},{}])");
  modrinth.reply("/v2/version/v", "[]");
  // Well-formed, but its only file has no address. That is reported as nothing to download, with
  // the version id as the message, and not as a parse failure.
  modrinth.reply("/v2/version/w%2F1", R"({"id":"w/1","files":[{"url":"","filename":"a.jar"}]})");
  mirror.reply("/curseforge/v1/mods/search?gameId=432&classId=6&pageSize=20&index=0&sortField=2&sortOrder=desc",
               R"({"data":null})");
  mirror.reply("/curseforge/v1/mods/1", "{}");
  mirror.reply("/curseforge/v1/mods/1/files?pageSize=50&index=0", R"({"data":[{"id":-1}]})");
  mirror.reply("/curseforge/v1/mods/1/files?pageSize=10&index=20", R"({"data":[]} x)");
  // A missing file name and the empty one in the next reply end the same way, as a file with
  // nothing to download.
  mirror.reply("/curseforge/v1/mods/1/files/2", R"({"data":{"id":2}})");
  mirror.reply("/curseforge/v1/mods/1/files/3", R"({"data":{"id":3,"fileName":""}})");

  // The code defaults to Parse, so only the rows that expect NotFound spell it out.
  struct Row {
    const char* name;
    kvr_core::Result<int> result;
    std::string title;
    std::string message;
    kvr_core::ErrorCode code = kvr_core::ErrorCode::Parse;
  };
  // The requests return different types. Keeping the error and replacing the value with 0 lets
  // them all share one table.
  auto status = [](const auto& r) -> kvr_core::Result<int> {
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  // The requests run while this table is built, in the order written. The expected columns show
  // where the parser stopped: in {"hits":null} the null ends at character 12, and in {"data":[]} x
  // the stray x is character 13.
  const Row rows[] = {
      {"modrinth search", status(run(mr::search(platform, {}))), "Modrinth 搜索结果解析失败",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"modrinth project", status(run(mr::fetch_project(platform, "p", ProjectUse::Detail))), "Modrinth 项目详情解析失败",
       "missing field `id` at line 1 column 13"},
      {"modrinth dependency", status(run(mr::fetch_project(platform, "p", ProjectUse::Dependency))),
       "Modrinth 项目信息解析失败", "missing field `id` at line 1 column 13"},
      {"modrinth versions", status(run(mr::fetch_modrinth_versions(platform, "p", {}, {}, {}))),
       "Modrinth 版本列表解析失败", "missing field `id` at line 1 column 14"},
      {"modrinth version", status(run(mr::fetch_version_file(platform, "v"))), "Modrinth 文件信息解析失败",
       "invalid type: sequence, expected struct VersionEntry at line 1 column 0"},
      {"modrinth version without a file", status(run(mr::fetch_version_file(platform, "w/1"))),
       "这个文件没有可下载的内容", "w/1", kvr_core::ErrorCode::NotFound},
      {"curseforge search", status(run(cf::search(platform, {}))), "CurseForge 搜索结果解析失败",
       "invalid type: null, expected a sequence at line 1 column 12"},
      {"curseforge project", status(run(cf::fetch_project(platform, "1", ProjectUse::Detail))),
       "CurseForge 项目详情解析失败", "missing field `data` at line 1 column 2"},
      {"curseforge dependency", status(run(cf::fetch_project(platform, "1", ProjectUse::Dependency))),
       "CurseForge 项目信息解析失败", "missing field `data` at line 1 column 2"},
      {"curseforge files", status(run(cf::fetch_curseforge_files(platform, "1", {}, {}, {}))),
       "CurseForge 版本列表解析失败", "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {"curseforge files page", status(run(cf::fetch_curseforge_files_page(platform, "1", 20, 10))),
       "CurseForge 版本列表解析失败", "trailing characters at line 1 column 13"},
      {"curseforge file", status(run(cf::fetch_file(platform, "1", "2"))), "这个文件没有可下载的内容", "2",
       kvr_core::ErrorCode::NotFound},
      {"curseforge file without a name", status(run(cf::fetch_file(platform, "1", "3"))), "这个文件没有可下载的内容",
       "3", kvr_core::ErrorCode::NotFound},
  };
  for (const auto& r : rows) {
    // Stops the test here, because a result that holds a value has no error to read below.
    ASSERT_FALSE(r.result.has_value()) << r.name;
    EXPECT_EQ(r.result.error().code, r.code) << r.name;
    EXPECT_EQ(r.result.error().title, r.title) << r.name;
    EXPECT_EQ(r.result.error().message, r.message) << r.name;
    EXPECT_EQ(r.result.error().hint, std::nullopt) << r.name;
    // A reply that can't be used is not marked retryable and carries no hint, unlike the errors
    // raised when there is no mirror.
    EXPECT_FALSE(r.result.error().retryable) << r.name;
  }
  EXPECT_EQ(curseforge.server.hit_count(), 0u);
}

TEST_F(ResourcePlatformTest, CurseForgeGoesOnlyToTheMirrorWithTheEncodedAddresses) {
  // Whatever the strategy asks, the mirror serves CurseForge alone.
  choice = {{MirrorKind::Bmclapi, {}}, SourceStrategy::OfficialFirst, false};
  // The loader is sent as a number: forge is 1 here, and neoforge is 6 in the file list below.
  const std::string search = "/curseforge/v1/mods/search?gameId=432&classId=6&pageSize=20&index=40&sortField=6"
                             "&sortOrder=desc&searchFilter=jei&gameVersion=1.20.1&modLoaderType=1";
  const std::string project = "/curseforge/v1/mods/238222";
  // The caller asks for a limit of 0, and the request still goes out with a page size of 1.
  const std::string files = "/curseforge/v1/mods/a%20b/files?pageSize=1&index=0&gameVersion=1.20.1&modLoaderType=6";
  const std::string page = "/curseforge/v1/mods/238222/files?pageSize=50&index=50";
  const std::string file = "/curseforge/v1/mods/238222/files/4567890";
  mirror.reply(search, bodies::curseforge_page("[" + bodies::curseforge_entry() + "]", 1));
  mirror.reply(project, R"({"data":)" + bodies::curseforge_entry() + "}");
  // Shared by the file list and the single page, so the same three entries show how the two calls
  // differ in order.
  const std::string three = "[" + bodies::curseforge_file(1012, "My Mod 1.0.jar", "null", R"("2023-08-09T00:00:00Z")") +
                            "," + bodies::curseforge_file(2, "", "null") + "," + bodies::curseforge_file() + "]";
  mirror.reply(files, bodies::curseforge_page(three, 3));
  mirror.reply(page, bodies::curseforge_page(three, 120));
  mirror.reply(file, R"({"data":)" + bodies::curseforge_file() + "}");

  // The spaces around the query are trimmed before it is sent; the expected target has
  // searchFilter=jei.
  const auto found = run(cf::search(platform, {"  jei ", 40, SearchSort::Downloads, "1.20.1", "forge"}));
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->data.at(0).id, 238222u);
  const auto detail = run(cf::fetch_project(platform, "238222", ProjectUse::Detail));
  ASSERT_TRUE(detail.has_value()) << detail.error().message;

  // The list comes back newest first, so the entry sent last is at the front. The reply holds more
  // files than the page size asked for, and the result is not cut down to it.
  const auto newest = run(kvr_resource::fetch_project_files(platform, kvr_resource::ResourceSource::Curseforge, "a b",
                                                            "1.20.1", "neoforge", 0));
  ASSERT_TRUE(newest.has_value()) << newest.error().message;
  ASSERT_EQ(newest->size(), 2u);  // the file without a name is left out
  EXPECT_EQ(newest->at(0).file_id, "4567890");
  EXPECT_EQ(newest->at(1).file_id, "1012");
  // The address is built from the file id, split by thousands: 1012 gives 1 and 12, without zero
  // padding. The spaces in the name are encoded.
  EXPECT_EQ(newest->at(1).url, curseforge.server.base() + "/cdn/files/1/12/My%20Mod%201.0.jar");

  const auto later = run(cf::fetch_curseforge_files_page(platform, "238222", 50, 50));
  ASSERT_TRUE(later.has_value()) << later.error().message;
  // The total is the one the reply states, not the number of files on the page. The nameless file
  // is dropped from the list but does not change it.
  EXPECT_EQ(later->total_count, 120u);
  ASSERT_EQ(later->files.size(), 2u);
  EXPECT_EQ(later->files[0].file_id, "1012");  // reply order

  const auto one = run(cf::fetch_file(platform, "238222", "4567890"));
  ASSERT_TRUE(one.has_value()) << one.error().message;
  EXPECT_EQ(one->sha1, "2a7ae8e4e2d1f1bc1d2b7e7b2d86d19d0ff1a0c1");
  EXPECT_EQ(one->loaders, Texts{"forge"});
  EXPECT_EQ(one->game_versions, Texts{"1.20.1"});

  EXPECT_EQ(mirror.targets(), (Texts{search, project, files, page, file}));
  EXPECT_EQ(curseforge.server.hit_count(), 0u);
}

// With the mirror host empty, every CurseForge request must fail before anything is sent, even
// though CurseForge's own test server is up and configured.
TEST_F(ResourcePlatformTest, WithoutAMirrorCurseForgeIsUnavailableAndNeverAsked) {
  endpoints.mod_mirror_host.clear();
  std::vector<kvr_core::AppError> errors;
  // A failed ASSERT leaves only this lambda, not the test, so the count of errors is checked
  // afterwards.
  auto keep = [&](const auto& r) {
    ASSERT_FALSE(r.has_value());
    errors.push_back(r.error());
  };
  keep(run(cf::search(platform, {"jei"})));
  keep(run(cf::fetch_project(platform, "1", ProjectUse::Dependency)));
  keep(run(cf::fetch_curseforge_files(platform, "1", {}, {}, {})));
  keep(run(cf::fetch_curseforge_files_page(platform, "1", 0, 50)));
  keep(run(cf::fetch_file(platform, "1", "2")));
  ASSERT_EQ(errors.size(), 5u);
  for (const auto& e : errors) {
    EXPECT_EQ(e.code, kvr_core::ErrorCode::Network);
    // The lack of a mirror counts as a passing network condition, so unlike a bad reply it is
    // retryable and comes with a hint.
    EXPECT_TRUE(e.retryable);
    EXPECT_EQ(e.title, "CurseForge 暂时不可用");
    EXPECT_EQ(e.message, "当前没有可用的 CurseForge 镜像");
    EXPECT_EQ(e.hint, "检查网络后重试，或先用 Modrinth");
  }
  EXPECT_EQ(curseforge.server.hit_count() + mirror.server.hit_count() + modrinth.server.hit_count(), 0u);
}

}  // namespace
