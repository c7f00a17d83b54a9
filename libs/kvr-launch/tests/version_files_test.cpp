// The file check of an installed version on real data folders.

#include <gtest/gtest.h>

#include <string>

#include "kvr/core/paths.hpp"
#include "kvr/core/rules.hpp"
#include "kvr/core/version_detail.hpp"
#include "kvr/launch/version_files.hpp"
#include "launch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_launch::check_version_files;
using kvr_launch::NativesJar;
using kvr_launch::ResolvedVersion;
using kvr_launch_testing::TempDir;
using kvr_launch_testing::write_file;

// ASSERT macros need a void function, so a failed parse is recorded with EXPECT and an empty
// detail is returned to let the caller go on.
kvr_core::VersionDetail parse(const std::string& text) {
  auto detail = kvr_core::parse_version_json(text);
  EXPECT_TRUE(detail) << (detail ? "" : detail.error().message);
  return detail ? *detail : kvr_core::VersionDetail{};
}

// GoogleTest builds a new fixture for each test, so every test starts with its own data folders
// and adds just the files it needs.
class VersionFiles : public ::testing::Test {
 protected:
  // Must stay declared before `dirs`, whose initializer reads its path; members are initialized in
  // declaration order.
  TempDir temp;
  kvr_core::DataDirs dirs{temp.path() / "data", temp.path() / "cache"};
  // Rules are evaluated for this explicit Linux profile, which is why osx and windows entries drop
  // out below.
  kvr_core::RuleContext linux = kvr_core::rule_context_for(kvr_core::kLinuxProfile);

  fs::path lib(const std::string& relative) const { return kvr_core::libraries_dir(dirs) / relative; }
  // One byte is enough to stand for a jar or an index: the tests expect such files to count as
  // present.
  void touch(const fs::path& path) const { write_file(path, "x"); }
  void add_version_jar(const std::string& id, const std::string& file) const {
    touch(kvr_core::versions_dir(dirs) / id / file);
  }
  void add_index(const std::string& id) const { touch(kvr_core::asset_indexes_dir(dirs) / (id + ".json")); }
};

// Uses a real version description. The client jar and the asset index are created first because
// their absence is an error, whereas absent libraries are merely listed in `missing`.
TEST_F(VersionFiles, RealVersionListsClasspathNativesAndMissingInLibraryOrder) {
  const auto detail = parse(kvr_launch_testing::read_file(fs::path(KVR_FIXTURES_DIR) / "mojang/versions/1.12.2.json"));
  add_version_jar("1.12.2", "1.12.2.jar");
  add_index("1.12");
  // Every file present first, to learn the lists; then three of them go.
  const ResolvedVersion version{detail, {"1.12.2"}};
  auto all = check_version_files(dirs, version, linux);
  ASSERT_TRUE(all) << all.error().message;
  // The check's own answer supplies the paths to create, so the test need not repeat the whole
  // library list.
  for (const auto& path : all->classpath) touch(path);
  for (const auto& jar : all->natives) touch(jar.jar);
  auto full = check_version_files(dirs, version, linux);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->missing.empty());
  // The client jar comes after all libraries.
  EXPECT_EQ(full->classpath.back(), kvr_core::versions_dir(dirs) / "1.12.2" / "1.12.2.jar");

  // The linux natives of every library whose rules allow linux, with their exclude prefixes;
  // the osx-only libraries add nothing.
  const std::vector<NativesJar> natives{
      {lib("org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"),
       {"META-INF/"}},
      {lib("net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"), {"META-INF/"}},
      {lib("com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar"), {"META-INF/"}},
  };
  EXPECT_EQ(full->natives, natives);
  for (const auto& path : full->classpath) EXPECT_EQ(path.string().find("java-objc-bridge"), std::string::npos);

  const fs::path first = full->classpath.front();
  // The last entry is the client jar, so the one before it is the last library on the classpath.
  const fs::path later = full->classpath[full->classpath.size() - 2];
  // Removed in the order later, natives, first, so that the expected list below can only come from
  // library order and not from the order of removal.
  fs::remove(later);
  fs::remove(natives[1].jar);
  fs::remove(first);
  auto partial = check_version_files(dirs, version, linux);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->missing, (std::vector<fs::path>{first, natives[1].jar, later}));
  // The classpath names what the version needs, whether or not the files exist.
  EXPECT_EQ(partial->classpath, full->classpath);
}

// Each library here exercises one rule. The osx-only and windows-only entries and the malformed
// coordinate must vanish silently, without an error or a `missing` entry.
TEST_F(VersionFiles, LibrariesThatAddNothingOrOnlyNatives) {
  const auto detail = parse(R"({"id":"v","assetIndex":{"id":"5","sha1":"a","size":1,"totalSize":1,"url":"u"},"libraries":[
    {"url":"https://maven.example/","name":"com.example:dup:1.0"},
    {"url":"https://maven.example/","name":"com.example:dup:2.0"},
    {"url":"https://maven.example/","name":"com.example:dup:2.0:natives-linux"},
    {"url":"https://maven.example/","name":"com.example:osx-only:1.0","rules":[{"action":"allow","os":{"name":"osx"}}]},
    {"name":"com.example:natives-only:1.0","natives":{"linux":"natives-linux-${arch}"},
     "downloads":{"classifiers":{"natives-linux-64":{"url":"u","sha1":"s","size":1}}},"extract":{"exclude":["META-INF/","x/"]}},
    {"name":"com.example:windows-natives:1.0","natives":{"windows":"natives-windows"},
     "downloads":{"classifiers":{"natives-windows":{"url":"u","path":"w.jar"}}}},
    {"url":"https://maven.example/","name":"not a coordinate"}
  ]})");
  add_version_jar("v", "v.jar");
  // With the jar and index in place, the check succeeds and `missing` can hold libraries alone.
  add_index("5");
  auto check = check_version_files(dirs, {detail, {"v"}}, linux);
  ASSERT_TRUE(check) << check.error().message;
  // The first of two versions of one artifact wins; a classifier is an artifact of its own.
  const std::vector<fs::path> classpath{lib("com/example/dup/1.0/dup-1.0.jar"),
                                        lib("com/example/dup/2.0/dup-2.0-natives-linux.jar"),
                                        kvr_core::versions_dir(dirs) / "v" / "v.jar"};
  EXPECT_EQ(check->classpath, classpath);
  // `${arch}` becomes 64, giving the classifier "natives-linux-64". That download has no "path",
  // so the jar's path is built from the coordinate and classifier.
  const fs::path natives_jar = lib("com/example/natives-only/1.0/natives-only-1.0-natives-linux-64.jar");
  EXPECT_EQ(check->natives, (std::vector<NativesJar>{{natives_jar, {"META-INF/", "x/"}}}));
  // The client jar exists and is therefore left out; the natives jar is listed along with the
  // classpath libraries.
  EXPECT_EQ(check->missing, (std::vector<fs::path>{classpath[0], classpath[1], natives_jar}));
}

