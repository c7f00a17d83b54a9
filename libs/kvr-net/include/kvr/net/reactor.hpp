#pragma once
// The one thread that drives every HTTP transfer of the process through a curl multi handle.
//
// Other threads hand transfers in and cancel them through a queue and curl_multi_wakeup; a
// finished transfer calls its completion on the reactor thread (the awaitable form in
// kvr/net/async.hpp posts it on to the awaiting executor). Bodies stream into their sinks as
// they arrive. At most `max_active` transfers hold a curl handle at a time; the rest wait in
// the queue as small records, so thousands may be in flight with bounded memory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>

#include "kvr/net/transfer.hpp"

namespace kvr_net {

struct ReactorOptions {
  // Transfers holding a curl handle at once; later ones wait (their limits start on activation).
  std::size_t max_active = 512;
  // Connections kept open for reuse across all hosts.
  long max_cached_connections = 256;
  // Finished curl handles kept for the next transfer.
  std::size_t spare_handles = 64;
  // PEM certificates of an authority trusted besides the system's store, with every check of
  // the peer kept (tests and benchmarks with their own test authority; the program never sets
  // it). An absolute path.
  std::optional<std::filesystem::path> extra_ca_file;
  // Every profile offered HTTP/2, a transfer waiting for a free stream on an open connection
  // rather than opening another (benchmarks comparing multiplexed file transfers with the
  // download profile's HTTP/1.1 connections; the program never sets it).
  bool multiplex_every_profile = false;
};

using TransferCompletion = std::move_only_function<void(TransferResult)>;

class Reactor {
 public:
  explicit Reactor(ReactorOptions options = {});
  // Cancels what is left (completions run with Cancelled) and joins the thread. Awaitable
  // transfers complete onto their executors then, so the runtime must outlive the reactor.
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  // A fresh id for submit(); taking it first lets a caller arm cancellation before submitting.
  // Every id taken must be submitted.
  [[nodiscard]] TransferId next_id();
  // Starts the transfer; `done` runs exactly once, on the reactor thread.
  void submit(TransferId id, std::shared_ptr<const HttpProfile> profile, TransferRequest request,
              TransferCompletion done);
  TransferId submit(std::shared_ptr<const HttpProfile> profile, TransferRequest request,
                    TransferCompletion done);
  // Ends the transfer with Cancelled unless it already finished; safe from any thread, also
  // before submit() of the same id (the transfer then never starts).
  void cancel(TransferId id);

  // Process-wide token bucket over rate-limited profiles: bytes per second, 0 = unlimited.
  // The bucket starts empty on every change.
  void set_rate_limit(std::uint64_t bytes_per_second);
  [[nodiscard]] std::uint64_t rate_limit() const noexcept;

  // Has the reactor look at held transfers again (a sink that answered Full is ready); safe
  // from any thread.
  void wake() noexcept;

  // Transfers submitted and not yet completed (a snapshot, for tests and diagnostics).
  [[nodiscard]] std::size_t in_flight() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvr_net
