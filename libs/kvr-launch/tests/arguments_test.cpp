/*
 * Tests how launch arguments are built from a version document and a launch context, and the text
 * helpers behind that. The golden tests compare whole argument lists for real documents read from
 * fixtures, while a table of small cases starts from a bare version and changes one thing at a
 * time. The remaining tests pin down placeholder filling, the two ways of splitting text, the
 * removal of repeats and the adding of absent flags. Most expectations compare full lists, so
 * order matters as much as content.
 */
#include "kvr/launch/arguments.hpp"

#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kvr_launch {
namespace {

using kvr_core::Argument;
using kvr_core::ArgumentValue;
using kvr_core::ConditionalArgument;
using kvr_core::Rule;
using kvr_core::VersionDetail;
using Strings = std::vector<std::string>;

// A file that can't be opened gives an empty string; the failure then shows up in the parse check
// of fixture_version.
std::string read_fixture(const std::string& relative) {
  std::ifstream in(std::string(KVR_FIXTURES_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

VersionDetail fixture_version(const std::string& id) {
  auto v = kvr_core::parse_version_json(read_fixture("mojang/versions/" + id + ".json"));
  // EXPECT is used because ASSERT can't be used in a function that returns a value. On failure the
  // test goes on with an empty document.
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().message);
  return v ? *v : VersionDetail{};
}

// The common starting point. Window size and fullscreen are not set here, so a test that needs
// them sets them itself.
LaunchContext sample_context(std::string version) {
  LaunchContext c;
  c.version_name = std::move(version);
  c.version_type = "release";
  c.player_name = "Steve";
  c.player_uuid = "0123456789abcdef0123456789abcdef";
  c.access_token = "tok-secret";
  c.user_type = "msa";
  // The space is deliberate: it shows that a filled-in path remains one argument and is not split
  // again.
  c.game_dir = "/d/game dir";
  c.assets_dir = "/d/assets";
  c.asset_index = "5";
  c.natives_dir = "/d/versions/v/natives";
  c.libraries_dir = "/d/libraries";
  // Two entries, so that the separator between them shows in the expected -cp value.
  c.classpath = {"/d/libraries/a.jar", "/d/versions/v/v.jar"};
  c.memory_mb = 4096;
  return c;
}

// Has a main class and neither kind of argument list, so whatever else appears in the result comes
// from the builder or the case.
VersionDetail plain_version() {
  VersionDetail v;
  v.main_class = "net.minecraft.client.main.Main";
  return v;
}

Argument text(std::string s) { return Argument{std::move(s)}; }
// Makes an argument with a single rule that asks for the feature to be true.
Argument when_feature(std::string feature, std::vector<std::string> values) {
  Rule r;
  r.features = kvr_core::TextMap<bool>{{std::move(feature), true}};
  return Argument{ConditionalArgument{{r}, ArgumentValue{std::move(values)}}};
}

// Flags and values alternate in the order the builder adds them. Other tests reach in by index: 3
// is the version value, 4 and 5 are --gameDir and its path, so a change of order must be carried
// over there.
const Strings kNineFlags = {"--username",    "Steve", "--version",   "v",
                            "--gameDir",     "/d/game dir", "--assetsDir", "/d/assets",
                            "--assetIndex",  "5",     "--uuid",      "0123456789abcdef0123456789abcdef",
                            "--accessToken", "tok-secret", "--userType", "msa",
                            "--versionType", "release"};

// The two real documents, whole: rules judged on Linux with features, placeholders filled, the
// builder's own arguments added and the user's appended.
TEST(LaunchArgumentsGolden, ModernVersionWithRulesAndFeatures) {
  const VersionDetail version = fixture_version("1.20.1");
  LaunchContext c = sample_context("1.20.1");
  // The context's default path ends in v/natives. Using the version's own folder shows that the
  // expected paths come from the context.
  c.natives_dir = "/d/versions/1.20.1/natives";
  c.width = 1280;
  c.height = 720;
  // The placeholder in the second one checks that the user's own JVM arguments are filled in too.
  c.extra_jvm_args = {"-XX:+UseG1GC", "-Dkvr.game=${game_directory}"};
  c.extra_game_args = {"--width", "1920"};
  auto rules = kvr_core::current_rule_context();
  // Turns on the document's arguments that depend on a custom window size.
  rules.features["has_custom_resolution"] = true;

  auto built = build_launch_arguments(version, c, rules);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->main_class, "net.minecraft.client.main.Main");
  // The memory option comes first and the user's options last. The class path appears once, joined
  // with a colon.
  EXPECT_EQ(built->jvm_args, (Strings{"-Xmx4096M",
                                       "-Djava.library.path=/d/versions/1.20.1/natives",
                                       "-Djna.tmpdir=/d/versions/1.20.1/natives",
                                       "-Dorg.lwjgl.system.SharedLibraryExtractPath=/d/versions/1.20.1/natives",
                                       "-Dio.netty.native.workdir=/d/versions/1.20.1/natives",
                                       "-Dminecraft.launcher.brand=KVR",
                                       "-Dminecraft.launcher.version=0.1.0",
                                       "-cp",
                                       "/d/libraries/a.jar:/d/versions/v/v.jar",
                                       "-XX:+UseG1GC",
                                       "-Dkvr.game=/d/game dir"}));
  // The context asks for 1280 by 720 and the user's pair says --width 1920: the width changes
  // where it stands and the height remains 720. The empty values after --clientId and --xuid are
  // both kept, because each belongs to a different flag.
  EXPECT_EQ(built->game_args,
            (Strings{"--username", "Steve", "--version", "1.20.1", "--gameDir", "/d/game dir", "--assetsDir",
                     "/d/assets", "--assetIndex", "5", "--uuid", "0123456789abcdef0123456789abcdef",
                     "--accessToken", "tok-secret", "--clientId", "", "--xuid", "", "--userType", "msa",
                     "--versionType", "release", "--width", "1920", "--height", "720"}));
}

TEST(LaunchArgumentsGolden, LegacyVersion) {
  const VersionDetail version = fixture_version("1.12.2");
  LaunchContext c = sample_context("1.12.2");
  c.fullscreen = true;
  auto built = build_launch_arguments(version, c, kvr_core::current_rule_context());
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->main_class, "net.minecraft.client.main.Main");
  // The natives path still ends in v/natives because this test leaves the context's default in
  // place.
  EXPECT_EQ(built->jvm_args, (Strings{"-Xmx4096M", "-Djava.library.path=/d/versions/v/natives", "-cp",
                                       "/d/libraries/a.jar:/d/versions/v/v.jar"}));
  // The old document's own text gives the same nine pairs, so only the version value differs, and
  // --fullscreen follows at the end.
  Strings game = kNineFlags;
  game[3] = "1.12.2";
  game.emplace_back("--fullscreen");
  EXPECT_EQ(built->game_args, game);
}

// The profile of the other system keeps its own values: its rules and its separator.
TEST(LaunchArgumentsGolden, InjectedWindowsProfile) {
  const VersionDetail version = fixture_version("1.20.1");
  const LaunchContext c = sample_context("1.20.1");
  const auto& windows = kvr_core::kWindowsProfile;
  // The system enters twice: the rule context decides which conditional arguments apply, and the
  // profile supplies values such as the class path separator.
  auto built = build_launch_arguments(version, c, kvr_core::rule_context_for(windows), windows);
  ASSERT_TRUE(built.has_value());
  EXPECT_THAT(built->jvm_args,
              testing::Contains("-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"));
  // The same two jars as in the Linux test, now joined with a semicolon.
  EXPECT_THAT(built->jvm_args, testing::Contains("/d/libraries/a.jar;/d/versions/v/v.jar"));
  // No window size is set and the feature is not turned on, so neither the document nor the
  // builder may add the flag.
  EXPECT_THAT(built->game_args, testing::Not(testing::Contains("--width")));
}

TEST(LaunchArguments, MissingMainClassIsAParseError) {
  // A default document has no main class, and that alone must stop the build. The version named in
  // the message comes from the context.
  VersionDetail v;
  auto built = build_launch_arguments(v, sample_context("1.8.9"), kvr_core::current_rule_context());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().code, kvr_core::ErrorCode::Parse);
  EXPECT_EQ(built.error().title, "版本信息不完整");
  EXPECT_EQ(built.error().message, "1.8.9 的 JSON 里没有 mainClass");
  EXPECT_EQ(built.error().hint, "这个版本的描述文件可能已损坏，建议重新安装");
  EXPECT_FALSE(built.error().retryable);
}