// Jars are added from the far end of the chain towards the version itself, so each step must
// displace the previous answer.
TEST_F(VersionFiles, ClientJarFromTheVersionThenAlongTheChain) {
  const auto detail = parse(R"({"id":"loader","assets":"legacy","libraries":[]})");
  add_index("legacy");
  // The version's own id comes first, then its parents in order of preference.
  const ResolvedVersion version{detail, {"loader", "middle", "1.20.1"}};

  auto none = check_version_files(dirs, version, linux);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().title, "找不到客户端 jar");
  // All three folders were without a jar, yet the message names the first id, the version being
  // checked.
  EXPECT_EQ(none.error().message, "loader 的目录里没有 .jar 文件");
  EXPECT_EQ(none.error().hint, "重新安装这个版本");
  EXPECT_EQ(none.error().code, kvr_core::ErrorCode::NotFound);

  add_version_jar("1.20.1", "1.20.1.jar");
  EXPECT_EQ(check_version_files(dirs, version, linux)->classpath.back(),
            kvr_core::versions_dir(dirs) / "1.20.1" / "1.20.1.jar");
  // A nearer folder wins even when its jar is not named after the id.
  add_version_jar("middle", "renamed.jar");
  EXPECT_EQ(check_version_files(dirs, version, linux)->classpath.back(),
            kvr_core::versions_dir(dirs) / "middle" / "renamed.jar");
  add_version_jar("loader", "b.jar");
  // Created after "b.jar" but chosen before it: among other names the alphabetical first is taken.
  add_version_jar("loader", "a.jar");
  EXPECT_EQ(check_version_files(dirs, version, linux)->classpath.back(),
            kvr_core::versions_dir(dirs) / "loader" / "a.jar");
  // "loader.jar" sorts after "a.jar", so its win shows that the jar named after the id has
  // precedence over sorting.
  add_version_jar("loader", "loader.jar");
  EXPECT_EQ(check_version_files(dirs, version, linux)->classpath.back(),
            kvr_core::versions_dir(dirs) / "loader" / "loader.jar");
}

TEST_F(VersionFiles, AssetIndexIdAndItsAbsence) {
  add_version_jar("v", "v.jar");
  struct Case {
    std::string json;
    std::string index;
  };
  // "assets" wins over the id in "assetIndex", and "legacy" is used when both are absent. The
  // three ids differ because the cases share one data folder; an index added for one case must not
  // satisfy the next.
  const Case cases[] = {
      {R"({"id":"v","assets":"1.12","assetIndex":{"id":"5","sha1":"a","size":1,"totalSize":1,"url":"u"}})", "1.12"},
      {R"({"id":"v","assetIndex":{"id":"5","sha1":"a","size":1,"totalSize":1,"url":"u"}})", "5"},
      {R"({"id":"v"})", "legacy"},
  };
  for (const auto& c : cases) {
    const ResolvedVersion version{parse(c.json), {"v"}};
    EXPECT_EQ(kvr_core::version_asset_index_id(version.detail), c.index);
    auto absent = check_version_files(dirs, version, linux);
    ASSERT_FALSE(absent) << c.index;
    EXPECT_EQ(absent.error().title, "缺少资源索引");
    EXPECT_EQ(absent.error().message, kvr_core::assets_dir(dirs).string() + " 下找不到 indexes/" + c.index + ".json");
    EXPECT_EQ(absent.error().hint, "在下载页对这个版本点「校验并修复」，会补下缺失的资源索引");
    // Adding the index is the only change between the failing and the succeeding check.
    add_index(c.index);
    EXPECT_TRUE(check_version_files(dirs, version, linux)) << c.index;
  }
}

// The jar and index for "v" exist, so a refusal cannot be blamed on a missing file.
TEST_F(VersionFiles, IdsThatCannotNameAFolderAreRefusedBeforeAnyPath) {
  add_version_jar("v", "v.jar");
  add_index("legacy");
  // A bad id is refused in any position, even behind a "v" that already has its jar, and so is an
  // empty chain. Spelling out the first element's type lets the others be plain braces.
  for (const auto& chain : {std::vector<std::string>{"../x"}, {"v", "../x"}, {"v", "a/b"}, {"v", ""}, {}}) {
    auto refused = check_version_files(dirs, {parse(R"({"id":"v"})"), chain}, linux);
    ASSERT_FALSE(refused);
    // Validation, not NotFound, shows that the id itself was rejected.
    EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Validation);
  }
}

}  // namespace
