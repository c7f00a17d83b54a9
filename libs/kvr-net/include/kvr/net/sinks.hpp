#pragma once
// The two usual body destinations: memory (metadata, API answers) and a file at an offset.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kvr/net/transfer.hpp"

namespace kvr_net {

// Collects the body in memory. Bound it with TransferLimits::max_body_bytes.
class MemorySink final : public BodySink {
 public:
  [[nodiscard]] bool on_data(std::span<const std::byte> chunk) override;
  [[nodiscard]] std::string& body() noexcept { return body_; }
  [[nodiscard]] std::string take_body() noexcept { return std::move(body_); }

 private:
  std::string body_;
};

// Writes the body with pwrite into an open file descriptor, starting at `offset`. The
// descriptor stays the caller's. With `limit`, a body longer than the limit is refused before
// any byte past it is written (a range is never written beyond its end).
class FileSink : public BodySink {
 public:
  FileSink(int fd, std::uint64_t offset, std::optional<std::uint64_t> limit = std::nullopt);

  [[nodiscard]] bool on_data(std::span<const std::byte> chunk) override;

  // Runs after every written chunk with its length (progress counters).
  std::function<void(std::uint64_t)> on_written;

  [[nodiscard]] std::uint64_t written() const noexcept { return written_; }
  // errno of the failed write, when a write failed.
  [[nodiscard]] std::optional<int> write_error() const noexcept { return write_error_; }
  // True when the body ran past `limit`.
  [[nodiscard]] bool overflowed() const noexcept { return overflowed_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t written_ = 0;
  std::optional<int> write_error_;
  bool overflowed_ = false;
};

}  // namespace kvr_net
