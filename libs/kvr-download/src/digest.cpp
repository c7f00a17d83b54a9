/*
 * Computes SHA-1 digests of files and compares them with expected hex text. The coroutine waits
 * for a permit, then a pool thread opens, reads and hashes the file, and the result comes back as
 * text or as an I/O error. Verification reduces that to a yes or no.
 */
#include "kvr/download/digest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "kvr/core/digest.hpp"

namespace kvr_download {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string hex_lower(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0xA3 gives "a", then "3".
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::expected<std::string, kvr_core::IoError> sha1_file_blocking(const std::filesystem::path& path) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return std::unexpected(kvr_core::IoError::from_errno(errno));
  kvr_core::Hasher hasher(kvr_core::DigestKind::Sha1);
  // The whole file passes through this one buffer, so memory use does not grow with the file's
  // size.
  std::vector<unsigned char> buffer(kDigestBufferBytes);
  while (true) {
    auto n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0) return std::unexpected(kvr_core::IoError::from_errno(errno));
    if (n == 0) break;
    hasher.update(std::as_bytes(std::span(buffer.data(), static_cast<std::size_t>(n))));
  }
  return hasher.finish_hex();
}

bool digest_text_matches(std::string_view actual, std::string_view expected) noexcept {
  // Texts of different length never match. Below, only A to Z is folded, so the case of hex digits
  // does not matter.
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (lower_ascii(actual[i]) != lower_ascii(expected[i])) return false;
  return true;
}

}  // namespace kvr_download

#include <boost/asio/thread_pool.hpp>

#include "kvr/core/runtime.hpp"
#include "kvr/core/sync.hpp"

namespace kvr_download {

boost::asio::awaitable<kvr_core::IoResult<std::string>> hash_file_limited(
    std::filesystem::path path, std::shared_ptr<kvr_core::AsyncSemaphore> limit, boost::asio::thread_pool& pool) {
  auto permit = co_await limit->acquire();
  if (!permit) co_return std::unexpected(kvr_core::IoError::of_kind(kvr_core::IoErrorKind::Other, "哈希限流器已关闭"));
  // The permit goes with the work: it is given back when the file is closed, even when the
  // waiting task is gone by then.
  auto held = std::make_shared<kvr_core::SemaphorePermit>(std::move(*permit));
  // Lambdas are named before a co_await: g++ 12 destroys a lambda temporary of a co_await
  // expression twice.
  auto work = [path = std::move(path), held]() mutable {
    // The descriptor is closed by the time this returns, so the permit covers the whole time the
    // file is open.
    auto digest = sha1_file_blocking(path);
    *held = kvr_core::SemaphorePermit{};
    return digest;
  };
  co_return co_await kvr_core::run_blocking(pool, std::move(work));
}

boost::asio::awaitable<bool> verify_file_sha1(std::filesystem::path path, std::optional<std::string> expected,
                                              std::shared_ptr<kvr_core::AsyncSemaphore> limit,
                                              boost::asio::thread_pool& pool) {
  // Nothing to compare with counts as verified, and the file is not even opened.
  if (!expected) co_return true;
  auto digest = co_await hash_file_limited(std::move(path), std::move(limit), pool);
  // An unreadable file or a closed limiter gives false, the same answer as a wrong digest.
  co_return digest && digest_text_matches(*digest, *expected);
}

}  // namespace kvr_download
