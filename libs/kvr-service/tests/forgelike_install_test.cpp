// Forge installs end to end over loopback servers that serve documents of the real shapes (the
// version list, a vanilla version, a maven with an installer jar and its checksum): a stand-in
// installer run by the real JDK, what it was given, what it produced, the task and the result.

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <zip.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "install_test_support.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/core/version_merge.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/net_client.hpp"
#include "kvr/service/forgelike_install.hpp"
#include "kvr/service/install_engine.hpp"
#include "kvr/service/install_service.hpp"
#include "kvr/service/versions.hpp"
#include "kvr/testing/http_server.hpp"

namespace {

using namespace kvr_service::install;
using kvr_test::InstallFixture;
using nlohmann::json;
namespace fs = std::filesystem;

std::string fixture_text(const std::string& rel) { return kvr_test::read_text(fs::path(KVR_FIXTURES_DIR) / rel); }
std::string sha1(std::string_view bytes) { return kvr_core::hex_digest(kvr_core::DigestKind::Sha1, bytes); }

// Returns void because the ASSERT macros leave the function with a plain return. They end this
// function alone; the caller carries on after it.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& [name, content] : entries) {
    // libzip reads the buffer when zip_close writes the archive, not when the entry is added, so
    // each entry needs a copy that lasts until then. The final argument 1 below hands the copy to
    // libzip, which releases it with free, hence malloc. The extra byte keeps the request above
    // zero for an empty entry.
    void* copy = std::malloc(content.size() + 1);
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    // With ZIP_FL_OVERWRITE a later entry replaces an earlier one of the same name, so
    // extra_entries can also swap out a standard entry.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Files are gathered in a vector and registered with the server at the end of ForgeWorld's
// constructor. Until then a test can change or drop one through tamper.
struct Served {
  std::string path;  // on the server
  std::string body;
};

// One library of the version-JSON shape whose file the server holds.
json served_library(const std::string& base, const std::string& name, const std::string& path, const std::string& body,
                    std::vector<Served>& files) {
  // The checksum and size in the returned JSON come from this same body, so the download verifies
  // unless tamper changes the file afterwards. A library listed in two documents should be built
  // once and its JSON reused, as shared is below.
  files.push_back({"/libraries/" + path, body});
  return {{"name", name},
          {"downloads", {{"artifact", {{"path", path}, {"url", base + "/libraries/" + path}, {"sha1", sha1(body)}, {"size", body.size()}}}}}};
}

constexpr const char* kGame = "1.20.1";
constexpr const char* kForge = "47.2.0";
// The loader's version comes before the game's here, while the maven paths below put the game's
// first.
constexpr const char* kId = "forge-47.2.0-1.20.1";
// version.json lists this jar with an empty URL and the server has no route for it, so it can come
// from the installer alone.
constexpr const char* kProducedPath = "net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-client.jar";
// Where the coordinate net.minecraft:client:1.20.1:mappings@txt from the profile lands in a maven
// layout. The content is the client_mappings download of the vanilla version.
constexpr const char* kMappingsPath = "net/minecraft/client/1.20.1/client-1.20.1-mappings.txt";

// Tests fill this with designated initializers, which must follow the order of declaration; keep
// that in mind when adding or moving a field.
struct WorldOptions {
  // How long the installer may run. The ten minutes keep it out of the way of tests that are not
  // about the limit.
  std::chrono::milliseconds limit = std::chrono::minutes(10);
  // Runs before the jar is packed, so the published checksum matches the edited profile.
  // version.json is fixed by then and is not affected.
  std::function<void(json& profile)> edit_profile;
  // Runs after everything has been added. The last two entries are then the installer jar and its
  // .sha1 file, which tests rely on when they pick files from the end.
  std::function<void(std::vector<Served>& files)> tamper;  // changes what the server holds
  std::vector<std::pair<std::string, std::string>> extra_entries;  // more entries in the jar
  bool neoforge = false;  // a NeoForge installer of the 1.20.1 line (version 47.1.106) instead
};

// The version list, 1.20.1 and a Forge installer for it, all on one loopback server.
struct ForgeWorld {
  InstallFixture f;
  kvr_testing::TestServer server;
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{4, 4}};
  std::shared_ptr<kvr_net::Reactor> reactor = *kvr_net::start_reactor();
  kvr_source::Endpoints endpoints;
  kvr_source::SourceProbeSlot probe;
  kvr_net::SourceSettings choice{{kvr_net::MirrorKind::Official, {}}, kvr_net::SourceStrategy::Auto, false};
  // Built from the addresses of endpoints, probe, runtime and f.cache. It is declared after them
  // so that it is destroyed while they still exist.
  std::unique_ptr<InstallService> service;
  std::vector<Served> files;
  // Kept as the exact text, because the manifest's checksum is taken over it and the expected
  // merged JSON is computed from it.
  std::string merged_expected_parent;  // the vanilla JSON as served
  std::string loader_json;             // the installer's version.json
  fs::path record = f.top / "installer-record.txt";
  std::string id = kId;
  std::string jar_name = "forge-1.20.1-47.2.0-installer.jar";
  std::string jar_at = "/forge/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar";


