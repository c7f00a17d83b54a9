// The developer tool's contract: one line on stdout, events on stderr, exit codes 0/1/2.
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <httplib.h>
#include <sstream>

#include "harness.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

Run invoke(const TempDir& dir, const std::vector<std::string>& args, const std::string& env = "") {
  std::string cmd = env + " " + quote(KVR_INVOKE_BINARY);
  for (const auto& a : args) cmd += " " + quote(a);
  const auto out = dir.path() / "stdout";
  const auto err = dir.path() / "stderr";
  cmd += " >" + quote(out) + " 2>" + quote(err);
  Run r;
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

TEST(KvrInvoke, PrintsOneLineAndExitsByOutcome) {
  TempDir dir;
  const std::string data = (dir.path() / "d").string();
  const std::string cache = (dir.path() / "c").string();

  auto ok = invoke(dir, {"--data-root", data, "--cache-root", cache, "ping", R"({"message":"hi"})"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"ok\": \"pong: hi\"}\n");

  auto refused = invoke(dir, {"--data-root", data, "ping"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "{\"error\": \"invalid args `message` for command `ping`: command ping missing required key message\"}\n");

  auto unknown = invoke(dir, {"--data-root", data, "Ping", "{}"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "{\"error\": \"Command Ping not found\"}\n");

  auto unsupported = invoke(dir, {"--data-root", data, "--wait", "account_list"});
  EXPECT_EQ(unsupported.code, 1);
  auto e = json::parse(unsupported.out.substr(0, unsupported.out.size() - 1));
  EXPECT_EQ(e["error"]["code"], "unsupported");
  // The error object keeps its field order.
  EXPECT_EQ(unsupported.out.rfind("{\"error\": {\"code\":\"unsupported\",\"title\":", 0), 0U) << unsupported.out;

  for (const auto& bad : std::vector<std::vector<std::string>>{
           {}, {"--data-root"}, {"--bogus", "ping"}, {"ping", "not json"}, {"ping", "[1]"}, {"ping", "{}", "extra"},
           {"--endpoints", (dir.path() / "missing.json").string(), "ping"}}) {
    auto r = invoke(dir, bad);
    EXPECT_EQ(r.code, 2) << bad.size();
    EXPECT_EQ(r.out, "");
  }
}

TEST(KvrInvoke, HonoursKvrHomeAndTheRootOptions) {
  TempDir dir;
  const auto home = dir.path() / "home";
  auto r = invoke(dir, {"app_paths"}, "KVR_HOME=" + quote(home.string()) + " XDG_CACHE_HOME=" + quote((dir.path() / "xc").string()));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto paths = json::parse(r.out)["ok"];
  EXPECT_EQ(paths["root"], home.string());
  EXPECT_EQ(paths["cache"], (dir.path() / "xc" / "KVR" / "cache").string());
  EXPECT_TRUE(std::filesystem::is_directory(home)) << "the data root is created at start";
  EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  r = invoke(dir, {"--data-root", (dir.path() / "other").string(), "--cache-root", "/c", "app_paths"},
             "KVR_HOME=" + quote(home.string()));
  paths = json::parse(r.out)["ok"];
  EXPECT_EQ(paths["root"], (dir.path() / "other").string());
  EXPECT_EQ(paths["config"], (dir.path() / "other" / "config.toml").string());
  EXPECT_EQ(paths["cache"], "/c");

  std::ofstream(dir.path() / "endpoints.json") << R"({"versionMetadata": "http://127.0.0.1:9"})";
  r = invoke(dir, {"--endpoints", (dir.path() / "endpoints.json").string(), "--data-root", (dir.path() / "e").string(), "ping",
                   R"({"message":"e"})"});
  EXPECT_EQ(r.code, 0);
}

TEST(KvrInvoke, AMalformedSettingsFileGivesTheWarningAndTheDefaults) {
  TempDir dir;
  const auto root = dir.path() / "d";
  std::filesystem::create_directories(root);
  std::ofstream(root / "config.toml") << "[ui\ncloseAction = 3\n";
  auto r = invoke(dir, {"--data-root", root.string(), "--cache-root", (dir.path() / "c").string(), "config_get"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out)["ok"]["ui"]["closeAction"], "background");
  EXPECT_NE(r.err.find("初始化失败，使用默认配置继续："), std::string::npos) << r.err;
  std::ifstream in(root / "config.toml");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "[ui\ncloseAction = 3\n");
}

TEST(KvrInvoke, TheSourceTestReachesServersOfTheEndpointTable) {
  TempDir dir;
  std::stringstream manifest;
  manifest << R"({"latest": {"release": "1.20.1", "snapshot": "1.20.1"}, "versions": [{"id": "1.20.1", "type": "release",
    "url": "https://piston-meta.mojang.com/v1/packages/b0c3/1.20.1.json", "time": "2023-06-12T13:25:51+00:00",
    "releaseTime": "2023-06-12T13:25:51+00:00", "sha1": "b0c3a6e1ce6a3b1cc8e1e5e2e3d2c1a0b9f8e7d6", "complianceLevel": 1}]})";
  httplib::Server server;
  int hits = 0;
  server.Get("/mc/game/version_manifest_v2.json", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(manifest.str(), "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::ofstream(dir.path() / "endpoints.json") << json{{"versionMetadata", base}, {"bmclapiBase", base}}.dump();

  auto r = invoke(dir, {"--endpoints", (dir.path() / "endpoints.json").string(), "--data-root", (dir.path() / "d").string(),
                        "--cache-root", (dir.path() / "c").string(), "download_source_test"});
  server.stop();
  serving.join();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("{\"ok\": {\"source\":", 0), 0U) << r.out;
  EXPECT_GE(hits, 1);

  std::ofstream(dir.path() / "bad.json") << R"({"versionMetadata": 5})";
  EXPECT_EQ(invoke(dir, {"--endpoints", (dir.path() / "bad.json").string(), "ping", R"({"message":"x"})"}).code, 2);
}

