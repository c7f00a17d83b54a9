// The reactor loop: one thread, one curl multi handle, every transfer of the process.

#include "kvr/net/reactor.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "token_bucket.hpp"

namespace kvr_net {
namespace {

using Clock = std::chrono::steady_clock;

// Limits are checked this often when nothing else wakes the loop.
constexpr auto kSweepInterval = std::chrono::milliseconds(50);
constexpr auto kHeldRecheck = std::chrono::milliseconds(5);

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// The peer was reached and refused as not what it claims: trying it again cannot help.
bool is_untrusted_peer(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_PINNEDPUBKEYNOTMATCH ||
         code == CURLE_SSL_ISSUER_ERROR;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // The digit test keeps out names that merely begin with 127. but hold letters, since DNS may
  // point those anywhere.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Where a redirect from `from` to `location` goes, when it leaves HTTPS for plain HTTP on a
// host other than this machine (whose traffic never leaves it): the target's host.
std::optional<std::string> downgrade_target(const char* from, std::string_view location) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from, 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  const bool secure = std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!secure) return std::nullopt;
  // Relative locations resolve against the current address, as curl follows them.
  const std::string target(location);
  if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  char* next = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &next, 0) != CURLUE_OK) return std::nullopt;
  const bool plain = std::string_view(next) == "http";
  curl_free(next);
  if (!plain) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::string("?");
  std::string name(host);
  curl_free(host);
  if (is_loopback_host(name)) return std::nullopt;
  return name;
}

// Header names are case-insensitive, and HTTP/2 sends them in lower case. Callers pass the colon
// with the name, so a longer name that starts the same does not match. The cast keeps tolower
// defined for bytes above 127.
bool iequals_prefix(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trim_header_value(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  return value;
}

}  // namespace

// Callers leave commands in the inbox and wake the loop, which takes them out in batches. A
// transfer goes through handle into transfers and pending, gets a curl handle in activate, and is
// driven by curl_multi_perform, which calls on_header and on_write. It ends in finish, which gives
// the handle back, and then in complete, which runs the completion. While the loop runs, the curl
// handles and the transfer map belong to its thread, which is why they have no lock.
struct Reactor::Impl {
  // curl keeps raw pointers to this object, its error buffer, its header list and its post body,
  // so it stays at one address behind a unique_ptr until the curl handle has let go of it.
  struct Transfer {
    TransferId id = 0;
    std::shared_ptr<const HttpProfile> profile;
    TransferRequest request;
    TransferCompletion done;
    Impl* owner = nullptr;

    // Null while the transfer waits in pending; sweep and resume skip it then.
    CURL* easy = nullptr;
    char error_text[CURL_ERROR_SIZE] = {};
    Clock::time_point activated{};
    Clock::time_point last_data{};

    // Header state of the response block being read (redirect blocks are skipped).
    long block_status = 0;
    bool block_has_location = false;
    std::optional<std::string> block_content_range;
    std::optional<std::string> block_content_type;
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list{nullptr, &curl_slist_free_all};
    bool head_seen = false;       // the final header block ended
    bool head_delivered = false;  // the sink has it
    bool head_known = false;      // read at the end of a transfer that failed before its body
    ResponseHead head;
    std::uint64_t body_bytes = 0;
    bool paused = false;  // by the rate limit
    bool held = false;    // by its sink (a Full answer)
    std::optional<TransferError> abort;  // set when a callback or a limit ended the transfer
  };

  struct Submit {
    TransferId id;
    std::shared_ptr<const HttpProfile> profile;
    TransferRequest request;
    TransferCompletion done;
    bool cancelled = false;  // cancel() came between next_id() and submit()
  };
  struct Cancel {
    TransferId id;
  };
  using Command = std::variant<Submit, Cancel>;

