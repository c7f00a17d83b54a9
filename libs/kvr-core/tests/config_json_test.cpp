/*
 * Fixes the JSON form of the settings: the exact text of the defaults, the inputs accepted when
 * reading and the message for each refused one. Most cases take the default value, merge a small
 * patch into it and read the result, the way a settings change arrives. The text writer and the
 * value writer are checked side by side, and both must read back to an equal Config. Unlike the
 * TOML loader, this reader does not clamp numbers. The last test covers the merge on its own.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kvr/core/config.hpp"
#include "kvr/core/config_json.hpp"

namespace {

using kvr_core::Config;
using kvr_core::config_from_json;
using kvr_core::config_to_json_text;
using kvr_core::config_to_json_value;
using nlohmann::json;

// Compared byte for byte, so member order and the absence of spaces count, and a new setting or
// changed default has to be entered here too. Unset optionals appear as null instead of being left
// out.
const std::string kDefaultJson =
    std::string("{") + R"("schemaVersion":1,)" +
    R"("mirror":{"provider":{"kind":"bmclapi"},"downloadStrategy":"auto","versionStrategy":"auto"},)" +
    R"("download":{"concurrency":0,"speedLimitKbps":0,"splitEnabled":true,"splitConnections":16,"splitTotalConnections":32,"retries":1},)" +
    R"("java":{"manualPath":null,"autoDownload":true},)" +
    R"("launch":{"playerName":"Steve","memoryMode":"auto","memoryMb":4096,"windowWidth":854,"windowHeight":480,"fullscreen":false,"extraJvmArgs":"","extraGameArgs":"","language":"zh_cn","preLaunchCommand":"","waitCommand":true,"isolation":"all","priority":"normal","highPerfGpu":false},)" +
    R"("ui":{"rememberWindow":true,"closeAction":"background","lastTab":"launch","startPage":"last","themeMode":"system","accent":"yellow","animation":"system","accentCustom":null,"surfaceOpacity":100,"surfaceBlur":0,"backgroundImage":null,"backgroundOverlay":60,"backgroundBlur":0,"windowWidth":1180,"windowHeight":760},)" +
    R"("log":{"level":"warn"},)" +
    R"("update":{"channel":"stable","autoCheck":true,"autoDownload":false,"skippedVersion":"","lastCheckAt":0,"lastSeenVersion":"","forceVersion":"","forceTitle":"","forceNotes":"","forceChangelog":[]})" +
    "}";

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded with
// EXPECT_TRUE and the defaults are returned. Without that record, a comparison with Config{} would
// pass on a failed read.
Config from(const json& v) {
  auto c = config_from_json(v);
  EXPECT_TRUE(c.has_value()) << v.dump() << " → " << (c ? "" : c.error());
  return c ? *c : Config{};
}

// The default value with `patch` merged into it, as a settings patch builds it.
json merged(const json& patch) {
  // Starting from a complete value means that a refusal can come only from the patch.
  json base = *config_to_json_value(Config{});
  kvr_core::merge_json_patch(base, patch);
  return base;
}

TEST(ConfigJson, DefaultsGiveTheFixedTextAndReadBack) {
  auto text = config_to_json_text(Config{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kDefaultJson);
  EXPECT_EQ(from(json::parse(*text)), Config{});
  EXPECT_EQ(from(*config_to_json_value(Config{})), Config{});
  EXPECT_EQ(*config_to_json_value(Config{}), json::parse(kDefaultJson));
}

TEST(ConfigJson, ValueFormsOfTheText) {
  Config c;
  c.launch.player_name = "a\tb\x1f/中文\x7f\"\\";
  c.mirror.provider = kvr_core::MirrorProvider::custom("https://m.example");
  // 3 times 2^32 is 12884901888, which would be cut to 0 if it passed through 32 bits.
  c.update.last_check_at = 4294967296ULL * 3;
  c.update.force_changelog = {"x", "y"};
  c.ui.accent_custom = "#abcdef";
  const std::string text = *config_to_json_text(c);
  // The expected text is pieced together because a raw literal cannot express the byte 7F as an
  // escape.
  EXPECT_NE(text.find(R"("playerName":"a\tb\u001f/中文)" "\x7f" R"(\"\\")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("provider":{"kind":"custom","value":"https://m.example"})"), std::string::npos);
  EXPECT_NE(text.find(R"("lastCheckAt":12884901888,)"), std::string::npos);
  EXPECT_NE(text.find(R"("forceChangelog":["x","y"])"), std::string::npos);
  EXPECT_NE(text.find(R"("accentCustom":"#abcdef")"), std::string::npos);
  EXPECT_EQ(from(json::parse(text)), c);
  EXPECT_EQ(from(*config_to_json_value(c)), c);

  // C3 opens a two-byte sequence, but the parenthesis is not a continuation byte. Both writers
  // must refuse such a path rather than replace the byte, since a changed path would name another
  // file.
  c.java.manual_path = std::filesystem::path(std::string("/x/\xc3("));
  EXPECT_EQ(config_to_json_text(c).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(config_to_json_value(c).error(), "path contains invalid UTF-8 characters");
}

TEST(ConfigJson, AcceptedForms) {
  EXPECT_EQ(from(json::object()), Config{});
  // Structs can also be given as arrays, read by position. An empty array supplies nothing, so all
  // fields keep their defaults.
  EXPECT_EQ(from(json::array()), Config{});
  EXPECT_EQ(from(merged({{"launch", json::array()}})), Config{});
  EXPECT_EQ(from(merged({{"ui", {{"themeMode", "dark"}}}})).ui.theme_mode, kvr_core::ThemeMode::Dark);
  // An enum value may also be written as a map with one key and a null content.
  EXPECT_EQ(from(merged({{"ui", {{"themeMode", {{"dark", nullptr}}}}}})).ui.theme_mode, kvr_core::ThemeMode::Dark);
  // Keys are case-sensitive: ThemeMode is an unknown key and is ignored, so the default System
  // stays.
  EXPECT_EQ(from(merged({{"ui", {{"ThemeMode", "dark"}}}})).ui.theme_mode, kvr_core::ThemeMode::System);

  auto c = from(merged({{"download", json::array({8})}}));
  // The single element fills the first field, concurrency, and the other five keep their defaults.
  EXPECT_EQ(c.download, (kvr_core::DownloadConfig{8, 0, true, 16, 32, 1}));
  // The value 1 is kept here, whereas the TOML import raises it to 512.
  EXPECT_EQ(from(merged({{"launch", {{"memoryMb", 1}}}})).launch.memory_mb, 1U);
  EXPECT_EQ(from(merged({{"schemaVersion", 99}})).schema_version, 99U);
  EXPECT_FALSE(from(merged({{"java", {{"manualPath", nullptr}}}})).java.manual_path.has_value());
  // An empty string is a path that is present but empty, which differs from the null above.
  EXPECT_EQ(from(merged({{"java", {{"manualPath", ""}}}})).java.manual_path, std::filesystem::path());
  EXPECT_EQ(from(merged({{"ui", {{"accentCustom", nullptr}}}})).ui.accent_custom, std::nullopt);
  // This input is not merged into the defaults, so it shows both that unknown keys are ignored at
  // either level and that missing sections are filled in.
  EXPECT_EQ(from(json{{"extra", {{"deep", json::array({1, nullptr})}}}, {"launch", {{"junk", {1, 2}}}}}), Config{});

  // Switching a custom mirror to the official one leaves the old value beside the new kind.
  Config custom;
  custom.mirror.provider = kvr_core::MirrorProvider::custom("https://m");
  json v = *config_to_json_value(custom);
  kvr_core::merge_json_patch(v, {{"mirror", {{"provider", {{"kind", "official"}}}}}});
  EXPECT_EQ(v["mirror"]["provider"]["value"], "https://m");
  c = from(v);
  // The reader ignores a value that the kind does not use, and the writer then drops it, so the
  // leftover disappears on the next save.
  EXPECT_EQ(c.mirror.provider, kvr_core::MirrorProvider::official());
  EXPECT_NE(config_to_json_text(c)->find(R"("provider":{"kind":"official"},)"), std::string::npos);

  // The array form gives the kind first and its value second.
  EXPECT_EQ(from(merged({{"mirror", {{"provider", json::array({"custom", "u"})}}}})).mirror.provider,
            kvr_core::MirrorProvider::custom("u"));
  EXPECT_EQ(from(merged({{"mirror", {{"provider", json::array({"bmclapi"})}}}})).mirror.provider,
            kvr_core::MirrorProvider::bmclapi());
}

TEST(ConfigJson, RefusedFormsWithTheirMessages) {
  struct Case {
    json patch;  // merged into the defaults unless `whole` is set
    std::string message;
    bool whole = false;
  };
  // The rows fix some finer points. 4096.0 is refused although it is a whole number, and
  // 4294967296 is one above the u32 maximum. With seven elements for six fields the length is
  // reported, but a wrong element is reported before it. Lengths in the provider arrays do not
  // count the kind, so ["custom"] has length 0. When both launch and download are wrong, the
  // download error is the one returned.
  const Case cases[] = {
      {{{"launch", {{"memoryMb", 4096.0}}}}, "invalid type: floating point `4096.0`, expected u32"},
      {{{"launch", {{"memoryMb", -1}}}}, "invalid value: integer `-1`, expected u32"},
      {{{"launch", {{"memoryMb", 4294967296ULL}}}}, "invalid value: integer `4294967296`, expected u32"},
      {{{"update", {{"lastCheckAt", -1}}}}, "invalid value: integer `-1`, expected u64"},
      {{{"update", {{"lastCheckAt", 1.5}}}}, "invalid type: floating point `1.5`, expected u64"},
      {{{"launch", nullptr}}, "invalid type: unit value, expected struct LaunchConfig"},
      {{{"launch", {{"playerName", nullptr}}}}, "invalid type: unit value, expected a string"},
      {{{"ui", {{"surfaceBlur", "5"}}}}, "invalid type: string \"5\", expected u32"},
      {{{"launch", {{"fullscreen", 1}}}}, "invalid type: integer `1`, expected a boolean"},
      {{{"update", {{"forceChangelog", "x"}}}}, "invalid type: string \"x\", expected a sequence"},
      {{{"update", {{"forceChangelog", {"a", 2}}}}}, "invalid type: integer `2`, expected a string"},
      {{{"download", json::array({1, 2, true, 3, 4, 5, 6})}}, "invalid length 7, expected fewer elements in array"},
      {{{"download", json::array({1, "x", true, 3, 4, 5, 6})}}, "invalid type: string \"x\", expected u32"},
      {{{"ui", {{"themeMode", "Dark"}}}}, "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
      {{{"ui", {{"closeAction", "exit"}}}}, "unknown variant `exit`, expected `quit` or `background`"},
      {{{"ui", {{"accent", {{"sky", 1}}}}}}, "invalid type: integer `1`, expected unit"},
      {{{"ui", {{"accent", json::object()}}}}, "invalid value: map, expected map with a single key"},
      {{{"ui", {{"accent", {{"sky", nullptr}, {"mint", nullptr}}}}}}, "invalid value: map, expected map with a single key"},
      {{{"ui", {{"accent", {{"blue", nullptr}}}}}}, "unknown variant `blue`, expected one of `yellow`, `sky`, `mint`, `sakura`, `graphite`"},
      {{{"ui", {{"accent", nullptr}}}}, "invalid type: unit value, expected string or map"},
      {{{"ui", {{"accent", 2}}}}, "invalid type: integer `2`, expected string or map"},
      {{{"ui", {{"accent", json::array({"sky"})}}}}, "invalid type: sequence, expected string or map"},
      {{{"ui", {{"accentCustom", 5}}}}, "invalid type: integer `5`, expected a string"},
      {{{"java", {{"manualPath", true}}}}, "invalid type: boolean `true`, expected path string"},
      {{{"mirror", {{"provider", {{"kind", "custom"}}}}}}, "missing field `value`"},
      {{{"mirror", {{"provider", {{"kind", "Official"}}}}}}, "unknown variant `Official`, expected one of `official`, `bmclapi`, `custom`"},
      {{{"mirror", {{"provider", {{"kind", 3}}}}}}, "invalid type: integer `3`, expected variant identifier"},
      {{{"mirror", {{"provider", {{"kind", "custom"}, {"value", 3}}}}}}, "invalid type: integer `3`, expected a string"},
      {{{"mirror", {{"provider", "bmclapi"}}}}, "invalid type: string \"bmclapi\", expected internally tagged enum MirrorProvider"},
      {{{"mirror", {{"provider", json::array()}}}}, "missing field `kind`"},
      {{{"mirror", {{"provider", json::array({"custom"})}}}}, "invalid length 0, expected struct variant MirrorProvider::Custom with 1 element"},
      {{{"mirror", {{"provider", json::array({"official", "a", "b"})}}}}, "invalid length 2, expected 0 elements in sequence"},
      {{{"mirror", {{"provider", json::array({"custom", "a", "b"})}}}}, "invalid length 2, expected 1 element in sequence"},
      {{{"launch", {{"memoryMb", "x"}}}, {"download", {{"retries", "y"}}}}, "invalid type: string \"y\", expected u32"},
      {nullptr, "invalid type: unit value, expected struct Config", true},
      {5, "invalid type: integer `5`, expected struct Config", true},
      {"x", "invalid type: string \"x\", expected struct Config", true},
      {true, "invalid type: boolean `true`, expected struct Config", true},
  };
  for (const auto& tc : cases) {
    // The last four rows replace the entire document, to test a top level that is no struct.
    const json input = tc.whole ? tc.patch : merged(tc.patch);
    auto c = config_from_json(input);
    // Has to stop the test on success, because there is no error to read from a result that holds
    // a value.
    ASSERT_FALSE(c.has_value()) << tc.patch.dump();
    EXPECT_EQ(c.error(), tc.message) << tc.patch.dump();
  }
}

// Objects are merged member by member, while anything else in the patch replaces the target. This
// differs from the standard JSON merge patch in one way: null is stored as a value and does not
// remove the member, which is how a setting such as manualPath can be cleared.
TEST(ConfigJson, MergePatch) {
  json target = {{"a", {{"b", 1}, {"c", 2}}}, {"d", {1, 2}}};
  kvr_core::merge_json_patch(target, {{"a", {{"b", nullptr}, {"e", 3}}}, {"d", {9}}, {"f", "new"}});
  // c is kept because the patch does not name it, and the array [1,2] becomes [9] as a whole, not
  // element by element.
  EXPECT_EQ(target, json::parse(R"({"a":{"b":null,"c":2,"e":3},"d":[9],"f":"new"})"));
  kvr_core::merge_json_patch(target, json::object());
  EXPECT_EQ(target, json::parse(R"({"a":{"b":null,"c":2,"e":3},"d":[9],"f":"new"})"));
  kvr_core::merge_json_patch(target, {{"a", 5}});
  EXPECT_EQ(target["a"], 5);
  // A patch that is not an object replaces the target even at the top level and even when it is
  // empty, unlike the empty object above, which changes nothing.
  kvr_core::merge_json_patch(target, json::array());
  EXPECT_EQ(target, json::array());
  json scalar = 1;
  kvr_core::merge_json_patch(scalar, {{"x", 1}});
  // A target that is not an object gives way to one when the patch is an object, so the old 1 is
  // lost.
  EXPECT_EQ(scalar, json({{"x", 1}}));
}

}  // namespace
