/*
 * Checks how version text is read, ordered and turned into package file names. The reader is
 * lenient only at the edges, dropping outer white space and one leading v or V; the rest must be
 * strict semver. File names are built from the normalised text, so v1.2.0 gives a name with 1.2.0.
 */
#include <gtest/gtest.h>

#include "kvr/update/version.hpp"

namespace kvr_update {
namespace {

TEST(VersionText, ReadsLenientlyAndNormalises) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> normalised;
  };
  // An empty normalised value means the text is refused. A numeric pre-release part may not start
  // with 0, as in 01, yet 0a counts as text and may. 18446744073709551615 is the largest unsigned
  // 64-bit value, so one more is refused rather than wrapped.
  const Case cases[] = {
      {" v1.2.3 ", "1.2.3"},
      {"V1.2.3", "1.2.3"},
      {"\u00a01.2.3\u3000", "1.2.3"},  // Unicode white space, not just ASCII
      {"V1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.0.0-x-y.0a+b-c.007", "1.0.0-x-y.0a+b-c.007"},  // build parts may have leading zeros
      {"vv1.2.3", std::nullopt},
      {"v 1.2.3", std::nullopt},
      {"1.2", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    const auto v = parse_version_text(c.text);
    ASSERT_EQ(v.has_value(), c.normalised.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(version_text(*v), *c.normalised) << c.text;
    }
  }
}

TEST(VersionText, OrdersBySemverWithBuildAsLastTieBreak) {
  // Numeric pre-release parts compare as numbers, so beta.2 is below beta.11, and they rank below
  // textual ones. Semver ignores build metadata for precedence; here it decides between otherwise
  // equal versions, and having none ranks lowest.
  const std::pair<std::string_view, std::string_view> ascending[] = {
      {"0.1.0", "0.2.0-beta.1"}, {"0.2.0-beta.1", "0.2.0"},       {"0.2.0-beta.2", "0.2.0-beta.11"},
      {"0.2.0-alpha", "0.2.0-alpha.1"}, {"0.2.0-1", "0.2.0-alpha"}, {"0.1.0", "0.1.0+1"},
      {"0.1.0+1", "0.1.0+2"},   {"0.1.0+2", "0.1.0+a"},           {"1.9.9", "1.10.0"},
  };
  for (const auto& [low, high] : ascending) {
    const auto a = parse_version_text(low);
    const auto b = parse_version_text(high);
    ASSERT_TRUE(a && b) << low << " " << high;
    EXPECT_LT(*a, *b) << low << " < " << high;
    EXPECT_GT(*b, *a) << high << " > " << low;
  }
  EXPECT_EQ(*parse_version_text("v1.0.0+x"), *parse_version_text("1.0.0+x"));
}

TEST(VersionText, NamesThePackageFiles) {
  EXPECT_EQ(running_version_text(), "0.1.0");
  EXPECT_EQ(*update_package_exe_name("v1.2.0", "KVR", ".exe"), ".KVR-new-1.2.0.exe");
  EXPECT_EQ(*update_package_exe_name("v1.2.0", "kavrel"), ".kavrel-new-1.2.0");
  EXPECT_EQ(*update_package_zip_name("v1.2.0", "KVR"), ".KVR-new-1.2.0.zip");
  // 1.2 lacks its third number, and both name functions must report that with the same error and
  // no hint.
  for (auto r : {update_package_exe_name("1.2", "KVR"), update_package_zip_name("1.2", "KVR")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Parse);
    EXPECT_EQ(r.error().title, "更新清单格式错误");
    EXPECT_EQ(r.error().message, "版本号不是合法的 semver");
    EXPECT_FALSE(r.error().hint);
  }
}

}  // namespace
}  // namespace kvr_update
