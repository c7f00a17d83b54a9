// Official runtimes installed from 127.0.0.1: an index shaped as Mojang's, manifests served by a
// scripted server and files by nginx, the real JDK 17's files among them, so the installed
// `bin/java` really runs.

#include <sys/stat.h>

#include <cstdio>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "kvr/core/digest.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/launch/runtime_folder.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/service/java_runtime.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/testing/http_server.hpp"
#include "jdk_runtime_files.hpp"
#include "nginx.hpp"
#include "support.hpp"
#include "version_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace java = kvr_service::java;
using kvr_download::TaskPhase;
using kvr_download::TaskProgress;
using nlohmann::json;

using kvr_test::file_entry;
using kvr_test::kJdk;
using kvr_test::sha1_of_file;
// A manifest entry carrying this digest must be left out of the installation; the first test gives
// it to lib/excluded and expects no such file.
constexpr std::string_view kExcludedSha1 = "4cd2a836254a983873ee752ae3a3de0f2794f992";

// Joins the engine, the servers, the sources and a temporary data root into one JavaAccess.
// `access` points at `sources` and `cache`, and `sources` points at `endpoints` and `slot`, so
// these members must stay in place while a coroutine or task is running. Tests change them through
// the helpers instead of building a second access.
class JavaRuntime : public ::testing::Test {
 protected:
  kvr_download::testing::Engine engine;
  kvr_testing::TestServer official;
  kvr_testing::TestServer mirror;
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot slot;
  kvr_service::sources::SourceAccess sources;
  kvr_core::MetadataCache cache;
  kvr_test::DataRoot data;
  std::shared_ptr<kvr_download::TaskRegistry> registry = std::make_shared<kvr_download::TaskRegistry>();
  java::JavaAccess access;
  std::string index_path = std::string(java::kRuntimeIndexPath);
  std::vector<TaskProgress> published;
  std::mutex published_lock;

