// The version list and install commands end to end: kvr-invoke drives install_start of 1.12.2
// from a local mirror built from the real documents, and the dispatcher takes twenty starts of
// one version at once.

#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "harness.hpp"
#include "invoke.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/service/install.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/testing/test_authority.hpp"
#include "nginx.hpp"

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


// Every file of the installed 1.12.2 in `data` has the digest its documents list.
void expect_installed_files(const fs::path& data) {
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
  expect_installed_files(data);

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

// One writer process per data root: while a first kvr-invoke installs, a second one on the same
// root is refused at once, whatever it was asked, and changes nothing; the first install ends
// with every file intact, and the root is free again once it has ended.
TEST(InstallCommands, ASecondProcessOnTheDataRootIsRefusedWhileTheFirstInstalls) {
  TempDir dir;
  kvr_testing::TestServer server;
  serve_mirror(server, dir.path() / "mirror");
  // The client jar's answer waits until the second process has had its say.
  std::mutex mutex;
  std::condition_variable changed;
  bool arrived = false;
  bool released = false;
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  server.raw().set_file_request_handler([&](const httplib::Request& req, httplib::Response&) {
    if (!req.path.ends_with("/client.jar")) return;
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << loopback_endpoints(server.base()).dump();
  const auto data = dir.path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "config.toml") << "[mirror]\nversionStrategy = \"mirrorFirst\"\ndownloadStrategy = \"mirrorFirst\"\n"
                                         "[mirror.provider]\nkind = \"custom\"\nvalue = \"" + server.base() + "/mirror\"\n";

  Invoked first;
  std::thread installing([&] { first = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}}, "-first"); });
  struct Join {
    std::function<void()> release;
    std::thread& thread;
    ~Join() {
      release();
      if (thread.joinable()) thread.join();
    }
  } join{release, installing};
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return arrived; });
  }
  const auto settings = slurp(data / "config.toml");
  const std::vector<std::pair<std::string, json>> asked{
      {"config_patch", {{"patch", {{"ui", {{"closeAction", "quit"}}}}}}},
      {"version_delete", {{"versionId", "1.12.2"}}},
      {"install_start", {{"versionId", "1.12.2"}}},
      {"installed_versions", json::object()},
  };
  for (const auto& [command, args] : asked) {
    auto second = invoke(dir, endpoints, command, args, "-second");
    EXPECT_EQ(second.code, 1) << command;
    EXPECT_EQ(second.answer["error"]["title"], "数据目录正被另一个程序使用") << command << second.answer.dump();
    EXPECT_NE(second.answer["error"]["message"].get<std::string>().find(data.native()), std::string::npos) << second.answer.dump();
    EXPECT_TRUE(second.progress.empty()) << command;
  }
  EXPECT_EQ(slurp(data / "config.toml"), settings);
  EXPECT_TRUE(fs::exists(data / "versions/1.12.2/1.12.2.json"));

  release();
  installing.join();
  ASSERT_EQ(first.code, 0) << first.answer.dump();
  ASSERT_FALSE(first.progress.empty());
  EXPECT_EQ(first.progress.back()["phase"], "done") << first.progress.back().dump();
  EXPECT_EQ(first.progress.back()["failed"], 0);
  expect_installed_files(data);
  auto after = invoke(dir, endpoints, "installed_versions", json::object(), "-after");
  ASSERT_EQ(after.code, 0) << after.answer.dump();
  EXPECT_EQ(after.answer["ok"][0]["id"], "1.12.2");
}