  explicit ForgeWorld(const std::string& behaviour, WorldOptions options = {}) {
    const std::string base = server.base();
    // Each source gets its own prefix on the one server, so the path of a hit shows which endpoint
    // was used.
    endpoints.version_metadata = endpoints.launcher_metadata = base + "/meta";
    endpoints.game_files = endpoints.launcher = base + "/data";
    endpoints.libraries = base + "/libraries";
    endpoints.asset_objects = base + "/objects";
    endpoints.forge_maven = base + "/forge";
    endpoints.neoforge_maven = base + "/neo";
    // Only the id, the jar's name and its address change. The profile and version.json inside stay
    // those of Forge, so kProducedPath is still the file to produce.
    if (options.neoforge) {
      id = "neoforge-47.1.106-1.20.1";
      jar_name = "forge-1.20.1-47.1.106-installer.jar";
      jar_at = "/neo/releases/net/neoforged/forge/1.20.1-47.1.106/forge-1.20.1-47.1.106-installer.jar";
    }

    // The vanilla version: the real 1.20.1 JSON with its downloads, two libraries and a one-object
    // asset index pointed at this server.
    json vanilla = json::parse(fixture_text("mojang/versions/1.20.1.json"));
    const std::string client = "client jar of 1.20.1";
    const std::string mappings = "client mappings of 1.20.1";
    files.push_back({"/data/client.jar", client});
    files.push_back({"/data/client.txt", mappings});
    // The whole object is replaced, which leaves the client jar and its mappings as the downloads,
    // both on this server.
    vanilla["downloads"] = {{"client", {{"url", base + "/data/client.jar"}, {"sha1", sha1(client)}, {"size", client.size()}}},
                            {"client_mappings", {{"url", base + "/data/client.txt"}, {"sha1", sha1(mappings)}, {"size", mappings.size()}}}};
    json libs = json::array();
    // The first two real libraries lend their names and paths. The entries are rebuilt from those,
    // so other fields of the real ones, such as conditions, are gone and both libraries apply
    // everywhere.
    for (int i = 0; i < 2; ++i) {
      json lib = vanilla["libraries"][i];
      const std::string path = lib["downloads"]["artifact"]["path"];
      libs.push_back(served_library(base, lib["name"], path, "vanilla library " + std::to_string(i), files));
    }
    vanilla["libraries"] = libs;
    const std::string object = "one asset";
    const std::string hash = sha1(object);
    // Asset objects are stored by content: the first two hex digits of the hash name the folder
    // and the full hash names the file.
    files.push_back({"/objects/" + hash.substr(0, 2) + "/" + hash, object});
    const std::string index = json{{"objects", {{"icons/one.png", {{"hash", hash}, {"size", object.size()}}}}}}.dump();
    files.push_back({"/meta/tiny-index.json", index});
    vanilla["assetIndex"] = {{"id", "tiny"}, {"url", base + "/meta/tiny-index.json"}, {"sha1", sha1(index)},
                             {"size", index.size()}, {"totalSize", object.size()}};
    // Dumped once, after the last edit. The list below publishes the checksum of these bytes, so a
    // change to vanilla after this line would not reach the server.
    merged_expected_parent = vanilla.dump(2);
    files.push_back({"/meta/v1/1.20.1.json", merged_expected_parent});

    json manifest = json::parse(fixture_text("mojang/version_manifest_v2.json"));
    json kept = json::array();
    // Keeps the 1.20.1 entry alone and points it at this server, so no version in the list leads
    // to a real address.
    for (auto& v : manifest["versions"])
      if (v["id"] == kGame) {
        v["url"] = base + "/meta/v1/1.20.1.json";
        v["sha1"] = sha1(merged_expected_parent);
        kept.push_back(v);
      }
    manifest["versions"] = kept;
    files.push_back({"/meta/mc/game/version_manifest_v2.json", manifest.dump()});

    // The installer: the real profile and version JSON of the processors format, moved to 1.20.1,
    // with libraries on this server and one the installer must produce.
    json profile = json::parse(fixture_text("forge/installer-test-1.13-pre.install_profile.json"));
    profile["minecraft"] = kGame;
    profile["version"] = "1.20.1-forge-47.2.0";
    // The brackets mark a maven coordinate. It names the mappings file that the installer expects
    // to find, and the happy path checks that the file was laid out beforehand.
    profile["data"]["MOJMAPS"] = {{"client", "[net.minecraft:client:1.20.1:mappings@txt]"}, {"server", "x"}};
    // Listed by both the profile and version.json, so the install has to recognise it as one file.
    const json shared = served_library(base, "cpw.mods:securejarhandler:2.1.10", "cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                                       "shared library", files);
    profile["libraries"] = json::array(
        {shared, served_library(base, "net.minecraftforge:installertools:1.3.0",
                                "net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar", "installer tools", files)});
    json version = json::parse(fixture_text("forge/installer-test-1.13-pre.version.json"));
    version["id"] = "1.20.1-forge-47.2.0";
    version["inheritsFrom"] = kGame;
    version["libraries"] = json::array(
        {shared,
         served_library(base, "net.minecraftforge:fmlloader:1.20.1-47.2.0", "net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar",
                        "fml loader", files),
         {{"name", "net.minecraftforge:forge:1.20.1-47.2.0:client"},
          {"downloads", {{"artifact", {{"path", kProducedPath}, {"url", ""}}}}}}});
    // Kept as text so that the happy path can merge the very same document and compare the result
    // byte for byte.
    loader_json = version.dump(2);
    if (options.edit_profile) options.edit_profile(profile);

    // Random bytes hardly compress, so the jar stays near 70,000 bytes or above, well clear of the
    // 512-byte body that must be refused as an error page. The fixed seed gives the same padding
    // in each run.
    std::string padding(70'000, '\0');
    std::mt19937 random(7);
    for (char& c : padding) c = static_cast<char>(random());
    const fs::path jar = f.top / "installer.jar";
    std::vector<std::pair<std::string, std::string>> entries{
        {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: FakeInstaller\r\n\r\n"},
        {"FakeInstaller.class", kvr_test::read_text(KVR_FAKE_INSTALLER_CLASS)},
        {"behaviour.properties", behaviour},
        {"install_profile.json", profile.dump(2)},
        {"version.json", loader_json},
        {"data/padding.bin", padding}};
    entries.insert(entries.end(), options.extra_entries.begin(), options.extra_entries.end());
    write_zip(jar, entries);
    // Read back from disk, since the archive's bytes exist only after write_zip has closed it.
    const std::string jar_bytes = kvr_test::read_text(jar);
    files.push_back({jar_at, jar_bytes});
    files.push_back({jar_at + ".sha1", sha1(jar_bytes)});
    if (options.tamper) options.tamper(files);
    // Routes are registered after tamper, so the server holds the changed files and knows nothing
    // of the removed ones.
    for (const auto& file : files) server.answer(file.path, 200, file.body, "application/octet-stream");

    ::setenv("KVR_FAKE_INSTALLER_RECORD", record.c_str(), 1);
    kvr_service::sources::SourceAccess sources;
    sources.endpoints = &endpoints;
    sources.client = *kvr_net::new_metadata_client(reactor, choice);
    sources.probe_slot = &probe;
    // These closures hold this, so a ForgeWorld must stay at the address where it was built.
    sources.metadata_choice = [this] { return choice; };
    sources.download_choice = [this] { return choice; };
    service = std::make_unique<InstallService>(InstallServiceParts{
        f.dirs, &f.cache, &runtime, sources, *kvr_download::new_download_engine(reactor, runtime),
        std::make_shared<kvr_download::TaskRegistry>(),
        [] {
          auto config = kvr_core::default_config();
          // The test JDK is named outright, so the choice does not hang on what Java the machine
          // has installed.
          config.java.manual_path = KVR_TEST_JAVA;
          return config;
        },
        {}, options.limit});
  }

  // A record that does not exist yet gives an empty list, which lets the cancel test poll until
  // the installer has started writing.
  std::vector<std::string> record_lines() {
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path staging() const { return f.dirs.cache / "forgelike/staging" / id; }
  fs::path installer() const { return f.dirs.cache / "forgelike/installers" / jar_name; }
  // Counts exact path matches, so the jar and its .sha1 file are counted apart.
  std::size_t hits_of(const std::string& path) {
    std::size_t n = 0;
    for (const auto& hit : server.hits()) n += hit.path == path;
    return n;
  }
};

// Starts an install and collects its snapshots until the task ends.
struct InstallRun {
  // Guards seen and ended_set, because snapshots can arrive on a thread other than the test's.
  std::mutex lock;
  std::vector<TaskProgress> seen;
  std::promise<TaskProgress> ended;
  // A promise takes one value and throws on a second, so only the first final snapshot is stored.
  bool ended_set = false;
  std::string answer;

  // Good for one install per object: the promise behind ended gives out one future and takes one
  // value. A test that retries makes a second InstallRun.
  TaskProgress go(ForgeWorld& w, LoaderRef loader = {"forge", kForge}) {
    ProgressSink sink = [this](TaskProgress p) {
      std::lock_guard guard(lock);
      seen.push_back(p);
      if (kvr_download::task_phase_is_final(p.phase) && !ended_set) {
        ended_set = true;
        ended.set_value(p);
      }
    };
    auto started = kvr_test::run(w.service->install_start(kGame, loader, sink));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    // A refused start has no task and so no final snapshot; waiting for one would not end.
    if (!started) return {};
    answer = *started;
    // Asking for the future after the start loses nothing. If the task has already ended, the
    // promise holds its value.
    auto future = ended.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::minutes(3)), std::future_status::ready);
    return future.get();
  }
  // Drops snapshots without a message and folds a run of equal messages into one, so the result
  // reads as the order of the stages however many snapshots each stage sent.
  std::vector<std::string> messages() {
    std::lock_guard guard(lock);
    std::vector<std::string> out;
    for (const auto& p : seen)
      if (p.message && (out.empty() || out.back() != *p.message)) out.push_back(*p.message);
    return out;
  }
};

TEST(ForgelikeInstall, HappyPathEndToEnd) {
  // The installer prints to both outputs, writes the one jar that version.json can't download, and
  // succeeds.
  ForgeWorld w("lines=3\nstderr=on standard error\nproduce=" + std::string(kProducedPath) + "\nexit=0\n");
  InstallRun run;
  const TaskProgress last = run.go(w);
  // The answer comes before any file: the task's first record.
  const json first = json::parse(run.answer);
  EXPECT_EQ(first["taskId"], "forgelike-forge-47.2.0-1.20.1");
  EXPECT_EQ(first["versionId"], kId);
  EXPECT_EQ(first["parentId"], kGame);
  EXPECT_EQ(first["phase"], "running");
  EXPECT_EQ(first["message"], "正在准备安装器");
  EXPECT_EQ(first["totalFiles"], 0);
  EXPECT_EQ(last.task_id, "forgelike-forge-47.2.0-1.20.1");
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Done) << last.message.value_or("");
  const auto messages = run.messages();
  // Gives the position of a message, or the list's size if it is absent. The ASSERT proves that
  // the last stage is there; an absent earlier stage would get the largest position and fail the
  // comparison in which it has to come first.
  auto at = [&](const std::string& m) { return std::ranges::find(messages, m) - messages.begin(); };
  ASSERT_LT(at("正在收编安装结果"), static_cast<std::ptrdiff_t>(messages.size())) << testing::PrintToString(messages);
  EXPECT_LT(at("正在准备安装器"), at("正在挑选 Java"));
  EXPECT_LT(at("正在挑选 Java"), at("正在安装 Forge"));
  EXPECT_LT(at("正在安装 Forge"), at("正在收编安装结果"));

  // What the installer was given: its command line, its folder and the files laid out for it.
  const auto lines = w.record_lines();
  // The working folder and the install target are both the staging folder, so the installer writes
  // there and not into the user's game folder.
  std::vector<std::string> expected{"cwd=" + w.staging().string(), "arg=--installClient", "arg=" + w.staging().string(),
                                    "arg=--offline"};
  std::vector<std::string> args;
  std::vector<std::string> found;
  for (const auto& l : lines) {
    if (l.starts_with("arg=") || l.starts_with("cwd=")) args.push_back(l);
    if (l.starts_with("file=")) found.push_back(l.substr(5));
  }
  // The JVM takes "-jar <jar>" itself; the program sees the rest.
  EXPECT_EQ(args, expected);
  // securejarhandler appears once though two documents list it. The jar to be produced is missing,
  // as nothing could download it, and so are the vanilla libraries, which are not laid out for the
  // installer.
  EXPECT_EQ(found, (std::vector<std::string>{
                       "launcher_profiles.json",
                       "libraries/cpw/mods/securejarhandler/2.1.10/securejarhandler-2.1.10.jar",
                       "libraries/net/minecraft/client/1.20.1/client-1.20.1-mappings.txt",
                       "libraries/net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar",
                       "libraries/net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar",
                       "versions/1.20.1/1.20.1.jar",
                       "versions/1.20.1/1.20.1.json",
                   }));
  EXPECT_NE(std::ranges::find(lines, "stdin=-1"), lines.end()) << "standard input is /dev/null";

  // Adopted, cleaned up, written only after the installer, and listed launchable.
  const auto& data = w.f.dirs.root;
  EXPECT_EQ(kvr_test::read_text(data / "libraries" / kProducedPath), std::string("produced ") + kProducedPath);
  // A file laid out for the installer is adopted too, not just the ones it produced.
  EXPECT_EQ(kvr_test::read_text(data / "libraries" / kMappingsPath), "client mappings of 1.20.1");
  EXPECT_FALSE(fs::exists(w.staging()));
  EXPECT_FALSE(fs::exists(w.installer()));
  const auto written = kvr_test::read_text(data / "versions" / kId / (std::string(kId) + ".json"));
  auto merged = kvr_core::merge_inherited_version(w.loader_json, w.merged_expected_parent, kId);
  ASSERT_TRUE(merged);
  EXPECT_EQ(written, *merged);
  // The version folder has its own copy of the vanilla client jar under the loader's id, and the
  // scan below finds this one version, with no separate 1.20.1 entry.
  EXPECT_EQ(kvr_test::read_text(data / "versions" / kId / (std::string(kId) + ".jar")), "client jar of 1.20.1");
  EXPECT_TRUE(fs::exists(data / "versions" / kId / "KVR/instance.toml"));
  const auto scan = kvr_service::versions::scan_installed_versions(w.f.dirs);
  ASSERT_EQ(scan.size(), 1U);
  EXPECT_EQ(scan[0].id, kId);
  EXPECT_EQ(scan[0].kind, kvr_core::VersionKind::Forge);
  EXPECT_TRUE(scan[0].launchable);
  EXPECT_TRUE(fs::exists(data / "assets/objects"));

  // Installed now: the preview reads it from disk, with no installer request.
  const auto jar_hits = w.hits_of(w.jar_at);
  auto preview = kvr_test::run(w.service->install_preview(kGame, LoaderRef{"forge", kForge}));
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(json::parse(*preview)["installed"], true);
  EXPECT_EQ(w.hits_of(w.jar_at), jar_hits);
  EXPECT_FALSE(fs::exists(w.installer()));
}

TEST(ForgelikeInstall, InstalledVersionsLoseTheLibrariesTheirBaseLists) {
  InstallFixture f;
  auto lib = [](const char* name) { return json{{"name", name}}; };
  f.install_json("1.20.1", json{{"id", "1.20.1"}, {"libraries", json::array({lib("a:b:1"), lib("c:d:1")})}}.dump());
  f.install_json(kId, json{{"id", kId}, {"libraries", json::array({lib("e:f:1"), lib("a:b:1"), lib("c:d:2")})}}.dump());
  auto detail = kvr_service::versions::read_installed_version(f.dirs, kId);
  ASSERT_TRUE(detail);
  // The base lists a:b:1 and c:d:1. a:b:1 matches by its full name and goes; c:d:2 stays because
  // its version differs, and e:f:1 because the base has no such library.
  const auto stripped = kvr_service::loader::strip_base_libraries(*detail, f.dirs, "1.20.1");
  std::vector<std::string> names;
  for (const auto& l : stripped.libraries) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"e:f:1", "c:d:2"}));
  // 1.19 is not installed, so there is nothing to compare with and the list of three comes back
  // whole.
  EXPECT_EQ(kvr_service::loader::strip_base_libraries(*detail, f.dirs, "1.19").libraries.size(), 3U);
}

