#pragma once
// A dispatcher over a real state in a temporary data root, with an application handle that
// records events and answers dialogs from a script.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_handle.hpp"
#include "app_state.hpp"
#include "dispatcher.hpp"
#include "kvr/source/endpoints_json.hpp"
#include "kvr/testing/http_server.hpp"

namespace kvr_desktop::testing {

// The host table with every official role on `base` (…/meta, /data, /libraries, /objects) and
// every other host on a port that refuses, so no test ever leaves 127.0.0.1.
inline nlohmann::json loopback_endpoints(const std::string& base) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port());
  nlohmann::json e;
  for (const char* key : {"fabricMeta", "fabricMaven", "forgeFiles", "forgeMaven", "neoforgeMaven", "bmclapiBase",
                          "modrinthApiBase", "curseforgeApiBase", "curseforgeFileCdnBase"})
    e[key] = refused;
  for (const char* key : {"modrinthStagingApi", "modrinthApi", "modrinthCdn", "curseforgeApi", "curseforgeEdgeCdn",
                          "curseforgeMediafilezCdn", "curseforgeMediaCdn", "modMirrorHost"})
    e[key] = refused.substr(7);
  e["versionMetadata"] = e["launcherMetadata"] = base + "/meta";
  e["gameFiles"] = e["launcher"] = base + "/data";
  e["libraries"] = base + "/libraries";
  e["assetObjects"] = base + "/objects";
  e["updateManifest"] = base + "/update/update.json";
  return e;
}

// A whole file as bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() / ("kvr-desktop-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScriptedApp final : public AppHandle {
 public:
  void emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), nlohmann::json::parse(payload));
    payload_texts.emplace_back(payload);
    emitted_.notify_all();
  }
  // Waits (two minutes at most) until an event so far satisfies `pred`.
  bool wait_for_event(const std::function<bool(const std::string&, const nlohmann::json&)>& pred) {
    std::unique_lock lock(mutex_);
    return emitted_.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const auto& [event, payload] : events)
        if (pred(event, payload)) return true;
      return false;
    });
  }
  DialogOutcome run_dialog(const DialogRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (answers.empty()) return std::optional<std::filesystem::path>{};
    auto a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
  void sync_tray_icon() override {
    std::lock_guard lock(mutex_);
    ++tray_syncs;
  }
  void exit(int code) override { exit_code = code; }

  std::mutex mutex_;
  std::condition_variable emitted_;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::string> payload_texts;  // as sent, keys in their order
  std::vector<DialogRequest> requests;
  std::deque<DialogOutcome> answers;
  int tray_syncs = 0;
  std::optional<int> exit_code;
};

struct Harness {
  TempDir dir;
  std::shared_ptr<ScriptedApp> app = std::make_shared<ScriptedApp>();
  std::shared_ptr<AppState> state;
  bool state_registered = true;
  Dispatcher dispatcher{[this] { return std::static_pointer_cast<AppHandle>(app); },
                        [this] { return state_registered ? state : nullptr; }};

  // `base` plays every official host; by default a port that refuses.
  // `overrides` replaces single roles of that table.
  explicit Harness(std::optional<std::string> base = std::nullopt, const nlohmann::json& overrides = nlohmann::json::object()) {
    StartOptions o;
    o.data_root = dir.path() / "data";
    o.cache_root = dir.path() / "cache";
    o.secret_key_file = dir.path() / "config" / "KVR" / "accounts.key";
    auto table = loopback_endpoints(base ? *base : "http://127.0.0.1:" + std::to_string(kvr_testing::closed_port()));
    table.update(overrides);
    o.endpoints = *kvr_source::endpoints_from_value(table);
    state = init_app_state(o);
  }

  // Runs one call and waits for its answer; none for an unknown name.
  std::optional<Answer> call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<Answer> answer;
    const bool known = dispatcher.invoke_handler(Invocation{name, std::move(args), [&](Answer a) {
                                                              std::lock_guard lock(m);
                                                              answer = std::move(a);
                                                              cv.notify_all();
                                                            }});
    if (!known) return std::nullopt;
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
    return answer;
  }

  // The success value, failing the test on an error.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a && a->ok) << name << ": " << (a ? a->json : "not found");
    return a && a->ok ? nlohmann::json::parse(a->json) : nlohmann::json();
  }
  // The error value, failing the test on a success.
  nlohmann::json err(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a && !a->ok) << name << ": " << (a ? a->json : "not found");
    return a && !a->ok ? nlohmann::json::parse(a->json) : nlohmann::json();
  }
};

}  // namespace kvr_desktop::testing
