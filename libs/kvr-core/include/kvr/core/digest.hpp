#pragma once
// Message digests as lower-case hex text, for downloads and file checks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvr/core/app_error.hpp"

namespace kvr_core {

enum class DigestKind : std::uint8_t { Sha1, Sha256, Md5, Sha512 };

// Hex digits of a digest of this kind (40, 64, 32, 128).
[[nodiscard]] constexpr std::size_t digest_hex_length(DigestKind kind) noexcept {
  switch (kind) {
    case DigestKind::Sha1: return 40;
    case DigestKind::Sha256: return 64;
    case DigestKind::Sha512: return 128;
    case DigestKind::Md5: break;
  }
  return 32;
}

// Digest of bytes that arrive in pieces.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes))); }
  // The digest of everything so far; the hasher then starts over.
  [[nodiscard]] std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether a file digest may read through a symbolic link at the path's last component. Refuse
// is for files about to be trusted (a checked update): the file read must be the file used.
enum class FileLinks : std::uint8_t { Follow, Refuse };

[[nodiscard]] std::string hex_digest(DigestKind kind, std::string_view bytes);
[[nodiscard]] std::string hex_digest(DigestKind kind, std::span<const std::byte> bytes);
// Reads the file once, in blocks (never whole), for every kind asked: the digests in that order.
// With FileLinks::Refuse a link at the path fails (ELOOP) instead of being followed.
[[nodiscard]] IoResult<std::vector<std::string>> hex_digests_of_file(std::span<const DigestKind> kinds,
                                                                    const std::filesystem::path& path,
                                                                    FileLinks links = FileLinks::Follow);
[[nodiscard]] IoResult<std::string> hex_digest_of_file(DigestKind kind, const std::filesystem::path& path,
                                                       FileLinks links = FileLinks::Follow);

}  // namespace kvr_core
