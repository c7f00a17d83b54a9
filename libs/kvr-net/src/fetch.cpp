/*
 * Gets a body into memory at two depths: fetch_once makes one attempt and judges its status, while
 * fetch_with_retry walks a list of candidate sources with repeats and doubling waits. Both go
 * through attempt_once, which puts the retry policy's attempt limit on the transport call. The
 * retry loop leaves a source when a repeat is pointless or the attempts are used up, and it
 * gathers one reason per source for the final error.
 */
#include "kvr/net/fetch.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cancel_state.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/net/url_text.hpp"

namespace kvr_net {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kTarget = "kvr_net";

// Doubles a wait and stops at the largest value instead of overflowing: 500 ms becomes 1000 ms,
// while anything above half the maximum becomes the maximum.
Millis doubled(Millis d) {
  if (d.count() > Millis::max().count() / 2) return Millis::max();
  return d * 2;
}

}  // namespace

// The cast drops the fraction, so 1.9 ms gives 1, and a negative span gives 0 instead of wrapping
// to a huge unsigned number.
std::uint64_t whole_millis(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

asio::awaitable<GetResult> attempt_once(const NetClient& client, std::string url) {
  co_return co_await client.transport().get(std::move(url), client.retry().attempt_timeout);
}

// A single try with no wait or repeat, so even a retryable status such as 503 ends here as an
// error text; the race in hedged.cpp gets its second chance from the other source.
asio::awaitable<FetchOutcome> fetch_once(const NetClient& client, std::string url) {
  GetResult r = co_await attempt_once(client, std::move(url));
  if (!r) co_return std::unexpected(describe_net_error_kind(r.error()));
  StatusVerdict verdict = classify_http_status(r->status);
  switch (verdict.kind) {
    case StatusClass::Success: co_return std::move(r->body);
    case StatusClass::Fatal: co_return std::unexpected(std::move(verdict.text));
    case StatusClass::Retryable: break;
  }
  co_return std::unexpected("传输失败：" + verdict.text);
}

asio::awaitable<TimedOutcome> timed_fetch(asio::awaitable<FetchOutcome> fetch,
                                          std::chrono::steady_clock::time_point start, bool from_secondary) {
  FetchOutcome outcome = co_await std::move(fetch);
  co_return TimedOutcome{std::move(outcome), from_secondary, whole_millis(std::chrono::steady_clock::now() - start)};
}

// Tries the candidates in order, each up to max_retries + 1 times. The span does not own its
// strings, so they must live until the coroutine ends.
asio::awaitable<kvr_core::Result<std::string>> fetch_with_retry(const NetClient& client,
                                                                 std::span<const std::string> candidates,
                                                                 BodyCheck check) {
  if (candidates.empty()) {
    co_return std::unexpected(kvr_core::network_error("没有可用的下载源", "所有候选地址都被过滤掉了"));
  }
  auto executor = co_await asio::this_coro::executor;
  const RetryPolicy& policy = client.retry();
  std::vector<std::pair<std::string, std::string>> failures;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const std::string& url = candidates[index];
    Millis delay = policy.initial_delay;
    std::string reason;
    for (std::uint32_t attempt = 0;; ++attempt) {
      // attempt counts from 0: with max_retries at 2, attempts 0 and 1 may be repeated and attempt
      // 2 is the last.
      const bool last = attempt >= policy.max_retries;
      GetResult r = co_await attempt_once(client, url);
      // Checked before the result is read, so a stopped request is not booked as a fault of this
      // source.
      if (co_await detail::stop_requested()) co_return std::unexpected(kvr_core::cancelled_error());
      bool retry = false;
      if (r) {
        StatusVerdict verdict = classify_http_status(r->status);
        if (verdict.kind == StatusClass::Success && check) {
          if (auto refused = check(r->body)) {
            // The same source would send the same body again: on to the next one.
            reason = std::move(*refused);
            break;
          }
        }
        if (verdict.kind == StatusClass::Success) {
          if (index > 0) {
            KVR_DEBUG(kTarget, "前面 {} 个源失败，已降级到当前源", index).with("url", redact_url(url)).with("index", index);
          }
          co_return std::move(r->body);
        }
        if (verdict.kind == StatusClass::Fatal) {
          reason = std::move(verdict.text);
        } else if (!last) {
          KVR_DEBUG(kTarget, "可重试的状态码，退避后重试").with("url", redact_url(url)).with("attempt", attempt);
          retry = true;
        } else {
          reason = "传输失败：" + verdict.text;
        }
      } else if (r.error().tag == NetErrorKind::Transfer) {
        // A broken transfer moves on to the next source even when attempts are left.
        reason = r.error().detail;
      } else if (r.error().tag == NetErrorKind::Untrusted) {
        // The same peer would be refused again: on to the next source.
        reason = describe_net_error_kind(r.error());
      } else if (!last) {
        KVR_DEBUG(kTarget, "网络错误，退避后重试")
            .with("url", redact_url(url))
            .with("attempt", attempt)
            .with("err", describe_net_error_kind(r.error()));
        retry = true;
      } else {
        reason = describe_net_error_kind(r.error());
      }
      if (!retry) break;
      asio::steady_timer timer(executor, delay);
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      if (co_await detail::stop_requested()) co_return std::unexpected(kvr_core::cancelled_error());
      delay = doubled(delay);
    }
    KVR_DEBUG(kTarget, "下载源尝试失败").with("url", redact_url(url)).with("reason", reason);
    failures.emplace_back(url, std::move(reason));
  }
  co_return std::unexpected(load_failure_error(failures));
}

}  // namespace kvr_net
