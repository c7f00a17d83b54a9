#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "async_util.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/net/async.hpp"

namespace kvr_download {

namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;

long long whole_seconds(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Streams the body into the part file at its offset, checking the head before touching disk.
class PartFileSink final : public kvr_net::BodySink {
 public:
  std::string url;
  fs::path path;
  bool create = true;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // inclusive
  std::shared_ptr<ProgressCounter> progress;
  SegmentBytes segment;
  CancelToken cancel;
  // Whole files only: the digest of what went to disk, in order from offset 0.
  std::optional<kvr_core::Hasher> hasher;

  std::optional<AppError> error;
  std::uint64_t written = 0;
  int fd = -1;

  ~PartFileSink() override { close_file(); }

  int close_file() {
    if (fd < 0) return 0;
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }

  [[nodiscard]] std::uint64_t expected() const { return range->second - range->first + 1; }

  bool fail(AppError e) {
    error = std::move(e);
    return false;
  }

  bool on_head(const kvr_net::ResponseHead& head) override {
    const auto status = head.status;
    if (range) {
      if (status == 416)
        return fail(kvr_core::unsupported_error("分段区间无效", fmt::format("{} → HTTP 416，文件大小可能已变化", url)));
      if (status == 200)
        return fail(kvr_core::unsupported_error("下载源不支持分段下载", fmt::format("{} → 请求了分段，却返回 200（完整文件）", url)));
    }
    if (status < 200 || status > 299) return fail(kvr_core::network_error("下载源返回错误", fmt::format("{} → HTTP {}", url, status)));
    if (range) {
      if (head.content_length && *head.content_length != expected())
        return fail(kvr_core::unsupported_error(
            "分段大小不一致", fmt::format("{} → 期望 {} 字节，实际 {} 字节", url, expected(), *head.content_length)));
      if (const auto& header = head.content_range; header && !content_range_matches(*header, range->first, range->second))
        return fail(kvr_core::unsupported_error(
            "分段大小不一致", fmt::format("{} → 期望 bytes {}-{}，实际 {}", url, range->first, range->second, *header)));
    }
    std::error_code ec;
    if (path.has_parent_path()) {
      fs::create_directories(path.parent_path(), ec);
      if (ec) return fail(kvr_core::file_operation_error(ec, "创建下载目录"));
    }
    // One head per transfer; should the body ever start over, the digest starts over with it.
    if (hasher) hasher.emplace(kvr_core::DigestKind::Sha1);
    fd = create ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
      return fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), create ? "创建临时文件" : "打开临时文件"));
    return true;
  }

  bool on_data(std::span<const std::byte> chunk) override {
    if (cancel.is_cancelled()) return fail(kvr_core::cancelled_error());
    std::size_t take = chunk.size();
    bool overlong = false;
    if (range && written + take > expected()) {
      // Never write past the range: what belongs to another connection stays its own.
      take = static_cast<std::size_t>(expected() - written);
      overlong = true;
    }
    const std::uint64_t offset = (range ? range->first : 0) + written;
    std::size_t done = 0;
    while (done < take) {
      auto n = ::pwrite(fd, chunk.data() + done, take - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        count(done);
        return fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), "写入文件"));
      }
      done += static_cast<std::size_t>(n);
    }
    if (hasher) hasher->update(chunk.first(done));
    count(done);
    if (overlong)
      return fail(kvr_core::network_error(
          "分段数据不完整", fmt::format("期望 {} 字节，实际收到 {} 字节", expected(), written - done + chunk.size())));
    return true;
  }

  void count(std::uint64_t n) {
    if (n == 0) return;
    written += n;
    progress->add_done_bytes(n);
    if (segment) saturating_add(*segment, n);
  }
};

}  // namespace

bool content_range_matches(std::string_view header, std::uint64_t start, std::uint64_t end) {
  auto h = trim(header);
  if (!h.starts_with("bytes")) return false;
  h = trim(h.substr(5));
  auto dash = h.find('-');
  auto slash = h.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  auto first = parse_u64(trim(h.substr(0, dash)));
  auto last = parse_u64(trim(h.substr(dash + 1, slash - dash - 1)));
  auto total = trim(h.substr(slash + 1));
  if (!first || !last || *first != start || *last != end) return false;
  if (total == "*") return true;
  auto t = parse_u64(total);
  return t && *t > end;
}

struct DownloadClient::Fetch {
  std::string url;
  fs::path path;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  std::shared_ptr<ProgressCounter> progress;
  SegmentBytes segment;
  CancelToken cancel;
  std::optional<std::string>* sha1_out = nullptr;  // whole files only: asks for the body's digest
};

