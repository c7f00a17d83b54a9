/*
 * Judges a file by an expected length, expected digests, or both. The expectations also decide
 * which digests get computed: facts are gathered from bytes in memory or from disk for just those
 * kinds, and file_passes() then compares the two without touching the file. The asynchronous check
 * runs this on a blocking pool and takes a permit only when there is a digest to compute.
 */
#include "kvr/download/checks.hpp"

#include <algorithm>

#include <boost/asio/thread_pool.hpp>

#include "kvr/core/runtime.hpp"
#include "kvr/core/sync.hpp"

namespace kvr_download {

namespace {

namespace fs = std::filesystem;

char lower_ascii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<kvr_core::DigestKind> FileChecks::digest_kinds() const {
  std::vector<kvr_core::DigestKind> kinds;
  kinds.reserve(digests.size());
  for (const auto& d : digests) kinds.push_back(d.kind);
  return kinds;
}

// The digest wins, and the size is then left unchecked. A size of 0 counts as unknown: with no
// SHA-1 it yields empty checks, which any facts pass.
FileChecks FileChecks::sha1_or_length(std::optional<std::string> sha1, std::uint64_t size) {
  FileChecks checks;
  if (sha1) {
    checks.digests.push_back({kvr_core::DigestKind::Sha1, std::move(*sha1)});
  } else if (size != 0) {
    checks.length = size;
  }
  return checks;
}

bool digest_text_matches(std::string_view actual, std::string_view expected) noexcept {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (lower_ascii(actual[i]) != lower_ascii(expected[i])) return false;
  return true;
}

FileFacts facts_of_bytes(std::string_view bytes, const FileChecks& checks) {
  FileFacts facts{bytes.size(), {}};
  for (const auto& d : checks.digests) facts.digests.push_back({d.kind, kvr_core::hex_digest(d.kind, bytes)});
  return facts;
}

bool file_passes(const FileChecks& checks, const FileFacts& facts) {
  if (checks.length && facts.length != *checks.length) return false;
  // Each wanted digest needs a fact of its own kind, so a kind that was not computed fails the
  // file; with none wanted, the length alone decides.
  return std::ranges::all_of(checks.digests, [&](const FileDigest& want) {
    return std::ranges::any_of(facts.digests, [&](const FileDigest& got) {
      return got.kind == want.kind && digest_text_matches(got.hex, want.hex);
    });
  });
}

kvr_core::IoResult<FileFacts> file_facts_on_disk(const fs::path& path, const FileChecks& checks) {
  std::error_code ec;
  FileFacts facts;
  facts.length = fs::file_size(path, ec);
  if (ec) return std::unexpected(kvr_core::IoError::from_errno(ec.value()));
  if (checks.digests.empty()) return facts;
  const auto kinds = checks.digest_kinds();
  auto digests = kvr_core::hex_digests_of_file(kinds, path);
  if (!digests) return std::unexpected(std::move(digests.error()));
  // Digests come back in the order of kinds, so index i pairs a kind with its text.
  for (std::size_t i = 0; i < kinds.size(); ++i) facts.digests.push_back({kinds[i], std::move((*digests)[i])});
  return facts;
}

boost::asio::awaitable<bool> file_on_disk_passes(fs::path path, FileChecks checks,
                                                 std::shared_ptr<kvr_core::AsyncSemaphore> digest_limit,
                                                 boost::asio::thread_pool& pool) {
  auto regular = [path] {
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
  };
  if (checks.digests.empty()) {
    // Only a length to compare: no permit, no read.
    auto look = [path, checks = std::move(checks), regular]() {
      if (!regular()) return false;
      auto facts = file_facts_on_disk(path, checks);
      return facts && file_passes(checks, *facts);
    };
    co_return co_await kvr_core::run_blocking(pool, std::move(look));
  }
  // Settled before a permit is asked for, so a missing path or a directory never queues behind
  // files being hashed.
  if (!co_await kvr_core::run_blocking(pool, regular)) co_return false;
  auto permit = co_await digest_limit->acquire();
  if (!permit) co_return false;
  // The permit goes with the work: it is given back when the file is closed, even when the
  // waiting task is gone by then. Lambdas are named before a co_await (see runtime.hpp).
  auto held = std::make_shared<kvr_core::SemaphorePermit>(std::move(*permit));
  auto read = [path = std::move(path), checks = std::move(checks), held]() mutable {
    auto facts = file_facts_on_disk(path, checks);
    *held = kvr_core::SemaphorePermit{};
    // A read error leaves facts without a value and counts as not passing, so the caller cannot
    // tell it from a mismatch.
    return facts && file_passes(checks, *facts);
  };
  co_return co_await kvr_core::run_blocking(pool, std::move(read));
}

}  // namespace kvr_download
