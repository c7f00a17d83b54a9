// Random records survive both roads: written to a value and read back, and written as text
// and parsed again.

#include <gtest/gtest.h>

#include <random>

#include <kvr/core/java_runtime_records.hpp>
#include <kvr/core/version_detail.hpp>

namespace {

using namespace kvr_core;

// Draws random records from one engine. Each draw advances `rng_`, so the order of calls decides
// what comes out, and adding a draw changes whatever follows it. A seed repeats its records within
// one build, but standard libraries may differ in how their distributions map the numbers.
class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}

  bool coin() { return std::uniform_int_distribution<int>(0, 1)(rng_) == 1; }
  // Both ends are included: `upto(3)` gives 0, 1, 2 or 3.
  std::size_t upto(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(rng_); }
  // Two of the four equally likely cases are the extremes 0 and the 64-bit maximum, which a plain
  // random draw would practically never hit.
  std::uint64_t u64() {
    switch (upto(3)) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint64_t>::max();
      default: return rng_();
    }
  }
  // Up to six pieces, so the text may be empty. Quotes, backslashes and control characters force
  // JSON escaping. Multi-byte characters are whole pieces, which keeps the text valid UTF-8;
  // `dump` throws on anything else.
  std::string text() {
    static const char* const pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\x01", "é", "版本", "${arch}", "/", "{", "]"};
    std::string out;
    for (std::size_t i = upto(6); i > 0; --i) out += pieces[upto(std::size(pieces) - 1)];
    return out;
  }
  // The leading "n" keeps the name from being empty, "." or "..": two "." pieces, for example,
  // give "n..".
  std::string name() {  // a plain file name
    static const char* const pieces[] = {"a", "b", "1", ".", "-", "_", "natives", "版"};
    std::string out = "n";
    for (std::size_t i = upto(4); i > 0; --i) out += pieces[upto(std::size(pieces) - 1)];
    return out;
  }
  // One to four names joined by slashes, with no leading, trailing or doubled slash.
  std::string path() {
    std::string out = name();
    for (std::size_t i = upto(3); i > 0; --i) out += "/" + name();
    return out;
  }
  // `make` runs only when the coin says so, so an absent value uses up fewer draws. T is spelled
  // out by the caller because it cannot be deduced from `make`.
  template <class T, class F>
  std::optional<T> maybe(F make) {
    if (coin()) return make();
    return std::nullopt;
  }
  // Zero to three elements, with the element type taken from what `make` returns.
  template <class F>
  auto list(F make) {
    std::vector<decltype(make())> out;
    for (std::size_t i = upto(3); i > 0; --i) out.push_back(make());
    return out;
  }
  // Up to three entries; a repeated name replaces the earlier one, so the map can end up smaller
  // than the number of rounds.
  template <class F>
  auto map(F make) {
    TextMap<decltype(make())> out;
    for (std::size_t i = upto(3); i > 0; --i) out.insert_or_assign(name(), make());
    return out;
  }

  Artifact artifact() {
    return {maybe<std::string>([&] { return path(); }), text(), maybe<std::string>([&] { return text(); }),
            maybe<std::uint64_t>([&] { return u64(); })};
  }
  // A present `os` may still have all three of its fields absent, and present `features` may be an
  // empty map. Both must come back as present.
  Rule rule() {
    Rule r{coin() ? RuleAction::Allow : RuleAction::Disallow, std::nullopt, std::nullopt};
    r.os = maybe<OsRule>([&] {
      return OsRule{maybe<std::string>([&] { return text(); }), maybe<std::string>([&] { return text(); }),
                    maybe<std::string>([&] { return text(); })};
    });
    r.features = maybe<TextMap<bool>>([&] { return map([&] { return coin(); }); });
    return r;
  }
  // Half of the arguments are plain strings. The others are conditional, with one string or a list
  // of zero to three, and their rule list may be empty.
  Argument argument() {
    if (coin()) return Argument{text()};
    ArgumentValue value = coin() ? ArgumentValue{text()} : ArgumentValue{list([&] { return text(); })};
    return Argument{ConditionalArgument{list([&] { return rule(); }), std::move(value)}};
  }
  Library library() {
    Library l;
    l.name = text();
    // The outer and inner optionals are drawn separately, so a downloads record that is present
    // but holds nothing also occurs.
    l.downloads = maybe<LibraryDownloads>([&] {
      return LibraryDownloads{maybe<Artifact>([&] { return artifact(); }),
                              maybe<TextMap<Artifact>>([&] { return map([&] { return artifact(); }); })};
    });
    l.natives = maybe<TextMap<std::string>>([&] { return map([&] { return name(); }); });
    l.rules = maybe<std::vector<Rule>>([&] { return list([&] { return rule(); }); });
    l.extract = maybe<Extract>([&] { return Extract{list([&] { return text(); })}; });
    l.url = maybe<std::string>([&] { return text(); });
    l.sha1 = maybe<std::string>([&] { return text(); });
    l.size = maybe<std::uint64_t>([&] { return u64(); });
    return l;
  }
  VersionDetail detail() {
    // Shorthand for an optional text; each call draws afresh.
    auto opt_text = [&] { return maybe<std::string>([&] { return text(); }); };
    VersionDetail d;
    d.id = text();
    d.type = opt_text();
    d.inherits_from = maybe<std::string>([&] { return name(); });
    d.main_class = opt_text();
    d.assets = opt_text();
    d.asset_index = maybe<AssetIndex>([&] {
      return AssetIndex{name(), text(), opt_text(), maybe<std::uint64_t>([&] { return u64(); }),
                        maybe<std::uint64_t>([&] { return u64(); })};
    });
    d.downloads = maybe<VersionDownloads>([&] {
      return VersionDownloads{maybe<Artifact>([&] { return artifact(); }), maybe<Artifact>([&] { return artifact(); }),
                              maybe<Artifact>([&] { return artifact(); })};
    });
    d.libraries = list([&] { return library(); });
    d.arguments = maybe<Arguments>([&] { return Arguments{list([&] { return argument(); }), list([&] { return argument(); })}; });
    d.minecraft_arguments = opt_text();
    d.java_version = maybe<JavaVersion>([&] {
      // The cast keeps the low 32 bits of a 64-bit draw, so the whole unsigned 32-bit range can
      // occur.
      return JavaVersion{static_cast<std::uint32_t>(rng_()), opt_text()};
    });
    return d;
  }
  AssetIndexFile asset_index_file() {
    AssetIndexFile f;
    static const char hex[] = "0123456789abcdef";
    f.objects = map([&] {
      std::string h;
      // Forty lowercase hex digits, the length of a SHA-1 digest in hex. `upto(15)` reaches the
      // last digit but not the terminating null of the array.
      for (int i = 0; i < 40; ++i) h += hex[upto(15)];
      return AssetObject{h, u64()};
    });
    f.virtual_ = maybe<bool>([&] { return coin(); });
    f.map_to_resources = maybe<bool>([&] { return coin(); });
    return f;
  }
  RuntimeManifest runtime_manifest() {
    RuntimeManifest m;
    // As in `map`, equal paths replace each other, so there are at most four files.
    for (std::size_t i = upto(4); i > 0; --i)
      m.files.insert_or_assign(path(), RuntimeFile{text(), coin(), maybe<RuntimeDownloads>([&] {
        return RuntimeDownloads{maybe<RuntimeDownload>([&] { return RuntimeDownload{text(), text(), u64()}; })};
      }), maybe<std::string>([&] { return text(); })});
    return m;
  }

 private:
  std::mt19937_64 rng_;
};

