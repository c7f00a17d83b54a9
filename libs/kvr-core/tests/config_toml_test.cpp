/*
 * Pins the TOML form of the configuration in both directions: which texts are read and into what,
 * which are refused and with what message, and the exact text that is written. Two helpers carry
 * most of the tests, one parsing text that must be accepted and one writing a record that must be
 * writable, and several tests chain them to prove that a record survives the round trip. Refusals
 * call the reader or writer directly, because there the error text is the result. Layout and
 * wording are compared literally, so a change in key order, spacing or message shows up here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvr/core/config.hpp"
#include "kvr/core/config_toml.hpp"

namespace {

using kvr_core::Config;
using kvr_core::config_from_toml;
using kvr_core::config_to_toml;
using kvr_core::default_config;

// The whole file as written for a default record, compared byte for byte, so key order, blank
// lines and the final newline all count. The raw string opens right before the first key to avoid
// a leading newline. Optional keys that are unset, such as manualPath, accentCustom and
// backgroundImage, have no line at all. A changed default must be changed here too.
constexpr std::string_view kDefaultText = R"(schemaVersion = 1

[mirror]
downloadStrategy = "auto"
versionStrategy = "auto"

[mirror.provider]
kind = "bmclapi"

[download]
concurrency = 0
speedLimitKbps = 0
splitEnabled = true
splitConnections = 16
splitTotalConnections = 32
retries = 1

[java]
autoDownload = true

[launch]
playerName = "Steve"
memoryMode = "auto"
memoryMb = 4096
windowWidth = 854
windowHeight = 480
fullscreen = false
extraJvmArgs = ""
extraGameArgs = ""
language = "zh_cn"
preLaunchCommand = ""
waitCommand = true
isolation = "all"
priority = "normal"
highPerfGpu = false

[ui]
rememberWindow = true
closeAction = "background"
lastTab = "launch"
startPage = "last"
themeMode = "system"
accent = "yellow"
animation = "system"
surfaceOpacity = 100
surfaceBlur = 0
backgroundOverlay = 60
backgroundBlur = 0
windowWidth = 1180
windowHeight = 760

[log]
level = "warn"

[update]
channel = "stable"
autoCheck = true
autoDownload = false
skippedVersion = ""
lastCheckAt = 0
lastSeenVersion = ""
forceVersion = ""
forceTitle = ""
forceNotes = ""
forceChangelog = []
)";

// Parses text that is expected to be valid. On failure it records the error and returns defaults,
// so the caller can go on but the test still fails.
Config read_ok(std::string_view text) {
  auto c = config_from_toml(text);
  // The error may be read only when there is no value, hence the conditional.
  EXPECT_TRUE(c.has_value()) << text << "\n→ " << (c ? "" : c.error());
  return c ? *c : Config{};
}

// Writes a record that is expected to be writable; a refusal is recorded as a failure and yields
// an empty string.
std::string written(const Config& c) {
  auto t = config_to_toml(c);
  EXPECT_TRUE(t.has_value());
  return t ? *t : std::string();
}

TEST(ConfigToml, DefaultsWriteTheFixedTextAndReadBack) {
  EXPECT_EQ(written(default_config()), kDefaultText);
  EXPECT_EQ(read_ok(kDefaultText), default_config());
  // An empty text is a complete configuration, since every key has a default.
  EXPECT_EQ(read_ok(""), default_config());
  EXPECT_EQ(read_ok("schemaVersion = 1\n"), default_config());
  EXPECT_EQ(written(read_ok("")), kDefaultText);
}

TEST(ConfigToml, MissingKeysTakeDefaultsPerKey) {
  // A table that is present but incomplete is filled key by key; it does not reset or reject its
  // missing neighbours.
  auto c = read_ok("[download]\nretries = 3\n");
  Config want;
  want.download.retries = 3;
  EXPECT_EQ(c, want);

  // The nested provider table is missing here, and it too falls back to its default.
  c = read_ok("[mirror]\nversionStrategy = \"officialFirst\"\n");
  EXPECT_EQ(c.mirror.provider, kvr_core::MirrorProvider::bmclapi());
  EXPECT_EQ(c.mirror.download_strategy, kvr_core::SourceStrategy::Auto);
  EXPECT_EQ(c.mirror.version_strategy, kvr_core::SourceStrategy::OfficialFirst);

  // The reader neither rejects nor rewrites another schema version, and the writer gives it back.
  // The first line, with its newline, is 18 characters long.
  EXPECT_EQ(read_ok("schemaVersion = 7\n").schema_version, 7U);
  EXPECT_EQ(written(read_ok("schemaVersion = 7\n")).substr(0, 18), "schemaVersion = 7\n");
}

TEST(ConfigToml, UnknownKeysAreSkippedAndDroppedOnSave) {
  // Besides plainly foreign keys this holds two near misses: splitTotalConnection lacks its last
  // s, and ThemeMode differs only in case. Both must count as unknown, leaving 32 and System in
  // place.
  auto c = read_ok(
      "foo = {a = [1, \"x\"]}\n[extra]\nx = 1\n[launch]\nunknown = true\nplayerName = \"Alex\"\n"
      "[download]\nsplitTotalConnection = 5\n[ui]\nThemeMode = \"dark\"\n");
  EXPECT_EQ(c.launch.player_name, "Alex");
  EXPECT_EQ(c.download.split_total_connections, 32U);
  EXPECT_EQ(c.ui.theme_mode, kvr_core::ThemeMode::System);
  const std::string text = written(c);
  // The space after splitTotalConnection matters, because without it the search would match the
  // genuine key splitTotalConnections in the output.
  for (const char* gone : {"foo", "[extra]", "unknown", "splitTotalConnection ", "ThemeMode"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

TEST(ConfigToml, AcceptedForms) {
  struct Case {
    std::string_view text;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*check)(const Config&);
  };
  // Choices may be a string or a table with that single key and an empty value. A table may also
  // be given as an array, matched to fields by position: in [1, 2, false, 3, 4, 5, "ignored"] the
  // third item is splitEnabled, the sixth is retries, and the seventh is passed over. A shorter
  // array leaves the remaining fields at their defaults. Reordering the fields would therefore
  // change what such arrays mean.
  const Case cases[] = {
      {"[ui]\nthemeMode = { dark = {} }\n", [](const Config& c) { return c.ui.theme_mode == kvr_core::ThemeMode::Dark; }},
      {"[ui]\nthemeMode = { dark = [] }\n", [](const Config& c) { return c.ui.theme_mode == kvr_core::ThemeMode::Dark; }},
      {"[ui.accent.mint]\n", [](const Config& c) { return c.ui.accent == kvr_core::Accent::Mint; }},
      {"ui = { accent = \"sky\" }\n", [](const Config& c) { return c.ui.accent == kvr_core::Accent::Sky; }},
      {"ui.accent = \"sakura\"\n", [](const Config& c) { return c.ui.accent == kvr_core::Accent::Sakura; }},
      {"log = [\"debug\"]\n", [](const Config& c) { return c.log.level == kvr_core::LogLevel::Debug; }},
      {"download = [8]\n",
       [](const Config& c) { return c.download.concurrency == 8 && c.download.split_connections == 16 && c.download.retries == 1; }},
      {"download = [1, 2, false, 3, 4, 5, \"ignored\"]\n",
       [](const Config& c) { return c.download.retries == 5 && !c.download.split_enabled; }},
      {"[mirror]\nprovider = { kind = \"bmclapi\" }\n",
       [](const Config& c) { return c.mirror.provider == kvr_core::MirrorProvider::bmclapi(); }},
      {"[mirror.provider]\nkind = \"official\"\nvalue = \"https://x\"\n",
       [](const Config& c) { return c.mirror.provider.kind == kvr_core::MirrorProvider::Kind::Official; }},
      {"[mirror.provider]\nkind = \"custom\"\nvalue = \"\"\n",
       [](const Config& c) { return c.mirror.provider == kvr_core::MirrorProvider::custom(""); }},
      {"[mirror]\nprovider = [\"custom\", \"https://m.example\"]\n",
       [](const Config& c) { return c.mirror.provider == kvr_core::MirrorProvider::custom("https://m.example"); }},
      {"[mirror]\nprovider = [\"bmclapi\"]\n",
       [](const Config& c) { return c.mirror.provider == kvr_core::MirrorProvider::bmclapi(); }},
      {"[launch]\nmemoryMb = 4294967295\n", [](const Config& c) { return c.launch.memory_mb == 4294967295U; }},
      {"[java]\nmanualPath = \"\"\n", [](const Config& c) { return c.java.manual_path == std::filesystem::path(""); }},
      {"[ui]\naccentCustom = \"\"\n", [](const Config& c) { return c.ui.accent_custom == std::string(); }},
      {"[update]\nlastCheckAt = 9223372036854775807\n",
       [](const Config& c) { return c.update.last_check_at == 9223372036854775807ULL; }},
  };
  for (const auto& tc : cases) {
    auto c = config_from_toml(tc.text);
    // Stops here on failure, because the next line dereferences the result. The streamed error is
    // evaluated only when the assertion fails.
    ASSERT_TRUE(c.has_value()) << tc.text << "\n→ " << c.error();
    EXPECT_TRUE(tc.check(*c)) << tc.text;
  }
}

TEST(ConfigToml, RefusedForms) {
  struct Case {
    std::string_view text;
    std::string_view message;  // the reader's text
  };
  const Case cases[] = {
      {"[download]\nconcurrency = -1\n", "invalid value: integer `-1`, expected u32 for key `download.concurrency` at line 2 column 15"},
      {"[download]\nconcurrency = 4294967296\n", "invalid value: integer `4294967296`, expected u32 for key `download.concurrency`"},
      {"[launch]\nmemoryMb = 4096.0\n", "invalid type: floating point `4096.0`, expected u32 for key `launch.memoryMb`"},
      {"[launch]\nfullscreen = \"true\"\n", "invalid type: string \"true\", expected a boolean for key `launch.fullscreen`"},
      {"[update]\nlastCheckAt = -5\n", "invalid value: integer `-5`, expected u64 for key `update.lastCheckAt`"},
      {"[launch]\nplayerName = 5\n", "invalid type: integer `5`, expected a string for key `launch.playerName`"},
      {"[ui]\ncloseAction = \"Background\"\n", "unknown variant `Background`, expected `quit` or `background`"},
      {"[ui]\ncloseAction = \" quit\"\n", "unknown variant ` quit`, expected `quit` or `background`"},
      {"[launch]\npriority = 2\n", "invalid type: integer `2`, expected string or map"},
      {"[launch]\npriority = true\n", "invalid type: boolean `true`, expected string or map"},
      {"[ui]\naccent = \"Sky\"\n", "unknown variant `Sky`, expected one of `yellow`, `sky`, `mint`, `sakura`, `graphite`"},
      {"[ui]\nthemeMode = { dark = 1 }\n", "invalid type: integer `1`, expected unit"},
      {"[ui]\nthemeMode = { dark = { a = 1 } }\n", "expected an empty table or array"},
      {"[ui]\nthemeMode = {}\n", "invalid value: map, expected map with a single key"},
      {"[ui]\naccent = { sky = {}, mint = {} }\n", "invalid value: map, expected map with a single key"},
      {"[ui.themeMode]\ndark = {}\nlight = {}\n", "invalid value: map, expected map with a single key"},
      {"[ui]\naccent = 3\n", "invalid type: integer `3`, expected string or map"},
      {"[mirror]\nprovider = \"bmclapi\"\n", "invalid type: string \"bmclapi\", expected internally tagged enum MirrorProvider"},
      {"[mirror.provider]\nkind = \"custom\"\n", "missing field `value` for key `mirror.provider`"},
      {"[mirror.provider]\nvalue = \"x\"\n", "missing field `kind`"},
      {"[mirror.provider]\nkind = 1\n", "invalid type: integer `1`, expected variant identifier"},
      {"[mirror.provider]\nkind = \"mirror\"\n", "unknown variant `mirror`, expected one of `official`, `bmclapi`, `custom`"},
      {"[mirror.provider]\nkind = \"custom\"\nvalue = 1\n", "invalid type: integer `1`, expected a string"},
      {"[mirror]\nprovider = [\"bmclapi\", \"x\"]\n", "invalid length 1, expected 0 elements in sequence"},
      {"[mirror]\nprovider = [\"custom\"]\n", "invalid length 0, expected struct variant MirrorProvider::Custom with 1 element"},
      {"[mirror]\nprovider = [\"custom\", \"a\", \"b\"]\n", "invalid length 2, expected 1 element in sequence"},
      {"[mirror]\nprovider = []\n", "missing field `kind`"},
      {"[mirror]\nprovider = 1979-05-27\n", "expected internally tagged enum MirrorProvider"},
      {"launch = 5\n", "invalid type: integer `5`, expected struct LaunchConfig"},
      {"[update]\nforceChangelog = \"x\"\n", "invalid type: string \"x\", expected a sequence"},
      {"[update]\nforceChangelog = [\"a\", 1]\n", "invalid type: integer `1`, expected a string for key `update.forceChangelog[1]`"},
      {"schemaVersion = \"1\"\n", "invalid type: string \"1\", expected u32 for key `schemaVersion`"},
      {"[launch]\nplayerName = \"a\"\nplayerName = \"b\"\n", "line 3"},
      {"[download]\n[download]\n", "line 2"},
      {"this is not toml", "line 1"},
  };
  for (const auto& tc : cases) {
    auto c = config_from_toml(tc.text);
    ASSERT_FALSE(c.has_value()) << tc.text;
    // Looks for the message inside the error, so rows may leave out the position or quote just the
    // part that matters.
    EXPECT_NE(c.error().find(tc.message), std::string::npos) << tc.text << "\n→ " << c.error();
  }
}

TEST(ConfigToml, FirstFaultInTextOrderIsReported) {
  // Both inputs put the faults in the opposite order to the one the writer uses, where download
  // precedes ui and memoryMb precedes windowWidth. Checking fields in that fixed order would
  // report the wrong fault first.
  auto c = config_from_toml("[ui]\nthemeMode = 1\n[download]\nretries = \"x\"\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().find("ui.themeMode"), std::string::npos) << c.error();
  c = config_from_toml("[launch]\nwindowWidth = \"w\"\nmemoryMb = \"m\"\n");
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().find("launch.windowWidth"), std::string::npos) << c.error();
}

TEST(ConfigToml, WriterLayoutOfOptionalKeysListsAndProviders) {
  Config c;
  c.java.manual_path = "/opt/jdk/bin/java";
  c.ui.accent_custom = "#a1b2c3";
  c.ui.background_image = "bg.png";
  c.mirror.provider = kvr_core::MirrorProvider::custom("https://m.example/");
  c.update.force_changelog = {"one"};
  std::string t = written(c);
  // The neighbouring keys are part of each searched text, so these checks pin where an optional
  // key is placed and not merely that it appears.
  EXPECT_NE(t.find("[mirror.provider]\nkind = \"custom\"\nvalue = \"https://m.example/\"\n\n[download]"), std::string::npos) << t;
  EXPECT_NE(t.find("[java]\nmanualPath = \"/opt/jdk/bin/java\"\nautoDownload = true\n"), std::string::npos);
  EXPECT_NE(t.find("animation = \"system\"\naccentCustom = \"#a1b2c3\"\nsurfaceOpacity = 100\n"), std::string::npos);
  EXPECT_NE(t.find("surfaceBlur = 0\nbackgroundImage = \"bg.png\"\nbackgroundOverlay = 60\n"), std::string::npos);
  // A list of one item stays on one line, while the three items further down get a line each and a
  // trailing comma. The list is the last key in the file, so comparing the ending is enough.
  EXPECT_TRUE(t.ends_with("forceChangelog = [\"one\"]\n"));
  EXPECT_EQ(read_ok(t), c);

  // Moving away from a custom provider must also drop the value line, as only the kind is written
  // for this one.
  c.mirror.provider = kvr_core::MirrorProvider::official();
  c.update.force_changelog = {"a", "b", "c"};
  t = written(c);
  EXPECT_NE(t.find("[mirror.provider]\nkind = \"official\"\n\n[download]"), std::string::npos);
  EXPECT_TRUE(t.ends_with("forceChangelog = [\n    \"a\",\n    \"b\",\n    \"c\",\n]\n")) << t;
  EXPECT_EQ(read_ok(t), c);

  // The same record with the array layout forced to one line; the layout must not affect what is
  // read back.
  std::string single;
  ASSERT_TRUE(kvr_core::write_config_toml(c, single, kvr_core::TomlArrayLayout::SingleLine));
  EXPECT_TRUE(single.ends_with("forceChangelog = [\"a\", \"b\", \"c\"]\n"));
  EXPECT_EQ(read_ok(single), c);
}

TEST(ConfigToml, StringFormsRoundTrip) {
  struct Case {
    std::string text;
    std::string_view form;
  };
  // The form depends on the content. A backslash favours a literal string, where TOML has no
  // escapes, and an apostrophe moves it to triple quotes. Text that ends in an apostrophe,
  // contains three in a row or holds a control character such as \x7f needs the escaped form
  // instead. With line breaks, the newline right after the opening quotes is not part of the
  // value, since TOML drops it. The carriage return is written as an escape so that it survives.
  const Case cases[] = {
      {"C:\\Program Files\\Java\\bin\\javaw.exe", "'C:\\Program Files\\Java\\bin\\javaw.exe'"},
      {"it's \\here", "'''it's \\here'''"},
      {"a\\b\nsecond", "'''\na\\b\nsecond'''"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"ends \\ with '", "\"ends \\\\ with '\""},
      {"tab\tand\x1f", "\"tab\\tand\\u001F\""},
      {"del\x7f\\", "\"del\\u007F\\\\\""},
      {"back\\\x7f", "\"back\\\\\\u007F\""},
      {"line1\nline2\r\n", "\"\"\"\nline1\nline2\\r\n\"\"\""},
      {"three ''' quotes \\", "\"three ''' quotes \\\\\""},
      {"中文 \b\f", "\"中文 \\b\\f\""},
      {"", "\"\""},
  };
  for (const auto& tc : cases) {
    // First the exact form, then a full round trip with the text in two different tables, so the
    // quoting must also hold with other keys following it.
    EXPECT_EQ(kvr_core::toml_string(tc.text), tc.form) << tc.text;
    Config c;
    c.update.force_notes = tc.text;
    c.launch.pre_launch_command = tc.text;
    EXPECT_EQ(read_ok(written(c)), c) << tc.text;
  }
}

TEST(ConfigToml, WriterRefusals) {
  Config c;
  // This is 2 to the power 63, one more than the largest signed 64-bit integer and one more than
  // the highest value the accepted forms read. The writer must refuse it instead of storing a
  // negative number.
  c.update.last_check_at = 9223372036854775808ULL;
  auto t = config_to_toml(c);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "out-of-range value for u64 type");

  // Starts from defaults again, otherwise the timestamp could still be what causes the refusal.
  c = Config{};
  // The byte 0xFF never occurs in valid UTF-8, and TOML text has to be UTF-8, so such a path is
  // refused and not altered.
  c.java.manual_path = std::filesystem::path(std::string("/opt/\xff/java"));
  t = config_to_toml(c);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
