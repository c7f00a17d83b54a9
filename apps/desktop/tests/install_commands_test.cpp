// The version list and install commands end to end: kvr-invoke drives install_start of 1.12.2
// from a local mirror built from the real documents, and the dispatcher takes twenty starts of
// one version at once.

#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "invoke.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/service/install.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;





// The keys of one progress payload in the order in which they were sent.
std::vector<std::string> keys_of(const std::string& payload) {
  std::vector<std::string> out;
  const auto object = nlohmann::ordered_json::parse(payload);
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The key order of the task record itself.
std::vector<std::string> task_record_keys() {
  return keys_of(kvr_download::task_progress_json_text(kvr_download::new_task_progress("dl-1-0", "1.12.2", 1, 1)));
}


TEST(InstallCommands, InstallStartThroughKvrInvoke) {
  TempDir dir;
  kvr_testing::TestServer server;
  serve_mirror(server, dir.path() / "mirror");
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << loopback_endpoints(server.base()).dump();
  // The files come through the custom mirror setting (tried first), the host table behind it.
  fs::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data/config.toml") << "[mirror]\nversionStrategy = \"mirrorFirst\"\ndownloadStrategy = \"mirrorFirst\"\n"
                                                     "[mirror.provider]\nkind = \"custom\"\nvalue = \"" + server.base() + "/mirror\"\n";

  auto first = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}});
  ASSERT_EQ(first.code, 0) << first.answer.dump();
  const json& task = first.answer["ok"];
  EXPECT_EQ(task["versionId"], "1.12.2");
  EXPECT_EQ(task["phase"], "running");
  ASSERT_GE(first.progress.size(), 2U);
  EXPECT_EQ(first.progress.front()["taskId"], task["taskId"]);
  // Each event keeps the task record's own key order, starting with its id.
  ASSERT_EQ(task_record_keys().front(), "taskId");
  for (const auto& text : first.progress_texts) EXPECT_EQ(keys_of(text), task_record_keys()) << text;
  const json& last = first.progress.back();
  EXPECT_EQ(last["phase"], "done") << last.dump();
  EXPECT_EQ(last["failed"], 0);
  EXPECT_EQ(last["finishedFiles"], last["totalFiles"]);
  // The version JSON's size is not known beforehand, so its bytes come on top of the total.
  EXPECT_GE(last["doneBytes"].get<std::uint64_t>(), last["totalBytes"].get<std::uint64_t>());
  EXPECT_EQ(last["fraction"], 1.0);

  // Every planned file is in place with its digest: the plan of the installed version, read
  // from the data root and the mirror's documents, is checked file by file.
  auto data = dir.path() / "data";
  std::size_t files = 0;
  auto index_path = data / "assets/indexes/1.12.json";
  auto index = json::parse(slurp(index_path));
  for (const auto& [name, object] : index["objects"].items()) {
    const std::string hash = object["hash"];
    auto digest = kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, data / "assets/objects" / hash.substr(0, 2) / hash);
    ASSERT_TRUE(digest) << hash;
    EXPECT_EQ(*digest, hash);
    ++files;
  }
  auto version = json::parse(slurp(data / "versions/1.12.2/1.12.2.json"));
  EXPECT_EQ(*kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, data / "versions/1.12.2/1.12.2.jar"),
            version["downloads"]["client"]["sha1"]);
  for (const auto& lib : version["libraries"]) {
    if (!lib["downloads"].contains("artifact")) continue;
    const auto& a = lib["downloads"]["artifact"];
    const auto path = data / "libraries" / a["path"].get<std::string>();
    if (!fs::exists(path)) continue;  // a library for another system
    EXPECT_EQ(*kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha1, path), a["sha1"]) << path;
    ++files;
  }
  EXPECT_GT(files, 1300U);

  // The scan lists it as launchable; the list marks it installed.
  auto scan = invoke(dir, endpoints, "installed_versions", json::object());
  ASSERT_EQ(scan.code, 0);
  ASSERT_EQ(scan.answer["ok"].size(), 1U);
  EXPECT_EQ(scan.answer["ok"][0]["id"], "1.12.2");
  EXPECT_EQ(scan.answer["ok"][0]["launchable"], true);
  auto list = invoke(dir, endpoints, "version_list", json::object());
  ASSERT_EQ(list.code, 0);
  bool marked = false;
  for (const auto& group : list.answer["ok"]["releases"])
    for (const auto& item : group["items"])
      if (item["id"] == "1.12.2") marked = item["installed"];
  EXPECT_TRUE(marked);
  EXPECT_EQ(list.answer["ok"]["source"], server.base() + "/mirror");

  // The preview of the installed version, and a second install that downloads nothing.
  auto preview = invoke(dir, endpoints, "install_preview", {{"versionId", "1.12.2"}});
  ASSERT_EQ(preview.code, 0);
  EXPECT_EQ(preview.answer["ok"]["installed"], true);
  // The jar in place is listed first: its digest is known, so the install checks it.
  EXPECT_EQ(preview.answer["ok"]["groups"][0]["kind"], "jar");
  EXPECT_EQ(preview.answer["ok"]["groups"][1]["kind"], "library");
  const auto requests = server.hit_count();
  auto second = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}});
  ASSERT_EQ(second.code, 0);
  EXPECT_EQ(second.progress.back()["phase"], "done");
  EXPECT_EQ(second.progress.back()["downloaded"], 0);
  EXPECT_EQ(second.progress.back()["skipped"], second.progress.back()["totalFiles"]);
  // Only metadata was asked for again (the list, the asset index): no file of the plan.
  EXPECT_LE(server.hit_count() - requests, 3U);
}

