/*
 * Exercises a cache that maps string keys to JSON values with a limited lifetime, and
 * cached_fetch, which reads typed records through it. Time comes from a clock passed to the
 * constructor, so expiry can be tested without waiting and a clock failure can be provoked. The
 * later tests cover values held after removal, fetch results that replace or leave entries, and
 * use from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kvr/core/json.hpp"
#include "kvr/core/metadata_cache.hpp"

namespace {

using kvr_core::MetadataCache;
using namespace std::chrono_literals;

struct Doc {
  std::string id;
  std::uint32_t size = 0;
  friend bool operator==(const Doc&, const Doc&) = default;
};

}  // namespace

// Only id is marked as required. The macro is used at global scope, between the two unnamed
// namespaces, while Doc remains visible to it within this file.
KVR_JSON_RECORD(Doc, "Doc", kvr_core::json::field("id", &Doc::id, kvr_core::json::required),
                kvr_core::json::field("size", &Doc::size));

namespace {

// A monotonic clock the test moves by hand.
struct ManualClock {
  // The counter is shared because the cache keeps the function made by clock(). That function
  // holds its own pointer to the counter, so it sees each advance() and stays valid even if the
  // ManualClock is gone.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  MetadataCache::Clock clock() const {
    return [ns = ns] { return MetadataCache::Instant(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(std::chrono::nanoseconds d) const { *ns += d.count(); }
};

// An entry is still found at 599,999 ms and is gone at exactly 600,000 ms, so it expires as soon
// as its age equals the lifetime.
TEST(MetadataCache, LifetimeBoundary) {
  ManualClock t;
  MetadataCache cache(600s, t.clock());
  cache.insert("versions:manifest", nlohmann::json{{"id", "m"}});
  t.advance(599999ms);
  ASSERT_TRUE(cache.get("versions:manifest"));
  EXPECT_EQ((*cache.get("versions:manifest"))["id"], "m");
  t.advance(1ms);
  EXPECT_FALSE(cache.get("versions:manifest"));
  EXPECT_EQ(cache.size(), 0U);  // the expired entry met was removed

  cache.insert("k", 1);
  t.advance(500s);
  cache.insert("k", 2);  // replacing restarts the lifetime
  // Now 1000 s have passed since the first insert but only 500 s since the second, so the entry is
  // found only if replacing it reset its age.
  t.advance(500s);
  ASSERT_TRUE(cache.get("k"));
  EXPECT_EQ(*cache.get("k"), 2);
  EXPECT_FALSE(cache.get("other"));
}

// A value obtained from get() must stay readable and unchanged after its entry is removed,
// replaced or cleared.
TEST(MetadataCache, HeldValuesOutliveTheirEntries) {
  MetadataCache cache;
  cache.insert("a", nlohmann::json{{"x", 1}});
  auto held = cache.get("a");
  cache.remove("a");
  cache.insert("b", 2);
  auto held_b = cache.get("b");
  cache.insert("b", 3);
  cache.clear();
  cache.clear();  // clearing an empty cache does nothing
  EXPECT_EQ((*held)["x"], 1);
  EXPECT_EQ(*held_b, 2);
  EXPECT_EQ(cache.size(), 0U);
}

TEST(MetadataCache, CachedFetch) {
  MetadataCache cache;
  int calls = 0;
  auto fetch = [&](std::string id) {
    // id is captured by copy because the parameter ends when fetch returns, before the inner
    // lambda runs. calls is captured by reference so that all fetches share one counter.
    return [&calls, id]() -> kvr_core::Result<Doc> {
      ++calls;
      return Doc{id, 7};
    };
  };
  auto failing = [&]() -> kvr_core::Result<Doc> {
    ++calls;
    return std::unexpected(kvr_core::network_error("下载失败", "boom"));
  };

  EXPECT_EQ(*kvr_core::cached_fetch<Doc>(cache, "versions:json:1", false, fetch("one")), (Doc{"one", 7}));
  // The result is still "one", and the count stays at 1, because a hit never runs the fetch
  // function.
  EXPECT_EQ(*kvr_core::cached_fetch<Doc>(cache, "versions:json:1", false, fetch("two")), (Doc{"one", 7}));
  EXPECT_EQ(calls, 1);

  // bypass fetches and replaces; a failing bypass leaves the entry.
  EXPECT_EQ(*kvr_core::cached_fetch<Doc>(cache, "versions:json:1", true, fetch("three")), (Doc{"three", 7}));
  auto err = kvr_core::cached_fetch<Doc>(cache, "versions:json:1", true, failing);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message, "boom");
  // The entry holds "three" from the successful bypass; the failed one after it neither removed
  // nor overwrote it.
  EXPECT_EQ((*cache.get("versions:json:1"))["id"], "three");

  // A stored value of the wrong shape is removed and fetched again.
  cache.insert("versions:json:2", nlohmann::json{{"size", "big"}});
  EXPECT_EQ(*kvr_core::cached_fetch<Doc>(cache, "versions:json:2", false, fetch("fresh")), (Doc{"fresh", 7}));
  EXPECT_EQ((*cache.get("versions:json:2"))["id"], "fresh");

  cache.insert("versions:json:3", nlohmann::json("not a doc"));
  EXPECT_FALSE(kvr_core::cached_fetch<Doc>(cache, "versions:json:3", false, failing));
  EXPECT_FALSE(cache.get("versions:json:3"));  // removed, and the failed fetch stored nothing

  // Texts are cached as JSON strings.
  EXPECT_EQ(*kvr_core::cached_fetch<std::string>(cache, "versions:text:1", false,
                                                 []() -> kvr_core::Result<std::string> { return std::string("{}"); }),
            "{}");
  EXPECT_EQ(*cache.get("versions:text:1"), "{}");
}

// An exception from the clock inside get() is reported as a miss and disables the cache for good.
// Once the clock works again, reads still miss, inserts are ignored and the size is 0, although
// "a" was stored earlier.
TEST(MetadataCache, FailureWhileLockedMakesItUnusable) {
  auto boom = std::make_shared<std::atomic<bool>>(false);
  MetadataCache cache(600s, [boom] {
    if (boom->load()) throw std::runtime_error("clock");
    return std::chrono::steady_clock::now();
  });
  cache.insert("a", 1);
  boom->store(true);
  EXPECT_FALSE(cache.get("a"));
  boom->store(false);
  EXPECT_FALSE(cache.usable());
  EXPECT_FALSE(cache.get("a"));
  cache.insert("b", 2);
  EXPECT_FALSE(cache.get("b"));
  EXPECT_EQ(cache.size(), 0U);
}

TEST(MetadataCache, ThreadStress) {
  // The short lifetime lets entries expire while the threads run, so expiry can compete with the
  // other operations.
  MetadataCache cache(50ms);
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < 3000; ++n) {
        const std::string key = "k" + std::to_string(n % 17);
        // Adding i shifts the cycle per thread, so at the same n different threads insert, read
        // and remove the same key. Only 17 keys are in use, which makes them collide often.
        switch ((n + i) % 5) {
          case 0: cache.insert(key, nlohmann::json{{"n", n}, {"payload", std::string(64, 'x')}}); break;
          case 1:
          case 2:
            if (auto v = cache.get(key)) {
              if (v->contains("n")) ++hits;
            }
            break;
          case 3: cache.remove(key); break;
          default:
            // A clear needs both (n + i) % 5 == 4 and n divisible by 101, so it is rare enough for
            // reads to find entries in between.
            if (n % 101 == 0) cache.clear();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(cache.usable());
  // Without at least one hit the reads would have met only an empty cache and the run would prove
  // little.
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
