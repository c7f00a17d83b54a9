#pragma once
// Decoded metadata documents kept in memory for a fixed lifetime under string keys.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kvr/core/app_error.hpp"
#include "kvr/core/json.hpp"

namespace kvr_core {

class MetadataCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Clock = std::function<Instant()>;  // monotonic; tests inject their own
  using Value = std::shared_ptr<const nlohmann::json>;

  static constexpr std::chrono::seconds kDefaultLifetime{600};

  explicit MetadataCache(std::chrono::nanoseconds lifetime = kDefaultLifetime, Clock clock = {});

  // The shared value while its age is below the lifetime; an expired entry met is removed.
  [[nodiscard]] Value get(std::string_view key);
  void insert(std::string_view key, nlohmann::json value);
  void remove(std::string_view key);
  void clear();

  [[nodiscard]] std::size_t size();
  [[nodiscard]] bool usable();

 private:
  struct Entry {
    Value value;
    Instant stored_at;
  };

  // Runs one map operation under the lock; a failure part-way leaves the cache unusable.
  template <class F>
  void guarded(F&& op);

  std::chrono::nanoseconds lifetime_;
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  bool poisoned_ = false;
};

// Read-through: a cached value that decodes is returned; one that does not is removed; else
// `fetch` runs and its record is stored (when it encodes). `bypass` always fetches.
template <class T, class Fetch>
[[nodiscard]] Result<T> cached_fetch(MetadataCache& cache, std::string_view key, bool bypass, Fetch&& fetch) {
  if (!bypass) {
    if (auto hit = cache.get(key)) {
      if (auto decoded = json::from_value<T>(*hit)) return std::move(*decoded);
      cache.remove(key);
    }
  }
  Result<T> fetched = std::forward<Fetch>(fetch)();
  if (!fetched) return fetched;
  try {
    cache.insert(key, json::to_value(*fetched));
  } catch (const nlohmann::json::exception&) {
    // A record that cannot be encoded is simply not cached.
  }
  return fetched;
}

}  // namespace kvr_core
