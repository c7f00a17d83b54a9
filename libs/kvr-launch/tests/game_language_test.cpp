// The game language in options.txt of a real game folder.

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "kvr/launch/game_language.hpp"
#include "launch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_launch::game_language_format;
using kvr_launch::language_version_hint;
using kvr_launch::LanguageFormat;
using kvr_launch::write_game_language;
using kvr_launch_testing::read_file;
using kvr_launch_testing::TempDir;
using kvr_launch_testing::write_file;

TEST(GameLanguage, FormatClassOfVersionTexts) {
  struct Case {
    std::string_view text;
    LanguageFormat format;
  };
  // The minor number is compared as a number: 1.1 to 1.10.2 want the upper-case region, 1.11 and
  // later take the code as it is, and 1.0 has no language setting. Loader names are searched for
  // the game version, so "fabric-loader-0.15.11-1.20.1" is judged by 1.20.1 and not by 0.15.11.
  // The "w" of a snapshot must be lower case, which is why "24W14a" gives None.
  const Case cases[] = {
      {"b1.7.3", LanguageFormat::None}, {"a1.0.16", LanguageFormat::None}, {"1.0", LanguageFormat::None},
      {"rd-132211", LanguageFormat::None}, {"RD-20090515", LanguageFormat::None}, {"Inf-20100618", LanguageFormat::None},
      {"inf-", LanguageFormat::None}, {"", LanguageFormat::None}, {"  ", LanguageFormat::None},
      {"my custom pack", LanguageFormat::None}, {"Alpha 1.2", LanguageFormat::None},
      {"1.7.10", LanguageFormat::UpperCase}, {"1.8.9", LanguageFormat::UpperCase}, {"1.10.2", LanguageFormat::UpperCase},
      {"1.1", LanguageFormat::UpperCase}, {" 1.9 ", LanguageFormat::UpperCase},
      {"1.11", LanguageFormat::AsIs}, {"1.20.1", LanguageFormat::AsIs}, {"24w14a", LanguageFormat::AsIs},
      {"+4w14a", LanguageFormat::AsIs}, {"24W14a", LanguageFormat::None}, {"26.1", LanguageFormat::AsIs},
      {"fabric-loader-0.15.11-1.20.1", LanguageFormat::AsIs}, {"1.12.2-forge-14.23.5.2860", LanguageFormat::AsIs},
      {"neoforge-21.1.77", LanguageFormat::AsIs}, {"forge-1.7.10", LanguageFormat::UpperCase},
      {"19.2.1", LanguageFormat::AsIs}, {"10.2", LanguageFormat::None},
  };
  for (const auto& c : cases) EXPECT_EQ(game_language_format(c.text), c.format) << '"' << c.text << '"';
}

TEST(GameLanguage, VersionHintFallsBackToTheGameVersion) {
  // "my pack" tells nothing about the version, so the game version is used, trimmed. If that is
  // blank or absent the name itself comes back, and a name that holds a version wins over the game
  // version.
  EXPECT_EQ(language_version_hint("my pack", "1.12.2"), "1.12.2");
  EXPECT_EQ(language_version_hint("my pack", " 1.12.2 "), "1.12.2");
  EXPECT_EQ(language_version_hint("my pack", "  "), "my pack");
  EXPECT_EQ(language_version_hint("my pack", std::nullopt), "my pack");
  EXPECT_EQ(language_version_hint("1.20.1", "1.7.10"), "1.20.1");
  EXPECT_EQ(game_language_format(language_version_hint("my pack", "1.12.2")), LanguageFormat::AsIs);
}

class OptionsFile : public ::testing::Test {
 protected:
  // Members are initialised in this order, and each path is built from the one before it, so the
  // order must stay.
  TempDir temp;
  fs::path game = temp / "game";
  fs::path options = game / "options.txt";
};

