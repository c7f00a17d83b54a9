/*
 * Downloads the authlib-injector jar on first need and keeps it in the data directory. `ensure`
 * lets one caller in at a time, returns the file if it is already there and otherwise calls
 * `download`. That reads the release description from the official or the mirror host, derives jar
 * addresses for both, and fetches the jar. The bytes get the final file name only after their
 * SHA-256 matches and they have been written in full to a temporary file, so later calls need only
 * look for a file that isn't empty.
 */
#include "kvr/service/authlib_injector.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "kvr/auth/accounts_file.hpp"
#include "kvr/core/digest.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/net/fetch.hpp"
#include "kvr/net/hedged.hpp"

namespace kvr_service::accounts {

namespace {

constexpr std::string_view kTarget = "kvr_service::accounts";
constexpr std::string_view kRetryHint = "检查网络后重试；离线账号不受影响";

// The search resumes after the inserted text, so a replacement containing `from` is not replaced
// again: "a" to "aa" turns "aba" into "aabaa". An empty `from` would match at every position
// without end, hence the early return.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Lets a SHA-256 written in upper-case hex match a lower-case one. Only A to Z are folded, so the
// result doesn't depend on the locale.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Only the two hosts of the agent serve the jar: it becomes code in the game's process.
bool on_agent_host(const AuthlibInjectorSource& source, std::string_view url) {
  // The slash after the host ends the match at the full name; a longer host name that merely
  // begins with an allowed one is refused. The scheme has to match as well.
  for (const auto& host : {source.official_host, source.mirror_prefix}) {
    if (url.starts_with(source.scheme + "://" + host + "/")) return true;
  }
  return false;
}

// Success means all bytes were written, flushed with fsync and the descriptor closed without
// error, which is what the caller needs before it renames the file.
kvr_core::VoidResult write_whole(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  auto fail = [&](int err) {
    return std::unexpected(kvr_core::file_operation_error(kvr_core::IoError::from_errno(err), "写入 authlib-injector.jar"));
  };
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered: after 5 of 8, the next round starts at offset 5
    // with 3 left. An interrupted call wrote nothing and is repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close can overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

// Steps after a verified download: the data root, the temporary file, the rename.
kvr_core::VoidResult store_jar(const std::filesystem::path& jar, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(jar.parent_path(), ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建数据目录"));
  // The temporary file sits in the same directory, so the rename stays on one file system and
  // swaps the name in one step. Nobody sees a half-written jar under the final name. For x.jar the
  // temporary name is x.jar.tmp.
  std::filesystem::path tmp = jar;
  tmp.replace_extension(".jar.tmp");
  if (auto w = write_whole(tmp, bytes); !w) return w;
  std::filesystem::rename(tmp, jar, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return std::unexpected(kvr_core::file_operation_error(ec, "保存 authlib-injector.jar"));
  }
  return {};
}

}  // namespace

// Lists the official address first and the mirror second, whichever of the two the input used:
// mirror/a.jar gives official/a.jar, then mirror/a.jar. An address containing neither host text
// comes out unchanged as a single entry.
std::vector<std::string> authlib_injector_url_candidates(const AuthlibInjectorSource& source, std::string_view url) {
  std::string first = replace_all(std::string(url), source.mirror_prefix, source.official_host);
  std::string second = replace_all(first, source.official_host, source.mirror_prefix);
  std::vector<std::string> out{first};
  if (second != first) out.push_back(std::move(second));
  return out;
}

// The runtime is kept as a plain pointer and must outlive this object. The semaphore's single
// permit makes it a lock that coroutines can wait on without blocking a thread.
AuthlibInjector::AuthlibInjector(kvr_core::Runtime& runtime, kvr_core::DataDirs dirs,
                                 std::shared_ptr<kvr_net::Reactor> reactor, std::shared_ptr<kvr_net::NetClient> metadata,
                                 AuthlibInjectorSource source)
    : runtime_(&runtime),
      dirs_(std::move(dirs)),
      reactor_(std::move(reactor)),
      metadata_(std::move(metadata)),
      source_(std::move(source)),
      lock_(kvr_core::AsyncSemaphore::create(1)) {}

bool AuthlibInjector::ready() const { return kvr_auth::file_exists_nonempty(kvr_core::authlib_injector_jar_path(dirs_)); }

boost::asio::awaitable<kvr_core::Result<std::filesystem::path>> AuthlibInjector::ensure() {
  auto permit = co_await lock_->acquire();
  if (!permit) co_return std::unexpected(kvr_core::cancelled_error());
  // Tested after the permit is held, so callers that queued behind a running download find its
  // file here and don't fetch it again. The permit lives until the download has finished.
  if (ready()) co_return kvr_core::authlib_injector_jar_path(dirs_);
  co_return co_await download();
}

boost::asio::awaitable<kvr_core::Result<std::filesystem::path>> AuthlibInjector::download() {
  const std::string primary = source_.scheme + "://" + source_.official_host + "/artifact/latest.json";
  const std::string fallback = source_.scheme + "://" + source_.mirror_prefix + "/artifact/latest.json";
  auto described = [&](const kvr_core::AppError& inner) {
    return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::network_error("获取第三方登录组件失败", kvr_core::app_error_display(inner)), kRetryHint));
  };
  kvr_net::HedgedRequest request;
  request.head_start = source_.head_start;
  request.response_timeout = source_.response_limit;
  request.client = metadata_.get();
  request.primary = primary;
  request.secondary = fallback;
  auto answer = co_await kvr_net::fetch_with_response_timeout(request);
  if (!answer) co_return described(answer.error());
  auto artifact = kvr_core::json::from_text<AuthlibArtifact>(answer->body);
  if (!artifact) {
    co_return described(kvr_core::network_error("第三方登录组件信息格式错误", artifact.error().to_string()));
  }
  if (artifact->download_url.empty()) {
    co_return std::unexpected(kvr_core::network_error("第三方登录组件地址无效", "服务器没有返回下载地址"));
  }
  auto candidates = authlib_injector_url_candidates(source_, artifact->download_url);
  // The candidates start out official first. If the mirror answered the description request, it is
  // tried first for the jar too.
  if (answer->from_secondary) std::ranges::reverse(candidates);
  // The address came out of the downloaded description, so it is checked against the two known
  // hosts before anything is fetched from it.
  std::erase_if(candidates, [&](const std::string& url) { return !on_agent_host(source_, url); });
  if (candidates.empty()) {
    co_return std::unexpected(
        kvr_core::network_error("第三方登录组件地址无效", "下载地址不在 authlib-injector 官方或镜像站上"));
  }

