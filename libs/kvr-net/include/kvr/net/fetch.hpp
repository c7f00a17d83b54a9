#pragma once
// Requests over candidate URLs: single attempts and the retrying walk over the candidates.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/net/net_client.hpp"

namespace kvr_net {

// One GET under the client's per-attempt deadline.
[[nodiscard]] boost::asio::awaitable<GetResult> attempt_once(const NetClient& client, std::string url);

// The body of a 2xx answer, or the reason text of the failure.
using FetchOutcome = std::expected<std::string, std::string>;
[[nodiscard]] boost::asio::awaitable<FetchOutcome> fetch_once(const NetClient& client, std::string url);

struct TimedOutcome {
  FetchOutcome outcome;
  bool from_secondary = false;
  std::uint64_t elapsed_ms = 0;
};
[[nodiscard]] boost::asio::awaitable<TimedOutcome> timed_fetch(boost::asio::awaitable<FetchOutcome> fetch,
                                                                std::chrono::steady_clock::time_point start,
                                                                bool from_secondary);

// The candidates in order, each with up to 1 + max_retries attempts and doubling waits; the
// first success wins, else one error listing every candidate.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> fetch_with_retry(
    const NetClient& client, std::span<const std::string> candidates);

// Whole milliseconds, any fraction dropped.
[[nodiscard]] std::uint64_t whole_millis(std::chrono::steady_clock::duration d);

}  // namespace kvr_net