// The whole install over HTTPS: nginx on 127.0.0.1 with a certificate of a test authority the
// process is told to trust; metadata comes over HTTP/2, files over HTTP/1.1 (the download
// client's protocol), every file checked. Without that authority nothing is trusted.
TEST(InstallCommands, AWholeInstallOverHttps) {
  TempDir dir;
  kvr_testing::TestAuthority ca;
  const auto cert = ca.issue("loopback", {"IP:127.0.0.1", "DNS:localhost"});
  kvr_download::testing::Nginx nginx("    location /meta/ { alias " + (dir.path() / "mirror").string() + "/; }\n"
                                     "    location /data/ { alias " + (dir.path() / "mirror").string() + "/; }\n"
                                     "    location /libraries/ { alias " + (dir.path() / "mirror/maven").string() + "/; }\n"
                                     "    location /objects/ { alias " + (dir.path() / "mirror/assets").string() + "/; }\n",
                                     kvr_download::testing::NginxTls{cert.certificate, cert.key});
  const std::string base = nginx.url("");
  const std::string cmd = "python3 " + quote(KVR_SOURCE_DIR "/tools/make-mirror.py") + " --fixtures " + quote(KVR_FIXTURES_DIR) +
                          " --out " + quote(dir.path() / "mirror") + " --official " + quote(base) + " 1.12.2 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << loopback_endpoints(base).dump();

  auto untrusted = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}}, "-untrusted");
  EXPECT_EQ(untrusted.code, 1) << untrusted.answer.dump();
  EXPECT_NE(untrusted.answer.dump().find("连接不安全"), std::string::npos) << untrusted.answer.dump();
  EXPECT_FALSE(fs::exists(dir.path() / "data/versions/1.12.2/1.12.2.jar"));

  auto installed = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}}, "", ca.ca_file());
  ASSERT_EQ(installed.code, 0) << installed.answer.dump();
  ASSERT_FALSE(installed.progress.empty());
  EXPECT_EQ(installed.progress.back()["phase"], "done") << installed.progress.back().dump();
  EXPECT_EQ(installed.progress.back()["failed"], 0);
  expect_installed_files(dir.path() / "data");

  std::size_t metadata_over_h2 = 0;
  std::size_t files_over_h1 = 0;
  for (const auto& line : nginx.access_lines()) {
    if (line.starts_with("HTTP/2.0 200 /meta/")) ++metadata_over_h2;
    if (line.starts_with("HTTP/1.1 200 /objects/") || line.starts_with("HTTP/1.1 200 /libraries/")) ++files_over_h1;
    EXPECT_FALSE(line.starts_with("HTTP/2.0 200 /objects/")) << line;
  }
  EXPECT_GE(metadata_over_h2, 2u) << "the manifest and the version JSON";
  EXPECT_GT(files_over_h1, 1000u);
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

// An install that is still being prepared (its version manifest not yet answered, no task yet)
// keeps its version from being deleted or renamed; a removal or rename that runs keeps an
// install of that version from starting.
TEST(InstallCommands, ChangesOfAVersionAndItsInstallExcludeEachOther) {
  kvr_testing::TestServer server;
  kvr_testing::HeldRoute manifest(server, "/meta/mc/game/version_manifest_v2.json");
  Harness h(server.base());
  // A folder of the version without its JSON, so the install asks for the manifest.
  const auto version = h.dir.path() / "data/versions/1.12.2";
  fs::create_directories(version);
  std::ofstream(version / "notes.txt") << "mine";

  std::optional<Answer> started;
  std::thread starting([&] { started = h.call("install_start", {{"versionId", "1.12.2"}}); });
  manifest.wait_for_arrivals(1);
  EXPECT_TRUE(h.ok("install_tasks").empty()) << "still preparing: no task yet";
  EXPECT_EQ(h.err("version_delete", {{"versionId", "1.12.2"}})["title"], "这个版本正在下载");
  EXPECT_EQ(h.err("version_rename", {{"versionId", "1.12.2"}, {"newId", "B"}})["title"], "这个版本正在下载");
  // The install's id is also taken as a new name.
  fs::create_directories(h.dir.path() / "data/versions/A");
  EXPECT_EQ(h.err("version_rename", {{"versionId", "A"}, {"newId", "1.12.2"}})["title"], "这个版本正在下载");
  EXPECT_TRUE(fs::exists(version / "notes.txt"));
  manifest.release();
  starting.join();
  ASSERT_TRUE(started && !started->ok) << "the held manifest answers a text that is no manifest";

  // While a removal runs, a start of the version is refused and the removal goes on.
  auto removed = h.state->install->while_not_installing("1.12.2", [&]() -> kvr_core::VoidResult {
    EXPECT_EQ(h.err("install_start", {{"versionId", "1.12.2"}})["title"], "这个版本正在被删除或改名");
    return {};
  });
  EXPECT_TRUE(removed);
  EXPECT_EQ(h.ok("version_delete", {{"versionId", "1.12.2"}}), json(nullptr));
  EXPECT_FALSE(fs::exists(version));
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