TEST(ForgelikeInstall, FailedInstallerLeavesNoVersionAndARetryRunsItAgain) {
  // Thirty numbered lines and one raw line after the 20th make 31 lines of output, more than the
  // message keeps.
  ForgeWorld w("lines=30\nrawAfter=20\nexit=1\n");
  InstallRun run;
  const TaskProgress last = run.go(w);
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Failed);
  // The last 20 lines; the one that is not UTF-8 came through with a replacement character and
  // reading went on after it.
  std::string tail;
  for (int i = 12; i <= 30; ++i) {
    tail += (i > 12 ? "\n" : "") + std::string("installer line ") + std::to_string(i);
    if (i == 20) tail += "\ncaf\xEF\xBF\xBD";
  }
  EXPECT_EQ(last.message, "安装器退出码 exit code: 1，日志末尾：\n" + tail);
  // Nothing under versions/: the version neither looks installed nor is listed.
  EXPECT_FALSE(fs::exists(w.f.dirs.root / "versions" / kId));
  EXPECT_TRUE(kvr_service::versions::installed_version_ids(w.f.dirs).empty());
  EXPECT_FALSE(fs::exists(w.staging()));
  EXPECT_FALSE(fs::exists(w.installer()));
  // Shows that the installer ran, then the record is removed, so that its presence after the
  // second run can only come from that run.
  ASSERT_TRUE(fs::exists(w.record));
  fs::remove(w.record);
  // A new InstallRun, since the first one's promise is spent.
  InstallRun again;
  EXPECT_EQ(again.go(w).phase, kvr_download::TaskPhase::Failed);
  EXPECT_TRUE(fs::exists(w.record)) << "the retry ran the installer again";
}