  void SetUp() override {
    // Both metadata and game files go to the scripted server, so its hit counts show which
    // requests were made and which were answered from the cache.
    endpoints.version_metadata = official.base();
    endpoints.game_files = official.base();
    use_sources({{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::OfficialFirst, false});
    access.dirs = data.dirs();
    access.blocking = &engine.runtime.blocking_pool();
    access.sources = &sources;
    access.cache = &cache;
    access.index_address = official.url(index_path);
    access.detect.environment = {};
    // No system folders are searched, so a Java installed on the machine running the tests cannot
    // satisfy a requirement and hide a missing download.
    access.detect.environment.system_roots = {};
    access.registry = registry;
    access.job_context = [this] {
      return kvr_download::JobContext{engine.context, registry, kvr_core::DownloadConfig{}, true};
    };
    access.task_poll = std::chrono::milliseconds(20);
  }

  // Rebuilds the client and sets the same choice for metadata and downloads. `sources` is changed
  // in place because `access` keeps a pointer to it, so a test may call this again to put a mirror
  // behind the official source.
  void use_sources(kvr_net::SourceSettings choice) {
    sources.endpoints = &endpoints;
    sources.client = *kvr_net::new_metadata_client(reactor, choice, {});
    sources.probe_slot = &slot;
    sources.metadata_choice = [choice] { return choice; };
    sources.download_choice = sources.metadata_choice;
  }

  // The fixture's index with the linux builds of `component` pointing at `manifest_path`.
  void serve_index(const std::string& component, const std::string& manifest_path, const std::string& manifest) {
    // Replaces the manifest reference of the component's first linux build and leaves the rest of
    // the fixture as it is. Digest and size are computed from the text served, so a manifest
    // passes its checks unless a test alters the reference or the body.
    json index = json::parse(kvr_test::fixture_text("mojang/runtime/all.json"));
    auto& build = index["linux"][component][0];
    build["manifest"] = {{"url", official.url(manifest_path)},
                         {"sha1", kvr_core::hex_digest(kvr_core::DigestKind::Sha1, manifest)},
                         {"size", manifest.size()}};
    official.answer(index_path, 200, index.dump(), "application/json");
    official.answer(manifest_path, 200, manifest, "application/json");
  }

  // Progress may arrive on the runtime's threads, hence the lock. Tests read `published` without
  // it, after the call that produced the progress has returned.
  kvr_download::ProgressSink sink() {
    return [this](TaskProgress p) {
      std::lock_guard lock(published_lock);
      published.push_back(std::move(p));
    };
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return engine.run(std::move(task));
  }
  // Returns as soon as the task has started, so its result can still be Running; ensure() below
  // waits for the task to end.
  kvr_core::Result<TaskProgress> install(const std::string& component) {
    return run(java::install_java_runtime_component(access, component, sink()));
  }
  kvr_core::Result<std::string> ensure(kvr_core::JavaRequirement requirement) {
    return run(java::ensure_java_runtime(access, requirement, sink()));
  }
  fs::path folder(const std::string& component) const { return data.root() / "java" / component; }
  // Asks the view that the program itself shows, so a folder with files but no installed mark
  // counts as not installed.
  bool installed(const std::string& component) const {
    return java::java_component_view({component, {}}, data.dirs(), {}).installed;
  }
};

TEST_F(JavaRuntime, InstallsTheRealJdkFromAMirrorAndLeavesHostileEntriesOut) {
  kvr_download::testing::Nginx files;
  // The JDK's own files, served as they are (nginx follows the links to them).
  const auto& jdk_files = kvr_test::kJdkRuntimeFiles;
  json entries = kvr_test::serve_jdk_runtime_files(files);
  // An empty directory has no file that would cause it to be created, so it must be made from its
  // own entry.
  entries["conf/empty"] = {{"type", "directory"}};
  kvr_test::write_text(files.www() / "extra.txt", "extra");
  const std::string extra_sha1 = kvr_core::hex_digest(kvr_core::DigestKind::Sha1, std::string_view("extra"));
  const std::string outside = "kvr-outside-" + std::to_string(::getpid());
  // Three paths that leave the component's folder: by climbing, by being absolute, and by climbing
  // after a harmless first piece. From java/java-runtime-gamma, "../../name" would land directly
  // in the data root. They are left out without failing the installation.
  entries["../../" + outside] = file_entry(files.url("/extra.txt"), extra_sha1, 5);
  entries["/tmp/" + outside] = file_entry(files.url("/extra.txt"), extra_sha1, 5);
  entries["bin/../../" + outside] = file_entry(files.url("/extra.txt"), extra_sha1, 5);
  entries["lib/excluded"] = file_entry(files.url("/extra.txt"), std::string(kExcludedSha1), 5);
  // This entry offers a compressed download and no raw one, so there is nothing that can be
  // installed as it is.
  entries["lib/lzma-only"] = {{"type", "file"}, {"downloads", {{"lzma", {{"url", files.url("/extra.txt")}, {"sha1", extra_sha1}}}}}};
  entries["lib/libjli-link.so"] = {{"type", "link"}, {"target", "libjli.so"}};
  // Climbing is allowed in a link as long as it stays inside: from legal/java.base,
  // "../../lib/jvm.cfg" is the runtime's own lib/jvm.cfg.
  entries["legal/java.base/LICENSE"] = {{"type", "link"}, {"target", "../../lib/jvm.cfg"}};
  // From lib, three steps up pass the runtime's folder and the java folder and end in the data
  // root, so this link must not be created.
  entries["lib/escape"] = {{"type", "link"}, {"target", "../../../" + outside}};
  entries["lib/absolute"] = {{"type", "link"}, {"target", "/etc/passwd"}};
  entries["extra"] = file_entry(files.url("/extra.txt"), extra_sha1, 5);
  serve_index("java-runtime-gamma", "/manifests/gamma.json", json{{"files", entries}}.dump());

  // A requirement of Java 17 resolves to java-runtime-gamma, and ensure() returns that component
  // name once the files are in place.
  const auto component = ensure({17, std::nullopt});
  ASSERT_TRUE(component) << component.error().message;
  EXPECT_EQ(*component, "java-runtime-gamma");
  ASSERT_FALSE(published.empty());
  const TaskProgress& last = published.back();
  EXPECT_EQ(last.phase, TaskPhase::Done);
  EXPECT_EQ(last.version_id, "java:java-runtime-gamma");
  // The JDK's files plus "extra". Directories, links and the entries left out do not count as
  // files of the task.
  EXPECT_EQ(last.total_files, jdk_files.size() + 1);
  EXPECT_FALSE(last.title || last.parent_id || last.target);

  const fs::path home = folder("java-runtime-gamma");
  for (const auto& [path, executable] : jdk_files) {
    SCOPED_TRACE(path);
    EXPECT_EQ(sha1_of_file(home / path), sha1_of_file(kJdk / path));
    struct stat st{};
    // lstat does not follow links. The server's copies may be links to the JDK, but what is
    // installed has to be a regular file.
    ASSERT_EQ(::lstat((home / path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (executable) {
      // Only the permission bits are compared: 0755 lets everyone run the file and the owner alone
      // change it.
      EXPECT_EQ(st.st_mode & 0777, 0755U);
    }
  }
  EXPECT_TRUE(fs::is_directory(home / "conf/empty"));
  EXPECT_EQ(fs::read_symlink(home / "lib/libjli-link.so"), "libjli.so");
  EXPECT_EQ(sha1_of_file(home / "legal/java.base/LICENSE"), sha1_of_file(kJdk / "lib/jvm.cfg"));
  // symlink_status looks at the link itself. A plain exists() would follow a dangling link and
  // report it as absent, so a wrongly created link would pass unnoticed.
  for (const char* absent : {"lib/escape", "lib/absolute", "lib/excluded", "lib/lzma-only"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(home / absent))) << absent;
  for (const fs::path& escaped : {data.root() / outside, data.root().parent_path() / outside, fs::path("/tmp") / outside})
    EXPECT_FALSE(fs::exists(fs::symlink_status(escaped))) << escaped;
  // The mark is what makes the folder count as an installed runtime; the next test shows that
  // files without it do not.
  EXPECT_TRUE(fs::exists(home / kvr_launch::kRuntimeInstalledMark));

  // The installed Java runs.
  FILE* out = ::popen(((home / "bin/java").string() + " -version 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text(4096, '\0');
  // fread returns the number of bytes read, and the buffer is cut to that length before it is
  // searched.
  text.resize(std::fread(text.data(), 1, text.size(), out));
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_NE(text.find("openjdk version \"17"), std::string::npos) << text;

  // Listed as installed, with its folder's size; a second ensure finds the files in place.
  const auto views = run(java::java_components(access));
  ASSERT_TRUE(views);
  const auto gamma = std::ranges::find(*views, std::string("java-runtime-gamma"), &java::JavaComponentView::name);
  ASSERT_NE(gamma, views->end());
  EXPECT_TRUE(gamma->installed);
  EXPECT_EQ(gamma->path, (home / "bin/java").string());
  EXPECT_EQ(gamma->size_on_disk, kvr_launch::runtime_dir_size(home));
  // The folder's size has to exceed that of lib/modules alone, which guards against both sides of
  // the comparison above being wrongly small or zero.
  EXPECT_GT(*gamma->size_on_disk, fs::file_size(kJdk / "lib/modules"));
  EXPECT_EQ(official.hits_for(index_path).size(), 1U);
  // Cleared so that back() can only be a snapshot of the second ensure.
  published.clear();
  ASSERT_TRUE(ensure({17, std::nullopt}));
  // The second run still makes a task over the same files, but each one is found in place and
  // skipped, so nothing is downloaded again.
  EXPECT_EQ(published.back().skipped, jdk_files.size() + 1);
  EXPECT_EQ(official.hits_for(index_path).size(), 1U);  // still the cached index
  EXPECT_EQ(official.hits_for("/manifests/gamma.json").size(), 1U);
}

// A manifest of small files of which one is held by the server until the test lets it go.
class HeldInstall : public JavaRuntime {
 protected:
  // Created in SetUp. While the route is held the task cannot finish, which gives the test time to
  // look at a running one.
  std::unique_ptr<kvr_testing::HeldRoute> held;
  void SetUp() override {
    JavaRuntime::SetUp();
    held = std::make_unique<kvr_testing::HeldRoute>(official, "/files/held");
    official.answer("/files/java", 200, "#!/bin/sh\n");
    // The sizes are the byte counts of the bodies: 10 for "#!/bin/sh" with its newline and 8 for
    // "released". bin/java is the entry marked executable.
    json entries = {{"bin/java", file_entry(official.url("/files/java"),
                                            kvr_core::hex_digest(kvr_core::DigestKind::Sha1, std::string_view("#!/bin/sh\n")),
                                            10, true)},
                    {"lib/held", file_entry(official.url("/files/held"),
                                            kvr_core::hex_digest(kvr_core::DigestKind::Sha1, std::string_view("released")),
                                            8)}};
    serve_index("java-runtime-gamma", "/manifests/held.json", json{{"files", entries}}.dump());
  }
};

TEST_F(HeldInstall, ConcurrentInstallsJoinOneTaskAndACancelledOneIsNotInstalled) {
  // An earlier complete install: starting again takes its mark away until the task ends.
  kvr_test::write_text(folder("java-runtime-gamma") / "bin/java", "old");
  kvr_test::write_text(folder("java-runtime-gamma") / kvr_launch::kRuntimeInstalledMark, "ok\n");
  ASSERT_TRUE(installed("java-runtime-gamma"));

  // Gives back a future at once. The fixture's run() waits for each coroutine to end, so it could
  // not have two installs under way together.
  auto start = [&] {
    return boost::asio::co_spawn(engine.runtime.make_task_executor(),
                                 java::install_java_runtime_component(access, "java-runtime-gamma", sink()),
                                 boost::asio::use_future);
  };
  auto first = start();
  auto second = start();
  const auto a = first.get();
  const auto b = second.get();
  ASSERT_TRUE(a && b);
  // Both calls get the same task, and the hit counts below show that the index and the manifest
  // were also fetched just once between them.
  EXPECT_EQ(a->task_id, b->task_id);
  // The held file keeps the task from ending, so Running is certain here and not a matter of
  // timing.
  EXPECT_EQ(a->phase, TaskPhase::Running);
  EXPECT_EQ(official.hits_for(index_path).size(), 1U);
  EXPECT_EQ(official.hits_for("/manifests/held.json").size(), 1U);
  // The old mark is already gone, so a download that breaks off cannot leave a half-replaced
  // runtime that still counts as installed.
  EXPECT_FALSE(installed("java-runtime-gamma"));

  // A launch joins the running task and hears of its cancellation.
  auto waiting = boost::asio::co_spawn(engine.runtime.make_task_executor(),
                                       java::ensure_java_runtime(access, {17, std::nullopt}, sink()),
                                       boost::asio::use_future);
  // Waits until the server has received the request for the held file. From here on the task is
  // surely in the middle of its download when removal and cancellation are tried.
  held->wait_for_arrivals(1);
  EXPECT_FALSE(java::remove_java_runtime(access, "java-runtime-gamma", {}));  // not while it downloads
  EXPECT_TRUE(registry->cancel(a->task_id));
  // This returns while the server still holds its answer, so cancelling does not depend on the
  // transfer coming to an end.
  const auto launch = waiting.get();
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().title, "Java 下载已取消");
  // The launch error is worded for someone starting the game: it says that the game did not start
  // and that another try downloads again.
  EXPECT_EQ(launch.error().message, "缺少 Java 运行时，游戏没有启动");
  EXPECT_EQ(launch.error().hint, "再点一次启动会重新下载");
  EXPECT_EQ(launch.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_EQ(registry->get_task_snapshot(a->task_id)->phase, TaskPhase::Cancelled);
  EXPECT_FALSE(installed("java-runtime-gamma"));
  EXPECT_TRUE(fs::exists(folder("java-runtime-gamma") / "bin/java"));  // files alone do not count
  // Must come before the next install, which asks for the same file and would otherwise wait for
  // it without end.
  held->release();

  // The next install downloads again and counts once it is done.
  const auto done = ensure({17, std::nullopt});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(installed("java-runtime-gamma"));
  // Still one request in the whole test: the cancelled task does not drop the cached index.
  EXPECT_EQ(official.hits_for(index_path).size(), 1U);
}

TEST_F(JavaRuntime, LaunchDownloadFailures) {
  // No official runtime for Java 26.
  auto none = ensure({26, std::nullopt});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().title, "找不到合适的 Java");
  EXPECT_EQ(none.error().message, "这个版本需要 Java 26 或更高，而官方没有对应的运行时可以自动下载。");
  EXPECT_EQ(none.error().code, kvr_core::ErrorCode::Unsupported);
  EXPECT_FALSE(none.error().retryable);
  // The refusal comes before any request, so it needs neither the network nor the index.
  EXPECT_EQ(official.hit_count(), 0U);

  // A file the server does not have: the task fails and the launch says so with its message.
  json entries = {{"bin/java", file_entry(official.url("/files/missing"), std::string(40, 'a'), 3, true)}};
  serve_index("java-runtime-delta", "/manifests/delta.json", json{{"files", entries}}.dump());
  // Java 21 resolves to java-runtime-delta. Unlike the refusal above, this failure happens inside
  // a task, and ensure() turns the task's end into an error for the launch.
  auto failed = ensure({21, std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().title, "Java 运行时下载失败");
  EXPECT_EQ(failed.error().message, kvr_download::failed_files_message(1));
  EXPECT_EQ(failed.error().hint, "再点一次启动会重试；也可以到「下载 → Java 运行时」里手动装");
  EXPECT_FALSE(installed("java-runtime-delta"));
}

TEST_F(JavaRuntime, InstallerRefusalsAndTheirTexts) {
  // One name for each rule: empty, too long at 65 characters, climbing, a dot, a space and a
  // slash. The name becomes a folder under java, so it is checked before anything else.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("../x"), std::string("a.b"),
                          std::string("a b"), std::string("a/b")}) {
    auto refused = install(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().title, "非法的组件名");
    EXPECT_EQ(refused.error().message, bad + " 不是合法的 Java 运行时组件名");
  }
  // No request was made for any of the bad names.
  EXPECT_EQ(official.hit_count(), 0U);

  // A directory and a link are valid entries but bring nothing to download, so a manifest of just
  // these is reported as empty.
  serve_index("java-runtime-gamma", "/manifests/dirs.json",
              R"({"files":{"bin":{"type":"directory"},"lib/x":{"type":"link","target":"y"}}})");
  // A well-formed name that the index does not list gets past the name check and fails at the
  // lookup, with a different error.
  auto unknown = install("java-runtime-zeta");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, kvr_core::ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().title, "找不到这个 Java 运行时");
  EXPECT_EQ(unknown.error().message, "Mojang 的清单里没有 java-runtime-zeta（当前平台：linux）");
  auto empty = install("java-runtime-gamma");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().title, "Java 运行时清单是空的");
  EXPECT_EQ(empty.error().message, "java-runtime-gamma 的文件清单里没有可下载内容");
  EXPECT_EQ(registry->size(), 0U);  // no task for a failure before the download
}

TEST_F(JavaRuntime, ManifestChecksAndTheCache) {
  const std::string manifest = json{{"files", {{"bin/java", file_entry(official.url("/f"), std::string(40, 'b'), 1)}}}}.dump();
  serve_index("java-runtime-gamma", "/m.json", manifest);
  const auto index = run(java::fetch_java_runtime_index(access));
  ASSERT_TRUE(index);
  // The reference as the index gives it; the cases below change one part of it at a time.
  const auto reference = java::find_runtime_entry(*index, "java-runtime-gamma")->manifest;

  // A body that is not the one the index names fails on every source and is not cached.
  for (auto changed : {kvr_core::ManifestRef{reference.url, std::string(40, 'c'), std::nullopt},
                       kvr_core::ManifestRef{reference.url, std::nullopt, manifest.size() + 1}}) {
    // The first reference has a wrong digest and no size, the second no digest and a size one byte
    // too large, so each check has to catch the mismatch by itself.
    auto refused = run(java::fetch_runtime_manifest(access, "java-runtime-gamma", changed));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(changed.sha1 ? "SHA-1 校验不符" : "文件大小不符"), std::string::npos)
        << refused.error().message;
    // A refused manifest must not reach the cache, or later calls would take it without the check.
    EXPECT_EQ(cache.get("java:manifest:java-runtime-gamma"), nullptr);
  }
  // With a mirror behind the official source, a wrong official body is passed over.
  use_sources({{kvr_net::MirrorKind::Custom, mirror.base()}, kvr_net::SourceStrategy::OfficialFirst, false});
  // One added space changes both the length and the digest while the text remains valid JSON, so
  // only the comparison with the reference can reject it.
  official.answer("/changed.json", 200, manifest + " ");
  mirror.answer("/changed.json", 200, manifest, "application/json");
  // The reference names the official address. The mirror is asked for the same path under its own
  // base, as its single hit shows.
  const kvr_core::ManifestRef moved{official.url("/changed.json"), reference.sha1, reference.size};
  auto from_mirror = run(java::fetch_runtime_manifest(access, "java-runtime-gamma", moved));
  ASSERT_TRUE(from_mirror) << from_mirror.error().message;
  EXPECT_EQ(official.hits_for("/changed.json").size(), 1U);
  EXPECT_EQ(mirror.hits_for("/changed.json").size(), 1U);
  ASSERT_NE(cache.get("java:manifest:java-runtime-gamma"), nullptr);

  // Corrupt cached values are dropped and fetched again; good ones are used for 600 s.
  cache.insert("java:runtime:index", json::parse(R"({"linux":5})"));
  cache.insert("java:manifest:java-runtime-gamma", json::parse(R"({"files":{"a":{"type":7}}})"));
  ASSERT_TRUE(run(java::fetch_java_runtime_index(access)));
  ASSERT_TRUE(run(java::fetch_java_runtime_index(access)));
  // One request from the start of the test and one to replace the corrupt value; the second of the
  // two calls above is answered from the cache.
  EXPECT_EQ(official.hits_for(index_path).size(), 2U);
  ASSERT_TRUE(run(java::fetch_runtime_manifest(access, "java-runtime-gamma", moved)));
  ASSERT_TRUE(run(java::fetch_runtime_manifest(access, "java-runtime-gamma", moved)));
  // Counted the same way: one request from the earlier fetch and one after the corrupt value was
  // dropped.
  EXPECT_EQ(mirror.hits_for("/changed.json").size(), 2U);
}

TEST_F(JavaRuntime, RemovalChecksBeforeTouchingTheDisk) {
  // These two files lie where the names "../x" and "a.b" would lead from the java folder, so a
  // removal that ran before the name check would destroy them.
  kvr_test::write_text(data.root() / "x/keep", "keep");
  kvr_test::write_text(data.root() / "java/a.b/keep", "keep");
  for (std::string bad : {std::string("../x"), std::string(), std::string("a.b"), std::string("..")}) {
    auto refused = java::remove_java_runtime(access, bad, {});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().title, "非法的组件名");
  }
  EXPECT_TRUE(fs::exists(data.root() / "x/keep"));
  EXPECT_TRUE(fs::exists(data.root() / "java/a.b/keep"));

