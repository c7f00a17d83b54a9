#pragma once
// The shared metadata/API client: its transport (a whole-body GET), its fixed retry policy
// and the source settings in force, plus the rules that turn statuses and transport failures
// into the texts that requests report.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/net/http_client.hpp"
#include "kvr/net/source_settings.hpp"
#include "kvr/net/timings.hpp"

namespace kvr_net {

struct RetryPolicy {
  Millis initial_delay{300};
  std::uint32_t max_retries = 2;
  Millis attempt_timeout{60'000};
};

struct HttpReply {
  std::string body;
  std::uint16_t status = 0;
};

// Why a GET produced no reply.
struct NetErrorKind {
  // Untrusted: the peer's certificate failed verification or a redirect left HTTPS for plain
  // HTTP; never retried.
  enum Tag : std::uint8_t { Timeout, Connect, Transfer, Untrusted };
  Tag tag = Transfer;
  std::string detail;  // Transfer and Untrusted: the client's description
  friend bool operator==(const NetErrorKind&, const NetErrorKind&) = default;
};

// "连接超时", "无法建立连接", "传输失败：" + detail, "连接不安全：" + detail.
[[nodiscard]] std::string describe_net_error_kind(const NetErrorKind& error);

using GetResult = std::expected<HttpReply, NetErrorKind>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // One GET with the whole body read into memory; `deadline` bounds the whole attempt and
  // counts as a timeout. Abandoning the wait (cancellation) drops the request.
  [[nodiscard]] virtual boost::asio::awaitable<GetResult> get(std::string url, std::optional<Millis> deadline) = 0;
};

// The transport over the reactor in the metadata/API profile; bodies over 256 MiB fail.
[[nodiscard]] std::shared_ptr<HttpTransport> make_http_transport(HttpClient client,
                                                                 std::uint64_t max_body = kMaxMetadataBodyBytes);

enum class StatusClass : std::uint8_t { Success, Retryable, Fatal };
struct StatusVerdict {
  StatusClass kind = StatusClass::Success;
  std::string text;  // "HTTP 503"; empty for Success
};
[[nodiscard]] StatusVerdict classify_http_status(std::uint16_t status);

class NetClient {
 public:
  NetClient(SourceSettings settings, std::shared_ptr<HttpTransport> transport, RetryPolicy retry, NetTimings timings)
      : source_settings_(std::move(settings)), transport_(std::move(transport)), retry_(retry), timings_(timings) {}

  [[nodiscard]] HttpTransport& transport() const noexcept { return *transport_; }
  [[nodiscard]] const RetryPolicy& retry() const noexcept { return retry_; }
  // The race and probe durations of requests made through this client.
  [[nodiscard]] const NetTimings& timings() const noexcept { return timings_; }

  [[nodiscard]] SourceSettings load_source_settings() const;
  void store_source_settings(SourceSettings settings);

 private:
  mutable std::shared_mutex mutex_;
  SourceSettings source_settings_;
  std::shared_ptr<HttpTransport> transport_;
  RetryPolicy retry_;
  NetTimings timings_;
};

// Builds the metadata/API client on the reactor with the fixed retry policy.
[[nodiscard]] kvr_core::Result<std::shared_ptr<NetClient>> new_metadata_client(std::shared_ptr<Reactor> reactor,
                                                                               SourceSettings settings,
                                                                               const NetTimings& timings = {});

[[nodiscard]] inline SourceSettings net_load_source_settings(const NetClient& client) {
  return client.load_source_settings();
}
inline void net_store_source_settings(NetClient& client, SourceSettings settings) {
  client.store_source_settings(std::move(settings));
}

// "资源加载失败": one line per (url, reason), "host：reason", joined by "；".
[[nodiscard]] kvr_core::AppError load_failure_error(const std::vector<std::pair<std::string, std::string>>& failures);

}  // namespace kvr_net
