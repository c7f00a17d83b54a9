#pragma once
// Metadata served from the real fixture documents by file name, with a request count, and a
// fresh data root per test.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kvr/core/digest.hpp"
#include "kvr/core/metadata_cache.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/testing/run_sync.hpp"
#include "kvr/service/install.hpp"
#include "kvr/service/version_list.hpp"
#include "kvr/service/versions.hpp"
#include "version_test_support.hpp"

namespace kvr_test {

// Runs one coroutine of the service to its end on the tests' runtime.
inline kvr_core::Runtime& test_runtime() {
  static kvr_core::Runtime runtime{kvr_core::RuntimeOptions{2, 2}};
  return runtime;
}
template <class T>
T run(boost::asio::awaitable<T> task) {
  return kvr_testing::run_sync(test_runtime(), std::move(task));
}

// Answers a URL by its last path piece: extra documents first, then the fixture files.
class FixtureMetadata {
 public:
  std::map<std::string, std::string> documents;  // file name -> text
  std::atomic<int> requests{0};
  std::atomic<bool> offline{false};
  std::chrono::milliseconds delay{0};

  kvr_service::versions::MetadataFetch fetch() {
    return [this](const std::string& url) { return answer(url); };
  }

  // A fixture document as served, by file name. The fixtures were saved at different times, so the
  // lists name other digests than the files': the served list and version files name the digests
  // of the copies served here, as a mirror's documents agree with each other.
  static std::optional<std::string> served_fixture(const std::string& name) {
    const fs::path mojang = fs::path(KVR_FIXTURES_DIR) / "mojang";
    auto digest = [](const std::string& text) { return kvr_core::hex_digest(kvr_core::DigestKind::Sha1, text); };
    if (name == "version_manifest_v2.json") {
      auto manifest = nlohmann::json::parse(read_text(mojang / name));
      for (auto& v : manifest["versions"])
        if (auto text = served_version(mojang, v["id"].get<std::string>() + ".json")) v["sha1"] = digest(*text);
      return manifest.dump();
    }
    if (auto text = served_version(mojang, name)) return text;
    if (fs::is_regular_file(mojang / "indexes" / name)) return read_text(mojang / "indexes" / name);
    if (fs::is_regular_file(mojang / name)) return read_text(mojang / name);
    return std::nullopt;
  }

 private:
  // A slow server: the answer comes after `delay`, without holding a thread meanwhile.
  boost::asio::awaitable<kvr_core::Result<kvr_service::versions::FetchedText>> answer(std::string url) {
    ++requests;
    if (delay.count()) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return answer_now(url);
  }

  kvr_core::Result<kvr_service::versions::FetchedText> answer_now(const std::string& url) {
    if (offline) return std::unexpected(kvr_core::network_error("网络不可用", url));
    const std::string name = url.substr(url.rfind('/') + 1);
    std::lock_guard guard(lock_);
    if (auto it = documents.find(name); it != documents.end()) return kvr_service::versions::FetchedText{it->second, "官方源"};
    if (auto text = served_fixture(name)) return kvr_service::versions::FetchedText{std::move(*text), "官方源"};
    return std::unexpected(kvr_core::not_found_error("下载失败", url));
  }

  static std::optional<std::string> served_version(const fs::path& mojang, const std::string& name) {
    const fs::path path = mojang / "versions" / name;
    if (!fs::is_regular_file(path)) return std::nullopt;
    auto doc = nlohmann::json::parse(read_text(path));
    if (doc.contains("assetIndex") && doc["assetIndex"].contains("url")) {
      const std::string url = doc["assetIndex"]["url"];
      const fs::path index = mojang / "indexes" / url.substr(url.rfind('/') + 1);
      if (fs::is_regular_file(index)) doc["assetIndex"]["sha1"] = kvr_core::hex_digest(kvr_core::DigestKind::Sha1, read_text(index));
    }
    return doc.dump();
  }

  std::mutex lock_;
};

struct InstallFixture {
  fs::path top;
  kvr_core::DataDirs dirs;
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  kvr_core::MetadataCache cache{kvr_core::MetadataCache::kDefaultLifetime, [this] { return now; }};
  FixtureMetadata metadata;

  InstallFixture() {
    top = fs::temp_directory_path() / ("kvr-install-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(top);
    dirs = {top / "data", top / "cache"};
    fs::create_directories(dirs.root);
    fs::create_directories(dirs.cache);
  }
  ~InstallFixture() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }

  kvr_service::install::InstallAccess access() {
    kvr_service::install::InstallAccess a;
    a.dirs = dirs;
    a.manifest.cache = &cache;
    a.manifest.fetch = metadata.fetch();
    a.manifest.manifest_url = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
    a.manifest.installed_ids = [d = dirs] { return kvr_service::versions::installed_version_ids(d); };
    return a;
  }

  // Installs a version JSON text as versions/<id>/<id>.json.
  void install_json(const std::string& id, const std::string& text) {
    write_text(dirs.root / "versions" / id / (id + ".json"), text);
  }

  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }
};

}  // namespace kvr_test