struct BuildCase {
  std::string name;
  // Runs after the defaults are in place, so a case can override the context as well as the
  // document.
  std::function<void(VersionDetail&, LaunchContext&)> setup;
  Strings jvm;   // expected JVM list; empty: not checked
  Strings game;  // expected game list; empty: not checked
};

// One test body for every row below; a row supplies a change and the lists expected after it.
class BuildTable : public testing::TestWithParam<BuildCase> {};

TEST_P(BuildTable, Builds) {
  VersionDetail v = plain_version();
  LaunchContext c = sample_context("v");
  // A single entry keeps the expected lists short and free of any separator.
  c.classpath = {"/cp.jar"};
  GetParam().setup(v, c);
  auto built = build_launch_arguments(v, c, kvr_core::current_rule_context());
  ASSERT_TRUE(built.has_value());
  // An empty list means not checked, so a case can't use this table to state that a list comes out
  // empty.
  if (!GetParam().jvm.empty()) {
    EXPECT_EQ(built->jvm_args, GetParam().jvm);
  }
  if (!GetParam().game.empty()) {
    EXPECT_EQ(built->game_args, GetParam().game);
  }
}

// The version's own game arguments, then the nine flags the builder adds.
Strings then_nine(Strings own) {
  // The version's own arguments stand first because the builder adds its flags only after reading
  // them.
  own.insert(own.end(), kNineFlags.begin(), kNineFlags.end());
  return own;
}