  // Removing a component that is not there counts as success, so a repeated removal does no harm.
  EXPECT_TRUE(java::remove_java_runtime(access, "never-installed", {}));
  const fs::path home = folder("java-runtime-delta");
  kvr_test::write_text(home / "bin/java", "java");
  kvr_test::write_text(data.root() / "outside/file", "stays");
  fs::create_symlink(data.root() / "outside", home / "lib-link");
  // The caller passes the Java executables now in use. One of them inside the component's folder
  // is enough to refuse the removal, and nothing may be deleted in that case.
  const std::vector<fs::path> running{home / "bin/java"};
  auto busy = java::remove_java_runtime(access, "java-runtime-delta", running);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().title, "Java 运行时正在使用");
  EXPECT_EQ(busy.error().hint, "如果游戏正在运行，先把它关掉再删");
  EXPECT_TRUE(fs::exists(home / "bin/java"));
  // This folder never had an installed mark, yet it is removed: leftovers of an unfinished install
  // can be cleared this way too.
  EXPECT_TRUE(java::remove_java_runtime(access, "java-runtime-delta", {}));
  EXPECT_FALSE(fs::exists(home));
  EXPECT_TRUE(fs::exists(data.root() / "outside/file"));  // a link is removed, not followed
}

}  // namespace
