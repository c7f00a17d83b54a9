#pragma once
// Every fixed duration of the network layer in one place, so tests can scale the long ones.

#include <chrono>
#include <cstdint>

namespace kvr_net {

struct NetTimings {
  using ms = std::chrono::milliseconds;

  // Clients.
  ms connect_timeout{10'000};
  ms overall_timeout{300'000};  // metadata/API profile only
  std::chrono::seconds max_connection_age{90};

  // Retrying requests.
  ms retry_initial_delay{300};
  ms attempt_timeout{60'000};

  // Two-source requests and the speed probe.
  ms head_start{700};
  ms probe_head_start{5'000};
  ms metadata_response_timeout{30'000};
  ms resource_response_timeout{20'000};
  ms fast_threshold{4'000};

  // File downloads.
  ms download_header_timeout{30'000};
  ms download_idle_timeout{30'000};

  // Multiplies every duration by `factor` (tests use small factors).
  [[nodiscard]] NetTimings scaled(double factor) const;
};

// Metadata and API bodies are read whole into memory; beyond this they fail.
inline constexpr std::uint64_t kMaxMetadataBodyBytes = 256ull * 1024 * 1024;

}  // namespace kvr_net
