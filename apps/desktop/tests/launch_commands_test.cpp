// The launch commands end to end: kvr-invoke installs 1.12.2 from a local mirror built from the
// real documents, its jar is replaced by the stand-in game and one natives jar by a real one,
// and `launch_start --wait` runs it with JDK 17, its events on standard error in order; the
// dispatcher then shows what a running game keeps from being changed and how it stops.

#include <fstream>
#include <map>

#include "harness.hpp"
#include "invoke.hpp"
#include "fake_game_report.hpp"
#include "kvr/auth/offline_uuid.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using kvr_fake_game::read_report;
using kvr_fake_game::Report;

// A natives jar holding a real shared library that the JVM can load.
void write_natives_jar(const fs::path& jar, const fs::path& work, const std::string& library) {
  fs::create_directories(work);
  std::ofstream(work / "empty.c") << "int kvr_native_marker(void) { return 7; }\n";
  const std::string build = "cc -shared -fPIC -o " + quote(work / library) + " " + quote(work / "empty.c");
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  fs::remove(jar);
  const std::string pack = quote(KVR_TEST_JAR_TOOL) + " cf " + quote(jar) + " -C " + quote(work) + " " + quote(library);
  ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
}

std::vector<std::string> statuses_of(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e["kind"] == "status") out.push_back(e["phase"]);
  return out;
}

TEST(LaunchCommands, AnInstalledVersionLaunchesThroughKvrInvokeAndItsEventsArriveInOrder) {
  TempDir dir;
  kvr_testing::TestServer server;
  serve_mirror(server, dir.path() / "mirror");
  const fs::path endpoints = dir.path() / "endpoints.json";
  std::ofstream(endpoints) << loopback_endpoints(server.base()).dump();
  const fs::path data = dir.path() / "data";
  const fs::path report = dir.path() / "report.txt";
  fs::create_directories(data);
  std::ofstream(data / "config.toml") << "[java]\nmanualPath = \"" KVR_TEST_JAVA "\"\n"
                                      << "[launch]\nmemoryMode = \"custom\"\nmemoryMb = 1024\n"
                                      << "extraJvmArgs = \"-Dfake.report=" << report.string()
                                      << " -Dfake.native=lwjgl64 -Dfake.ready=true\"\n";

  auto installed = invoke(dir, endpoints, "install_start", {{"versionId", "1.12.2"}});
  ASSERT_EQ(installed.code, 0) << installed.answer.dump();
  ASSERT_EQ(installed.progress.back()["phase"], "done") << installed.progress.back().dump();
  // The game is the stand-in, and one of its natives jars carries a real library.
  fs::copy_file(KVR_FAKE_GAME_JAR, data / "versions/1.12.2/1.12.2.jar", fs::copy_options::overwrite_existing);
  const fs::path lwjgl = data / "libraries/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209";
  write_natives_jar(lwjgl / "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar", dir.path() / "native",
                    "liblwjgl64.so");
  ASSERT_EQ(invoke(dir, endpoints, "account_add_offline", {{"name", "Steve"}}).code, 0);

  auto launched = invoke(dir, endpoints, "launch_start", {{"versionId", "1.12.2"}});
  ASSERT_EQ(launched.code, 0) << launched.answer.dump();
  const json& started = launched.answer["ok"];
  EXPECT_EQ(started["phase"], "preparing");
  EXPECT_EQ(started["message"], "正在启动");
  EXPECT_EQ(started["javaPath"], KVR_TEST_JAVA);
  EXPECT_EQ(started["javaMajor"], 17);

  // --wait returned after the game's end: every event is on standard error, in order.
  ASSERT_GE(launched.launch.size(), 4U);
  EXPECT_EQ(statuses_of(launched.launch), (std::vector<std::string>{"preparing", "running", "exited"}));
  EXPECT_EQ(launched.launch[0]["kind"], "status");
  EXPECT_EQ(launched.launch[1]["phase"], "running");
  EXPECT_EQ(launched.launch[2]["kind"], "log");
  EXPECT_EQ(launched.launch.back()["phase"], "exited");
  for (const auto& e : launched.launch) EXPECT_EQ(e["sessionId"], started["sessionId"]);
  // Each event is the record's own text: "kind" first, every key present.
  EXPECT_TRUE(launched.launch_texts.front().starts_with(R"({"kind":"status","sessionId":)")) << launched.launch_texts.front();
  EXPECT_TRUE(launched.launch_texts.front().ends_with(R"("javaPath":null,"javaMajor":null})")) << launched.launch_texts.front();

  const Report r = read_report(report);
  EXPECT_TRUE(r.has_jvm("-Xmx1024M"));
  EXPECT_EQ(r.facts.at("native"), "lwjgl64");
  EXPECT_EQ(r.after("--uuid"), kvr_auth::offline_player_uuid("Steve"));
  EXPECT_EQ(r.after("--username"), "Steve");
  const std::string classpath = r.facts.at("classpath");
  EXPECT_NE(classpath.find(".jar:" + data.string() + "/libraries/"), std::string::npos) << classpath;
  EXPECT_TRUE(classpath.ends_with(":" + (data / "versions/1.12.2/1.12.2.jar").string())) << classpath;
  EXPECT_TRUE(fs::exists(data / "versions/1.12.2/natives/liblwjgl64.so"));

  // Four libraries gone: the count and the first three paths, as the status and as the error.
  auto version = json::parse(slurp(data / "versions/1.12.2/1.12.2.json"));
  std::vector<fs::path> removed;
  for (const auto& lib : version["libraries"]) {
    if (removed.size() == 4) break;
    if (!lib.contains("downloads") || !lib["downloads"].contains("artifact") || lib.contains("rules")) continue;
    removed.push_back(data / "libraries" / lib["downloads"]["artifact"]["path"].get<std::string>());
    ASSERT_TRUE(fs::remove(removed.back())) << removed.back();
  }
  auto missing = invoke(dir, endpoints, "launch_start", {{"versionId", "1.12.2"}});
  ASSERT_EQ(missing.code, 1);
  const std::string message = "还缺 4 个文件，例如：\n" + removed[0].string() + "\n" + removed[1].string() + "\n" +
                              removed[2].string();
  EXPECT_EQ(missing.answer["error"]["title"], "游戏文件不完整");
  EXPECT_EQ(missing.answer["error"]["message"], message);
  EXPECT_EQ(statuses_of(missing.launch), (std::vector<std::string>{"preparing", "failed"}));
  EXPECT_EQ(missing.launch.back()["message"], message);
}