// The whole JVM list when the version brings none of its own. Some cases take element 1, the
// library path, and write out the rest.
const Strings kFourJvm = {"-Xmx4096M", "-Djava.library.path=/d/versions/v/natives", "-cp", "/cp.jar"};

// Each row holds a name, a change, the expected JVM list and the expected game list. The last
// lambda turns the name into the test name, so names must be unique and contain only letters and
// digits. Where -Xmx appears twice, both are expected to stay: the JVM uses the last one, so a
// value from the version or the user overrides the builder's leading one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildTable,
    testing::Values(
        BuildCase{"NeitherListGivesFourJvmArgumentsAndNineFlags", [](auto&, auto&) {}, kFourJvm, kNineFlags},
        BuildCase{"StructuredListsWinOverTheLegacyText",
                  [](VersionDetail& v, LaunchContext&) {
                    // The first list holds game arguments and the second JVM arguments. Once this
                    // structure is present, the old text below must leave no trace in the result.
                    v.arguments = kvr_core::Arguments{{text("--demo")}, {}};
                    v.minecraft_arguments = "--legacy x";
                  },
                  {}, then_nine({"--demo"})},
        BuildCase{"MemoryZeroIsRaisedTo512", [](auto&, LaunchContext& c) { c.memory_mb = 0; },
                  {"-Xmx512M", kFourJvm[1], "-cp", "/cp.jar"}, {}},
        BuildCase{"Memory256IsRaisedTo512", [](auto&, LaunchContext& c) { c.memory_mb = 256; },
                  {"-Xmx512M", kFourJvm[1], "-cp", "/cp.jar"}, {}},
        BuildCase{"VersionXmxDoesNotStopOursGoingFirst",
                  [](VersionDetail& v, auto&) { v.arguments = kvr_core::Arguments{{}, {text("-Xmx1G")}}; },
                  {"-Xmx4096M", kFourJvm[1], "-Xmx1G", "-cp", "/cp.jar"}, {}},
        BuildCase{"LibraryPathPrefixAndClasspathAliasCountAsPresent",
                  [](VersionDetail& v, auto&) {
                    // Presence is judged by prefix for the library path, so even pathX stops the
                    // builder from adding its own. The alias -classpath likewise keeps out a
                    // second -cp.
                    v.arguments = kvr_core::Arguments{{}, {text("-Djava.library.pathX"), text("-classpath"), text("${classpath}")}};
                  },
                  {"-Xmx4096M", "-Djava.library.pathX", "-classpath", "/cp.jar"}, {}},
        BuildCase{"LegacyTextSplitsOnWhitespaceOutsideQuotes",
                  [](VersionDetail& v, auto&) { v.minecraft_arguments = "--a  \"b c\"  \"\"  --d"; },
                  {}, then_nine({"--a", "b c", "--d"})},
        BuildCase{"GameDirectoryWithSpacesStaysOneArgument",
                  [](VersionDetail& v, auto&) { v.minecraft_arguments = "--gameDir ${game_directory}"; },
                  {}, [] {
                    Strings g = kNineFlags;
                    // The version already names --gameDir, so the builder must not add it again:
                    // the pair leaves its usual place, elements 4 and 5, and is expected at the
                    // front.
                    g.erase(g.begin() + 4, g.begin() + 6);
                    g.insert(g.begin(), {"--gameDir", "/d/game dir"});
                    return g;
                  }()},
        BuildCase{"UnknownAndMissingPrimaryJarStayLiteralXuidAndClientIdBecomeEmpty",
                  [](VersionDetail& v, auto&) {
                    // The first two have no value in this context and keep their text, while the
                    // last two are filled with empty text.
                    v.arguments = kvr_core::Arguments{
                        {text("${quickPlayPath}"), text("${primary_jar}"), text("${auth_xuid}"), text("${clientid}")}, {}};
                  },
                  // Of the two empty texts the second is an exact repeat.
                  {}, then_nine({"${quickPlayPath}", "${primary_jar}", ""})},
        BuildCase{"WidthWithoutHeightAddsNoFlagsButFillsPlaceholders",
                  [](VersionDetail& v, LaunchContext& c) {
                    // Only the width is set. The missing height is filled in as 0, giving 1280x0,
                    // and the size flags need both values.
                    c.width = 1280;
                    v.arguments = kvr_core::Arguments{{text("${resolution_width}x${resolution_height}")}, {}};
                  },
                  {}, then_nine({"1280x0"})},
        BuildCase{"FullscreenIsNotAddedTwice",
                  [](VersionDetail& v, LaunchContext& c) {
                    // Asked for by the context and already in the document: the flag must come out
                    // once, at the document's position.
                    c.fullscreen = true;
                    v.arguments = kvr_core::Arguments{{text("--fullscreen")}, {}};
                  },
                  {}, then_nine({"--fullscreen"})},
        BuildCase{"ExtraPairReplacesTheVersionValueInPlace",
                  [](VersionDetail& v, LaunchContext& c) {
                    v.arguments = kvr_core::Arguments{{text("--width"), text("854"), text("--height"), text("480")}, {}};
                    // The pair takes the place of --width 854 and is not appended, so --height 480
                    // still follows it.
                    c.extra_game_args = {"--width", "1920"};
                  },
                  {}, then_nine({"--width", "1920", "--height", "480"})},
        BuildCase{"ExtraXmxStandsAfterOurs",
                  [](auto&, LaunchContext& c) { c.extra_jvm_args = {"-Xmx2G", "-Djava.library.path=/x"}; },
                  {"-Xmx4096M", kFourJvm[1], "-cp", "/cp.jar", "-Xmx2G", "-Djava.library.path=/x"}, {}},
        BuildCase{"FeatureRulesDecideConditionalArguments",
                  [](VersionDetail& v, auto&) {
                    // The feature is not set in the rule context, so --demo is dropped while the
                    // unconditional argument after it stays.
                    v.arguments = kvr_core::Arguments{{when_feature("is_demo_user", {"--demo"}), text("--x")}, {}};
                  },
                  {}, then_nine({"--x"})}),
    [](const auto& info) { return info.param.name; });

