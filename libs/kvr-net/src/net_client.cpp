/*
 * Connects the retry code to the reactor: CurlTransport runs one GET into memory and folds the
 * reactor's error kinds into the fewer ones that callers branch on. The free functions turn those
 * kinds and HTTP statuses into verdicts and user texts, and new_metadata_client puts profile,
 * transport and retry policy together. Source settings are copied in and out under a lock, so they
 * can change while requests run.
 */
#include "kvr/net/net_client.hpp"

#include <mutex>

#include "kvr/net/async.hpp"
#include "kvr/net/sinks.hpp"
#include "kvr/net/url_text.hpp"

namespace kvr_net {
namespace {

class CurlTransport final : public HttpTransport {
 public:
  CurlTransport(HttpClient client, std::uint64_t max_body) : client_(std::move(client)), max_body_(max_body) {}

  // The sink is shared between this coroutine and the request, so the body can still be taken
  // after the reactor has dropped its own reference.
  boost::asio::awaitable<GetResult> get(std::string url, std::optional<Millis> deadline) override {
    auto sink = std::make_shared<MemorySink>();
    TransferRequest request;
    request.url = std::move(url);
    request.sink = sink;
    request.limits.deadline = deadline;
    request.limits.max_body_bytes = max_body_;
    TransferResult result = co_await transfer(client_, std::move(request));
    if (result.ok()) co_return HttpReply{sink->take_body(), result.head->status};
    const TransferError& e = *result.error;
    switch (e.kind) {
      // The mapping decides what fetch_with_retry does next: Timeout and Connect are repeated on
      // the same source while attempts are left, Transfer and Untrusted move on to the next one.
      case TransferErrorKind::Deadline:
      case TransferErrorKind::HeaderTimeout:
        co_return std::unexpected(NetErrorKind{NetErrorKind::Timeout, {}});
      case TransferErrorKind::Timeout:
        // The client's own limit while reading the body is a failed body read.
        if (result.head) co_return std::unexpected(NetErrorKind{NetErrorKind::Transfer, e.detail});
        co_return std::unexpected(NetErrorKind{NetErrorKind::Timeout, {}});
      case TransferErrorKind::Connect:
        co_return std::unexpected(NetErrorKind{NetErrorKind::Connect, {}});
      case TransferErrorKind::Untrusted:
        co_return std::unexpected(NetErrorKind{NetErrorKind::Untrusted, e.detail});
      case TransferErrorKind::TooLarge:
        co_return std::unexpected(
            NetErrorKind{NetErrorKind::Transfer, "响应内容超过 " + std::to_string(max_body_ / (1024 * 1024)) + " MiB 上限"});
      case TransferErrorKind::Cancelled:
        co_return std::unexpected(NetErrorKind{NetErrorKind::Transfer, "已取消"});
      case TransferErrorKind::IdleTimeout:
      case TransferErrorKind::Sink:
      case TransferErrorKind::Failed:
        break;
    }
    co_return std::unexpected(NetErrorKind{NetErrorKind::Transfer, e.detail});
  }

 private:
  HttpClient client_;
  std::uint64_t max_body_;
};

}  // namespace

std::string describe_net_error_kind(const NetErrorKind& error) {
  switch (error.tag) {
    case NetErrorKind::Timeout: return "连接超时";
    case NetErrorKind::Connect: return "无法建立连接";
    case NetErrorKind::Untrusted: return "连接不安全：" + error.detail;
    case NetErrorKind::Transfer: break;
  }
  return "传输失败：" + error.detail;
}

std::shared_ptr<HttpTransport> make_http_transport(HttpClient client, std::uint64_t max_body) {
  return std::make_shared<CurlTransport>(std::move(client), max_body);
}

// Retryable means that a repeat may help: 429 and 500 to 599. Other statuses outside 200 to 299
// are fatal, so a 404 ends the tries on that source at once.
StatusVerdict classify_http_status(std::uint16_t status) {
  if (status >= 200 && status <= 299) return {StatusClass::Success, {}};
  std::string text = "HTTP " + std::to_string(status);
  const bool retryable = status == 429 || (status >= 500 && status <= 599);
  return {retryable ? StatusClass::Retryable : StatusClass::Fatal, std::move(text)};
}

// Returns a copy, so the lock is free again before the caller uses the settings.
SourceSettings NetClient::load_source_settings() const {
  std::shared_lock lock(mutex_);
  return source_settings_;
}

void NetClient::store_source_settings(SourceSettings settings) {
  std::unique_lock lock(mutex_);
  source_settings_ = std::move(settings);
}

kvr_core::Result<std::shared_ptr<NetClient>> new_metadata_client(std::shared_ptr<Reactor> reactor,
                                                                 SourceSettings settings, const NetTimings& timings) {
  auto client = build_http_client(std::move(reactor), ClientProfile::Metadata, timings);
  if (!client) return std::unexpected(std::move(client.error()));
  // Two retries make three attempts per source, with waits of one and two times the initial delay
  // between them.
  RetryPolicy retry{timings.retry_initial_delay, 2, timings.attempt_timeout};
  return std::make_shared<NetClient>(std::move(settings), make_http_transport(std::move(*client)), retry, timings);
}

// Joins the sources in the given order, each as host and reason. Addresses go through
// url_host_part, which keeps user information out of the message.
kvr_core::AppError load_failure_error(const std::vector<std::pair<std::string, std::string>>& failures) {
  std::string message;
  for (const auto& [url, reason] : failures) {
    if (!message.empty()) message += "；";
    message += url_host_part(url);
    message += "：";
    message += reason;
  }
  return kvr_core::app_error_with_hint(kvr_core::network_error("资源加载失败", std::move(message)),
                                       "检查网络连接，或在设置里切换下载源");
}

}  // namespace kvr_net
