#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "async_util.hpp"
#include "file_writers.hpp"
#include "kvr/download/transport.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/net/async.hpp"

namespace kvr_download {

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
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

// Takes the body on the reactor thread, checking the head before touching disk, and hands
// the bytes to the writer threads, which write them into the part file at their offsets.
class PartFileSink final : public kvr_net::BodySink,
                           public detail::WriteQueue,
                           public std::enable_shared_from_this<PartFileSink> {
 public:
  // A transfer waits for its sink once this much of its body is queued.
  static constexpr std::size_t kQueueBytes = 1u << 20;
  static constexpr std::size_t kChunkCapacity = 64u << 10;
  // Queued items a writer takes from one sink before it serves the next.
  static constexpr std::size_t kJobsPerTurn = 16;
  static constexpr std::uint64_t kWritebackBytes = 1u << 20;

  std::string url;
  fs::path path;
  bool create = true;
  std::optional<kvr_net::ByteRange> range;
  std::shared_ptr<ProgressCounter> progress;
  SegmentBytes segment;
  std::stop_token cancel;
  std::weak_ptr<kvr_net::Reactor> reactor;
  std::shared_ptr<detail::FileWriters> writers;
  // Whole files only: the digests of what went to disk, from offset 0.
  std::vector<kvr_core::DigestKind> digest_kinds;
  // Whole files only: a body longer than this is refused, at its head when it says so, or as
  // soon as it passes the bound, so a hostile source cannot fill the disk.
  std::optional<std::uint64_t> max_bytes;

  ~PartFileSink() override { close_file(); }

  [[nodiscard]] std::uint64_t expected() const { return range->length(); }

  bool on_head(const kvr_net::ResponseHead& head) override {
    const auto status = head.status;
    if (range) {
      if (status == 416)
        return fail(kvr_core::unsupported_error("分段区间无效", fmt::format("{} → HTTP 416，文件大小可能已变化", url)));
      if (status == 200)
        return fail(kvr_core::unsupported_error("下载源不支持分段下载", fmt::format("{} → 请求了分段，却返回 200（完整文件）", url)));
    }
    if (status < 200 || status > 299) return fail(kvr_core::network_error("下载源返回错误", fmt::format("{} → HTTP {}", url, status)));
    if (!range && max_bytes && head.content_length && *head.content_length > *max_bytes)
      return fail(too_long(*head.content_length));
    if (range) {
      if (head.content_length && *head.content_length != expected())
        return fail(kvr_core::unsupported_error(
            "分段大小不一致", fmt::format("{} → 期望 {} 字节，实际 {} 字节", url, expected(), *head.content_length)));
      if (const auto& header = head.content_range; header && !content_range_matches(*header, range->start, range->end))
        return fail(kvr_core::unsupported_error(
            "分段大小不一致", fmt::format("{} → 期望 bytes {}-{}，实际 {}", url, range->start, range->end - 1, *header)));
    }
    enqueue(Job{Job::Open});
    return true;
  }

  kvr_net::SinkAnswer offer(std::span<const std::byte> chunk) override {
    if (failed_.load()) return kvr_net::SinkAnswer::Refused;
    if (cancel.stop_requested()) {
      fail(kvr_core::cancelled_error());
      return kvr_net::SinkAnswer::Refused;
    }
    if (!has_room()) {
      held_.store(true);
      writers->hold_for_budget(weak_from_this());
      // The writers may have drained between the check and the flag: look once more.
      if (!has_room()) return kvr_net::SinkAnswer::Full;
      held_.store(false);
    }
    std::size_t take = chunk.size();
    // Never write past the range (what belongs to another connection stays its own) nor past
    // a whole file's bound.
    const std::optional<std::uint64_t> bound = range ? std::optional<std::uint64_t>(expected()) : max_bytes;
    const bool overlong = bound && offered_ + take > *bound;
    if (overlong) take = static_cast<std::size_t>(*bound - offered_);
    if (take > 0) append(chunk.first(take));
    if (overlong) {
      Job end{Job::Fail};
      const std::uint64_t received = offered_ - take + chunk.size();
      end.error = range ? kvr_core::network_error("分段数据不完整",
                                                  fmt::format("期望 {} 字节，实际收到 {} 字节", expected(), received))
                        : too_long(received);
      enqueue(std::move(end));
      return kvr_net::SinkAnswer::Refused;
    }
    return kvr_net::SinkAnswer::Taken;
  }

  [[nodiscard]] bool ready() const override { return failed_.load() || has_room(); }

  [[nodiscard]] AppError too_long(std::uint64_t at_least) const {
    return kvr_core::network_error("下载文件超出预期大小",
                                   fmt::format("{} → 期望至多 {} 字节，实际至少 {} 字节", url, *max_bytes, at_least));
  }

  struct Drained {};
  // Ends once every queued write has ended (at once when none is queued). The writers call
  // back from their own thread; a wait that loses its runtime meanwhile is simply dropped.
  asio::awaitable<void> wait_drained() {
    auto register_waiter = [self = shared_from_this()](kvr_core::ExternalCompletion<Drained> done) -> std::function<void()> {
      {
        std::lock_guard lock(self->mutex_);
        if (self->scheduled_) {
          self->on_drained_.emplace(std::move(done));
          return [weak = std::weak_ptr<PartFileSink>(self)] {
            if (auto s = weak.lock()) {
              std::lock_guard lock(s->mutex_);
              s->on_drained_.reset();
            }
          };
        }
      }
      done(Drained{});
      return {};
    };
    // A cancellation of the awaiting task only ends one wait: it waits again.
    while (!co_await kvr_core::await_external<Drained>(register_waiter)) {
    }
  }

  // Only once drained: the writers no longer touch the file or these.
  [[nodiscard]] std::uint64_t written() const { return written_; }
  [[nodiscard]] std::optional<AppError> error() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  [[nodiscard]] std::vector<FileDigest> digests() {
    std::vector<FileDigest> out;
    for (std::size_t i = 0; i < hashers_.size(); ++i) out.push_back({digest_kinds[i], hashers_[i].finish_hex()});
    return out;
  }

  int close_file() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

  void run_queue() override {
    for (std::size_t turn = 0;; ++turn) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        if (jobs_.empty()) {
          scheduled_ = false;
          auto waiter = std::exchange(on_drained_, std::nullopt);
          lock.unlock();
          if (waiter) (*waiter)(Drained{});
          return;
        }
        if (turn == kJobsPerTurn) {
          // Others' turn: a sink whose transfer refills its queue as fast as it drains would
          // otherwise keep this writer to itself on a slow disk. It stays scheduled.
          writers->schedule(shared_from_this());
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      perform(job);
      if (job.size > 0) {
        queued_.fetch_sub(job.size);
        writers->remove_queued(job.size);
      }
      wake_if_ready();
    }
  }

  void budget_freed() override { wake_if_ready(); }

 private:
  struct Job {
    enum Kind : std::uint8_t { Open, Data, Fail } kind = Data;
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
    std::uint64_t offset = 0;
    std::optional<AppError> error;
  };

  // A held transfer goes on once its sink has room.
  void wake_if_ready() {
    if (held_.load() && ready() && held_.exchange(false)) {
      if (auto r = reactor.lock()) r->wake();
    }
  }

  [[nodiscard]] bool has_room() const {
    return queued_.load() < kQueueBytes && !writers->over_budget();
  }

  bool fail(AppError e) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(e);
    failed_.store(true);
    return false;
  }