TEST(MetadataRoundTrip, RandomRecordsSurviveBothRoads) {
  // The seed is the only input of a round. The fatal assertions end the test at the first seed
  // that fails, and the trace puts that seed in the failure message, so one round can be repeated
  // alone.
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    Gen gen(seed);
    const VersionDetail d = gen.detail();
    const nlohmann::json value = version_detail_to_value(d);
    ASSERT_EQ(version_detail_from_value(value), d);
    // Odd seeds write indented text and even seeds compact text, so the parser meets both layouts.
    auto text = parse_version_json(value.dump(seed % 2 ? 2 : -1));
    ASSERT_TRUE(text.has_value()) << text.error().message;
    // The text road must give the same record as the value road, including absent against present
    // but empty.
    ASSERT_EQ(*text, d);

    const AssetIndexFile f = gen.asset_index_file();
    ASSERT_EQ(asset_index_file_from_value(asset_index_file_to_value(f)), f);
    ASSERT_EQ(parse_asset_index(asset_index_file_to_value(f).dump()), f);

    const RuntimeManifest m = gen.runtime_manifest();
    ASSERT_EQ(runtime_manifest_from_value(runtime_manifest_to_value(m)), m);
    ASSERT_EQ(runtime_manifest_from_text(runtime_manifest_to_value(m).dump()), m);
  }
}

}  // namespace
