/*
 * Computes hex digests of memory and of files with OpenSSL's EVP interface. A Hasher is created
 * for a kind, fed with update as often as needed and read with finish_hex. The file functions run
 * several hashers over a single pass of reads and return I/O errors, while a failing digest call
 * aborts the process.
 */
#include "kvr/core/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <openssl/evp.h>

#include "kvr/core/platform/unique_fd.hpp"

namespace kvr_core {
namespace {

const EVP_MD* md_for(DigestKind kind) {
  switch (kind) {
    case DigestKind::Sha1: return EVP_sha1();
    case DigestKind::Sha256: return EVP_sha256();
    case DigestKind::Sha512: return EVP_sha512();
    case DigestKind::Md5: break;
  }
  return EVP_md5();
}

// Digest failures here mean a broken crypto library or no memory: nothing a caller can handle.
void require(int ok) {
  if (ok != 1) std::abort();
}

}  // namespace

// Owns the OpenSSL context; copying is deleted because two owners would free it twice.
struct Hasher::State {
  explicit State(const EVP_MD* m) : md(m), ctx(EVP_MD_CTX_new()) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(ctx); }
  const EVP_MD* md;
  EVP_MD_CTX* ctx;
};

Hasher::Hasher(DigestKind kind) : state_(std::make_unique<State>(md_for(kind))) {
  if (state_->ctx == nullptr) std::abort();
  require(EVP_DigestInit_ex(state_->ctx, state_->md, nullptr));
}
// Defaulted here, where State is complete, as unique_ptr needs that to delete it. A moved-from
// Hasher has no state and must not be updated or finished.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::span<const std::byte> bytes) {
  require(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()));
}

std::string Hasher::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  require(EVP_DigestFinal_ex(state_->ctx, digest, &len));
  // Starts a new digest of the same kind, so the hasher can be used again without carrying over
  // old input.
  require(EVP_DigestInit_ex(state_->ctx, state_->md, nullptr));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: byte 0xAF becomes the characters `a` and `f`.
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return out;
}

std::string hex_digest(DigestKind kind, std::span<const std::byte> bytes) {
  Hasher h(kind);
  h.update(bytes);
  return h.finish_hex();
}

std::string hex_digest(DigestKind kind, std::string_view bytes) { return hex_digest(kind, std::as_bytes(std::span(bytes))); }

// Returns the digests in the order of kinds. A read error discards the partial work and returns no
// digests.
IoResult<std::vector<std::string>> hex_digests_of_file(std::span<const DigestKind> kinds,
                                                      const std::filesystem::path& path, FileLinks links) {
  // O_NOFOLLOW makes open fail if the last part of the path is a symbolic link; links in the
  // directories before it are still followed.
  const int no_follow = links == FileLinks::Refuse ? O_NOFOLLOW : 0;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | no_follow));
  if (!fd) return std::unexpected(IoError::from_errno(errno));
  std::vector<Hasher> hashers;
  hashers.reserve(kinds.size());
  for (auto kind : kinds) hashers.emplace_back(kind);
  // 64 KiB stays below the allocator's mmap threshold: a buffer per file then costs no page
  // faults, which shows when thousands of small files are checked.
  std::vector<std::byte> buf(64 * 1024);
  for (;;) {
    // A read may return less than the buffer holds, so only n bytes are hashed and only 0 means
    // the end. A read interrupted by a signal (EINTR) falls through to the next round.
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      for (auto& h : hashers) h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    } else if (n == 0) {
      std::vector<std::string> out;
      out.reserve(hashers.size());
      for (auto& h : hashers) out.push_back(h.finish_hex());
      return out;
    } else if (errno != EINTR) {
      return std::unexpected(IoError::from_errno(errno));
    }
  }
}

IoResult<std::string> hex_digest_of_file(DigestKind kind, const std::filesystem::path& path, FileLinks links) {
  const DigestKind one[] = {kind};
  auto digests = hex_digests_of_file(one, path, links);
  if (!digests) return std::unexpected(std::move(digests.error()));
  // One kind went in, so a successful result has exactly one element.
  return std::move(digests->front());
}

}  // namespace kvr_core
