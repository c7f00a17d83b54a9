#pragma once
// Part files and the process-wide registry of part files that running downloads write.
//
// A claim is exclusive: while one download holds the claim of a path, another claimant for
// the same path waits until it is released, so two downloads never write one part file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace kvr_download {

// The registry's key of a path: its components joined by "/", without empty or "." parts.
[[nodiscard]] std::string claim_key(const std::filesystem::path& path);

class DestinationClaim {
 public:
  DestinationClaim() = default;
  DestinationClaim(DestinationClaim&& other) noexcept : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}
  DestinationClaim& operator=(DestinationClaim&& other) noexcept {
    if (this != &other) {
      release();
      path_ = std::move(other.path_);
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }
  ~DestinationClaim() { release(); }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] bool held() const noexcept { return held_; }
  // Gives the claim back; the next waiter for the path (if any) gets it.
  void release() noexcept;

 private:
  friend struct ClaimAccess;
  explicit DestinationClaim(std::filesystem::path path) : path_(std::move(path)), held_(true) {}
  std::filesystem::path path_;
  bool held_ = false;
};

// Takes the claim when nobody holds it.
[[nodiscard]] std::optional<DestinationClaim> try_claim_destination_path(std::filesystem::path path);

// Asks for the claim; `granted` runs once, on the thread that frees the path (or at once when it
// is free), with the claim. Returns a ticket for `withdraw_claim_request` (0 when granted at once).
[[nodiscard]] std::uint64_t request_destination_claim(std::filesystem::path path,
                                                      std::function<void(DestinationClaim)> granted);
// Withdraws a request that has not been granted; true when it was still waiting.
bool withdraw_claim_request(std::uint64_t ticket);

void release_destination_path(DestinationClaim& claim) noexcept;
[[nodiscard]] std::set<std::string> claimed_paths_snapshot();

// "<destination>.kvrpart" beside the destination.
[[nodiscard]] std::filesystem::path temp_part_path(const std::filesystem::path& destination);
// Blocking: deletes the file, ignoring every error.
void remove_part_file(const std::filesystem::path& path) noexcept;
// Blocking: creates the destination's folder (errors ignored) and renames the part file onto it.
[[nodiscard]] std::error_code commit_part_file(const std::filesystem::path& part, const std::filesystem::path& destination);

}  // namespace kvr_download