// A version of the stand-in written straight into the data root.
void install_stand_in(const fs::path& root, const std::string& id) {
  fs::create_directories(root / "versions" / id);
  std::ofstream(root / "versions" / id / (id + ".json"))
      << json{{"id", id}, {"type", "release"}, {"mainClass", "FakeGame"}, {"assets", "5"}, {"libraries", json::array()}}.dump();
  fs::copy_file(KVR_FAKE_GAME_JAR, root / "versions" / id / (id + ".jar"));
  fs::create_directories(root / "assets/indexes");
  std::ofstream(root / "assets/indexes/5.json") << R"({"objects":{}})";
}

TEST(LaunchCommands, ARunningGameKeepsItsVersionAndItsJavaAndStopsByItsVersionId) {
  Harness h;
  const fs::path root = h.state->dirs.root;
  install_stand_in(root, "stand-in");
  // The game runs on a runtime folder of the data root (the machine's JDK linked in).
  fs::create_directories(root / "java");
  fs::create_directory_symlink(fs::path(KVR_TEST_JAVA).parent_path().parent_path(), root / "java/java-runtime-gamma");
  const std::string java = (root / "java/java-runtime-gamma/bin/java").string();
  h.ok("config_patch", {{"patch", {{"java", {{"manualPath", java}}}, {"launch", {{"extraJvmArgs", "-Dfake.mode=wait"}}}}}});
  h.ok("account_add_offline", {{"name", "Steve"}});
  EXPECT_EQ(h.ok("launch_sessions"), json::array());

  const json started = h.ok("launch_start", {{"versionId", "stand-in"}});
  EXPECT_EQ(started["javaPath"], java);
  ASSERT_TRUE(h.app->wait_for_event([](const std::string& event, const json& e) {
    return event == "launch://event" && e["kind"] == "log" && e["text"] == "waiting";
  }));
  const json sessions = h.ok("launch_sessions");
  ASSERT_EQ(sessions.size(), 1U);
  EXPECT_EQ(sessions[0]["sessionId"], started["sessionId"]);
  EXPECT_EQ(sessions[0]["phase"], "running");
  EXPECT_EQ(sessions[0]["javaPath"], java);

  // While it runs the version can be neither deleted nor renamed, nor its Java removed.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"version_delete", {{"versionId", "stand-in"}}},
           {"version_rename", {{"versionId", "stand-in"}, {"newId", "renamed"}}}}) {
    const json e = h.err(name, args);
    EXPECT_EQ(e["title"], "这个版本正在运行") << name << e.dump();
  }
  EXPECT_EQ(h.err("java_remove", {{"component", "java-runtime-gamma"}})["title"], "Java 运行时正在使用");
  EXPECT_TRUE(fs::exists(root / "versions/stand-in/stand-in.json"));
  EXPECT_TRUE(fs::is_symlink(root / "java/java-runtime-gamma"));
  const json twice = h.err("launch_start", {{"versionId", "stand-in"}});
  EXPECT_EQ(twice["title"], "这个版本已经在运行了");

  EXPECT_EQ(h.ok("launch_stop", {{"target", "stand"}}), false);
  EXPECT_EQ(h.ok("launch_stop", {{"target", "stand-in"}}), true);
  ASSERT_TRUE(h.app->wait_for_event([](const std::string& event, const json& e) {
    return event == "launch://event" && e["kind"] == "status" && e["phase"] == "cancelled";
  }));
  // An unknown version fails as not installed, with its failed status after the first one.
  const json absent = h.err("launch_start", {{"versionId", "absent"}});
  EXPECT_EQ(absent["code"], "notFound") << absent.dump();
}

}  // namespace
}  // namespace kvr_desktop::testing
