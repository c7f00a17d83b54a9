// The Java operations over a sandbox of fake installations, a real data root and a runtime
// index served on 127.0.0.1.

#include <string>

#include <gtest/gtest.h>

#include "kvr/core/runtime.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/service/java.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/testing/http_server.hpp"
#include "kvr/testing/run_sync.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_service::java::JavaAccess;
using kvr_service::java::JavaComponentView;

// Writes a shell script that prints `openjdk version "..."` to stderr, where a real `java
// -version` prints it. Detection can therefore run the fake like an installed Java. Without the
// execute bit from owner_all the script could not be started.
void fake_java(const fs::path& java, const std::string& version) {
  kvr_test::write_text(java, "#!/bin/sh\necho 'openjdk version \"" + version + "\"' >&2\n");
  fs::permissions(java, fs::perms::owner_all);
}

class JavaService : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: `access` borrows its blocking pool, and run() drives its
  // tasks on it.
  kvr_core::Runtime runtime{{.task_threads = 2, .blocking_threads = 2}};
  kvr_testing::TestServer official;
  kvr_testing::TestServer mirror;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot slot;
  kvr_service::sources::SourceAccess sources;
  kvr_core::MetadataCache cache;
  kvr_test::DataRoot data;
  JavaAccess access;

  // Wires `access` to the fixture's own members through raw pointers, so these members must live
  // as long as any operation that uses it. The three fake installations are written here too, so
  // each test starts with two Java 17 and one Java 8.
  void SetUp() override {
    endpoints.version_metadata = official.base();
    endpoints.bmclapi_base = mirror.base();
    const kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
    sources.endpoints = &endpoints;
    sources.client = *kvr_net::new_metadata_client(reactor, choice, {});
    sources.probe_slot = &slot;
    // Captures by copy because `choice` is a local of SetUp, while the function is called later,
    // from the tests.
    sources.metadata_choice = [choice] { return choice; };
    sources.download_choice = sources.metadata_choice;
    official.answer(std::string(kvr_service::java::kRuntimeIndexPath), 200,
                    kvr_test::fixture_text("mojang/runtime/all.json"), "application/json");

    access.dirs = data.dirs();
    access.blocking = &runtime.blocking_pool();
    access.sources = &sources;
    access.cache = &cache;
    access.index_address = official.url(std::string(kvr_service::java::kRuntimeIndexPath));
    // The environment is reset and the sandbox folder is made the one system root, so the exact
    // count of three in the list test does not hang on what the machine has installed.
    access.detect.environment = {};
    access.detect.environment.system_roots = {data.root() / "system-jvm"};
    fake_java(data.root() / "system-jvm/vendor-17/bin/java", "17.0.10");
    fake_java(data.root() / "system-jvm/vendor-8/bin/java", "1.8.0_402");
    // Lies under the data root's own java folder instead of a system root, which is what makes the
    // listing report it as managed.
    fake_java(data.root() / "java/java-runtime-gamma/bin/java", "17.0.15");
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine has finished on the runtime; the task is moved
    // because an awaitable cannot be copied.
    return kvr_testing::run_sync(runtime, std::move(task));
  }
  std::optional<JavaComponentView> suggest(const std::string& id) {
    return run(kvr_service::java::java_suggest(access, id));
  }
};

// Both listings must agree on the order: the managed runtime first, then the system ones with 17
// before 8. The major number is not simply the first part of the version: "17.0.15" gives 17, but
// the old scheme's "1.8.0_402" gives 8.
TEST_F(JavaService, ListsFindTheManagedRuntimesBesideTheSystemOnes) {
  const auto list = run(kvr_service::java::java_list(access));
  const auto views = run(kvr_service::java::list_java_runtimes(access));
  const std::string managed = (data.root() / "java/java-runtime-gamma/bin/java").string();
  const std::string vendor17 = (data.root() / "system-jvm/vendor-17/bin/java").string();
  const std::string vendor8 = (data.root() / "system-jvm/vendor-8/bin/java").string();
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0], (kvr_service::java::JavaInstallationEntry{managed, "17.0.15", 17}));
  EXPECT_EQ(list[1].path, vendor17);
  EXPECT_EQ(list[2], (kvr_service::java::JavaInstallationEntry{vendor8, "1.8.0_402", 8}));
  ASSERT_EQ(views.size(), 3U);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(views[i].path, list[i].path);
    EXPECT_EQ(views[i].managed, i == 0);
  }
  // Comparing the whole object pins the key names and would also catch an extra key.
  EXPECT_EQ(kvr_core::json::to_value(views[0]),
            nlohmann::json::parse(R"({"path":")" + managed + R"(","version":"17.0.15","major":17,"managed":true})"));
}

