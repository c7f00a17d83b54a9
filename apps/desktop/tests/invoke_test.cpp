// The developer tool's contract: one line on stdout, events on stderr, exit codes 0/1/2.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <httplib.h>
#include <sstream>

#include "harness.hpp"

namespace kvr_desktop::testing {
namespace {

using nlohmann::json;

// Starts the tool's binary through the shell and checks what comes back: exit code, exact stdout
// bytes, stderr text and the files left on disk. The free invoke quotes the arguments, sends both
// streams to files in the test's TempDir and reads them back into a Run. The account tests go
// through AccountsTool, which fixes the roots and the environment so that successive processes
// work over the same data. What a later command sees therefore has to come from what earlier ones
// left behind, and the order of calls inside a test matters.
struct Run {
  // Stays -1 for a child that did not exit normally; a real exit status lies in 0 to 255, so the
  // two cannot be confused.
  int code = -1;
  std::string out;
  std::string err;
};

// A single quote cannot be escaped inside a single-quoted shell word, so each one closes the word,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty string becomes '',
// which the shell still passes on as an argument.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `env` is pasted in front of the binary unquoted, so that the shell reads it as assignments;
// callers must quote the values themselves. The output files have fixed names, so two runs over
// one `dir` must follow each other, not overlap.
Run invoke(const TempDir& dir, const std::vector<std::string>& args, const std::string& env = "") {
  std::string cmd = env + " " + quote(KVR_INVOKE_BINARY);
  for (const auto& a : args) cmd += " " + quote(a);
  const auto out = dir.path() / "stdout";
  const auto err = dir.path() / "stderr";
  // The shell truncates both files before the tool starts, so a run does not read leftovers of the
  // one before.
  cmd += " >" + quote(out) + " 2>" + quote(err);
  Run r;
  // Returns only when the shell is done, so both files are complete when they are read below. A
  // shell may report a command killed by signal n as a normal exit with 128+n, so a crash can show
  // up as 139 instead of -1.
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A file that cannot be opened reads as an empty string, not as an error.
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

  // The whole of stdout is compared, down to the space after the colon and the final newline, so a
  // stray log line there would fail the test.
  auto ok = invoke(dir, {"--data-root", data, "--cache-root", cache, "ping", R"({"message":"hi"})"});
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.out, "{\"ok\": \"pong: hi\"}\n");

