/*
 * Keeps JSON values under string keys for a limited time and hands them out as shared read-only
 * pointers. Access to the map goes through one locked helper, which catches exceptions and then
 * disables the cache for good. After that lookups find nothing and changes do nothing, so callers
 * see misses instead of errors.
 */
#include "kvr/core/metadata_cache.hpp"

namespace kvr_core {

// An empty clock falls back to the steady clock.
MetadataCache::MetadataCache(std::chrono::nanoseconds lifetime, Clock clock)
    : lifetime_(lifetime), clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

template <class F>
void MetadataCache::guarded(F&& op) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;
  try {
    op();
  } catch (...) {
    poisoned_ = true;
  }
}

MetadataCache::Value MetadataCache::get(std::string_view key) {
  Value out;
  Value expired;  // released after the lock
  guarded([&] {
    const Instant now = clock_();
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    // An entry whose age equals the lifetime has already expired.
    if (now - it->second.stored_at < lifetime_) {
      out = it->second.value;
      return;
    }
    expired = std::move(it->second.value);
    entries_.erase(it);
  });
  return out;
}

void MetadataCache::insert(std::string_view key, nlohmann::json value) {
  Value shared = std::make_shared<const nlohmann::json>(std::move(value));
  // Declared outside the locked step so that a large replaced document is freed after the mutex is
  // released.
  Value old;
  guarded([&] {
    const Instant now = clock_();
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      entries_.emplace(std::string(key), Entry{std::move(shared), now});
    } else {
      old = std::exchange(it->second.value, std::move(shared));
      it->second.stored_at = now;
    }
  });
}

void MetadataCache::remove(std::string_view key) {
  Value old;
  guarded([&] {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    old = std::move(it->second.value);
    entries_.erase(it);
  });
}

void MetadataCache::clear() {
  std::map<std::string, Entry, std::less<>> old;
  guarded([&] { old.swap(entries_); });
}

std::size_t MetadataCache::size() {
  std::size_t n = 0;
  guarded([&] { n = entries_.size(); });
  return n;
}

// Locks directly, since guarded would skip its step on a poisoned cache.
bool MetadataCache::usable() {
  std::lock_guard lock(mutex_);
  return !poisoned_;
}

}  // namespace kvr_core