TEST(InstallCommands, TwentyConcurrentStartsMakeOneTask) {
  Harness h;
  kvr_testing::TestServer server;
  serve_mirror(server, h.dir.path() / "mirror");
  StartOptions o;
  o.data_root = h.dir.path() / "data";
  o.cache_root = h.dir.path() / "cache";
  o.endpoints = *kvr_source::endpoints_from_value(loopback_endpoints(server.base()));
  h.state = init_app_state(o);

  std::vector<std::string> ids(20);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&, i] {
        auto a = h.call("install_start", {{"versionId", "1.12.2"}});
        ids[i] = a && a->ok ? json::parse(a->json)["taskId"].get<std::string>() : "failed";
      });
  }
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  auto tasks = h.ok("install_tasks");
  ASSERT_EQ(tasks.size(), 1U);
  EXPECT_EQ(tasks[0]["taskId"], ids[0]);
  // Cancelled while it runs, unless it already ended.
  const bool cancelled = h.ok("install_cancel", {{"taskId", ids[0]}}).get<bool>();
  EXPECT_FALSE(h.ok("install_cancel", {{"taskId", "nope"}}));
  // The final snapshot is stored before it is sent: once it has arrived the registry has it.
  ASSERT_TRUE(h.app->wait_for_event([&](const std::string& event, const json& payload) {
    return event == kDownloadProgressEvent && payload["taskId"] == ids[0] && payload["phase"] != "running";
  }));
  EXPECT_EQ(h.ok("install_tasks")[0]["phase"], cancelled ? "cancelled" : "done");
  {
    // The events reached the page as the task record's own text, starting with its id.
    std::lock_guard lock(h.app->mutex_);
    EXPECT_FALSE(h.app->payload_texts.empty());
    for (const auto& text : h.app->payload_texts) {
      EXPECT_TRUE(text.starts_with(R"({"taskId":")" + ids[0] + "\"")) << text;
      EXPECT_EQ(keys_of(text), task_record_keys()) << text;
    }
  }
  EXPECT_TRUE(h.ok("install_forget", {{"taskId", ids[0]}}));
  EXPECT_EQ(h.ok("install_tasks"), json::array());
}

TEST(InstallCommands, RefusedIdsAndLoaders) {
  Harness h;
  auto bad = h.err("install_start", {{"versionId", "../../x"}});
  EXPECT_EQ(bad["code"], "validation");
  EXPECT_EQ(bad["title"], "版本名不合法");
  auto quilt = h.err("install_preview", {{"versionId", "1.20.1"}, {"loader", {{"kind", "quilt"}, {"version", "1"}}}});
  EXPECT_EQ(quilt["message"], "未知的加载器类型：quilt");
  // A loader version that climbs out of the versions folder is refused before anything is made.
  for (const char* kind : {"fabric", "forge", "neoforge"}) {
    for (const char* command : {"install_start", "install_preview"}) {
      auto climbing = h.err(command, {{"versionId", "1.20.1"}, {"loader", json::array({kind, "../../../x"})}});
      EXPECT_EQ(climbing["code"], "validation") << kind << " " << command;
      EXPECT_EQ(climbing["title"], "版本名不合法");
    }
  }
  auto query = h.err("install_start", {{"versionId", "1.20.1"}, {"loader", {{"kind", "forge"}, {"version", "47?x=1"}}}});
  EXPECT_EQ(query["code"], "validation");
  EXPECT_FALSE(fs::exists(h.dir.path() / "x"));
  for (const auto& entry : fs::recursive_directory_iterator(h.dir.path()))
    EXPECT_EQ(entry.path().string().find("forgelike"), std::string::npos) << entry.path();
  EXPECT_EQ(h.ok("install_tasks"), json::array());
}

}  // namespace
}  // namespace kvr_desktop::testing
