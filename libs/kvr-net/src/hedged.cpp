/*
 * Races two sources for one body: the primary gets a head start, and the secondary joins when that
 * time runs out or the primary fails sooner. The attempts run as separate coroutines that push
 * their outcomes into a shared Race and cancel its timer, which wakes the waiting call.
 * fetch_with_fallback takes outcomes through next_outcome until one succeeds or both have failed,
 * and its guard stops what still runs on every way out. fetch_with_response_timeout puts one limit
 * over the whole race.
 */
#include "kvr/net/hedged.hpp"

#include <array>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cancel_state.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/net/fetch.hpp"
#include "kvr/net/url_text.hpp"

namespace kvr_net {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

struct Finished {
  int source = 0;  // 0 primary, 1 secondary
  FetchOutcome outcome;
  Clock::time_point at;
};

// The two attempts run beside the awaiting call, on its executor (a strand), and report into
// `done`, waking the call through `wake`. Dropping the call (return, lost race, cancelled
// task) stops whatever still runs.
struct Race {
  explicit Race(const asio::any_io_executor& ex) : wake(ex) {}
  asio::steady_timer wake;
  std::deque<Finished> done;
  std::array<asio::cancellation_signal, 2> stop;
  std::array<bool, 2> started{false, false};
  bool closed = false;
};

// The attempt holds a share of race, so the state is still there when it resumes after the waiting
// call has gone. client is held by reference and must live as long as the attempt.
void launch(const std::shared_ptr<Race>& race, const NetClient& client, int source, std::string url,
            const asio::any_io_executor& ex) {
  race->started[source] = true;
  asio::co_spawn(
      ex,
      [race, &client, source, url = std::move(url)]() -> asio::awaitable<void> {
        FetchOutcome outcome = co_await fetch_once(client, url);
        if (race->closed || co_await detail::stop_requested()) co_return;
        race->done.push_back(Finished{source, std::move(outcome), Clock::now()});
        // Cancelling ends the wait in next_outcome early. If nobody is waiting this does nothing,
        // and the queued outcome is found on the next call.
        race->wake.cancel();
      },
      asio::bind_cancellation_slot(race->stop[source].slot(), [race](std::exception_ptr) {}));
}

struct StopOnExit {
  std::shared_ptr<Race> race;
  ~StopOnExit() {
    // Set before the signals go out, so that an attempt woken by them finds the race closed and
    // drops its outcome.
    race->closed = true;
    for (int i = 0; i < 2; ++i) {
      if (race->started[i]) race->stop[i].emit(asio::cancellation_type::terminal);
    }
  }
};

// The next reported outcome, waiting at most `limit` (none: as long as it takes); empty when
// the limit passed or the call is being stopped.
asio::awaitable<std::optional<Finished>> next_outcome(Race& race, std::optional<Millis> limit) {
  if (race.done.empty()) {
    if (limit) {
      race.wake.expires_after(*limit);
    } else {
      race.wake.expires_at(asio::steady_timer::time_point::max());
    }
    co_await race.wake.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // The timer's own result is ignored: the queue tells an early wake-up from a limit that passed.
  if (race.done.empty() || co_await detail::stop_requested()) co_return std::nullopt;
  Finished f = std::move(race.done.front());
  race.done.pop_front();
  co_return f;
}

}  // namespace

// The elapsed time is filled in when the primary wins and counts from the start of the call: with
// a head start of 300 ms and a primary that answers after 450 ms, it is 450 although both were
// running.
asio::awaitable<kvr_core::Result<HedgedResponse>> fetch_with_fallback(HedgedRequest request) {
  auto ex = co_await asio::this_coro::executor;
  const NetClient& client = *request.client;
  const std::array<std::string, 2> urls{std::string(request.primary), std::string(request.secondary)};
  const auto start = Clock::now();
  auto race = std::make_shared<Race>(ex);
  StopOnExit guard{race};

  launch(race, client, 0, urls[0], ex);

  // The primary alone for the head start; an outcome already in counts before the timer.
  std::optional<Finished> first = co_await next_outcome(*race, request.head_start);
  // next_outcome is empty for a stop as well as for a spent head start, so a stop is ruled out
  // before the secondary is launched.
  if (co_await detail::stop_requested()) co_return std::unexpected(kvr_core::cancelled_error());

  if (first) {
    if (first->outcome) {
      co_return HedgedResponse{std::move(*first->outcome), false, whole_millis(first->at - start)};
    }
    // The primary failed early: the secondary alone, at once.
    const std::string primary_err = first->outcome.error();
    launch(race, client, 1, urls[1], ex);
    std::optional<Finished> second = co_await next_outcome(*race, std::nullopt);
    // No limit was given, so an empty answer means a stop.
    if (!second) co_return std::unexpected(kvr_core::cancelled_error());
    if (second->outcome) {
      KVR_DEBUG("kvr_net", "主源失败，改用备源").with("primary", redact_url(urls[0])).with("primary_err", primary_err);
      co_return HedgedResponse{std::move(*second->outcome), true, std::nullopt};
    }
    co_return std::unexpected(load_failure_error({{urls[0], primary_err}, {urls[1], second->outcome.error()}}));
  }

  // The head start ran out: both run, the first success wins.
  launch(race, client, 1, urls[1], ex);
  std::vector<std::pair<std::string, std::string>> failures;
  // Each pass ends the call or adds one failure, so two failures mean that both sources are spent.
  // They are listed in order of arrival.
  while (failures.size() < 2) {
    std::optional<Finished> done = co_await next_outcome(*race, std::nullopt);
    if (!done) co_return std::unexpected(kvr_core::cancelled_error());
    if (done->outcome) {
      const bool secondary = done->source == 1;
      std::optional<std::uint64_t> elapsed;
      if (!secondary) elapsed = whole_millis(done->at - start);
      co_return HedgedResponse{std::move(*done->outcome), secondary, elapsed};
    }
    failures.emplace_back(urls[done->source], done->outcome.error());
  }
  co_return std::unexpected(load_failure_error(failures));
}

asio::awaitable<kvr_core::Result<HedgedResponse>> fetch_with_response_timeout(HedgedRequest request) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, request.response_timeout);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.response_timeout).count();
  auto which = co_await (fetch_with_fallback(request) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  // Index 0 is the race and index 1 the timer; the operator cancels the side that lost.
  if (which.index() == 0) co_return std::move(std::get<0>(which));
  co_return std::unexpected(kvr_core::app_error_with_hint(
      kvr_core::network_error("下载源响应超时", std::to_string(seconds) + " 秒内两个源都没有返回数据"),
      "请检查网络连接，或在设置里切换下载源"));
}

}  // namespace kvr_net