  explicit Impl(ReactorOptions opts) : options(opts) {
    multi = curl_multi_init();
    if (multi == nullptr) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, options.max_cached_connections);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    // TLS sessions are shared between handles, so each further connection to a host resumes the
    // first one's session instead of a full handshake (a download opens dozens at once). Only this
    // thread touches the handles, so the share needs no locks.
    share = curl_share_init();
    if (share == nullptr) {
      // The destructor does not run when the constructor throws, so multi is released by hand.
      curl_multi_cleanup(multi);
      throw std::runtime_error("curl_share_init failed");
    }
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Started last, when all members are built and multi and share exist, because run uses them at
    // once.
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    // The flag is set before the wake-up, so the loop sees it on the pass that the wake-up starts.
    // The join must come before the cleanup, as the thread uses these handles until shutdown has
    // ended. It also means that the reactor must not be destroyed from a completion, which runs on
    // that thread: a thread cannot join itself.
    stopping.store(true);
    curl_multi_wakeup(multi);
    thread.join();
    for (CURL* easy : spare) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_share_cleanup(share);
  }

  // Notes the id as handed out, so a cancel that arrives before the submit leaves a mark instead
  // of being lost. Ids start at 1.
  TransferId take_id() {
    std::lock_guard lock(inbox_mutex);
    const TransferId id = next++;
    unsubmitted.emplace(id, false);
    return id;
  }

  void submit(Submit command) {
    {
      std::lock_guard lock(inbox_mutex);
      if (auto it = unsubmitted.find(command.id); it != unsubmitted.end()) {
        // A submit that is already marked is queued all the same, so its completion runs on the
        // reactor thread like the others.
        command.cancelled = it->second;
        unsubmitted.erase(it);
      }
      inbox.push_back(std::move(command));
    }
    curl_multi_wakeup(multi);
  }

  void cancel(TransferId id) {
    {
      std::lock_guard lock(inbox_mutex);
      // Not submitted yet: the submit finds the mark and ends the transfer before it starts.
      if (auto it = unsubmitted.find(id); it != unsubmitted.end()) {
        it->second = true;
        return;
      }
      // The inbox keeps its order and the submit entered it earlier, so the loop has seen the id
      // by the time it handles this cancel.
      inbox.push_back(Cancel{id});
    }
    curl_multi_wakeup(multi);
  }

  // ---- reactor thread only below ----

  void run() {
    std::vector<Command> batch;
    auto last_sweep = Clock::now();
    while (true) {
      {
        std::lock_guard lock(inbox_mutex);
        // Swapping keeps the lock short. The commands run without it, so a completion called from
        // handle can itself submit or cancel.
        batch.swap(inbox);
      }
      for (auto& command : batch) handle(std::move(command));
      batch.clear();
      // Checked after the batch is handled, so that submits already taken out of the inbox are in
      // transfers, where shutdown finds and completes them.
      if (stopping.load()) break;

      activate_pending();
      resume_paused();
      resume_held();

      int running = 0;
      curl_multi_perform(multi, &running);
      const bool freed = collect_finished() > 0;

      const auto now = Clock::now();
      if (now - last_sweep >= kSweepInterval) {
        sweep(now);
        last_sweep = now;
      }

      // Freed handles go to waiting transfers at once rather than after the next poll.
      if (freed && !pending.empty()) continue;
      curl_multi_poll(multi, nullptr, 0, poll_timeout_ms(), nullptr);
    }
    shutdown();
  }

  void handle(Command&& command) {
    if (auto* submit = std::get_if<Submit>(&command)) {
      auto t = std::make_unique<Transfer>();
      t->id = submit->id;
      t->profile = std::move(submit->profile);
      t->request = std::move(submit->request);
      t->done = std::move(submit->done);
      t->owner = this;
      if (submit->cancelled) {
        complete(std::move(t), TransferError{TransferErrorKind::Cancelled, {}});
        return;
      }
      const TransferId id = t->id;
      transfers.emplace(id, std::move(t));
      pending.push_back(id);
      return;
    }
    const TransferId id = std::get<Cancel>(command).id;
    auto it = transfers.find(id);
    if (it == transfers.end()) return;  // already finished
    // The id of a waiting transfer stays behind in pending; activate_pending skips it when
    // transfers no longer has it.
    abort_now(*it->second, TransferError{TransferErrorKind::Cancelled, {}});
  }

  void activate_pending() {
    while (active < options.max_active && !pending.empty()) {
      const TransferId id = pending.front();
      pending.pop_front();
      auto it = transfers.find(id);
      if (it == transfers.end()) continue;  // cancelled while waiting
      activate(*it->second);
    }
  }

  CURL* take_handle() {
    if (!spare.empty()) {
      CURL* easy = spare.back();
      spare.pop_back();
      return easy;
    }
    return curl_easy_init();
  }

  // A URL must name its scheme: curl would otherwise guess one.
  static std::optional<std::string> url_fault(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return std::string("curl_url failed");
    const CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(parsed);
    if (rc == CURLUE_OK) return std::nullopt;
    return std::string("URL 无法解析：") + curl_url_strerror(rc);
  }

  void activate(Transfer& t) {
    if (auto fault = url_fault(t.request.url)) {
      // finish destroys the transfer, so t must not be touched after this call. The same goes for
      // the other early returns here.
      finish(t.id, TransferError{TransferErrorKind::Failed, std::move(*fault)});
      return;
    }
    t.easy = take_handle();
    // The request's time limits count from here, so waiting in pending uses up none of them.
    t.activated = Clock::now();
    t.last_data = t.activated;
    if (t.easy == nullptr) {
      finish(t.id, TransferError{TransferErrorKind::Failed, "curl_easy_init failed"});
      return;
    }
    CURL* e = t.easy;
    const HttpProfile& p = *t.profile;
    // Lets collect_finished get from a finished curl handle back to its transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    // Needed in a program with several threads: curl could otherwise use signals to time out name
    // lookups.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    // The file replaces curl's default bundle; its default folder of system certificates
    // (/etc/ssl/certs) stays in use, so the system's authorities are still trusted.
    if (options.extra_ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.extra_ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, p.max_redirects != 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, p.max_redirects);
    curl_easy_setopt(e, CURLOPT_USERAGENT, p.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(p.connect_timeout.count()));
    if (p.overall_timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(p.overall_timeout->count()));
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(p.max_connection_age.count()));
    const bool http2 = p.allow_http2 || options.multiplex_every_profile;
    // The 2TLS setting offers HTTP/2 over HTTPS and stays with HTTP/1.1 for plain HTTP.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS) : static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (options.multiplex_every_profile) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    if (p.buffer_size > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, p.buffer_size);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_text);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    if (t.request.range) {
      // The range is half-open and the header inclusive: start 0 and end 1024 give 0-1023. end
      // must be greater than start.
      const std::string range = std::to_string(t.request.range->start) + "-" + std::to_string(t.request.range->end - 1);
      curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // curl keeps its own copy
    }
    if (t.request.post_body) {
      // The size is given because curl would otherwise measure the body as text, up to the first
      // zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.post_body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request.post_body->data());  // lives as long as the transfer
    }
    if (!t.request.headers.empty() || t.request.post_body) {
      curl_slist* list = nullptr;
      for (const auto& h : t.request.headers) list = curl_slist_append(list, h.c_str());
      // curl would otherwise hold a larger body back for a "100 Continue".
      if (t.request.post_body) list = curl_slist_append(list, "Expect:");
      // curl_slist_append copies the strings, but the curl handle only points to the list, so the
      // transfer owns it until the end.
      t.header_list.reset(list);
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    }
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      finish(t.id, TransferError{TransferErrorKind::Failed, "curl_multi_add_handle failed"});
      return;
    }
    ++active;
  }

  // curl calls this once per header line, for every response of a redirect chain. The line is not
  // zero-terminated, hence the explicit length. Returning anything but len makes curl fail the
  // transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      // A new response block (after a redirect or a 1xx).
      long status = 0;
      curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
      t.block_status = status;
      t.block_has_location = false;
      t.block_content_range.reset();
      t.block_content_type.reset();
      return len;
    }
    if (iequals_prefix(line, "content-type:")) {
      t.block_content_type = std::string(trim_header_value(line.substr(13)));
      return len;
    }
    if (iequals_prefix(line, "content-range:")) {
      t.block_content_range = std::string(trim_header_value(line.substr(14)));
      return len;
    }
    if (iequals_prefix(line, "location:")) {
      t.block_has_location = true;
      const long s = t.block_status;
      // Tested at the header, before curl follows the redirect. The reason is left in abort
      // because curl itself would report no more than a failed callback.
      if (s >= 300 && s < 400 && t.profile->max_redirects != 0) {
        char* current = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
        if (current != nullptr) {
          if (auto host = downgrade_target(current, trim_header_value(line.substr(9)))) {
            t.abort = TransferError{TransferErrorKind::Untrusted, "拒绝从 HTTPS 跳转到不加密的 HTTP 地址（" + *host + "）"};
            return 0;
          }
        }
      }
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      // A block is final unless it is a 1xx or a redirect that curl will follow. With redirects
      // on, a 302 with Location and then a 200 sets head_seen at the 200; a 304, or a 3xx without
      // Location, is final itself.
      const long s = t.block_status;
      const bool informational = s >= 100 && s < 200;
      const bool redirect = s >= 300 && s < 400 && s != 304 && t.block_has_location &&
                            t.profile->max_redirects != 0;
      if (!informational && !redirect) t.head_seen = true;
    }
    return len;
  }

  void read_head(Transfer& t) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    t.head.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) t.head.content_length = static_cast<std::uint64_t>(length);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective != nullptr) t.head.effective_url = effective;
    t.head.content_range = t.block_content_range;
    t.head.content_type = t.block_content_type;
  }

  // Gives the sink the final head; false when the transfer must stop.
  bool deliver_head(Transfer& t) {
    if (t.head_delivered) return true;
    t.head_delivered = true;
    t.head_seen = true;
    read_head(t);
    const auto& max = t.request.limits.max_body_bytes;
    // A declared length over the limit ends the transfer before the sink sees anything; when no
    // length is declared, the running count in on_write catches the excess.
    if (max && t.head.content_length && *t.head.content_length > *max) {
      t.abort = TransferError{TransferErrorKind::TooLarge, {}};
      return false;
    }
    if (t.request.sink && !t.request.sink->on_head(t.head)) {
      t.abort = TransferError{TransferErrorKind::Sink, {}};
      return false;
    }
    return true;
  }

  // Takes one chunk or leaves it with curl. After CURL_WRITEFUNC_PAUSE curl keeps the chunk and
  // hands the same data in again when resumed, so the budget and the byte count change only after
  // the sink has accepted it. A chunk that was first answered with Full is thus counted once.
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    Impl& self = *t.owner;
    const std::size_t len = size * count;
    if (!self.deliver_head(t)) return CURL_WRITEFUNC_ERROR;
    if (len == 0) return 0;
    if (t.profile->rate_limited && !self.bucket.admit(Clock::now())) {
      if (!t.paused) {
        t.paused = true;
        self.paused.push_back(t.id);
      }
      return CURL_WRITEFUNC_PAUSE;
    }
    const auto& max = t.request.limits.max_body_bytes;
    // At a limit of 1000 with 900 bytes taken, a chunk of 100 fits and one of 101 ends the
    // transfer.
    if (max && t.body_bytes + len > *max) {
      t.abort = TransferError{TransferErrorKind::TooLarge, {}};
      return CURL_WRITEFUNC_ERROR;
    }
    if (t.request.sink) {
      switch (t.request.sink->offer(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), len))) {
        case SinkAnswer::Taken: break;
        case SinkAnswer::Full:
          if (!t.held) {
            t.held = true;
            self.held.push_back(t.id);
          }
          return CURL_WRITEFUNC_PAUSE;
        case SinkAnswer::Refused:
          t.abort = TransferError{TransferErrorKind::Sink, {}};
          return CURL_WRITEFUNC_ERROR;
      }
    }
    if (t.profile->rate_limited) self.bucket.spend(len);
    t.body_bytes += len;
    t.last_data = Clock::now();
    return len;
  }

  void resume_paused() {
    if (paused.empty()) return;
    // Without budget the list stays as it is; a rate of 0 means no limit and frees all. Resumed
    // transfers ask for budget again in on_write, and one that gets none is put back on the list.
    if (bucket.rate() != 0 && !bucket.admit(Clock::now())) return;
    resume(paused, &Transfer::paused, [](const Transfer&) { return true; });
  }

  void resume_held() {
    if (held.empty()) return;
    resume(held, &Transfer::held, [](const Transfer& t) { return t.request.sink->ready(); });
  }

  // Un-pauses the listed transfers that are still paused for this reason and may go on; the
  // others stay listed. Time spent paused is not silence of the server.
  template <class MayGo>
  void resume(std::vector<TransferId>& list, bool Transfer::*flag, MayGo may_go) {
    std::vector<TransferId> waiting;
    // Emptied first, because curl_easy_pause can call on_write at once, and that may add the same
    // id to the list again.
    waiting.swap(list);
    const auto now = Clock::now();
    for (TransferId id : waiting) {
      auto it = transfers.find(id);
      // An id can outlast its transfer in this list, as finish does not take it out.
      if (it == transfers.end() || it->second->easy == nullptr) continue;
      Transfer& t = *it->second;
      if (!(t.*flag)) continue;
      if (!may_go(t)) {
        list.push_back(id);
        continue;
      }
      // Cleared before curl is resumed: on_write lists a transfer only while the flag is off, so a
      // flag left on would keep a repeated pause off the list, and nothing would resume it.
      t.*flag = false;
      t.last_data = now;
      // Curl hands the chunk it kept back to the sink at once. Should the write callback fail
      // it there, curl only returns the error: the transfer would sit until the server sent more
      // or a limit ended it, so it ends here.
      const CURLcode code = curl_easy_pause(t.easy, CURLPAUSE_CONT);
      if (code != CURLE_OK) abort_now(t, TransferError{TransferErrorKind::Failed, curl_easy_strerror(code)});
    }
  }

  std::size_t collect_finished() {
    std::size_t count = 0;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
      if (t == nullptr) continue;
      // Copied out now, since the message is no longer valid once finish has removed the handle
      // from the multi.
      const CURLcode code = msg->data.result;
      std::optional<TransferError> error;
      // The reason left by a callback comes first; curl's own code would just say that the
      // callback failed.
      if (t->abort) {
        error = t->abort;
      } else if (code == CURLE_OK) {
        // A reply without a body has not been through on_write, so the sink gets its head here and
        // may still refuse it.
        if (!deliver_head(*t)) error = t->abort;
      } else {
        std::string detail = t->error_text[0] != '\0' ? std::string(t->error_text) : curl_easy_strerror(code);
        TransferErrorKind kind = TransferErrorKind::Failed;
        if (code == CURLE_OPERATION_TIMEDOUT) {
          kind = TransferErrorKind::Timeout;
        } else if (is_connect_failure(code)) {
          kind = TransferErrorKind::Connect;
        } else if (is_untrusted_peer(code)) {
          kind = TransferErrorKind::Untrusted;
        }
        error = TransferError{kind, std::move(detail)};
      }
      finish(t->id, std::move(error));
      ++count;
    }
    return count;
  }

  void sweep(Clock::time_point now) {
    // Collected first and ended afterwards, because abort_now erases from the map being walked. An
    // id is listed at most once, so the lookup with at() finds it.
    std::vector<std::pair<TransferId, TransferErrorKind>> expired;
    for (auto& [id, t] : transfers) {
      if (t->easy == nullptr) continue;
      const auto& limits = t->request.limits;
      const auto age = now - t->activated;
      if (limits.deadline && age >= *limits.deadline) {
        expired.emplace_back(id, TransferErrorKind::Deadline);
      } else if (limits.header_timeout && !t->head_seen && age >= *limits.header_timeout) {
        expired.emplace_back(id, TransferErrorKind::HeaderTimeout);
      } else if (limits.idle_timeout && t->head_seen && !t->paused && !t->held && now - t->last_data >= *limits.idle_timeout) {
        expired.emplace_back(id, TransferErrorKind::IdleTimeout);
      }
    }
    for (auto [id, kind] : expired) abort_now(*transfers.at(id), TransferError{kind, {}});
  }

  int poll_timeout_ms() {
    if (transfers.empty()) return 1000;
    long curl_ms = -1;
    curl_multi_timeout(multi, &curl_ms);
    // The shortest need wins: with 50 ms for the sweep, 200 from curl and a held sink, the result
    // is 5. curl gives -1 when it has no timer of its own.
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(kSweepInterval).count();
    if (curl_ms >= 0) ms = std::min(ms, curl_ms);
    if (!paused.empty()) ms = std::min<long>(ms, bucket.ms_until_credit(Clock::now()));
    // Sinks wake the reactor when they drain; the short poll only covers a sink held by a
    // budget that another sink's writes freed.
    if (!held.empty()) ms = std::min<long>(ms, kHeldRecheck.count());
    return static_cast<int>(std::max(ms, 0L));
  }

  void abort_now(Transfer& t, TransferError error) {
    // The first reason stands, so a cause already noted by a callback is not replaced by the
    // general one from resume. This must not run inside a curl callback, as finish removes the
    // handle; callbacks set abort and return an error instead.
    if (!t.abort) t.abort = std::move(error);
    finish(t.id, t.abort);
  }

  void finish(TransferId id, std::optional<TransferError> error) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;
    // Taken out of the map first, so a second finish for the same id finds nothing and the
    // completion runs once.
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    if (t->easy != nullptr) {
      // A failure after the final head still tells what the head said (the sink never saw it).
      if (t->head_seen && !t->head_delivered) {
        read_head(*t);
        t->head_known = true;
      }
      // The order matters: the head is read while the handle still holds its values, and a handle
      // has to leave the multi before it is cleaned up.
      curl_multi_remove_handle(multi, t->easy);
      --active;
      recycle(t->easy);
      t->easy = nullptr;
    }
    complete(std::move(t), std::move(error));
  }

  void recycle(CURL* easy) {
    if (spare.size() < options.spare_handles) {
      // The reset also clears the pointers into the finished transfer, which is freed soon after.
      curl_easy_reset(easy);
      spare.push_back(easy);
    } else {
      curl_easy_cleanup(easy);
    }
  }

  void complete(std::unique_ptr<Transfer> t, std::optional<TransferError> error) {
    TransferResult result;
    if (t->head_delivered || t->head_known) result.head = std::move(t->head);
    result.body_bytes = t->body_bytes;
    result.error = std::move(error);
    in_flight_count.fetch_sub(1, std::memory_order_relaxed);
    // Moved out first, because the next line frees the transfer that owns it. No lock is held
    // during the call, so a completion may submit or cancel. It runs on the reactor thread and
    // holds up the other transfers until it returns.
    auto done = std::move(t->done);
    t.reset();  // the sink reference goes before the completion runs
    if (done) done(std::move(result));
  }

  void shutdown() {
    // The ids are copied because each abort erases its entry from the map.
    std::vector<TransferId> ids;
    ids.reserve(transfers.size());
    for (auto& [id, t] : transfers) ids.push_back(id);
    for (TransferId id : ids) abort_now(*transfers.at(id), TransferError{TransferErrorKind::Cancelled, {}});
    std::vector<Command> rest;
    {
      std::lock_guard lock(inbox_mutex);
      rest.swap(inbox);
    }
    // Submits that arrived after the last batch still get their completion, as cancelled. Cancels
    // can be dropped, since the transfers they name end here anyway.
    for (auto& command : rest) {
      if (auto* submit = std::get_if<Submit>(&command)) {
        auto t = std::make_unique<Transfer>();
        t->id = submit->id;
        t->done = std::move(submit->done);
        complete(std::move(t), TransferError{TransferErrorKind::Cancelled, {}});
      }
    }
  }

  ReactorOptions options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::thread thread;
  std::atomic<bool> stopping{false};
  TransferId next = 1;  // under inbox_mutex
  // Counts from Reactor::submit to complete, so it includes transfers still in the inbox or in
  // pending.
  std::atomic<std::size_t> in_flight_count{0};
  TokenBucket bucket;

  std::mutex inbox_mutex;
  std::vector<Command> inbox;
  // Ids handed out and not yet submitted, and whether a cancel came for them meanwhile.
  std::unordered_map<TransferId, bool> unsubmitted;

  // Reactor thread only.
  std::unordered_map<TransferId, std::unique_ptr<Transfer>> transfers;
  std::deque<TransferId> pending;
  std::vector<TransferId> paused;
  std::vector<TransferId> held;
  std::vector<CURL*> spare;
  std::size_t active = 0;
};