TEST(KvrInvoke, OpenDirCreatesTheFolderAndHandsItToTheDefaultHandler) {
  TempDir dir;
  // A desktop handler for folders that only writes down what it was given.
  const auto apps = dir.path() / "xdg-data" / "applications";
  std::filesystem::create_directories(apps);
  const auto opened = dir.path() / "opened";
  std::ofstream(apps / "kvr-test-open.desktop") << "[Desktop Entry]\nType=Application\nName=Test opener\n"
                                                << "Exec=/bin/sh -c 'echo \"$1\" >> " << opened.string() << "' sh %u\n"
                                                << "MimeType=inode/directory;\n";
  std::filesystem::create_directories(dir.path() / "xdg-config");
  std::ofstream(dir.path() / "xdg-config" / "mimeapps.list") << "[Default Applications]\ninode/directory=kvr-test-open.desktop\n";
  const std::string env = "XDG_DATA_HOME=" + quote((dir.path() / "xdg-data").string()) + " XDG_DATA_DIRS=" +
                          quote((dir.path() / "xdg-data").string()) + " XDG_CONFIG_HOME=" + quote((dir.path() / "xdg-config").string());
  const auto cache = dir.path() / "deep" / "cache" / "root";
  auto r = invoke(dir, {"--data-root", (dir.path() / "d").string(), "--cache-root", cache.string(), "app_open_dir", R"({"dir":"cache"})"}, env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"ok\": null}\n");
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  std::string line;
  for (int i = 0; i < 100 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(opened);
    std::getline(in, line);
  }
  EXPECT_EQ(line, cache.string());  // GIO hands local handlers the path

  // A root that cannot be created is the file error, and nothing is opened.
  std::ofstream(dir.path() / "file") << "x";
  r = invoke(dir, {"--data-root", (dir.path() / "file" / "d").string(), "app_open_dir", R"({"dir":"data"})"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out)["error"]["message"].get<std::string>().rfind("创建目录：", 0), 0U) << r.out;
}

}  // namespace
}  // namespace kvr_desktop::testing
