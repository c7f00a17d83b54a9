// An installed version resolved over its ancestors and its files checked, on real data roots.

#include <string>

#include <gtest/gtest.h>

#include "kvr/core/rules.hpp"
#include "kvr/launch/version_files.hpp"
#include "kvr/service/resolved_version.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_service::launch::load_resolved_version;
using kvr_test::DataRoot;

// Builds the JSON by plain concatenation, so arguments must need no escaping and `libraries` is
// the ready-made inside of the array. An empty parent leaves inheritsFrom out, which makes the
// version the root of its chain. The main class carries the id, so a test can tell whose value
// survived the merge.
std::string version_json(const std::string& id, const std::string& parent, const std::string& libraries) {
  std::string json = "{\"id\":\"" + id + "\"";
  if (!parent.empty()) json += ",\"inheritsFrom\":\"" + parent + "\"";
  return json + ",\"mainClass\":\"main." + id + "\",\"libraries\":[" + libraries + "]}";
}

// Gives only a coordinate and a repository, with no explicit file path, so the jar's place has to
// be derived from the coordinate: org.ow2.asm:asm:9.6 becomes org/ow2/asm/asm/9.6/asm-9.6.jar.
std::string library(const std::string& coordinate) {
  return "{\"name\":\"" + coordinate + "\",\"url\":\"https://maven.example/\"}";
}

std::vector<std::string> names(const kvr_core::VersionDetail& detail) {
  std::vector<std::string> out;
  for (const auto& lib : detail.libraries) out.push_back(lib.name);
  return out;
}

TEST(LaunchFiles, LoaderOverVanillaUsesTheParentsJarAndListsWhatIsMissing) {
  DataRoot data;
  data.add_vanilla_1_20_1();
  data.add_version("fabric-loader-0.15.11-1.20.1",
                   version_json("fabric-loader-0.15.11-1.20.1", "1.20.1",
                                library("net.fabricmc:fabric-loader:0.15.11") + "," + library("org.ow2.asm:asm:9.6")));
  // The asset index is put in place while the library jars are not, so the count of missing files
  // below can be stated in terms of the classpath alone.
  kvr_test::write_text(data.root() / "assets/indexes/5.json", "{}");

  auto resolved = load_resolved_version(data.dirs(), "fabric-loader-0.15.11-1.20.1");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->chain, (std::vector<std::string>{"fabric-loader-0.15.11-1.20.1", "1.20.1"}));
  EXPECT_EQ(resolved->detail.main_class, "main.fabric-loader-0.15.11-1.20.1");
  // The merged result is flat: the parent is already folded in, so no link to it remains to be
  // followed again.
  EXPECT_EQ(resolved->detail.inherits_from, std::nullopt);
  EXPECT_EQ(names(resolved->detail).front(), "net.fabricmc:fabric-loader:0.15.11");

  // Uses a fixed Linux profile, so the library rules give the same result on whatever system runs
  // the test.
  const auto context = kvr_core::rule_context_for(kvr_core::kLinuxProfile);
  auto check = kvr_launch::check_version_files(data.dirs(), *resolved, context);
  ASSERT_TRUE(check) << check.error().message;
  // The loader has no jar of its own: the game runs on the vanilla jar.
  EXPECT_EQ(check->classpath.back(), data.version("1.20.1") / "1.20.1.jar");
  const fs::path libs = data.root() / "libraries";
  // Stops before the indexing below. Two missing jars come from the loader, so a third shows that
  // the parent's libraries are checked too.
  ASSERT_GE(check->missing.size(), 3U);
  EXPECT_EQ(check->missing[0], libs / "net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar");
  EXPECT_EQ(check->missing[1], libs / "org/ow2/asm/asm/9.6/asm-9.6.jar");
  // Everything on the classpath is missing except its last entry, the vanilla jar.
  EXPECT_EQ(check->missing.size(), check->classpath.size() - 1);
  // Linux natives of the vanilla version are libraries of their own, not natives jars.
  EXPECT_TRUE(check->natives.empty());
}

TEST(LaunchFiles, ChainsAreCutAtCyclesAndAtEightVersions) {
  DataRoot data;
  // A child listing the same artifact as its parent in another version keeps only its own.
  data.add_version("child", version_json("child", "parent", library("com.example:dup:2.0")));
  data.add_version("parent", version_json("parent", "", library("com.example:dup:1.0") + "," + library("com.example:p:1")));
  auto merged = load_resolved_version(data.dirs(), "child");
  ASSERT_TRUE(merged);
  // Duplicates are matched on group and artifact without the version, so the child's dup 2.0
  // replaces the parent's 1.0. The child's libraries come first, then what the parent adds.
  EXPECT_EQ(names(merged->detail), (std::vector<std::string>{"com.example:dup:2.0", "com.example:p:1"}));

  data.add_version("self", version_json("self", "self", library("com.example:s:1")));
  auto self = load_resolved_version(data.dirs(), "self");
  ASSERT_TRUE(self);
  // A parent already in the chain ends it without an error, and the version's library is not
  // merged twice.
  EXPECT_EQ(self->chain, (std::vector<std::string>{"self"}));
  EXPECT_EQ(names(self->detail), (std::vector<std::string>{"com.example:s:1"}));

  data.add_version("ping", version_json("ping", "pong", library("com.example:ping:1")));
  data.add_version("pong", version_json("pong", "ping", library("com.example:pong:1")));
  EXPECT_EQ(load_resolved_version(data.dirs(), "ping")->chain, (std::vector<std::string>{"ping", "pong"}));

  // Makes nine versions, v0 to v8, each inheriting from the next; v8 has no parent. Each has a
  // library of its own, so the merged list shows exactly which versions took part.
  for (int i = 0; i < 9; ++i) {
    const std::string id = "v" + std::to_string(i);
    data.add_version(id, version_json(id, i < 8 ? "v" + std::to_string(i + 1) : "", library("com.example:l" + id + ":1")));
  }
  auto nine = load_resolved_version(data.dirs(), "v0");
  ASSERT_TRUE(nine);
  // The ninth version, v8, is dropped and loading still succeeds; the library of v7 is therefore
  // the last one.
  EXPECT_EQ(nine->chain, (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"}));
  EXPECT_EQ(nine->detail.libraries.size(), 8U);
  EXPECT_EQ(names(nine->detail).back(), "com.example:lv7:1");
}

TEST(LaunchFiles, MissingAncestorsAndUnsafeIdsFail) {
  DataRoot data;
  data.add_version("orphan", version_json("orphan", "gone", ""));
  auto orphan = load_resolved_version(data.dirs(), "orphan");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().title, "版本未安装");
  // The message names the ancestor that is absent, not just the version that was asked for.
  EXPECT_NE(orphan.error().message.find("gone"), std::string::npos);

  EXPECT_EQ(load_resolved_version(data.dirs(), "absent").error().title, "版本未安装");
  // Path parts, a control character and a blank id are refused as invalid, which the code keeps
  // apart from a well-formed id that is not installed.
  for (std::string id : {"../x", "a/b", "..", "bad\x01id", " "}) {
    auto refused = load_resolved_version(data.dirs(), id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Validation) << id;
  }
  // A parent id that could leave the versions folder is refused, not followed.
  kvr_test::write_text(data.root() / "x/x.json", version_json("x", "", ""));
  data.add_version("climber", version_json("climber", "../../x", ""));
  auto climber = load_resolved_version(data.dirs(), "climber");
  ASSERT_FALSE(climber);
  EXPECT_EQ(climber.error().code, kvr_core::ErrorCode::Validation);
}

}  // namespace