boost::asio::awaitable<RangeFetch> DownloadClient::fetch_to_file(Fetch f) {
  using namespace detail;
  if (f.cancel.is_cancelled()) co_return RangeFetch{0, kvr_core::cancelled_error()};
  auto sink = std::make_shared<PartFileSink>();
  sink->url = f.url;
  sink->path = f.path;
  sink->create = !f.range.has_value();
  sink->range = f.range;
  sink->progress = f.progress;
  sink->segment = f.segment;
  sink->cancel = f.cancel;
  if (f.sha1_out && !f.range) sink->hasher.emplace(kvr_core::DigestKind::Sha1);

  kvr_net::TransferRequest request;
  request.url = f.url;
  if (f.range) request.range = kvr_net::ByteRange{f.range->first, f.range->second};
  request.limits.header_timeout = timings_.header_timeout;
  request.limits.idle_timeout = timings_.idle_timeout;
  request.sink = sink;

  auto raced = co_await (kvr_net::transfer(http_, std::move(request)) || wait_cancelled(f.cancel));
  std::optional<kvr_net::TransferResult> result;
  if (raced.index() == 0) result = std::move(std::get<0>(raced));
  const std::uint64_t written = sink->written;
  const int close_error = sink->close_file();

  auto fail = [&](AppError e) { return RangeFetch{written, std::move(e)}; };
  if (!result || f.cancel.is_cancelled()) {
    if (!result || !result->ok()) co_return fail(kvr_core::cancelled_error());
  }
  if (!result->ok()) {
    const auto& err = *result->error;
    using Kind = kvr_net::TransferErrorKind;
    switch (err.kind) {
      case Kind::Cancelled: co_return fail(kvr_core::cancelled_error());
      case Kind::Sink:
        co_return fail(sink->error ? *sink->error : kvr_core::network_error("下载失败", f.url));
      case Kind::HeaderTimeout:
        co_return fail(kvr_core::network_error(
            "下载源响应超时", fmt::format("{} → {} 秒内没有返回响应头", f.url, whole_seconds(timings_.header_timeout))));
      case Kind::IdleTimeout:
        co_return fail(kvr_core::network_error(
            "下载超时", fmt::format("{} → {} 秒内没有收到新数据", f.url, whole_seconds(timings_.idle_timeout))));
      case Kind::Timeout: co_return fail(kvr_core::network_error("下载超时", f.url));
      case Kind::Connect: co_return fail(kvr_core::network_error("无法连接下载源", f.url));
      default:
        if (result->head) co_return fail(kvr_core::network_error("下载中断", err.detail));
        co_return fail(kvr_core::network_error("下载失败", err.detail));
    }
  }
  if (sink->error) co_return fail(*sink->error);
  if (close_error != 0) co_return fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(close_error), "刷新文件"));
  if (f.range && written != sink->expected())
    co_return fail(kvr_core::network_error("分段数据不完整", fmt::format("期望 {} 字节，实际收到 {} 字节", sink->expected(), written)));
  if (sink->hasher) *f.sha1_out = sink->hasher->finish_hex();
  co_return RangeFetch{written, std::nullopt};
}

boost::asio::awaitable<kvr_core::Result<FileFetch>> DownloadClient::fetch_file(std::string url, fs::path path,
                                                                             std::shared_ptr<ProgressCounter> progress,
                                                                             CancelToken cancel, bool hash_body) {
  // Named first: g++ 12 can destroy a braced temporary inside a co_await expression twice.
  std::optional<std::string> sha1;
  Fetch fetch{std::move(url), std::move(path), std::nullopt, progress, nullptr, std::move(cancel), hash_body ? &sha1 : nullptr};
  auto r = co_await fetch_to_file(std::move(fetch));
  if (r.error) {
    progress->take_back_done_bytes(r.written);
    co_return std::unexpected(std::move(*r.error));
  }
  co_return FileFetch{r.written, std::move(sha1)};
}

boost::asio::awaitable<RangeFetch> DownloadClient::fetch_range(std::string url, fs::path path, std::uint64_t start,
                                                               std::uint64_t end, std::shared_ptr<ProgressCounter> progress,
                                                               SegmentBytes segment_bytes, CancelToken cancel) {
  Fetch fetch{std::move(url), std::move(path), std::make_pair(start, end), std::move(progress), std::move(segment_bytes),
              std::move(cancel), nullptr};
  co_return co_await fetch_to_file(std::move(fetch));
}

void DownloadClient::set_speed_limit(std::uint64_t bytes_per_second) { http_.reactor->set_rate_limit(bytes_per_second); }

kvr_core::Result<std::shared_ptr<DownloadClient>> new_download_client(std::shared_ptr<kvr_net::Reactor> reactor,
                                                                      EngineTimings timings) {
  auto http = kvr_net::build_http_client(std::move(reactor), false);
  if (!http) return std::unexpected(http.error());
  return std::make_shared<DownloadClient>(std::move(*http), timings);
}

}  // namespace kvr_download