Reactor::Reactor(ReactorOptions options) : impl_(std::make_unique<Impl>(options)) {}
Reactor::~Reactor() = default;

TransferId Reactor::next_id() { return impl_->take_id(); }

void Reactor::submit(TransferId id, std::shared_ptr<const HttpProfile> profile, TransferRequest request,
                     TransferCompletion done) {
  // Counted before the command is queued; the reactor thread could otherwise finish the transfer
  // and subtract first.
  impl_->in_flight_count.fetch_add(1, std::memory_order_relaxed);
  impl_->submit(Impl::Submit{id, std::move(profile), std::move(request), std::move(done)});
}

TransferId Reactor::submit(std::shared_ptr<const HttpProfile> profile, TransferRequest request,
                           TransferCompletion done) {
  const TransferId id = next_id();
  submit(id, std::move(profile), std::move(request), std::move(done));
  return id;
}

void Reactor::cancel(TransferId id) { impl_->cancel(id); }

void Reactor::set_rate_limit(std::uint64_t bytes_per_second) {
  impl_->bucket.set_rate(bytes_per_second, std::chrono::steady_clock::now());
  // Ends the current poll, so paused transfers meet the new rate now rather than after the old
  // waiting time.
  curl_multi_wakeup(impl_->multi);
}

std::uint64_t Reactor::rate_limit() const noexcept { return impl_->bucket.rate(); }

// curl allows curl_multi_wakeup from any thread, so a sink can call this from wherever it is
// drained.
void Reactor::wake() noexcept { curl_multi_wakeup(impl_->multi); }

std::size_t Reactor::in_flight() const noexcept { return impl_->in_flight_count.load(std::memory_order_relaxed); }

}  // namespace kvr_net