  // Leaving out the arguments is no usage error: the command itself misses its key, which gives
  // exit code 1 and an answer on stdout.
  auto refused = invoke(dir, {"--data-root", data, "ping"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "{\"error\": \"invalid args `message` for command `ping`: command ping missing required key message\"}\n");

  // Command names are matched with their case: "ping" exists, "Ping" does not.
  auto unknown = invoke(dir, {"--data-root", data, "Ping", "{}"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "{\"error\": \"Command Ping not found\"}\n");

  auto missing = invoke(dir, {"--data-root", data, "--wait", "account_remove", R"({"id":"x"})"});
  EXPECT_EQ(missing.code, 1);
  auto e = json::parse(missing.out.substr(0, missing.out.size() - 1));
  EXPECT_EQ(e["error"]["code"], "notFound");
  // The error object keeps its field order.
  EXPECT_EQ(missing.out.rfind("{\"error\": {\"code\":\"notFound\",\"title\":", 0), 0U) << missing.out;

  // In order: no command, an option without its value, an unknown option, arguments that are not
  // JSON, JSON that is not an object, one word too many, and an endpoint file that does not exist.
  // All must give 2 with an empty stdout, which sets them apart from a command that ran and was
  // refused. A failure prints only the word count, which several cases share.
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
  // The mask leaves the permission bits alone, so the comparison means exactly 0700: no access for
  // group or others.
  EXPECT_EQ(std::filesystem::status(home).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  // KVR_HOME is still set here, so getting "other" back proves that the option wins over the
  // variable. The settings file follows the chosen root.
  r = invoke(dir, {"--data-root", (dir.path() / "other").string(), "--cache-root", "/c", "app_paths"},
             "KVR_HOME=" + quote(home.string()));
  paths = json::parse(r.out)["ok"];
  EXPECT_EQ(paths["root"], (dir.path() / "other").string());
  EXPECT_EQ(paths["config"], (dir.path() / "other" / "config.toml").string());
  EXPECT_EQ(paths["cache"], "/c");

  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the tool opens it. One key is enough for a valid table.
  std::ofstream(dir.path() / "endpoints.json") << R"({"versionMetadata": "http://127.0.0.1:9"})";
  r = invoke(dir, {"--endpoints", (dir.path() / "endpoints.json").string(), "--data-root", (dir.path() / "e").string(), "ping",
                   R"({"message":"e"})"});
  EXPECT_EQ(r.code, 0);
}

TEST(KvrInvoke, AMalformedSettingsFileGivesTheWarningAndTheDefaults) {
  TempDir dir;
  const auto root = dir.path() / "d";
  std::filesystem::create_directories(root);
  // The section header has no closing bracket, so the file is not valid TOML and the value 3 must
  // not reach the answer.
  std::ofstream(root / "config.toml") << "[ui\ncloseAction = 3\n";
  auto r = invoke(dir, {"--data-root", root.string(), "--cache-root", (dir.path() / "c").string(), "config_get"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(json::parse(r.out)["ok"]["ui"]["closeAction"], "background");
  EXPECT_NE(r.err.find("初始化失败，使用默认配置继续："), std::string::npos) << r.err;
  // Running on defaults must not save them: the user's broken text has to stay byte for byte, so
  // that it can still be repaired.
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
  // Binding comes before the thread starts because the chosen port is needed for the endpoint
  // file.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Both keys name the local server, so the manifest request is counted whichever base it is made
  // from; hence at least one hit is expected below, not an exact number.
  std::ofstream(dir.path() / "endpoints.json") << json{{"versionMetadata", base}, {"bmclapiBase", base}}.dump();

  auto r = invoke(dir, {"--endpoints", (dir.path() / "endpoints.json").string(), "--data-root", (dir.path() / "d").string(),
                        "--cache-root", (dir.path() / "c").string(), "download_source_test"});
  // The listening call returns only after stop(), so joining first would hang. Both come before
  // the first ASSERT, because that returns from the test on failure, and destroying a thread that
  // is still joinable ends the process.
  server.stop();
  serving.join();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(r.out.rfind("{\"ok\": {\"source\":", 0), 0U) << r.out;
  EXPECT_GE(hits, 1);

  // A table with a value of the wrong type counts as a usage error, even for ping, and so gives 2
  // instead of 1.
  std::ofstream(dir.path() / "bad.json") << R"({"versionMetadata": 5})";
  EXPECT_EQ(invoke(dir, {"--endpoints", (dir.path() / "bad.json").string(), "ping", R"({"message":"x"})"}).code, 2);
}

TEST(KvrInvoke, OpenDirCreatesTheFolderAndHandsItToTheDefaultHandler) {
  TempDir dir;
  // A desktop handler for folders that only writes down what it was given.
  const auto apps = dir.path() / "xdg-data" / "applications";
  std::filesystem::create_directories(apps);
  const auto opened = dir.path() / "opened";
  // sh -c takes the word after its script as $0 and the next as $1, so the extra "sh" is needed
  // for the opened folder to land in $1.
  std::ofstream(apps / "kvr-test-open.desktop") << "[Desktop Entry]\nType=Application\nName=Test opener\n"
                                                << "Exec=/bin/sh -c 'echo \"$1\" >> " << opened.string() << "' sh %u\n"
                                                << "MimeType=inode/directory;\n";
  std::filesystem::create_directories(dir.path() / "xdg-config");
  // Makes the test's entry the default for folders; the name must match the .desktop file written
  // above.
  std::ofstream(dir.path() / "xdg-config" / "mimeapps.list") << "[Default Applications]\ninode/directory=kvr-test-open.desktop\n";
  // XDG_DATA_DIRS points into the sandbox too, so that handlers installed on the machine are not
  // found through it.
  const std::string env = "XDG_DATA_HOME=" + quote((dir.path() / "xdg-data").string()) + " XDG_DATA_DIRS=" +
                          quote((dir.path() / "xdg-data").string()) + " XDG_CONFIG_HOME=" + quote((dir.path() / "xdg-config").string());
  // None of the three levels exists yet, so the command has to create the parents as well.
  const auto cache = dir.path() / "deep" / "cache" / "root";
  auto r = invoke(dir, {"--data-root", (dir.path() / "d").string(), "--cache-root", cache.string(), "app_open_dir", R"({"dir":"cache"})"}, env);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "{\"ok\": null}\n");
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  std::string line;
  // The handler is a process of its own and may write after the tool has exited, so the file is
  // polled for up to 100 × 50 ms, about five seconds. It is opened anew each round because it may
  // not exist at first.
  for (int i = 0; i < 100 && line.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(opened);
    std::getline(in, line);
  }
  EXPECT_EQ(line, cache.string());  // GIO hands local handlers the path

  // A root that cannot be created is the file error, and nothing is opened.
  std::ofstream(dir.path() / "file") << "x";
  // A regular file as the parent makes the creation fail for every user, root included, which a
  // permission bit would not.
  r = invoke(dir, {"--data-root", (dir.path() / "file" / "d").string(), "app_open_dir", R"({"dir":"data"})"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(json::parse(r.out)["error"]["message"].get<std::string>().rfind("创建目录：", 0), 0U) << r.out;
}

// The account commands through the tool, each run a process of its own over one data root.
struct AccountsTool {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  std::string data = (dir.path() / "d").string();
  std::string cache = (dir.path() / "c").string();
  // The per-user key goes to a folder of the test, never the real configuration folder.
  std::string env = "XDG_CONFIG_HOME=" + quote((dir.path() / "xdg-config").string()) + " KVR_LOG=trace";

  // Judges nothing, for tests that expect either outcome or need the raw text.
  Run run(const std::string& command, const std::string& args = "{}") {
    return invoke(dir, {"--data-root", data, "--cache-root", cache, command, args}, env);
  }
  // Unreadable output gives null, the same as an answer of null; only the two checks tell them
  // apart. They are EXPECTs because ASSERT cannot be used in a function that returns a value.
  json ok(const std::string& command, const std::string& args = "{}") {
    auto r = run(command, args);
    EXPECT_EQ(r.code, 0) << command << ": " << r.out << r.err;
    EXPECT_EQ(r.out.rfind("{\"ok\": ", 0), 0U) << r.out;
    auto v = json::parse(r.out, nullptr, false);
    return v.is_object() && v.contains("ok") ? v["ok"] : json();
  }
  // Insists on exit code 1, so a usage error with 2 does not pass for a refusal by the command.
  json err(const std::string& command, const std::string& args = "{}") {
    auto r = run(command, args);
    EXPECT_EQ(r.code, 1) << command << ": " << r.out;
    auto v = json::parse(r.out, nullptr, false);
    return v.is_object() && v.contains("error") ? v["error"] : json();
  }
  [[nodiscard]] std::filesystem::path accounts() const { return std::filesystem::path(data) / "accounts.toml"; }
};

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file that is missing gives 0, which fails a comparison with 0600. The mask drops the file type
// bits: 0100600 becomes 0600.
unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777U) : 0U;
}

TEST(KvrInvoke, AccountsAddListActivateAndSkinModel) {
  AccountsTool t;
  EXPECT_EQ(t.ok("account_list"), json::array());

  // The blanks around the name are trimmed before it is stored. The expected uuid is a constant,
  // so it must be the same on each run and cannot be random.
  auto steve = t.ok("account_add_offline", R"({"name":" Steve "})");
  EXPECT_EQ(steve["username"], "Steve");
  EXPECT_EQ(steve["kind"], "offline");
  EXPECT_EQ(steve["uuid"], "5627dd98e6be3c21b8a8e92344183641");
  EXPECT_EQ(steve["active"], true);
  EXPECT_EQ(steve["skinModel"], nullptr);
  EXPECT_EQ(steve["serverUrl"], nullptr);
  EXPECT_EQ(steve["hasPassword"], false);
  EXPECT_EQ(file_mode(t.accounts()), 0600U);
  // The view keeps its record's key order.
  auto r = t.run("account_add_offline", R"({"name":"Alex"})");
  // Order is checked on the raw text because nlohmann::json sorts object keys when it parses.
  EXPECT_EQ(r.out.rfind("{\"ok\": {\"id\":", 0), 0U) << r.out;
  EXPECT_NE(r.out.find(",\"kind\":\"offline\",\"username\":\"Alex\",\"uuid\":"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",\"serverUrl\":null,\"email\":null,\"hasPassword\":false,\"active\":true,\"createdAtMs\":"),
            std::string::npos) << r.out;
  const auto alex = json::parse(r.out)["ok"];

  // Five characters pass the length rule, so this name is refused for its characters; "ab" below
  // is refused for its length.
  auto refused = t.err("account_add_offline", R"({"name":"a-b_c"})");
  EXPECT_EQ(refused["code"], "validation");
  EXPECT_EQ(refused["title"], "玩家名含有无效字符");
  EXPECT_EQ(t.err("account_add_offline", R"({"name":"ab"})")["message"], "「ab」是 2 个字符，需要 3–16 个");

  // Adding Alex made that account the active one. Switching back to Steve is what the later checks
  // of `active` rest on.
  auto active = t.ok("account_set_active", json({{"id", steve["id"]}}).dump());
  EXPECT_EQ(active["id"], steve["id"]);
  EXPECT_EQ(active["active"], true);
  auto missing = t.err("account_set_active", R"({"id":"nobody"})");
  EXPECT_EQ(missing["code"], "notFound");
  EXPECT_EQ(missing["title"], "账号不存在");

  auto slim = t.ok("account_set_skin_model", json({{"id", alex["id"]}, {"model", "slim"}}).dump());
  EXPECT_EQ(slim["skinModel"], "slim");
  EXPECT_EQ(slim["active"], false);
  // A model outside the two texts is refused by the command layer before anything runs.
  auto wide = t.run("account_set_skin_model", json({{"id", alex["id"]}, {"model", "wide"}}).dump());
  EXPECT_EQ(wide.code, 1);
  EXPECT_NE(wide.out.find("invalid args `model` for command `account_set_skin_model`"), std::string::npos) << wide.out;

  // A fresh process reads the list, so this shows that the model and the active account were
  // saved.
  auto list = t.ok("account_list");
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["username"], "Steve");  // creation order
  EXPECT_EQ(list[0]["active"], true);
  EXPECT_EQ(list[1]["skinModel"], "slim");
  EXPECT_EQ(list[1]["active"], false);

  // The skin of the active account and of a chosen one: the built-in images.
  auto skin = t.ok("skin_current");
  EXPECT_EQ(skin["source"], "offlineDefault");
  EXPECT_EQ(skin["cape"], nullptr);
  EXPECT_EQ(t.ok("skin_current", json({{"accountId", alex["id"]}}).dump())["model"], "slim");
  EXPECT_EQ(t.run("skin_current", R"({"accountId":5})").code, 1);

  // An offline account goes without asking any server; the other one stays active.
  EXPECT_EQ(t.ok("account_remove", json({{"id", alex["id"]}}).dump()), nullptr);
  auto left = t.ok("account_list");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0]["username"], "Steve");
  EXPECT_EQ(t.err("account_refresh", json({{"id", left[0]["id"]}}).dump())["title"], "离线账号不需要刷新");
}

TEST(KvrInvoke, AccountFilesThatCannotBeReadCostOnlyThemselves) {
  AccountsTool t;
  std::filesystem::create_directories(t.data);
  // A good account list beside a broken settings file: the accounts stay.
  t.ok("account_add_offline", R"({"name":"Steve"})");
  std::ofstream(std::filesystem::path(t.data) / "config.toml") << "[ui\n";
  EXPECT_EQ(t.ok("account_list").size(), 1U);

  // A broken account file: the commands that never fail still answer, and its bytes survive
  // the first change beside the new file.
  const std::string broken = "[[accounts]]\nid = \"x\"\nkind = \"Offline\"\n";
  // The text is well-formed TOML, so the refusal comes from what the record holds, not from its
  // syntax.
  std::ofstream(t.accounts(), std::ios::trunc) << broken;
  auto r = t.run("account_list");
  EXPECT_EQ(r.out, "{\"ok\": []}\n");
  EXPECT_NE(r.err.find("账号文件格式错误"), std::string::npos) << r.err;
  EXPECT_EQ(t.ok("skin_current")["source"], "offlineDefault");
  // Must be checked before the next add: reading alone may not touch the broken file, while the
  // first change moves its content aside.
  EXPECT_EQ(read_all(t.accounts()), broken);
  t.ok("account_add_offline", R"({"name":"Alex"})");
  // Only the prefix of the copy's name is known. Comparing whole vectors checks at once that there
  // is exactly one copy and that its bytes are unchanged.
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(t.data))
    if (e.path().filename().string().starts_with("accounts.toml.broken-")) aside.push_back(read_all(e.path()));
  EXPECT_EQ(aside, std::vector<std::string>{broken});
  auto list = t.ok("account_list");
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0]["username"], "Alex");
}