  // Small chunks join the last queued one, so the writers make few large writes.
  void append(std::span<const std::byte> bytes) {
    const std::uint64_t offset = (range ? range->start : 0) + offered_;
    offered_ += bytes.size();
    queued_.fetch_add(bytes.size());
    writers->add_queued(bytes.size());
    {
      std::lock_guard lock(mutex_);
      if (!jobs_.empty()) {
        Job& last = jobs_.back();
        if (last.kind == Job::Data && last.size + bytes.size() <= last.capacity) {
          std::memcpy(last.bytes.get() + last.size, bytes.data(), bytes.size());
          last.size += bytes.size();
          return;
        }
      }
    }
    Job job{Job::Data};
    job.capacity = std::max(bytes.size(), kChunkCapacity);
    job.bytes = std::make_unique_for_overwrite<std::byte[]>(job.capacity);
    std::memcpy(job.bytes.get(), bytes.data(), bytes.size());
    job.size = bytes.size();
    job.offset = offset;
    enqueue(std::move(job));
  }

  void enqueue(Job job) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      start = !std::exchange(scheduled_, true);
    }
    if (start) writers->schedule(shared_from_this());
  }

  void perform(Job& job) {
    switch (job.kind) {
      case Job::Open: {
        std::error_code ec;
        if (path.has_parent_path()) {
          fs::create_directories(path.parent_path(), ec);
          if (ec) {
            fail(kvr_core::file_operation_error(ec, "创建下载目录"));
            return;
          }
        }
        // One head per transfer; should the body ever start over, the digest starts over with it.
        hashers_.clear();
        for (auto kind : digest_kinds) hashers_.emplace_back(kind);
        writeback_from_ = range ? range->start : 0;
        fd_ = create ? ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                     : ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0)
          fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(errno), create ? "创建临时文件" : "打开临时文件"));
        return;
      }
      case Job::Data: {
        if (failed_.load()) return;
        // A cancelled fetch ends before its next write, however much is still queued.
        if (cancel.stop_requested()) {
          fail(kvr_core::cancelled_error());
          return;
        }
        std::size_t done = 0;
        while (done < job.size) {
          auto n = ::pwrite(fd_, job.bytes.get() + done, job.size - done, static_cast<off_t>(job.offset + done));
          if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            count(done);
            fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), "写入文件"));
            return;
          }
          done += static_cast<std::size_t>(n);
        }
        for (auto& h : hashers_) h.update(std::span<const std::byte>(job.bytes.get(), done));
        count(done);
        if (range) start_writeback(job.offset + done);
        return;
      }
      case Job::Fail: fail(std::move(*job.error)); return;
    }
  }

  // A range belongs to a split file, which is flushed before it is judged: its bytes start on
  // their way to the disk while the rest still arrives, so that flush finds little left to do.
  // Errors are the flush's to report.
  void start_writeback(std::uint64_t end) {
    if (end - writeback_from_ < kWritebackBytes) return;
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(end - writeback_from_),
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = end;
  }

  void count(std::uint64_t n) {
    if (n == 0) return;
    written_ += n;
    progress->add_done_bytes(n);
    if (segment) saturating_add(*segment, n);
  }

  // Reactor thread only.
  std::uint64_t offered_ = 0;
  // Writer side (one writer at a time; read by the owner once drained).
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t writeback_from_ = 0;
  std::vector<kvr_core::Hasher> hashers_;
  // Shared.
  std::atomic<bool> failed_{false};
  std::atomic<bool> held_{false};
  std::atomic<std::size_t> queued_{0};
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;
  std::optional<kvr_core::ExternalCompletion<Drained>> on_drained_;
  std::optional<AppError> error_;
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
  if (end <= start || !first || !last || *first != start || *last != end - 1) return false;
  if (total == "*") return true;
  auto t = parse_u64(total);
  return t && *t >= end;
}