  auto http = kvr_net::build_http_client(reactor_, kvr_net::ClientProfile::Metadata);
  if (!http) co_return std::unexpected(http.error());
  const kvr_net::NetClient jar_client(metadata_->load_source_settings(), kvr_net::make_http_transport(std::move(*http)),
                                      kvr_net::RetryPolicy{std::chrono::milliseconds(0), 0, source_.attempt_limit},
                                      metadata_->timings());
  auto bytes = co_await kvr_net::fetch_with_retry(jar_client, candidates);
  if (!bytes) {
    co_return std::unexpected(kvr_core::app_error_with_hint(
        kvr_core::network_error("下载第三方登录组件失败", kvr_core::app_error_display(bytes.error())), kRetryHint));
  }
  const auto jar = kvr_core::authlib_injector_jar_path(dirs_);
  const std::string expected = artifact->checksums.sha256;
  // Hashing and fsync would hold up a network thread, so they run on the blocking pool. The
  // captures by reference hold because this coroutine stays suspended until the work is done.
  auto stored = co_await kvr_core::run_blocking(runtime_->blocking_pool(), [&]() -> kvr_core::VoidResult {
    // An empty or shortened checksum differs in length from the 64 hex digits computed here, so it
    // is refused like a wrong one.
    if (!equal_ignoring_ascii_case(kvr_core::hex_digest(kvr_core::DigestKind::Sha256, *bytes), expected)) {
      return std::unexpected(kvr_core::app_error_with_hint(
          kvr_core::validation_error("第三方登录组件校验失败", "下载的文件和服务器给出的 SHA-256 不一致"),
          "请重试；如果反复失败，检查网络是否被劫持"));
    }
    return store_jar(jar, *bytes);
  });
  if (!stored) co_return std::unexpected(stored.error());
  KVR_INFO(kTarget, "已下载 authlib-injector").with("version", artifact->version);
  co_return jar;
}

}  // namespace kvr_service::accounts