// A value that is itself a placeholder name is never filled again.
TEST(SubstitutePlaceholders, InsertedValuesAreNotScannedAgain) {
  LaunchContext c = sample_context("v");
  // The value looks like the token's placeholder. Filling it again would write the token into a
  // path, so the text must come out unchanged.
  c.game_dir = "/d/${auth_access_token}";
  c.player_name = "${version_name}";
  const PlaceholderTable table(c, kvr_core::kLinuxProfile);
  EXPECT_EQ(substitute_placeholders("${game_directory}", table), "/d/${auth_access_token}");
  // The player name inserts the text ${version_name}, which stays as it is, while the same
  // placeholder in the template becomes v.
  EXPECT_EQ(substitute_placeholders("${auth_player_name}-${version_name}", table), "${version_name}-v");
  // The outer opening has no valid name after it and stays as plain text; the inner placeholder is
  // filled and the last brace is left over.
  EXPECT_EQ(substitute_placeholders("${${game_directory}}", table), "${/d/${auth_access_token}}");
  // Without a closing brace there is no placeholder, and the rest of the text is kept.
  EXPECT_EQ(substitute_placeholders("a${unclosed", table), "a${unclosed");
  // Names are matched with their exact case.
  EXPECT_EQ(substitute_placeholders("${Game_Directory}", table), "${Game_Directory}");
  EXPECT_EQ(substitute_placeholders("${game_assets}|${classpath_separator}|${user_properties}", table),
            "/d/assets/virtual/legacy|:|{}");
}

TEST(SplitLegacyArguments, UnicodeWhitespaceQuotesAndBackslashes) {
  EXPECT_EQ(split_legacy_arguments("a\u3000b\u00a0c\td\u2028e"), (Strings{"a", "b", "c", "d", "e"}));
  // A quote that is never closed runs to the end of the text, and the quote mark itself is
  // removed.
  EXPECT_EQ(split_legacy_arguments("\"unclosed x"), (Strings{"unclosed x"}));
  // A backslash is an ordinary character here, not an escape, so Windows paths survive. An empty
  // pair of quotes gives no argument.
  EXPECT_EQ(split_legacy_arguments("C:\\a\\b \"\" "), (Strings{"C:\\a\\b"}));
  EXPECT_EQ(split_legacy_arguments("玩家 \"名 字\""), (Strings{"玩家", "名 字"}));
  EXPECT_EQ(split_legacy_arguments(""), Strings{});
}