TEST(KvrInvoke, AccountSecretsNeverLeaveInClear) {
  AccountsTool t;
  std::filesystem::create_directories(t.data);
  // Each text is distinctive, so a match in the output is no accident and names the secret that
  // got out.
  const std::string password = "pw-Zr81-secret", access = "at-Q2x9-secret", client = "ct-Lm40-secret";
  std::ofstream(t.accounts()) << "[[accounts]]\nid = \"a\"\nkind = \"authlib\"\nusername = \"Alex\"\n"
                              << "uuid = \"0123456789abcdef0123456789abcdef\"\ncreated_at_ms = 5\n"
                              << "server_url = \"http://127.0.0.1:" << kvr_testing::closed_port() << "/api\"\n"
                              << "email = \"alex@example.org\"\npassword = \"" << password << "\"\naccess_token = \""
                              << access << "\"\nclient_token = \"" << client << "\"\n";
  std::string seen;
  // The order carries the test: the first command meets the secrets in clear, later ones change
  // accounts, and the last reads the saved result. The skin model is refused for this account, so
  // the text of an error is searched too; that is why run is used and not ok.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"account_list", "{}"}, {"account_set_active", R"({"id":"a"})"}, {"skin_current", "{}"},
           {"account_set_skin_model", R"({"id":"a","model":"slim"})"}, {"account_add_offline", R"({"name":"Steve"})"},
           {"account_list", "{}"}}) {
    auto r = t.run(command, args);
    seen += r.out + r.err;
  }
  for (const auto& s : {password, access, client}) EXPECT_EQ(seen.find(s), std::string::npos) << s << " in\n" << seen;
  // Without a text that must be present, empty output would pass the search above.
  EXPECT_NE(seen.find("\"hasPassword\":true"), std::string::npos);
  EXPECT_NE(seen.find("第三方账号不能选默认皮肤"), std::string::npos);

  // The first save sealed them with the user's key, kept outside the data root.
  const std::string file = read_all(t.accounts());
  for (const auto& s : {password, access, client}) EXPECT_EQ(file.find(s), std::string::npos) << file;
  // Shows that the token was kept in sealed form, not merely dropped from the file.
  EXPECT_NE(file.find("access_token = \"kvr-secretbox:1:"), std::string::npos) << file;
  const auto key = t.dir.path() / "xdg-config" / "KVR" / "accounts.key";
  EXPECT_EQ(file_mode(key), 0600U);
  auto list = t.ok("account_list");
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[0]["hasPassword"], true);  // opened again with the same key
}

}  // namespace
}  // namespace kvr_desktop::testing
