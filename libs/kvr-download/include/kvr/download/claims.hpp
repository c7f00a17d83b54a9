#pragma once
// Part files and the registry of part files that running downloads write (one per engine).
//
// A claim is exclusive: while one download holds the claim of a path, another claimant for
// the same path waits until it is released, so two downloads never write one part file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace kvr_download {

class DestinationClaims;

// The registry's key of a path: its components joined by "/", without empty or "." parts.
[[nodiscard]] std::string claim_key(const std::filesystem::path& path);

class DestinationClaim {
 public:
  DestinationClaim() = default;
  DestinationClaim(DestinationClaim&& other) noexcept
      : owner_(std::move(other.owner_)), path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}
  DestinationClaim& operator=(DestinationClaim&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::move(other.owner_);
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
  friend class DestinationClaims;
  DestinationClaim(std::shared_ptr<DestinationClaims> owner, std::filesystem::path path)
      : owner_(std::move(owner)), path_(std::move(path)), held_(true) {}
  std::shared_ptr<DestinationClaims> owner_;  // a claim keeps its registry
  std::filesystem::path path_;
  bool held_ = false;
};

// Always held by shared_ptr (claims keep it): use DestinationClaims::create.
class DestinationClaims : public std::enable_shared_from_this<DestinationClaims> {
 public:
  [[nodiscard]] static std::shared_ptr<DestinationClaims> create();
  ~DestinationClaims();

  // Takes the claim when nobody holds it.
  [[nodiscard]] std::optional<DestinationClaim> try_claim(std::filesystem::path path);
  // Asks for the claim; `granted` runs once, on the thread that frees the path (or at once when
  // it is free), with the claim. Returns a ticket for `withdraw` (0 when granted at once).
  [[nodiscard]] std::uint64_t request(std::filesystem::path path, std::function<void(DestinationClaim)> granted);
  // Withdraws a request that has not been granted; true when it was still waiting.
  bool withdraw(std::uint64_t ticket);
  [[nodiscard]] std::set<std::string> snapshot() const;

 private:
  friend class DestinationClaim;
  DestinationClaims();
  void release(const std::filesystem::path& path) noexcept;
  struct State;
  std::unique_ptr<State> state_;
};

// "<destination>.kvrpart" beside the destination.
[[nodiscard]] std::filesystem::path temp_part_path(const std::filesystem::path& destination);
// Blocking: deletes the file, ignoring every error.
void remove_part_file(const std::filesystem::path& path) noexcept;
// Blocking: creates the part file's folder and writes `bytes` as the whole part file.
[[nodiscard]] std::error_code write_part_file(const std::filesystem::path& part, std::string_view bytes);
// Blocking: creates the destination's folder (errors ignored) and renames the part file onto it.
[[nodiscard]] std::error_code commit_part_file(const std::filesystem::path& part, const std::filesystem::path& destination);

}  // namespace kvr_download
