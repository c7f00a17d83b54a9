/*
 * Keeps two records behind two separate locks: the versions whose launch is in progress, and the
 * sessions that are registered, keyed by session id. A launch claims its version through
 * begin_version_launch and gives the claim back when the guard is released. A running session is
 * registered, listed, stopped by id or version, and finally removed by whoever watches it.
 */
#include "kvr/service/launch_sessions.hpp"

#include <fmt/core.h>

#include "kvr/download/task.hpp"

namespace kvr_service::launch {

void VersionLaunchGuard::release() noexcept {
  // A second call finds launching_ empty and returns, so releasing twice is harmless. The guard
  // shares ownership of the set, which lets it release even after the registry is gone.
  if (!launching_) return;
  {
    std::lock_guard lock(launching_->lock);
    if (auto it = launching_->ids.find(std::string_view(version_id_)); it != launching_->ids.end())
      launching_->ids.erase(it);
  }
  launching_.reset();
}

LaunchSessionRegistry::LaunchSessionRegistry(WallClockMs wall_ms)
    : wall_ms_(wall_ms ? std::move(wall_ms) : WallClockMs(&kvr_download::unix_time_ms)),
      launching_(std::make_shared<detail::LaunchingSet>()) {}

std::string LaunchSessionRegistry::create_launch_session_id() {
  const std::uint64_t ms = wall_ms_();
  // The counter separates ids made in the same millisecond: at 5000 ms, counters 3 and 4 give
  // game-5000-3 and game-5000-4.
  return fmt::format("game-{}-{}", ms, session_counter_.fetch_add(1));
}

std::optional<std::string> LaunchSessionRegistry::find_session_by_version(std::string_view version_id) const {
  std::lock_guard lock(sessions_lock_);
  for (const auto& [id, session] : sessions_)
    if (session.version_id == version_id) return id;
  return std::nullopt;
}

bool LaunchSessionRegistry::version_launching(std::string_view version_id) const {
  std::lock_guard lock(launching_->lock);
  // The answer can be outdated once the lock is dropped; to claim a version, use
  // begin_version_launch.
  return launching_->ids.find(version_id) != launching_->ids.end();
}

std::optional<VersionLaunchGuard> LaunchSessionRegistry::begin_version_launch(std::string_view version_id) {
  {
    std::lock_guard lock(launching_->lock);
    // Test and claim are one step under the lock, so of two simultaneous launches of a version one
    // gets a guard and the other nullopt.
    if (!launching_->ids.emplace(version_id).second) return std::nullopt;
  }
  return VersionLaunchGuard(std::string(version_id), launching_);
}

void LaunchSessionRegistry::register_launch_session(std::string_view session_id, LaunchSession session) {
  std::lock_guard lock(sessions_lock_);
  sessions_.insert_or_assign(std::string(session_id), std::move(session));
}

std::optional<std::string> LaunchSessionRegistry::find_launch_session(std::string_view target) {
  std::optional<std::stop_source> token;
  std::optional<std::string> found;
  {
    std::lock_guard lock(sessions_lock_);
    for (const auto& [id, session] : sessions_) {
      if (id == target || session.version_id == target) {
        // The copied stop_source shares its state with the stored one, so the request still
        // arrives if the entry is erased after unlocking. The entry itself stays registered here.
        token = session.cancel;
        found = id;
        break;
      }
    }
  }
  // The stop wakes the monitor through its callbacks: run them outside the lock.
  if (token) token->request_stop();
  return found;
}

void LaunchSessionRegistry::remove_launch_session(std::string_view session_id) {
  std::lock_guard lock(sessions_lock_);
  if (auto it = sessions_.find(session_id); it != sessions_.end()) sessions_.erase(it);
}

std::vector<kvr_launch::LaunchStatus> LaunchSessionRegistry::snapshot_launch_sessions() const {
  const auto now = std::chrono::steady_clock::now();
  std::vector<kvr_launch::LaunchStatus> out;
  std::lock_guard lock(sessions_lock_);
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) {
    out.push_back(kvr_launch::LaunchStatus{id, s.version_id, kvr_launch::LaunchPhase::Running, "游戏运行中", std::nullopt,
                                           kvr_launch::duration_ms(now - s.started), s.java_path, s.java_major});
  }
  return out;
}

std::vector<std::filesystem::path> LaunchSessionRegistry::java_paths_in_use() const {
  std::vector<std::filesystem::path> out;
  std::lock_guard lock(sessions_lock_);
  out.reserve(sessions_.size());
  for (const auto& [id, s] : sessions_) out.push_back(s.java.empty() ? std::filesystem::path(s.java_path) : s.java);
  return out;
}

}  // namespace kvr_service::launch