// Signal 0 delivers nothing and just tests whether the process exists. ESRCH means it is gone;
// another error, such as a lack of permission, means it is still there.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  // Reparented and not yet reaped: a zombie has ended.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program's name stands in brackets and may itself contain spaces or brackets, so the last
  // ')' is the one to count from. The state letter follows after one space: in "123 (java) Z 1"
  // the bracket is at index 9 and the Z at 11. An unreadable line counts as not gone.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ForgelikeInstall, TimeLimitKillsTheInstallersWholeGroup) {
  ForgeWorld w("hang=true\n", {.limit = std::chrono::seconds(2)});
  // Calls the install step directly instead of through install_start, so the test sees the error's
  // title and code and not just a task snapshot.
  const auto& forgelike = w.service->access().forgelike;
  // Supplies a token that nobody triggers, so a cancel can't be what ends the install.
  std::stop_source stop;
  auto result = kvr_test::run(kvr_service::forgelike_install::run_forgelike_install(
      forgelike, "forgelike-forge-47.2.0-1.20.1", kId, kGame, {"forge", kForge}, stop.get_token(), {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().title, "加载器安装超时");
  EXPECT_EQ(result.error().code, kvr_core::ErrorCode::Unsupported);
  std::optional<pid_t> installer, child;
  for (const auto& l : w.record_lines()) {
    if (l.starts_with("pid=")) installer = std::stoi(l.substr(4));
    if (l.starts_with("child=")) child = std::stoi(l.substr(6));
  }
  ASSERT_TRUE(installer && child);
  EXPECT_TRUE(process_gone(*installer));
  // The group's kill reaches the child too; it dies as soon as the kernel delivers it.
  for (int i = 0; i < 200 && !process_gone(*child); ++i) std::this_thread::yield();
  EXPECT_TRUE(process_gone(*child));
  EXPECT_FALSE(fs::exists(w.f.dirs.root / "versions" / kId / (std::string(kId) + ".json")));
}

// The version ends up in paths and addresses, where "..", "?", "#" and "%2F" would change what is
// meant. The checks at the end show that the refusal comes before a folder is made or a request is
// sent.
TEST(ForgelikeInstall, RefusedChoicesCreateNothing) {
  ForgeWorld w("exit=0\n");
  for (const char* version : {"../../../escape", "47.2.0?x=1", "47.2.0#a", "47%2F2"}) {
    auto r = kvr_test::run(w.service->install_start(kGame, LoaderRef{"forge", version}, {}));
    ASSERT_FALSE(r) << version;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation) << version;
  }
  EXPECT_FALSE(fs::exists(w.f.dirs.root / "versions"));
  EXPECT_FALSE(fs::exists(w.f.dirs.cache / "forgelike"));
  EXPECT_EQ(w.server.hit_count(), 0U);
}

