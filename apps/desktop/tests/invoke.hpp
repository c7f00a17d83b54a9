#pragma once
// kvr-invoke runs one command in a process of its own, as the tool is used; the tests read its
// answer and the progress events it prints.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.hpp"
#include "kvr/testing/http_server.hpp"

namespace kvr_desktop::testing {

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Invoked {
  int code = -1;
  nlohmann::json answer;
  std::vector<nlohmann::json> progress;              // payloads of "download://progress", in order
  std::vector<std::string> progress_texts;  // the same payloads as printed
  std::vector<nlohmann::json> launch;                // payloads of "launch://event", in order
  std::vector<std::string> launch_texts;    // the same payloads as printed
};

// `tag` names the output files, so that two processes of one test can run at once; `extra_ca`
// is an authority the process trusts for HTTPS.
inline Invoked invoke(const TempDir& dir, const std::filesystem::path& endpoints, const std::string& command, const nlohmann::json& args,
                      const std::string& tag = "", const std::filesystem::path& extra_ca = {}) {
  const auto out = dir.path() / ("stdout" + tag);
  const auto err = dir.path() / ("stderr" + tag);
  const std::string ca = extra_ca.empty() ? "" : " --extra-ca " + quote(extra_ca);
  const std::string cmd = quote(KVR_INVOKE_BINARY) + " --data-root " + quote(dir.path() / "data") + " --cache-root " +
                          quote(dir.path() / "cache") + " --endpoints " + quote(endpoints) + ca + " --wait " + command + " " +
                          quote(args.dump()) + " >" + quote(out) + " 2>" + quote(err);
  Invoked r;
  const int status = std::system(cmd.c_str());
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.answer = nlohmann::json::parse(slurp(out), nullptr, false);
  std::istringstream lines(slurp(err));
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    const std::string event = j.value("event", "");
    const bool progress = event == "download://progress";
    if (!progress && event != "launch://event") continue;
    (progress ? r.progress : r.launch).push_back(j["payload"]);
    const std::string lead = R"({"event": ")" + event + R"(", "payload": )";
    EXPECT_TRUE(line.starts_with(lead) && line.ends_with("}")) << line;
    (progress ? r.progress_texts : r.launch_texts).push_back(line.substr(lead.size(), line.size() - lead.size() - 1));
  }
  return r;
}

// A mirror folder for 1.12.2 whose documents name `base`, served by `server` at the four roles.
inline void serve_mirror(kvr_testing::TestServer& server, const std::filesystem::path& dir) {
  const std::string cmd = "python3 " + quote(KVR_SOURCE_DIR "/tools/make-mirror.py") + " --fixtures " +
                          quote(KVR_FIXTURES_DIR) + " --out " + quote(dir) + " --official " + quote(server.base()) +
                          " 1.12.2 >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto& raw = server.raw();
  ASSERT_TRUE(raw.set_mount_point("/meta", dir.native()));
  ASSERT_TRUE(raw.set_mount_point("/data", dir.native()));
  ASSERT_TRUE(raw.set_mount_point("/libraries", (dir / "maven").native()));
  ASSERT_TRUE(raw.set_mount_point("/objects", (dir / "assets").native()));
  // The same folder in the mirror's own layout, for the custom mirror setting.
  ASSERT_TRUE(raw.set_mount_point("/mirror", dir.native()));
}

}  // namespace kvr_desktop::testing
