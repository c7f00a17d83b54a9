// The Java commands through the dispatcher, over a sandbox of fake installations and a runtime
// index served on 127.0.0.1.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "kvr/service/java.hpp"

namespace kvr_desktop::testing {
namespace {

namespace fs = std::filesystem;

// Fakes Java installations with shell scripts that print a version line to stderr, then calls the
// java commands through the harness and compares their answers, mostly as raw text so that key
// order counts. Before each test the fixture serves a stored runtime index and narrows detection
// to a folder of the sandbox holding one Java, while a second one lies under the data root. The
// tests add version folders where a suggestion depends on them.
void fake_java(const fs::path& java, const std::string& version) {
  fs::create_directories(java.parent_path());
  std::ofstream(java) << "#!/bin/sh\necho 'openjdk version \"" << version << "\"' >&2\n";
  fs::permissions(java, fs::perms::owner_all);
}

// A missing file gives an empty string, which would then be served as an empty index.
std::string fixture(const std::string& relative) {
  std::ifstream in(fs::path(KVR_FIXTURES_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Member order matters: the harness needs the server's address, and the paths need the harness's
// folder. Destruction runs backwards, so the server outlives the harness that points to it.
class JavaCommands : public ::testing::Test {
 protected:
  kvr_testing::TestServer server;
  Harness h{server.base()};
  fs::path data = h.dir.path() / "data";
  fs::path managed = data / "java/java-runtime-gamma/bin/java";
  fs::path system = h.dir.path() / "jvm/vendor-8/bin/java";

  void SetUp() override {
    server.answer("/meta" + std::string(kvr_service::java::kRuntimeIndexPath), 200, fixture("mojang/runtime/all.json"),
                  "application/json");
    // The machine's own Java installations stay out of the answers.
    h.state->java->detect.environment = {};
    // The root is the folder that holds installations, one level above vendor-8. It has to be set
    // before the first command looks for Java.
    h.state->java->detect.environment.system_roots = {h.dir.path() / "jvm"};
    fake_java(managed, "17.0.15");
    // In the old numbering the second part is the major version: 1.8.0_402 counts as 8, while
    // 17.0.15 counts as 17.
    fake_java(system, "1.8.0_402");
  }
  // Folder and file must carry the same id, and the folder has to come first because ofstream does
  // not create directories.
  void add_version(const std::string& id, const std::string& json) {
    fs::create_directories(data / "versions" / id);
    std::ofstream(data / "versions" / id / (id + ".json")) << json;
  }
};

TEST_F(JavaCommands, ListsAnswerInTheirKeyOrder) {
  auto list = h.call("java_list");
  ASSERT_TRUE(list && list->ok);
  EXPECT_EQ(list->json, R"([{"path":")" + managed.string() + R"(","version":"17.0.15","major":17},{"path":")" +
                            system.string() + R"(","version":"1.8.0_402","major":8}])");
  auto detected = h.call("java_detected");
  ASSERT_TRUE(detected && detected->ok);
  EXPECT_EQ(detected->json, R"([{"path":")" + managed.string() + R"(","version":"17.0.15","major":17,"managed":true},)" +
                                R"({"path":")" + system.string() + R"(","version":"1.8.0_402","major":8,"managed":false}])");
}

TEST_F(JavaCommands, SuggestAnswersNullOrTheComponent) {
  // A version that is not on disk gives a successful null, not an error.
  auto absent = h.call("java_suggest", {{"versionId", "1.21"}});
  ASSERT_TRUE(absent && absent->ok);
  EXPECT_EQ(absent->json, "null");
  // The file names no Java requirement, yet 21 is suggested. systemJava is null because the
  // sandbox offers only 17 and 8.
  add_version("1.21", R"({"id":"1.21"})");
  auto delta = h.call("java_suggest", {{"versionId", "1.21"}});
  ASSERT_TRUE(delta && delta->ok);
  EXPECT_EQ(delta->json, R"({"name":"java-runtime-delta","label":"Java 21（java-runtime-delta）","major":21,)"
                         R"("version":"21.0.7","installed":false,"path":null,"sizeOnDisk":null,"systemJava":null})");
  // Minecraft 1.20.1 runs on Java 17, which the sandbox has, so there is nothing to suggest.
  add_version("1.20.1", R"({"id":"1.20.1"})");
  EXPECT_EQ(h.call("java_suggest", {{"versionId", "1.20.1"}})->json, "null");

  auto missing = h.call("java_suggest");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->json.find("missing required key versionId"), std::string::npos);
}

TEST_F(JavaCommands, RuntimeCommandsAnswer) {
  auto components = h.call("java_components");
  ASSERT_TRUE(components && components->ok);
  const auto views = nlohmann::json::parse(components->json);
  std::vector<std::string> names;
  for (const auto& view : views) names.push_back(view["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"jre-legacy", "java-runtime-alpha", "java-runtime-beta", "java-runtime-gamma",
                                             "java-runtime-delta", "java-runtime-epsilon"}));
  // Position 0 makes this a prefix check; it stops at the path, which changes with each sandbox.
  // The Java 8 under jvm fills systemJava.
  EXPECT_EQ(components->json.find(R"([{"name":"jre-legacy","label":"Java 8（jre-legacy）","major":8,"version":"8u202",)"
                                  R"("installed":false,"path":null,"sizeOnDisk":null,"systemJava":{"path":")"),
            0U);
  // A folder with a java but no finished install does not count.
  EXPECT_EQ(views[3]["installed"], false);

  // The component names a folder under data/java, so "../x" would lead out of it. "a.b" is refused
  // as well, although it climbs nowhere.
  EXPECT_EQ(h.err("java_install", {{"component", "../x"}})["title"], "非法的组件名");
  EXPECT_EQ(h.err("java_remove", {{"component", "a.b"}})["title"], "非法的组件名");
  // Removal works although the component was just reported as not installed, and it takes the java
  // file with it.
  auto removed = h.call("java_remove", {{"component", "java-runtime-gamma"}});
  ASSERT_TRUE(removed && removed->ok);
  EXPECT_EQ(removed->json, "null");
  EXPECT_FALSE(fs::exists(managed));
}

}  // namespace
}  // namespace kvr_desktop::testing