TEST(ForgelikeInstall, PreviewReusesACheckedInstallerAndRefusesBadOnes) {
  ForgeWorld w("exit=0\n");
  // The capital is deliberate: the loader's name is matched without regard to case, and the id
  // still comes out in lower case.
  const LoaderRef forge{"Forge", kForge};
  for (int i = 0; i < 2; ++i) {
    auto preview = kvr_test::run(w.service->install_preview(kGame, forge));
    ASSERT_TRUE(preview) << preview.error().message;
    const json p = json::parse(*preview);
    EXPECT_EQ(p["versionId"], kId);
    EXPECT_EQ(p["installed"], false);
  }
  EXPECT_EQ(w.hits_of(w.jar_at), 1U) << "the second preview reused the checked installer";
  // The checksum is fetched for both previews and the jar for one, so a cached jar is checked
  // against the published value before it is used again.
  EXPECT_EQ(w.hits_of(w.jar_at + ".sha1"), 2U);

  struct Case {
    std::string name;
    std::function<void(std::vector<Served>&)> tamper;
    std::string message;
  };
  // Counting from the end, back() is the .sha1 file and size() - 2 the jar. Forty zeros have the
  // shape of a SHA-1 but not the right value, so the comparison fails and not the parsing.
  const Case cases[] = {
      {"checksum differs",
       [](std::vector<Served>& files) { files.back().body = std::string(40, '0'); },
       "Forge 安装器的 SHA-1 与仓库公布的不一致"},
      {"error page",
       [](std::vector<Served>& files) { files[files.size() - 2].body = std::string(512, '<'); },
       "Forge 只返回了 512 字节"},
  };
  for (const auto& c : cases) {
    ForgeWorld bad("exit=0\n", {.tamper = c.tamper});
    auto r = kvr_test::run(bad.service->install_preview(kGame, forge));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse) << c.name;
    EXPECT_EQ(r.error().title, "安装器下载不完整") << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_EQ(r.error().hint, "换个下载源后重试");
    // is_empty throws for a folder that does not exist, so this also shows that the folder was
    // made and that no partial download stayed in it.
    EXPECT_TRUE(fs::is_empty(bad.f.dirs.cache / "forgelike/installers")) << c.name << ": nothing reaches the cache";
  }
}

