#pragma once
// An HTTP client is a profile on the shared reactor: the metadata/API client and the download
// client differ only in their profile, and share the reactor's connections.

#include <cstdint>
#include <memory>

#include "kvr/core/app_error.hpp"
#include "kvr/net/reactor.hpp"
#include "kvr/net/timings.hpp"
#include "kvr/net/transfer.hpp"

namespace kvr_net {

struct HttpClient {
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<const HttpProfile> profile;
};

// Starts the reactor thread; "初始化网络组件失败" when curl cannot be set up.
[[nodiscard]] kvr_core::Result<std::shared_ptr<Reactor>> start_reactor(ReactorOptions options = {});

// The metadata/API profile: HTTP/1.1 and HTTP/2, the overall request limit.
[[nodiscard]] HttpProfile metadata_profile(const NetTimings& timings = {});
// The download profile: HTTP/1.1 only, no overall limit, a larger buffer, rate-limited.
[[nodiscard]] HttpProfile download_profile(const NetTimings& timings = {});

enum class ClientProfile : std::uint8_t {
  Metadata,  // metadata_profile(): HTTP/2 allowed, the overall request limit
  Download,  // download_profile(): HTTP/1.1, no overall limit, rate-limited
};

[[nodiscard]] kvr_core::Result<HttpClient> build_http_client(std::shared_ptr<Reactor> reactor, ClientProfile profile,
                                                             const NetTimings& timings = {});

}  // namespace kvr_net
