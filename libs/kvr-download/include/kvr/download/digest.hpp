#pragma once
// SHA-1 digests of files on disk.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "kvr/core/app_error.hpp"

namespace kvr_download {

inline constexpr std::size_t kDigestBufferBytes = 65536;

[[nodiscard]] std::string hex_lower(std::span<const unsigned char> bytes);
// Blocking: the whole file in 64 KiB reads.
[[nodiscard]] std::expected<std::string, kvr_core::IoError> sha1_file_blocking(const std::filesystem::path& path);
// Same length and equal ignoring ASCII letter case.
[[nodiscard]] bool digest_text_matches(std::string_view actual, std::string_view expected) noexcept;

}  // namespace kvr_download

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
}
namespace kvr_core {
class AsyncSemaphore;
}

namespace kvr_download {

// One digest per permit of `limit`, each read on the blocking pool.
[[nodiscard]] boost::asio::awaitable<kvr_core::IoResult<std::string>> hash_file_limited(
    std::filesystem::path path, std::shared_ptr<kvr_core::AsyncSemaphore> limit, boost::asio::thread_pool& pool);
// True without reading anything when no digest is expected; a read error is a mismatch.
[[nodiscard]] boost::asio::awaitable<bool> verify_file_sha1(std::filesystem::path path, std::optional<std::string> expected,
                                                            std::shared_ptr<kvr_core::AsyncSemaphore> limit,
                                                            boost::asio::thread_pool& pool);

}  // namespace kvr_download