struct DownloadClient::Fetch {
  std::string url;
  fs::path path;
  std::optional<kvr_net::ByteRange> range;
  std::shared_ptr<ProgressCounter> progress;
  SegmentBytes segment;
  std::stop_token cancel;
  std::vector<kvr_core::DigestKind> digest_kinds;  // whole files only
  std::vector<FileDigest>* digests_out = nullptr;
  std::optional<std::uint64_t> max_bytes;  // whole files only
  std::optional<std::chrono::milliseconds> deadline;
};

boost::asio::awaitable<RangeFetch> DownloadClient::fetch_to_file(Fetch f) {
  using namespace detail;
  if (f.cancel.stop_requested()) co_return RangeFetch{0, kvr_core::cancelled_error()};
  auto sink = std::make_shared<PartFileSink>();
  sink->url = f.url;
  sink->path = f.path;
  sink->create = !f.range.has_value();
  sink->range = f.range;
  sink->progress = f.progress;
  sink->segment = f.segment;
  sink->cancel = f.cancel;
  sink->reactor = http_.reactor;
  sink->writers = shared_->writers;
  if (!f.range) {
    sink->digest_kinds = f.digest_kinds;
    sink->max_bytes = f.max_bytes;
  }

  kvr_net::TransferRequest request;
  request.url = f.url;
  request.range = f.range;
  request.limits.header_timeout = timings_.header_timeout;
  request.limits.idle_timeout = timings_.idle_timeout;
  request.limits.deadline = f.deadline;
  request.sink = sink;

  auto raced = co_await (kvr_net::transfer(http_, std::move(request)) || kvr_core::until_stopped(f.cancel));
  std::optional<kvr_net::TransferResult> result;
  if (raced.index() == 0) result = std::move(std::get<0>(raced));
  {
    // Not even a cancelled task leaves before the writers are done.
    const bool throws = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    // Its file must not be closed, checked or removed while a write to it is queued.
    co_await sink->wait_drained();
    co_await asio::this_coro::throw_if_cancelled(throws);
  }
  const std::uint64_t written = sink->written();
  const int close_error = sink->close_file();
  const auto sink_error = sink->error();

  auto fail = [&](AppError e) { return RangeFetch{written, std::move(e)}; };
  if (!result || f.cancel.stop_requested()) {
    if (!result || !result->ok()) co_return fail(kvr_core::cancelled_error());
  }
  if (!result->ok()) {
    const auto& err = *result->error;
    using Kind = kvr_net::TransferErrorKind;
    // A write that failed is the cause even when the connection broke before the writers got
    // to it: the bytes received were lost to the disk, not to the network.
    if (sink_error && err.kind != Kind::Cancelled) co_return fail(*sink_error);
    switch (err.kind) {
      case Kind::Cancelled: co_return fail(kvr_core::cancelled_error());
      case Kind::Sink: co_return fail(kvr_core::network_error("下载失败", f.url));
      case Kind::HeaderTimeout:
        co_return fail(kvr_core::network_error(
            "下载源响应超时", fmt::format("{} → {} 秒内没有返回响应头", f.url, whole_seconds(timings_.header_timeout))));
      case Kind::IdleTimeout:
        co_return fail(kvr_core::network_error(
            "下载超时", fmt::format("{} → {} 秒内没有收到新数据", f.url, whole_seconds(timings_.idle_timeout))));
      case Kind::Timeout: co_return fail(kvr_core::network_error("下载超时", f.url));
      case Kind::Deadline:
        co_return fail(kvr_core::network_error(
            "下载超时", fmt::format("{} → {} 秒内没有下载完", f.url, whole_seconds(*f.deadline))));
      case Kind::Connect: co_return fail(kvr_core::network_error("无法连接下载源", f.url));
      case Kind::Untrusted: {
        // Not worth another attempt at the same address; the file moves on to the next one.
        auto refused = kvr_core::network_error("下载源不可信", fmt::format("{} → {}", f.url, err.detail));
        refused.retryable = false;
        co_return fail(std::move(refused));
      }
      default:
        if (result->head) co_return fail(kvr_core::network_error("下载中断", err.detail));
        co_return fail(kvr_core::network_error("下载失败", err.detail));
    }
  }
  if (sink_error) co_return fail(*sink_error);
  if (close_error != 0) co_return fail(kvr_core::file_operation_error(kvr_core::IoError::from_errno(close_error), "刷新文件"));
  if (f.range && written != sink->expected())
    co_return fail(kvr_core::network_error("分段数据不完整", fmt::format("期望 {} 字节，实际收到 {} 字节", sink->expected(), written)));
  if (f.digests_out && !f.range) *f.digests_out = sink->digests();
  co_return RangeFetch{written, std::nullopt};
}