TEST(ForgelikeInstall, ProfilesTheInstallCannotUse) {
  struct Case {
    std::string name;
    std::function<void(json&)> edit;
    std::string title;
    std::string message;
  };
  // An empty message means that the text is not compared. The legacy profile is recognised by
  // having neither a "json" entry nor processors.
  const Case cases[] = {
      {"legacy", [](json& p) { p.erase("json"); p["processors"] = json::array(); }, "这个 Forge 版本装不了",
       "Forge 用的是 1.7.10 及更早的老式安装器，暂不支持"},
      {"no version", [](json& p) { p.erase("version"); }, "安装器描述解析失败", ""},
  };
  for (const auto& c : cases) {
    ForgeWorld w("exit=0\n", {.edit_profile = c.edit});
    auto r = kvr_test::run(w.service->install_preview(kGame, LoaderRef{"forge", kForge}));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().title, c.title) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

TEST(ForgelikeInstall, WithoutProcessorsTheEmbeddedLibrariesAreUnpackedAndNoJavaRuns) {
  // The installer would exit with 3 if it were started, so reaching Done already shows that it was
  // not.
  ForgeWorld w("exit=3\n", {.edit_profile = [](json& p) { p["processors"] = json::array(); },
                            .extra_entries = {{"maven/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar", "universal"},
                                              {"maven/../../escape.jar", "escape"},
                                              {"data/unrelated.bin", "unrelated"}}});
  InstallRun run;
  const TaskProgress last = run.go(w);
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Done) << last.message.value_or("");
  EXPECT_FALSE(fs::exists(w.record)) << "the installer did not run";
  const auto messages = run.messages();
  EXPECT_EQ(std::ranges::find(messages, "正在挑选 Java"), messages.end());
  EXPECT_NE(std::ranges::find(messages, "正在收编安装结果"), messages.end());
  const auto& data = w.f.dirs.root;
  EXPECT_EQ(kvr_test::read_text(data / "libraries/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-universal.jar"),
            "universal");
  EXPECT_FALSE(fs::exists(data / "libraries/data"));
  // Without its prefix the entry reads ../../escape.jar. Two levels up from staging/<id>/libraries
  // is staging itself, so this is where the file would land.
  EXPECT_FALSE(fs::exists(w.f.dirs.cache / "forgelike/staging/escape.jar"));
  EXPECT_TRUE(fs::exists(data / "versions" / kId / (std::string(kId) + ".json")));
}

