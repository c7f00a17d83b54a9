#pragma once
// Which versions are being prepared for launch and which games run, for the life of the process.
// Two locks (the preparing set, the sessions), each held for one lookup or walk, never together.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kvr/launch/events.hpp"

namespace kvr_service::launch {

struct LaunchSession {
  std::string version_id;
  std::string java_path;  // as displayed text
  std::chrono::steady_clock::time_point started;
  std::stop_source cancel;  // its token is the session's monitor's
  std::uint32_t java_major = 0;
  std::filesystem::path java;  // the executable itself (the text above may have lost bytes)
};

namespace detail {
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
struct LaunchingSet {
  std::mutex lock;
  std::unordered_set<std::string, TextHash, std::equal_to<>> ids;
};
}  // namespace detail

// Holds a version id in the preparing set; releasing it (on every way out of a launch) removes it.
class VersionLaunchGuard {
 public:
  VersionLaunchGuard(std::string version_id, std::shared_ptr<detail::LaunchingSet> launching) noexcept
      : version_id_(std::move(version_id)), launching_(std::move(launching)) {}
  VersionLaunchGuard(VersionLaunchGuard&&) noexcept = default;
  VersionLaunchGuard& operator=(VersionLaunchGuard&& other) noexcept {
    if (this != &other) {
      release();
      version_id_ = std::move(other.version_id_);
      launching_ = std::move(other.launching_);
    }
    return *this;
  }
  VersionLaunchGuard(const VersionLaunchGuard&) = delete;
  VersionLaunchGuard& operator=(const VersionLaunchGuard&) = delete;
  ~VersionLaunchGuard() { release(); }

  [[nodiscard]] const std::string& version_id() const noexcept { return version_id_; }
  void release() noexcept;

 private:
  std::string version_id_;
  std::shared_ptr<detail::LaunchingSet> launching_;
};

class LaunchSessionRegistry {
 public:
  using WallClockMs = std::function<std::uint64_t()>;

  // `wall_ms` gives the milliseconds since the epoch for new ids (0 before the epoch).
  explicit LaunchSessionRegistry(WallClockMs wall_ms = {});

  // "game-{ms}-{n}", n from this registry's counter (0 first), so two ids made within one
  // millisecond still differ.
  [[nodiscard]] std::string create_launch_session_id();
  [[nodiscard]] std::optional<std::string> find_session_by_version(std::string_view version_id) const;
  // True while a launch of this version is being prepared.
  [[nodiscard]] bool version_launching(std::string_view version_id) const;
  // None when the version is already being prepared.
  [[nodiscard]] std::optional<VersionLaunchGuard> begin_version_launch(std::string_view version_id);
  // Replaces an entry of the same id.
  void register_launch_session(std::string_view session_id, LaunchSession session);
  // The first session whose id, then whose version id, equals `target`: its token is cancelled and
  // its id returned. The entry stays until its monitor removes it.
  [[nodiscard]] std::optional<std::string> find_launch_session(std::string_view target);
  void remove_launch_session(std::string_view session_id);
  // One `running` status per session, its duration measured from registration.
  [[nodiscard]] std::vector<kvr_launch::LaunchStatus> snapshot_launch_sessions() const;
  // The Java executables of the running games.
  [[nodiscard]] std::vector<std::filesystem::path> java_paths_in_use() const;

 private:
  WallClockMs wall_ms_;
  std::shared_ptr<detail::LaunchingSet> launching_;
  mutable std::mutex sessions_lock_;
  std::unordered_map<std::string, LaunchSession, detail::TextHash, std::equal_to<>> sessions_;
  std::atomic<std::uint64_t> session_counter_{0};
};

}  // namespace kvr_service::launch
