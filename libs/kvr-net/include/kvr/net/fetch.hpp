#pragma once
// Requests over candidate URLs: single attempts and the retrying walk over the candidates.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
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

// Why a body that arrived is not the document asked for (a wrong digest or length); none when
// it is.
using BodyCheck = std::function<std::optional<std::string>(const std::string& body)>;

// The candidates in order, each with up to 1 + max_retries attempts and doubling waits; the
// first success that `check` accepts wins, else one error listing every candidate.
[[nodiscard]] boost::asio::awaitable<kvr_core::Result<std::string>> fetch_with_retry(
    const NetClient& client, std::span<const std::string> candidates, BodyCheck check = {});

// Whole milliseconds, any fraction dropped.
[[nodiscard]] std::uint64_t whole_millis(std::chrono::steady_clock::duration d);

}  // namespace kvr_net