TEST(ForgelikeInstall, CancellingKillsTheInstallerAtOnce) {
  ForgeWorld w("hang=true\n");
  std::promise<void> installing;
  bool signalled = false;
  std::mutex lock;
  std::promise<TaskProgress> ended;
  ProgressSink sink = [&](TaskProgress p) {
    std::lock_guard guard(lock);
    // The same message can come with several snapshots, and signalled keeps the promise from being
    // set twice.
    if (!signalled && p.message == "正在安装 Forge") {
      signalled = true;
      installing.set_value();
    }
    if (kvr_download::task_phase_is_final(p.phase)) ended.set_value(p);
  };
  auto started = kvr_test::run(w.service->install_start(kGame, LoaderRef{"forge", kForge}, sink));
  ASSERT_TRUE(started);
  ASSERT_EQ(installing.get_future().wait_for(std::chrono::minutes(2)), std::future_status::ready);
  // The installer writes its record before it hangs; the cancel must find it running.
  for (int i = 0; i < 1'000'000 && w.record_lines().empty(); ++i) std::this_thread::yield();
  ASSERT_FALSE(w.record_lines().empty());
  // A second start while it runs answers the running task and starts nothing.
  auto second = kvr_test::run(w.service->install_start(kGame, LoaderRef{"FORGE", kForge}, {}));
  ASSERT_TRUE(second);
  EXPECT_EQ(json::parse(*second)["taskId"], "forgelike-forge-47.2.0-1.20.1");
  EXPECT_EQ(json::parse(*second)["message"], "正在安装 Forge");
  EXPECT_EQ(w.hits_of(w.jar_at), 1U);
  EXPECT_TRUE(w.service->install_cancel("forgelike-forge-47.2.0-1.20.1"));
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const TaskProgress last = future.get();
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Cancelled);
  EXPECT_EQ(last.message, "操作被取消");
  // There is no retry loop here: by the time the final snapshot is delivered, the installer must
  // already have ended.
  for (const auto& l : w.record_lines())
    if (l.starts_with("pid=")) {
      EXPECT_TRUE(process_gone(std::stoi(l.substr(4))));
    }
  EXPECT_FALSE(fs::exists(w.staging()));
}

TEST(ForgelikeInstall, AdoptionTakesRegularFilesOnlyAndKeepsSameSizedOnes) {
  InstallFixture f;
  const fs::path from = f.top / "staging/libraries";
  const fs::path to = f.dirs.root / "libraries";
  kvr_test::write_text(from / "a/b/new.jar", "new bytes");
  // This and the next text are ten bytes each, so the file at the destination is kept: the size
  // decides and the content is not compared. With changed.jar it is 18 bytes against 5, and the
  // new file replaces the old one.
  kvr_test::write_text(from / "a/same.jar", "same size!");
  kvr_test::write_text(to / "a/same.jar", "kept as is");
  kvr_test::write_text(from / "a/changed.jar", "longer than before");
  kvr_test::write_text(to / "a/changed.jar", "short");
  kvr_test::write_text(f.top / "secret.txt", "not a library");
  // Both links lead out of the staging folder. Following them would bring files into the libraries
  // that the installer did not put there.
  fs::create_symlink(f.top / "secret.txt", from / "a/link.jar");
  fs::create_directory_symlink(f.top, from / "a/linked-folder");
  ASSERT_TRUE(kvr_service::forgelike_install::adopt_installer_libraries(from, to));
  EXPECT_EQ(kvr_test::read_text(to / "a/b/new.jar"), "new bytes");
  EXPECT_EQ(kvr_test::read_text(to / "a/same.jar"), "kept as is");
  EXPECT_EQ(kvr_test::read_text(to / "a/changed.jar"), "longer than before");
  // symlink_status looks at the link itself. A plain exists follows it, so a copied link whose
  // target is missing would go unnoticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "a/link.jar")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(to / "a/linked-folder")));
  // Copies must not leave temporary files behind, whether the library was new or replaced.
  for (const auto& e : fs::recursive_directory_iterator(to))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // A file where a folder of the destination must go.
  kvr_test::write_text(f.top / "blocked/a", "file");
  auto blocked = kvr_service::forgelike_install::adopt_installer_libraries(from, f.top / "blocked");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("创建库目录：")) << blocked.error().message;
  // A source folder that does not exist is a success with nothing to adopt.
  EXPECT_TRUE(kvr_service::forgelike_install::adopt_installer_libraries(f.top / "absent", to));
}

