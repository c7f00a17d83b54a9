#include "kvr/download/claims.hpp"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace kvr_download {

struct ClaimAccess {
  static DestinationClaim make(std::filesystem::path path) { return DestinationClaim(std::move(path)); }
};

namespace {

struct Waiter {
  std::uint64_t ticket;
  std::filesystem::path path;
  std::function<void(DestinationClaim)> granted;
};

struct Entry {
  std::deque<Waiter> waiters;  // the holder is implied by the entry's presence
};

struct Registry {
  std::mutex lock;
  std::unordered_map<std::string, Entry> held;
  std::unordered_map<std::uint64_t, std::string> tickets;  // waiting ticket -> key
  std::uint64_t next_ticket = 1;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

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

std::optional<DestinationClaim> try_claim_destination_path(std::filesystem::path path) {
  auto key = claim_key(path);
  auto& reg = registry();
  std::lock_guard guard(reg.lock);
  if (reg.held.contains(key)) return std::nullopt;
  reg.held.emplace(std::move(key), Entry{});
  return ClaimAccess::make(std::move(path));
}

std::uint64_t request_destination_claim(std::filesystem::path path, std::function<void(DestinationClaim)> granted) {
  auto key = claim_key(path);
  auto& reg = registry();
  {
    std::lock_guard guard(reg.lock);
    auto it = reg.held.find(key);
    if (it != reg.held.end()) {
      auto ticket = reg.next_ticket++;
      it->second.waiters.push_back({ticket, std::move(path), std::move(granted)});
      reg.tickets.emplace(ticket, std::move(key));
      return ticket;
    }
    reg.held.emplace(std::move(key), Entry{});
  }
  granted(ClaimAccess::make(std::move(path)));
  return 0;
}

bool withdraw_claim_request(std::uint64_t ticket) {
  auto& reg = registry();
  std::function<void(DestinationClaim)> dropped;
  std::lock_guard guard(reg.lock);
  auto t = reg.tickets.find(ticket);
  if (t == reg.tickets.end()) return false;
  auto entry = reg.held.find(t->second);
  reg.tickets.erase(t);
  if (entry == reg.held.end()) return false;
  auto& waiters = entry->second.waiters;
  for (auto it = waiters.begin(); it != waiters.end(); ++it) {
    if (it->ticket == ticket) {
      waiters.erase(it);
      return true;
    }
  }
  return false;
}

void DestinationClaim::release() noexcept {
  if (!held_) return;
  held_ = false;
  auto& reg = registry();
  std::optional<Waiter> next;
  {
    std::lock_guard guard(reg.lock);
    auto it = reg.held.find(claim_key(path_));
    if (it == reg.held.end()) return;
    if (it->second.waiters.empty()) {
      reg.held.erase(it);
      return;
    }
    // Hand the claim straight to the next waiter; the entry stays held.
    next.emplace(std::move(it->second.waiters.front()));
    it->second.waiters.pop_front();
    reg.tickets.erase(next->ticket);
  }
  next->granted(ClaimAccess::make(std::move(next->path)));
}

void release_destination_path(DestinationClaim& claim) noexcept { claim.release(); }

std::set<std::string> claimed_paths_snapshot() {
  auto& reg = registry();
  std::set<std::string> out;
  std::lock_guard guard(reg.lock);
  for (const auto& [key, entry] : reg.held) out.insert(key);
  return out;
}

std::filesystem::path temp_part_path(const std::filesystem::path& destination) {
  auto text = destination.native();
  text += ".kvrpart";
  return std::filesystem::path(std::move(text));
}

void remove_part_file(const std::filesystem::path& path) noexcept {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::error_code commit_part_file(const std::filesystem::path& part, const std::filesystem::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path(), ec);
  ec.clear();
  std::filesystem::rename(part, destination, ec);
  return ec;
}

}  // namespace kvr_download