TEST_F(OptionsFile, NewFilesByVersionAndLanguage) {
  struct Case {
    std::string_view version;
    std::string_view language;
    std::optional<std::string> written;  // none: no file at all
  };
  // A blank language falls back to zh_cn and padding is trimmed. The font line goes with zh_cn and
  // ja_jp but not with en, en_us or "KO_kr", whose unusual case is written unchanged. For 1.8.9
  // only the region is raised: zh_cn becomes zh_CN.
  const Case cases[] = {
      {"1.20.1", "zh_cn", "lang:zh_cn\nforceUnicodeFont:true\n"},
      {"1.8.9", "zh_cn", "lang:zh_CN\nforceUnicodeFont:true\n"},
      {"1.8.9", "en", "lang:en\n"},
      {"1.20.1", "en_us", "lang:en_us\n"},
      {"1.20.1", "  ja_jp ", "lang:ja_jp\nforceUnicodeFont:true\n"},
      {"1.20.1", "   ", "lang:zh_cn\nforceUnicodeFont:true\n"},
      {"1.20.1", "KO_kr", "lang:KO_kr\n"},
      {"b1.7.3", "zh_cn", std::nullopt},
      {"rd-132211", "zh_cn", std::nullopt},
  };
  for (const auto& c : cases) {
    // Without this a file left by the previous case would be edited instead of created.
    fs::remove_all(game);
    ASSERT_TRUE(write_game_language(game, c.language, c.version)) << c.version;
    if (c.written) {
      EXPECT_EQ(read_file(options), *c.written) << c.version << " " << c.language;
    } else {
      // A version without a language setting still counts as success, and not even the game folder
      // is made.
      EXPECT_FALSE(fs::exists(game)) << c.version;
    }
    // No temporary file may stay behind, whether or not anything was written.
    EXPECT_FALSE(fs::exists(game / "options.txt.tmp"));
  }
}

TEST_F(OptionsFile, ExistingFilesKeepTheirLinesAndEnds) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Only the value of a matching line changes, and its own line end is kept, even when there is
  // none. Keys are trimmed before comparing, so " lang " matches, and both duplicates are
  // replaced; "langx", "language" and a "lang" without a colon do not match. With no match a line
  // is appended, after ending an unfinished last line first. An existing file gets no font line.
  const Case cases[] = {
      {"fov:0.5\r\nlang:en_us\r\nmaxFps:120", "fov:0.5\r\nlang:zh_cn\r\nmaxFps:120"},
      {"fov:0.5", "fov:0.5\nlang:zh_cn\n"},
      {"fov:0.5\n", "fov:0.5\nlang:zh_cn\n"},
      {" lang :en_us\nlang:fr_fr\nlanguage:en_us\n", "lang:zh_cn\nlang:zh_cn\nlanguage:en_us\n"},
      {"langx:1\nlang\n", "langx:1\nlang\nlang:zh_cn\n"},
      {"lang:en_us", "lang:zh_cn"},
  };
  for (const auto& c : cases) {
    write_file(options, c.before);
    ASSERT_TRUE(write_game_language(game, "zh_cn", "1.20.1"));
    EXPECT_EQ(read_file(options), c.after) << c.before;
  }
}

TEST_F(OptionsFile, AnUnchangedFileIsNotWrittenAgain) {
  write_file(options, "fov:0.5\r\nlang:zh_cn\r\n");
  struct stat before {};
  ASSERT_EQ(::stat(options.c_str(), &before), 0);
  // Back-date the file, so that a rewrite within the same clock tick would still show.
  const struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, options.c_str(), old_times, 0), 0);
  // The padded code trims to the value already in the file, so there is nothing to change.
  ASSERT_TRUE(write_game_language(game, " zh_cn ", "1.20.1"));
  struct stat after {};
  ASSERT_EQ(::stat(options.c_str(), &after), 0);
  // A file replaced by renaming another over it would have a new inode; one rewritten in place
  // would have a new modification time. Both are checked so that either way of writing shows.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1'000'000);
  EXPECT_EQ(read_file(options), "fov:0.5\r\nlang:zh_cn\r\n");
}

TEST_F(OptionsFile, RefusedLanguagesAndUnreadableFilesChangeNothing) {
  write_file(options, "lang:en_us\n");
  using namespace std::string_view_literals;
  // A line break inside the code would start an option line of its own, so control characters are
  // refused. The sv suffix keeps the NUL in "zh\0cn"; a view made from a plain literal would end
  // before it.
  for (std::string_view language : {"zh_cn\nfullscreen:true"sv, "zh\r_cn"sv, "zh\0cn"sv, "zh\x7f"sv}) {
    auto refused = write_game_language(game, language, "1.20.1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_EQ(read_file(options), "lang:en_us\n");
  }

  // The bytes ff and fe never occur in UTF-8. The write must fail and leave the file as it was,
  // although its lang line could be read.
  write_file(options, "lang:en_us\n\xff\xfe broken");
  EXPECT_FALSE(write_game_language(game, "zh_cn", "1.20.1"));
  EXPECT_EQ(read_file(options), "lang:en_us\n\xff\xfe broken");

  // A folder where the file should be cannot be read as text either.
  fs::remove(options);
  fs::create_directory(options);
  EXPECT_FALSE(write_game_language(game, "zh_cn", "1.20.1"));
  EXPECT_TRUE(fs::is_directory(options));

  fs::remove_all(game);
  // With a regular file in its place, the game folder can neither be created nor hold options.txt.
  write_file(game, "a file where the game folder should be");
  auto blocked = write_game_language(game, "zh_cn", "1.20.1");
  ASSERT_FALSE(blocked);
}

}  // namespace