TEST(ForgelikeInstall, LibrariesCollectedOncePerSafePath) {
  auto lib = [](std::string name, std::optional<std::string> path, std::string url) {
    kvr_core::Library l;
    l.name = std::move(name);
    // "ab" and 3 are filler that must come through unchanged; collecting compares no checksums.
    l.downloads = kvr_core::LibraryDownloads{kvr_core::Artifact{std::move(path), std::move(url), "ab", 3}, std::nullopt};
    return l;
  };
  const std::vector<kvr_core::Library> profile{lib("a:b:1", "a/b/1/b-1.jar", "http://127.0.0.1:1/a"),
                                               lib("c:d:1", "/etc/passwd", "http://127.0.0.1:1/c"),
                                               lib("e:f:1", "../../f.jar", "http://127.0.0.1:1/e")};
  // The profile's list is read first, so a/b/1/b-1.jar keeps the profile's URL and the loader's
  // entry is dropped. An absolute path and one with ".." are left out. "x" has no path and is no
  // coordinate from which one could be derived.
  const std::vector<kvr_core::Library> loader{lib("a:b:1", "a/b/1/b-1.jar", "http://127.0.0.1:1/other"),
                                              lib("g:h:1", std::nullopt, "  "), lib("x", std::nullopt, "")};
  const auto entries = kvr_service::forgelike_install::collect_install_libraries(profile, loader);
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0], (kvr_service::forgelike_install::InstallLibraryEntry{"a/b/1/b-1.jar", "http://127.0.0.1:1/a", "ab", 3}));
  // With no path given, g:h:1 becomes g/h/1/h-1.jar. Its URL is two spaces, which counts as none.
  EXPECT_EQ(entries[1], (kvr_service::forgelike_install::InstallLibraryEntry{"g/h/1/h-1.jar", std::nullopt, "ab", 3}));
}

TEST(ForgelikeInstall, NeoForgeOfThe1201LineComesFromItsLegacyArtifact) {
  ForgeWorld w("produce=" + std::string(kProducedPath) + "\n", {.neoforge = true});
  InstallRun run;
  // The leading space and the capitals are part of the test; the task id below shows the name
  // trimmed and in lower case.
  const TaskProgress last = run.go(w, LoaderRef{" NeoForge", "47.1.106"});
  EXPECT_EQ(json::parse(run.answer)["taskId"], "forgelike-neoforge-47.1.106-1.20.1");
  EXPECT_EQ(last.phase, kvr_download::TaskPhase::Done) << last.message.value_or("");
  // The hit is on the address with "forge" as the artifact and the game's version in front, which
  // is the layout this line uses.
  EXPECT_EQ(w.hits_of(w.jar_at), 1U);
  const auto messages = run.messages();
  EXPECT_NE(std::ranges::find(messages, "正在安装 NeoForge"), messages.end());
  const auto scan = kvr_service::versions::scan_installed_versions(w.f.dirs);
  ASSERT_EQ(scan.size(), 1U);
  EXPECT_EQ(scan[0].id, "neoforge-47.1.106-1.20.1");
  EXPECT_EQ(scan[0].kind, kvr_core::VersionKind::NeoForge);
  EXPECT_TRUE(scan[0].launchable);
}

TEST(ForgelikeInstall, CancellingDuringTheInTaskDownloadsEndsTheTaskCancelled) {
  const std::string held_path = "/libraries/net/minecraftforge/installertools/1.3.0/installertools-1.3.0.jar";
  ForgeWorld w("exit=0\n", {.tamper = [&](std::vector<Served>& files) {
                 // Removes the ordinary reply so that the held route below is the one that answers
                 // this path.
                 std::erase_if(files, [&](const Served& file) { return file.path == held_path; });
               }});
  kvr_testing::HeldRoute held(w.server, held_path);
  std::promise<TaskProgress> ended;
  ProgressSink sink = [&](TaskProgress p) {
    if (kvr_download::task_phase_is_final(p.phase)) ended.set_value(p);
  };
  auto started = kvr_test::run(w.service->install_start(kGame, LoaderRef{"forge", kForge}, sink));
  ASSERT_TRUE(started);
  // Waits until the request has reached the server, so the cancel falls in the middle of a
  // download and not before it.
  held.wait_for_arrivals(1);
  EXPECT_TRUE(w.service->install_cancel("forgelike-forge-47.2.0-1.20.1"));
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(future.get().phase, kvr_download::TaskPhase::Cancelled);
  // Released after the task has ended, which shows that the cancel did not wait for the server's
  // reply.
  held.release();
  EXPECT_FALSE(fs::exists(w.record)) << "the installer never started";
  EXPECT_FALSE(fs::exists(w.f.dirs.root / "versions" / kId));
  EXPECT_FALSE(fs::exists(w.staging()));
}

}  // namespace
