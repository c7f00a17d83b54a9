/*
 * Gives one holder at a time the right to a destination path, and writes and renames the part
 * files that lead to it. A key present in the held map means the path is claimed; requests made
 * meanwhile queue on that entry in order of arrival. Release passes the claim to the first waiter
 * or, with none left, erases the entry. One mutex guards both maps, and grant callbacks run
 * outside it.
 */
#include "kvr/download/claims.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace kvr_download {

namespace {

struct Waiter {
  std::uint64_t ticket;
  std::filesystem::path path;
  std::function<void(DestinationClaim)> granted;
};

struct Entry {
  std::deque<Waiter> waiters;  // the holder is implied by the entry's presence
};

}  // namespace

struct DestinationClaims::State {
  mutable std::mutex lock;
  std::unordered_map<std::string, Entry> held;
  std::unordered_map<std::uint64_t, std::string> tickets;  // waiting ticket -> key
  std::uint64_t next_ticket = 1;
};

DestinationClaims::DestinationClaims() : state_(std::make_unique<State>()) {}
DestinationClaims::~DestinationClaims() = default;

std::shared_ptr<DestinationClaims> DestinationClaims::create() {
  return std::shared_ptr<DestinationClaims>(new DestinationClaims());
}

// Purely textual, with no disk access: empty and "." parts are dropped, so "/a/./b/" and "/a/b"
// share the key "/a/b". Neither ".." nor symbolic links are resolved, so such spellings get keys
// of their own.
std::string claim_key(const std::filesystem::path& path) {
  std::string key;
  for (const auto& part : path) {
    auto text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "/") {
      key = "/";
      continue;
    }
    if (!key.empty() && key.back() != '/') key += '/';
    key += text;
  }
  return key;
}

std::optional<DestinationClaim> DestinationClaims::try_claim(std::filesystem::path path) {
  auto key = claim_key(path);
  std::lock_guard guard(state_->lock);
  if (state_->held.contains(key)) return std::nullopt;
  state_->held.emplace(std::move(key), Entry{});
  return DestinationClaim(shared_from_this(), std::move(path));
}

std::uint64_t DestinationClaims::request(std::filesystem::path path, std::function<void(DestinationClaim)> granted) {
  auto key = claim_key(path);
  {
    std::lock_guard guard(state_->lock);
    auto it = state_->held.find(key);
    if (it != state_->held.end()) {
      auto ticket = state_->next_ticket++;
      it->second.waiters.push_back({ticket, std::move(path), std::move(granted)});
      state_->tickets.emplace(ticket, std::move(key));
      return ticket;
    }
    state_->held.emplace(std::move(key), Entry{});
  }
  // The entry is already in place, so others queue while this runs. The lock is let go first
  // because the callback may end the claim at once, and release() takes the same mutex. The 0
  // returned is no ticket, as those start at 1.
  granted(DestinationClaim(shared_from_this(), std::move(path)));
  return 0;
}

// True only when a waiter was removed. For a ticket whose claim was already handed over it is
// false, and the callback has received the claim or is about to.
bool DestinationClaims::withdraw(std::uint64_t ticket) {
  std::function<void(DestinationClaim)> dropped;
  std::lock_guard guard(state_->lock);
  auto t = state_->tickets.find(ticket);
  if (t == state_->tickets.end()) return false;
  auto entry = state_->held.find(t->second);
  state_->tickets.erase(t);
  if (entry == state_->held.end()) return false;
  auto& waiters = entry->second.waiters;
  for (auto it = waiters.begin(); it != waiters.end(); ++it) {
    if (it->ticket == ticket) {
      waiters.erase(it);
      return true;
    }
  }
  return false;
}

void DestinationClaims::release(const std::filesystem::path& path) noexcept {
  std::optional<Waiter> next;
  {
    std::lock_guard guard(state_->lock);
    auto it = state_->held.find(claim_key(path));
    if (it == state_->held.end()) return;
    if (it->second.waiters.empty()) {
      state_->held.erase(it);
      return;
    }
    // Hand the claim straight to the next waiter; the entry stays held.
    next.emplace(std::move(it->second.waiters.front()));
    it->second.waiters.pop_front();
    // From here a withdraw() of this ticket returns false, so a claim is not both granted and
    // withdrawn.
    state_->tickets.erase(next->ticket);
  }
  next->granted(DestinationClaim(shared_from_this(), std::move(next->path)));
}

void DestinationClaim::release() noexcept {
  if (!held_) return;
  // Cleared first, so a second release does nothing and cannot free the path under a later holder.
  held_ = false;
  auto owner = std::move(owner_);
  owner->release(path_);
}

std::set<std::string> DestinationClaims::snapshot() const {
  std::set<std::string> out;
  std::lock_guard guard(state_->lock);
  for (const auto& [key, entry] : state_->held) out.insert(key);
  return out;
}

std::filesystem::path temp_part_path(const std::filesystem::path& destination) {
  auto text = destination.native();
  // Appended, not swapped for the extension, so a.jar and a.zip get different part files, each
  // next to its destination.
  text += ".kvrpart";
  return std::filesystem::path(std::move(text));
}

void remove_part_file(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::error_code write_part_file(const std::filesystem::path& part, std::string_view bytes) {
  std::error_code ec;
  if (part.has_parent_path()) std::filesystem::create_directories(part.parent_path(), ec);
  if (ec) return ec;
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = {errno, std::generic_category()};
      break;
    }
    // A write may take fewer bytes than asked: with 10 left and 4 written, the next round sends
    // the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 && !ec) ec = {errno, std::generic_category()};
  return ec;
}

std::error_code commit_part_file(const std::filesystem::path& part, const std::filesystem::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path(), ec);
  // A parent directory that could not be made shows up as a failed rename, so only the rename's
  // result counts.
  ec.clear();
  std::filesystem::rename(part, destination, ec);
  return ec;
}

}  // namespace kvr_download
