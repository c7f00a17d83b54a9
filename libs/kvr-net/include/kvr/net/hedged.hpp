#pragma once
// Two sources for one document: the primary runs alone for a head start (unless it fails
// sooner), then both run and the first good answer wins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/net/net_client.hpp"

namespace kvr_net {

struct HedgedRequest {
  Millis head_start{700};
  Millis response_timeout{30'000};
  const NetClient* client = nullptr;
  std::string_view primary;
  std::string_view secondary;
};

struct HedgedResponse {
  std::string body;
  bool from_secondary = false;
  // Present only when the primary's answer was taken.
  std::optional<std::uint64_t> elapsed_ms;
};

[[nodiscard]] boost::asio::awaitable<kvr_core::Result<HedgedResponse>> fetch_with_fallback(HedgedRequest request);

// fetch_with_fallback under response_timeout: "下载源响应超时" when it passes.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<HedgedResponse>> fetch_with_response_timeout(
    HedgedRequest request);

}  // namespace kvr_net
