#pragma once
// One HTTP transfer as the reactor sees it: what to fetch, where the body goes, which limits
// apply, and what came of it. No Asio and no curl here, so every library may include it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvr_net {

using Millis = std::chrono::milliseconds;

// Settings shared by every transfer of one client profile (metadata/API or download).
struct HttpProfile {
  std::string user_agent = "KVR/0.1.0 (Minecraft Launcher)";
  Millis connect_timeout{10'000};
  // The client's own limit on a whole request (connect, send, whole body); none for downloads.
  std::optional<Millis> overall_timeout;
  // HTTP/2 as negotiated over TLS (multiplexed on one connection); false keeps to HTTP/1.1.
  bool allow_http2 = false;
  // 0: a redirect is not followed; its own status is the answer.
  long max_redirects = 10;
  // Idle pooled connections older than this are not reused.
  std::chrono::seconds max_connection_age{90};
  // Receive buffer of one transfer in bytes (0: curl's default of 16 KiB).
  long buffer_size = 0;
  // Transfers of this profile are held to the process-wide rate limit.
  bool rate_limited = false;
};

// Half-open byte offsets [start, end), as every range in the code; the Range and Content-Range
// headers' inclusive form is made and read only where a header is.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  [[nodiscard]] std::uint64_t length() const noexcept { return end - start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Limits checked by the reactor against its own clock (never curl's low-speed options).
struct TransferLimits {
  // From the moment the transfer becomes active until the final response head.
  std::optional<Millis> header_timeout;
  // Longest silence between body chunks once the head arrived (time held back by the rate
  // limit does not count).
  std::optional<Millis> idle_timeout;
  // The whole transfer, from the moment it becomes active.
  std::optional<Millis> deadline;
  // Body bytes accepted; a declared or delivered length beyond it ends the transfer.
  std::optional<std::uint64_t> max_body_bytes;
};

// The final response head (after redirects).
struct ResponseHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;  // as declared by the server
  std::optional<std::string> content_range;     // the Content-Range value, when the server sent one
  std::string effective_url;                    // where the redirects ended
  std::optional<std::string> content_type;      // the Content-Type value, when the server sent one
};

// What a sink made of one chunk.
enum class SinkAnswer : std::uint8_t {
  Taken,    // the whole chunk
  Full,     // none of it yet: the transfer is held and the same chunk comes again once ready()
  Refused,  // stop the transfer with TransferErrorKind::Sink
};

// Where a body goes. Every call happens on the reactor thread, in order, and must not block
// for long (a pwrite to the page cache is fine, a network wait is not). Refusing stops the
// transfer with `TransferErrorKind::Sink`; the sink keeps the reason for its owner.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once, before the first body byte (also for an empty body).
  [[nodiscard]] virtual bool on_head(const ResponseHead& head) {
    (void)head;
    return true;
  }
  // Each chunk as curl delivers it; the bytes are only valid during the call. A sink that
  // overrides offer() instead need not override this.
  [[nodiscard]] virtual bool on_data(std::span<const std::byte> chunk) {
    (void)chunk;
    return false;
  }
  // Flow-controlled form of on_data: a sink that hands its bytes to another thread answers
  // Full while its queue is long, and calls Reactor::wake() once ready() turns true again.
  [[nodiscard]] virtual SinkAnswer offer(std::span<const std::byte> chunk) {
    return on_data(chunk) ? SinkAnswer::Taken : SinkAnswer::Refused;
  }
  // Asked on the reactor thread while the transfer is held after a Full answer.
  [[nodiscard]] virtual bool ready() const { return true; }
};

enum class TransferErrorKind : std::uint8_t {
  Cancelled,      // cancel() or the awaiting operation's cancellation
  Timeout,        // curl's connect limit or the profile's overall limit
  Connect,        // name resolution, TCP connection or TLS handshake failed
  HeaderTimeout,  // limits.header_timeout passed without a response head
  IdleTimeout,    // limits.idle_timeout passed without a body chunk
  Deadline,       // limits.deadline passed
  TooLarge,       // the body would exceed limits.max_body_bytes
  Sink,           // the sink refused the head or a chunk
  Untrusted,      // the peer's certificate failed verification, or a redirect left HTTPS for plain HTTP
  Failed,         // anything else: bad URL, refused protocol, redirect loop, broken response
};

struct TransferError {
  TransferErrorKind kind = TransferErrorKind::Failed;
  std::string detail;  // curl's description of the failure (empty for our own limits)
};

struct TransferResult {
  std::optional<ResponseHead> head;  // present once the final head arrived
  std::uint64_t body_bytes = 0;      // delivered to the sink
  std::optional<TransferError> error;

  [[nodiscard]] bool ok() const noexcept { return !error.has_value(); }
};

struct TransferRequest {
  std::string url;
  std::optional<ByteRange> range;
  TransferLimits limits;
  std::shared_ptr<BodySink> sink;  // null: the body is counted and dropped
  // A POST of these bytes instead of a GET. The body may hold secrets: nothing logs it.
  std::optional<std::string> post_body;
  // Extra request header lines ("Content-Type: application/json").
  std::vector<std::string> headers;
};

using TransferId = std::uint64_t;

}  // namespace kvr_net