boost::asio::awaitable<kvr_core::Result<FileFetch>> DownloadClient::fetch_file(std::string url, fs::path path,
                                                                             std::shared_ptr<ProgressCounter> progress,
                                                                             std::stop_token cancel,
                                                                             std::vector<kvr_core::DigestKind> digests,
                                                                             std::optional<std::uint64_t> max_bytes,
                                                                             std::optional<std::chrono::milliseconds> deadline) {
  // Named first: g++ 12 can destroy a braced temporary inside a co_await expression twice.
  std::vector<FileDigest> computed;
  Fetch fetch{std::move(url), std::move(path), std::nullopt, progress, nullptr, std::move(cancel),
              std::move(digests), &computed, max_bytes, deadline};
  auto r = co_await fetch_to_file(std::move(fetch));
  if (r.error) {
    progress->take_back_done_bytes(r.written);
    co_return std::unexpected(std::move(*r.error));
  }
  co_return FileFetch{r.written, std::move(computed)};
}

boost::asio::awaitable<RangeFetch> DownloadClient::fetch_range(std::string url, fs::path path, std::uint64_t start,
                                                               std::uint64_t end, std::shared_ptr<ProgressCounter> progress,
                                                               SegmentBytes segment_bytes, std::stop_token cancel) {
  Fetch fetch{std::move(url), std::move(path), kvr_net::ByteRange{start, end}, std::move(progress), std::move(segment_bytes),
              std::move(cancel), {}, nullptr, std::nullopt, std::nullopt};
  co_return co_await fetch_to_file(std::move(fetch));
}

void DownloadClient::set_speed_limit(std::uint64_t bytes_per_second) { http_.reactor->set_rate_limit(bytes_per_second); }

kvr_core::Result<std::shared_ptr<DownloadClient>> new_download_client(std::shared_ptr<kvr_net::Reactor> reactor,
                                                                      std::shared_ptr<EngineShared> shared,
                                                                      EngineTimings timings) {
  auto http = kvr_net::build_http_client(std::move(reactor), kvr_net::ClientProfile::Download);
  if (!http) return std::unexpected(http.error());
  return std::make_shared<DownloadClient>(std::move(*http), std::move(shared), timings);
}

}  // namespace kvr_download
