#pragma once
// authlib-injector.jar in the data root: a present, non-empty file is used as it is; otherwise
// the latest release's description is fetched (the official artifact service, the BMCLAPI
// mirror brought in after a head start), the jar is downloaded from the official or the mirror
// host only, its SHA-256 is checked before a byte reaches the jar's name, and the file is put
// in place by a rename. One lock serialises every run of the process: callers that waited find
// the jar and return at once.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"
#include "kvr/core/paths.hpp"
#include "kvr/core/runtime_fwd.hpp"
#include "kvr/core/sync.hpp"
#include "kvr/net/net_client.hpp"

namespace kvr_service::accounts {

// The artifact service's "latest.json".
struct AuthlibChecksums {
  std::string sha256;
};
struct AuthlibArtifact {
  std::string version;
  std::string download_url;
  AuthlibChecksums checksums;
};

struct AuthlibInjectorSource {
  std::string scheme = "https";
  std::string official_host = "authlib-injector.yushi.moe";
  // The mirror host followed by its path prefix.
  std::string mirror_prefix = "bmclapi2.bangbang93.com/mirrors/authlib-injector";
  std::chrono::milliseconds head_start{1'000};
  std::chrono::milliseconds response_limit{20'000};
  std::chrono::milliseconds attempt_limit{8'000};
};

// The official form of the address first, then its mirror form when it differs.
[[nodiscard]] std::vector<std::string> authlib_injector_url_candidates(const AuthlibInjectorSource& source,
                                                                       std::string_view url);

class AuthlibInjector {
 public:
  // The digest and the file writes run on the runtime's blocking pool.
  AuthlibInjector(kvr_core::Runtime& runtime, kvr_core::DataDirs dirs, std::shared_ptr<kvr_net::Reactor> reactor,
                  std::shared_ptr<kvr_net::NetClient> metadata, AuthlibInjectorSource source = {});

  // The jar's path once it is there.
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::filesystem::path>> ensure();

  [[nodiscard]] bool ready() const;
  [[nodiscard]] const AuthlibInjectorSource& source() const noexcept { return source_; }

 private:
  [[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::filesystem::path>> download();

  kvr_core::Runtime* runtime_;
  kvr_core::DataDirs dirs_;
  std::shared_ptr<kvr_net::Reactor> reactor_;
  std::shared_ptr<kvr_net::NetClient> metadata_;
  AuthlibInjectorSource source_;
  std::shared_ptr<kvr_core::AsyncSemaphore> lock_;
};

}  // namespace kvr_service::accounts

KVR_JSON_RECORD(kvr_service::accounts::AuthlibChecksums, "AuthlibChecksums",
                kvr_core::json::field("sha256", &kvr_service::accounts::AuthlibChecksums::sha256, kvr_core::json::required));
KVR_JSON_RECORD(kvr_service::accounts::AuthlibArtifact, "AuthlibArtifact",
                kvr_core::json::field("version", &kvr_service::accounts::AuthlibArtifact::version, kvr_core::json::required),
                kvr_core::json::field("download_url", &kvr_service::accounts::AuthlibArtifact::download_url,
                                      kvr_core::json::required),
                kvr_core::json::field("checksums", &kvr_service::accounts::AuthlibArtifact::checksums,
                                      kvr_core::json::required));
