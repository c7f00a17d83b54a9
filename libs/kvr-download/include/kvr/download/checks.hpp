#pragma once
// What a downloaded file must be, and the one verdict on it. Every road a file takes — a body
// hashed on its way to disk, a file put together from ranges, a file already on disk — gathers
// the same facts (its length and the digests its checks name) and asks `file_passes`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/digest.hpp"

namespace boost::asio {
class thread_pool;
}
namespace kvr_core {
class AsyncSemaphore;
}

namespace kvr_download {

struct FileDigest {
  kvr_core::DigestKind kind = kvr_core::DigestKind::Sha1;
  std::string hex;  // either letter case
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

struct FileChecks {
  // The exact length in bytes. Exact, so a body that streams past it may be stopped as soon as
  // it does (the transfer's max_body_bytes).
  std::optional<std::uint64_t> length;
  // Every one must match.
  std::vector<FileDigest> digests;

  [[nodiscard]] bool empty() const noexcept { return !length && digests.empty(); }
  // The kinds to compute, in the order of `digests`.
  [[nodiscard]] std::vector<kvr_core::DigestKind> digest_kinds() const;

  // The game's manifests: the SHA-1 when one is given, else the length when known (0 is unknown).
  [[nodiscard]] static FileChecks sha1_or_length(std::optional<std::string> sha1, std::uint64_t size);
};

// What is known of a file: its length and the digests computed of it (of the kinds asked).
struct FileFacts {
  std::uint64_t length = 0;
  std::vector<FileDigest> digests;
};

// The facts of bytes in memory: their length and the digests the checks name.
[[nodiscard]] FileFacts facts_of_bytes(std::string_view bytes, const FileChecks& checks);

// The verdict. A digest the checks name that the facts lack fails.
[[nodiscard]] bool file_passes(const FileChecks& checks, const FileFacts& facts);

// Same length and equal ignoring ASCII letter case.
[[nodiscard]] bool digest_text_matches(std::string_view actual, std::string_view expected) noexcept;

// Blocking: the facts of a file on disk for `checks` (the length from the file system; the file is
// read once, and only when a digest is named).
[[nodiscard]] kvr_core::IoResult<FileFacts> file_facts_on_disk(const std::filesystem::path& path, const FileChecks& checks);

// A regular file on disk that passes. Digests are read on the blocking pool, one per permit of
// `digest_limit`; a file that cannot be read fails.
[[nodiscard]] boost::asio::awaitable<bool> file_on_disk_passes(std::filesystem::path path, FileChecks checks,
                                                               std::shared_ptr<kvr_core::AsyncSemaphore> digest_limit,
                                                               boost::asio::thread_pool& pool);

}  // namespace kvr_download