TEST_F(JavaService, SuggestionOnlyWhenNothingInstalledFits) {
  // An id with no version folder gives no suggestion instead of an error.
  EXPECT_EQ(suggest("not-installed"), std::nullopt);
  // The file holds nothing but an id, so the Java it needs has to be worked out from the id
  // itself: 17 here, 8 for 1.12.2 and 21 for 1.21.
  data.add_version("1.20.1", R"({"id":"1.20.1"})");
  EXPECT_EQ(suggest("1.20.1"), std::nullopt);  // the Java 17 installs fit
  data.add_version("1.12.2", R"({"id":"1.12.2"})");
  EXPECT_EQ(suggest("1.12.2"), std::nullopt);  // so does Java 8
  // The index is not requested while an installed Java fits, so these calls cost no network
  // traffic.
  EXPECT_EQ(official.hit_count(), 0U);

  data.add_version("1.21", R"({"id":"1.21"})");
  // 1.21 needs Java 21 and the sandbox has 17, 17 and 8, so this is the first call that has to
  // read the index. The version 21.0.7 comes from there.
  auto delta = suggest("1.21");
  ASSERT_TRUE(delta);
  JavaComponentView expected{"java-runtime-delta", "Java 21（java-runtime-delta）", 21, "21.0.7", false, {}, {}, {}};
  EXPECT_EQ(*delta, expected);
  const auto value = kvr_core::json::to_value(*delta);
  // Absent values are written as explicit nulls; at() would throw if the key were left out.
  EXPECT_TRUE(value.at("path").is_null());
  EXPECT_TRUE(value.at("sizeOnDisk").is_null());
  EXPECT_TRUE(value.at("systemJava").is_null());

  // The version file's own Java major counts; the index is read once and then cached.
  data.add_version("24w14a", R"({"id":"24w14a","javaVersion":{"component":"java-runtime-epsilon","majorVersion":25}})");
  auto epsilon = suggest("24w14a");
  ASSERT_TRUE(epsilon);
  EXPECT_EQ(epsilon->name, "java-runtime-epsilon");
  EXPECT_EQ(epsilon->version, "25.0.1");
  // Two suggestions, one request: 1.21 fetched the index and 24w14a was answered from the cache.
  EXPECT_EQ(official.hit_count(), 1U);

  // Nothing official serves Java 26.
  data.add_version("future", R"({"id":"future","javaVersion":{"majorVersion":26}})");
  EXPECT_EQ(suggest("future"), std::nullopt);
}

TEST_F(JavaService, SuggestionWithoutTheIndexKeepsAnEmptyVersion) {
  // Nothing is registered at this path, so the fetch fails. It must be set before the first
  // suggestion, which would otherwise fill the cache from the working address.
  access.index_address = official.url("/gone.json");
  data.add_version("1.21", R"({"id":"1.21"})");
  auto delta = suggest("1.21");
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->name, "java-runtime-delta");
  EXPECT_EQ(delta->version, "");
  // A failed fetch leaves no entry behind, so a later call is not stuck with an empty index.
  EXPECT_TRUE(cache.get(kvr_service::java::kRuntimeIndexCacheKey) == nullptr);
}

TEST_F(JavaService, ComponentNamesAndTheJavaOfARunningGame) {
  for (std::string_view good : {"java-runtime-gamma", "jre-legacy", "a", "A_b-9"})
    EXPECT_TRUE(kvr_service::java::validate_runtime_component_name(good)) << good;
  // Covers the empty name, one character over the length limit, path parts, a space and a
  // non-ASCII letter. Even the single dot in "a.b" is refused, so no form of ".." can get through.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("../x"), std::string("a..b"),
                          std::string("a.b"), std::string("a b"), std::string("a/b"), std::string("é")}) {
    auto refused = kvr_service::java::validate_runtime_component_name(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().title, "非法的组件名");
    EXPECT_EQ(refused.error().message, bad + " 不是合法的 Java 运行时组件名");
    EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Unsupported);
  }
  // The limit is inclusive: 64 characters pass, 65 were refused above.
  EXPECT_TRUE(kvr_service::java::validate_runtime_component_name(std::string(64, 'a')));

  const auto dirs = data.dirs();
  const fs::path gamma_java = data.root() / "java/java-runtime-gamma/bin/java";
  using kvr_service::java::java_uses_runtime_component;
  EXPECT_TRUE(java_uses_runtime_component(dirs, gamma_java, "java-runtime-gamma"));
  EXPECT_FALSE(java_uses_runtime_component(dirs, gamma_java, "java-runtime-delta"));
  // Joined to the java folder this would lead to the very same program, yet the answer is false
  // because the name is not a valid component name.
  EXPECT_FALSE(java_uses_runtime_component(dirs, gamma_java, "../java/java-runtime-gamma"));
  EXPECT_FALSE(java_uses_runtime_component(dirs, data.root() / "system-jvm/vendor-17/bin/java", "java-runtime-gamma"));
  // The same program reached through a link.
  fs::create_directory_symlink(data.root() / "java/java-runtime-gamma", data.root() / "gamma-link");
  // As text this path is not below the java folder, so the match depends on links being resolved
  // before comparing.
  EXPECT_TRUE(java_uses_runtime_component(dirs, data.root() / "gamma-link/bin/java", "java-runtime-gamma"));
}

}  // namespace
