#pragma once
// Transfers as Asio operations: `co_await transfer(client, request)` in a coroutine.
//
// Cancelling the awaiting operation (a race lost under awaitable_operators, a parallel_group,
// a cancellation signal) cancels the transfer in the reactor, and the operation then completes
// with TransferErrorKind::Cancelled. The result is posted to the handler's executor. Spawn
// coroutines on a strand (Runtime::make_task_executor) so that cancellation and completion of
// one coroutine never run on two threads at once.

#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kvr/net/http_client.hpp"
#include "kvr/net/reactor.hpp"
#include "kvr/net/transfer.hpp"

namespace kvr_net {

namespace asio = boost::asio;

template <class CompletionToken>
auto async_transfer(const HttpClient& client, TransferRequest request, CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(TransferResult)>(
      [](auto handler, std::shared_ptr<Reactor> reactor, std::shared_ptr<const HttpProfile> profile,
         TransferRequest request) {
        const TransferId id = reactor->next_id();
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          // The slot holds a weak reference: a cancellation after the reactor is gone is moot.
          slot.assign([weak = std::weak_ptr<Reactor>(reactor), id](asio::cancellation_type type) {
            if (type == asio::cancellation_type::none) return;
            if (auto r = weak.lock()) r->cancel(id);
          });
        }
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        reactor->submit(id, std::move(profile), std::move(request),
                        [handler = std::move(handler), work = std::move(work)](TransferResult result) mutable {
                          auto ex = work;
                          asio::post(ex, [handler = std::move(handler), work = std::move(work),
                                          result = std::move(result)]() mutable {
                            asio::get_associated_cancellation_slot(handler).clear();
                            std::move(handler)(std::move(result));
                          });
                        });
      },
      token, client.reactor, client.profile, std::move(request));
}

inline asio::awaitable<TransferResult> transfer(const HttpClient& client, TransferRequest request) {
  co_return co_await async_transfer(client, std::move(request), asio::use_awaitable);
}

}  // namespace kvr_net
