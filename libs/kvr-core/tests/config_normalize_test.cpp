/*
 * Checks that normalising a configuration pulls out-of-range or unusable values back to accepted
 * ones and leaves the rest alone, then pins three small calculations made from settings or from a
 * memory total. One test walks a table in which a row edits a default record, normalises it and
 * inspects the result. Another sends random mixes of boundary values through the function twice,
 * to catch a rule whose output would be changed again by a second pass. The random test compares
 * the function only with itself, so the exact limits and replacements rest on the table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "kvr/core/config.hpp"

namespace {

using kvr_core::Config;
using kvr_core::normalize_config;

// One row of the rules table: set edits a default Config, check judges the normalised copy, and
// name is what a failing row prints.
struct Case {
  const char* name;
  std::function<void(Config&)> set;
  std::function<bool(const Config&)> check;
};

// Strings follow different rules by field. A player name or language of nothing but whitespace,
// Unicode spaces included, gets its default, while " Alex" keeps its space because nothing is
// trimmed. U+200B does not count as whitespace. An accent that is not # plus six hex digits, or an
// image that is not a bare file name with an accepted extension, becomes absent instead of getting
// a default text.
TEST(ConfigNormalize, Rules) {
  // Too large a number is cut to its maximum, so 129 becomes 128, but too small a one depends on
  // the field. Memory 0 rises to the floor of 512, while width 199 returns to the default 854 and
  // not to the nearest accepted value, 200. Width 100000 passes unchanged, so the window rule has
  // no matching ceiling there.
  const Case cases[] = {
      {"concurrency 128 stays", [](Config& c) { c.download.concurrency = 128; }, [](const Config& c) { return c.download.concurrency == 128; }},
      {"concurrency 129", [](Config& c) { c.download.concurrency = 129; }, [](const Config& c) { return c.download.concurrency == 128; }},
      {"concurrency 0 stays", [](Config& c) { c.download.concurrency = 0; }, [](const Config& c) { return c.download.concurrency == 0; }},
      {"retries 10 stays", [](Config& c) { c.download.retries = 10; }, [](const Config& c) { return c.download.retries == 10; }},
      {"retries 11", [](Config& c) { c.download.retries = 11; }, [](const Config& c) { return c.download.retries == 10; }},
      {"memory 0", [](Config& c) { c.launch.memory_mb = 0; }, [](const Config& c) { return c.launch.memory_mb == 512; }},
      {"memory 512", [](Config& c) { c.launch.memory_mb = 512; }, [](const Config& c) { return c.launch.memory_mb == 512; }},
      {"memory 513", [](Config& c) { c.launch.memory_mb = 513; }, [](const Config& c) { return c.launch.memory_mb == 513; }},
      {"memory 65536", [](Config& c) { c.launch.memory_mb = 65536; }, [](const Config& c) { return c.launch.memory_mb == 65536; }},
      {"memory 65537", [](Config& c) { c.launch.memory_mb = 65537; }, [](const Config& c) { return c.launch.memory_mb == 65536; }},
      {"memory max", [](Config& c) { c.launch.memory_mb = UINT32_MAX; }, [](const Config& c) { return c.launch.memory_mb == 65536; }},
      {"width 199", [](Config& c) { c.launch.window_width = 199; }, [](const Config& c) { return c.launch.window_width == 854; }},
      {"width 200", [](Config& c) { c.launch.window_width = 200; }, [](const Config& c) { return c.launch.window_width == 200; }},
      {"width 100000", [](Config& c) { c.launch.window_width = 100000; }, [](const Config& c) { return c.launch.window_width == 100000; }},
      {"height 199", [](Config& c) { c.launch.window_height = 199; }, [](const Config& c) { return c.launch.window_height == 480; }},
      {"name spaces", [](Config& c) { c.launch.player_name = "   "; }, [](const Config& c) { return c.launch.player_name == "Steve"; }},
      {"name U+3000", [](Config& c) { c.launch.player_name = "\u3000"; }, [](const Config& c) { return c.launch.player_name == "Steve"; }},
      {"name U+0085 U+2009", [](Config& c) { c.launch.player_name = "\u0085\u2009\t"; }, [](const Config& c) { return c.launch.player_name == "Steve"; }},
      {"name empty", [](Config& c) { c.launch.player_name = ""; }, [](const Config& c) { return c.launch.player_name == "Steve"; }},
      {"name leading space", [](Config& c) { c.launch.player_name = " Alex"; }, [](const Config& c) { return c.launch.player_name == " Alex"; }},
      {"name U+200B is text", [](Config& c) { c.launch.player_name = "\u200b"; }, [](const Config& c) { return c.launch.player_name == "\u200b"; }},
      {"language blank", [](Config& c) { c.launch.language = " \n"; }, [](const Config& c) { return c.launch.language == "zh_cn"; }},
      {"language kept", [](Config& c) { c.launch.language = "en_us "; }, [](const Config& c) { return c.launch.language == "en_us "; }},
      {"lastTab instance", [](Config& c) { c.ui.last_tab = "instance"; }, [](const Config& c) { return c.ui.last_tab == "launch"; }},
      {"lastTab Instance", [](Config& c) { c.ui.last_tab = "Instance"; }, [](const Config& c) { return c.ui.last_tab == "Instance"; }},
      {"lastTab instance+space", [](Config& c) { c.ui.last_tab = "instance "; }, [](const Config& c) { return c.ui.last_tab == "instance "; }},
      {"lastTab blank", [](Config& c) { c.ui.last_tab = " "; }, [](const Config& c) { return c.ui.last_tab == "launch"; }},
      {"startPage instance", [](Config& c) { c.ui.start_page = kvr_core::StartPage::Instance; },
       [](const Config& c) { return c.ui.start_page == kvr_core::StartPage::Launch; }},
      {"startPage setting", [](Config& c) { c.ui.start_page = kvr_core::StartPage::Setting; },
       [](const Config& c) { return c.ui.start_page == kvr_core::StartPage::Setting; }},
      {"opacity 101", [](Config& c) { c.ui.surface_opacity = 101; }, [](const Config& c) { return c.ui.surface_opacity == 100; }},
      {"opacity 0", [](Config& c) { c.ui.surface_opacity = 0; }, [](const Config& c) { return c.ui.surface_opacity == 0; }},
      {"overlay 200", [](Config& c) { c.ui.background_overlay = 200; }, [](const Config& c) { return c.ui.background_overlay == 100; }},
      {"surface blur 21", [](Config& c) { c.ui.surface_blur = 21; }, [](const Config& c) { return c.ui.surface_blur == 20; }},
      {"background blur max", [](Config& c) { c.ui.background_blur = UINT32_MAX; }, [](const Config& c) { return c.ui.background_blur == 20; }},
      {"accent upper", [](Config& c) { c.ui.accent_custom = "#A1B2C3"; }, [](const Config& c) { return c.ui.accent_custom == "#a1b2c3"; }},
      {"accent short", [](Config& c) { c.ui.accent_custom = "#a1b2c"; }, [](const Config& c) { return !c.ui.accent_custom; }},
      {"accent no hash", [](Config& c) { c.ui.accent_custom = "a1b2c3"; }, [](const Config& c) { return !c.ui.accent_custom; }},
      {"accent space", [](Config& c) { c.ui.accent_custom = " #a1b2c3"; }, [](const Config& c) { return !c.ui.accent_custom; }},
      {"accent g", [](Config& c) { c.ui.accent_custom = "#a1b2cg"; }, [](const Config& c) { return !c.ui.accent_custom; }},
      {"accent empty", [](Config& c) { c.ui.accent_custom = ""; }, [](const Config& c) { return !c.ui.accent_custom; }},
      {"image PNG", [](Config& c) { c.ui.background_image = "background.PNG"; }, [](const Config& c) { return c.ui.background_image == "background.PNG"; }},
      {"image webp", [](Config& c) { c.ui.background_image = "bg.webp"; }, [](const Config& c) { return c.ui.background_image == "bg.webp"; }},
      {"image .png", [](Config& c) { c.ui.background_image = ".png"; }, [](const Config& c) { return c.ui.background_image == ".png"; }},
      {"image no ext", [](Config& c) { c.ui.background_image = "bg"; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image dot end", [](Config& c) { c.ui.background_image = "bg."; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image tiff", [](Config& c) { c.ui.background_image = "bg.tiff"; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image slash", [](Config& c) { c.ui.background_image = "dir/bg.png"; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image backslash", [](Config& c) { c.ui.background_image = "dir\\bg.png"; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image colon", [](Config& c) { c.ui.background_image = "C:bg.png"; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image dotdot", [](Config& c) { c.ui.background_image = ".."; }, [](const Config& c) { return !c.ui.background_image; }},
      {"image empty", [](Config& c) { c.ui.background_image = ""; }, [](const Config& c) { return !c.ui.background_image; }},
      {"untouched keys", [](Config& c) {
         // This row guards against rules spreading to keys that normalising must leave alone, so
         // it picks values that look correctable, such as an extreme, a zero and blanks.
         c.schema_version = 9;
         c.download.speed_limit_kbps = UINT32_MAX;
         c.download.split_connections = 0;
         // An empty path that is set must stay set; it is not the same as having no path.
         c.java.manual_path = "";
         // Two spaces would be replaced in a player name, but a provider value is kept as written.
         c.mirror.provider = kvr_core::MirrorProvider::custom("  ");
       },
       [](const Config& c) {
         return c.schema_version == 9 && c.download.speed_limit_kbps == UINT32_MAX && c.download.split_connections == 0 &&
                c.java.manual_path == std::filesystem::path() && c.mirror.provider.value == "  ";
       }},
  };
  for (const auto& tc : cases) {
    // A fresh record for every row keeps one row's edit from reaching the next.
    Config c;
    tc.set(c);
    EXPECT_TRUE(tc.check(normalize_config(c))) << tc.name;
  }
  // The defaults must already satisfy every rule, otherwise a new user's settings would change on
  // the first pass.
  EXPECT_EQ(normalize_config(Config{}), Config{});
}

// Normalising twice equals normalising once, over records with values around every limit.
TEST(ConfigNormalize, Idempotent) {
  // The fixed seed makes each run draw the same records, so the index printed on failure leads
  // back to the same input.
  std::mt19937 rng(20261218);
  // Mostly pairs on either side of a limit, such as 128 and 129 or 199 and 200. When a limit
  // moves, add its new neighbours here and in the rules table.
  const std::uint32_t numbers[] = {0, 1, 10, 11, 20, 21, 100, 101, 128, 129, 199, 200, 512, 513, 65536, 65537, UINT32_MAX};
  // One pool serves all the text fields, so most draws are wrong for the field they land in.
  // "#A1B2C3" survives as an accent in lower case but is dropped as an image.
  const char* texts[] = {"", " ", "\u3000", "instance", "Instance", "a", " Alex ", "#A1B2C3", "#abc", "bg.PNG", "a/b.png", "..", ".png", "x.gif"};
  // The helpers share one generator by reference, so adding or reordering draws changes every
  // record after that point.
  auto num = [&] { return numbers[rng() % std::size(numbers)]; };
  auto text = [&] { return std::string(texts[rng() % std::size(texts)]); };
  auto opt = [&]() -> std::optional<std::string> {
    // About a third of the optional values are absent, which also tests that normalising does not
    // invent a value where none was set.
    if (rng() % 3 == 0) return std::nullopt;
    return text();
  };
  for (int i = 0; i < 2000; ++i) {
    Config c;
    c.download.concurrency = num();
    c.download.retries = num();
    c.launch.memory_mb = num();
    c.launch.window_width = num();
    c.launch.window_height = num();
    c.launch.player_name = text();
    c.launch.language = text();
    c.ui.last_tab = text();
    // Draws the raw values 0 to 4; a page numbered above 4 would not be reached unless the modulus
    // grows.
    c.ui.start_page = static_cast<kvr_core::StartPage>(rng() % 5);
    c.ui.surface_opacity = num();
    c.ui.surface_blur = num();
    c.ui.background_overlay = num();
    c.ui.background_blur = num();
    c.ui.accent_custom = opt();
    c.ui.background_image = opt();
    const Config once = normalize_config(c);
    // The index identifies the failing record, and the assertion ends the test at the first one
    // instead of repeating the fault up to 2000 times.
    ASSERT_EQ(normalize_config(once), once) << i;
  }
}

TEST(ConfigNormalize, AutoMemoryAndRates) {
  // The expected figure is a quarter of the total, rounded to the nearest 256 with halves going
  // up, then held between 512 and 8192. For 2560 the quarter is 640, or 2.5 steps, which gives
  // 768, while 2559 falls just short and gives 512. At the upper end 32256 gives 31.5 steps and so
  // reaches 8192. The largest 64-bit total shows that the rounding must not wrap.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 512},     {2000, 512},  {2559, 512},  {2560, 768},   {3584, 1024},  {6000, 1536},
      {7680, 2048}, {8000, 2048}, {12000, 3072}, {16384, 4096}, {24000, 5888}, {32000, 7936},
      {32255, 7936}, {32256, 8192}, {32768, 8192}, {UINT64_MAX, 8192},
  };
  for (auto [total, want] : cases) EXPECT_EQ(kvr_core::compute_auto_memory_mb(total), want) << total;

  kvr_core::DownloadConfig d;
  d.speed_limit_kbps = UINT32_MAX;
  // 4294967295 times 1024 does not fit in 32 bits, so the multiplication has to be done in 64.
  EXPECT_EQ(kvr_core::speed_limit_bytes_per_second(d), 4398046510080ULL);
  d.retries = UINT32_MAX;
  // Attempts are the first try plus the retries, so 1 gives 2. At the 32-bit maximum the sum must
  // stay there, since wrapping to 0 would mean no attempt at all.
  EXPECT_EQ(kvr_core::attempts_per_address(d), UINT32_MAX);
  d.retries = 1;
  EXPECT_EQ(kvr_core::attempts_per_address(d), 2U);
}

}  // namespace