TEST(SplitExtraArgs, WhiteSpaceRunsSplitAndQuotesAreOrdinary) {
  // Two options three spaces apart, the second with a space inside its value: three words.
  EXPECT_EQ(split_extra_args("-Xss2m   -Dname=a b"), (Strings{"-Xss2m", "-Dname=a", "b"}));
  // Unlike the legacy splitter, this one keeps quote marks and splits inside them, so the value
  // breaks into two words.
  EXPECT_EQ(split_extra_args("-Dq=\"a b\""), (Strings{"-Dq=\"a", "b\""}));
  // White space at either end gives no empty words.
  EXPECT_EQ(split_extra_args("\u3000 -a\u00a0\t-b \u2028"), (Strings{"-a", "-b"}));
  EXPECT_EQ(split_extra_args("   "), Strings{});
}

// One row for dedupe_launch_arguments: the list that goes in, the kind of list, and the list that
// must come out.
struct DedupeCase {
  Strings in;
  // Chooses the rules for pairs. In the JVM rows, -cp A and -cp B both stay; in the game rows, a
  // later --w 3 replaces the value of the earlier --w 1 at its place.
  bool jvm;
  Strings out;
};

class DedupeTable : public testing::TestWithParam<DedupeCase> {};

// Compares the whole list, so a pair that ends up in the wrong place fails as well.
TEST_P(DedupeTable, Cleans) { EXPECT_EQ(dedupe_launch_arguments(GetParam().in, GetParam().jvm), GetParam().out); }

// A flag and the value after it are treated as a pair, and an exact repeat of a pair goes away.
// --tweakClass is the exception among the game rows: X and Y both stay and only the second X is
// dropped. In the last row each empty text is the value of its own flag, so the second is not a
// repeat, unlike two bare empty arguments in a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, DedupeTable,
    testing::Values(DedupeCase{{"-cp", "A", "-cp", "B"}, true, {"-cp", "A", "-cp", "B"}},
                    DedupeCase{{"-cp", "A", "-cp", "A"}, true, {"-cp", "A"}},
                    DedupeCase{{"--tweakClass", "X", "--tweakClass", "Y", "--tweakClass", "X"}, false,
                               {"--tweakClass", "X", "--tweakClass", "Y"}},
                    DedupeCase{{"--demo", "--demo"}, false, {"--demo"}},
                    DedupeCase{{"--w", "1", "--h", "2", "--w", "3"}, false, {"--w", "3", "--h", "2"}},
                    // Negative numbers are values; zero, a lone dash and two signs are not.
                    DedupeCase{{"--x", "-5", "--y", "1", "--x", "-0.25"}, false, {"--x", "-0.25", "--y", "1"}},
                    DedupeCase{{"--a", "-.5", "--b", "--3"}, false, {"--a", "-.5", "--b", "--3"}},
                    DedupeCase{{"--x", "-0", "--x", "-0"}, false, {"--x", "-0"}},
                    DedupeCase{{"--x", "-", "-1-2", "-Xmx2G"}, false, {"--x", "-", "-1-2", "-Xmx2G"}},
                    // A single element repeated where an earlier pair holds it as a value.
                    DedupeCase{{"--a", "v", "v"}, false, {"--a", "v"}},
                    // A pair into an output shorter than two is appended as it is.
                    DedupeCase{{"x", "--a", "b"}, false, {"x", "--a", "b"}},
                    DedupeCase{{"--clientId", "", "--xuid", ""}, false, {"--clientId", "", "--xuid", ""}}));

TEST(AddGameFlagIfAbsent, AFlagInAValuePositionCountsAsPresent) {
  Strings list = {"--name", "--version"};
  // --version may be the value of --name here, but the search looks at every element alike, so
  // nothing is added.
  add_game_flag_if_absent(list, "--version", "1.0");
  EXPECT_EQ(list, (Strings{"--name", "--version"}));
  // An absent flag is appended together with its value, as two separate elements.
  add_game_flag_if_absent(list, "--uuid", "u");
  EXPECT_EQ(list, (Strings{"--name", "--version", "--uuid", "u"}));
}

}  // namespace
}  // namespace kvr_launch
