// Offline accounts: the player uuid, the name rule, and the skin rules of the game versions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "kvr/auth/offline_account.hpp"
#include "kvr/auth/offline_uuid.hpp"
#include "kvr/auth/skin_model.hpp"
#include "kvr/auth/skin_view.hpp"
#include "kvr/core/base64.hpp"

namespace kvr_auth {
namespace {

TEST(OfflineUuid, KnownNamesAndShape) {
  struct Case {
    std::string_view name;
    std::string_view uuid;
  };
  // "Steve" is the well-known 5627dd98-e6be-3c21-b8a8-e92344183641 without hyphens.
  const Case cases[] = {
      {"Steve", "5627dd98e6be3c21b8a8e92344183641"},
      {"steve", "53909932f79433c09329948045a4c1ce"},
      {"", "fc5bc365aedf30a88b8904e462e29bde"},
      {"玩家abc", "0564e8aa8a9a3fed983e2bdfac917ad8"},
  };
  for (const auto& c : cases) {
    const std::string got = offline_player_uuid(c.name);
    EXPECT_EQ(got, c.uuid) << c.name;
    ASSERT_EQ(got.size(), 32U);
    // In the form without hyphens, digit 12 is the uuid version, 3 for name-based ids, and digit
    // 16 holds the variant, whose two fixed bits allow only 8, 9, a or b.
    EXPECT_EQ(got[12], '3');
    EXPECT_NE(std::string_view("89ab").find(got[16]), std::string_view::npos);
  }
  // No trimming here: the caller trims.
  EXPECT_NE(offline_player_uuid(" Steve"), offline_player_uuid("Steve"));
}

TEST(OfflinePlayerName, Rules) {
  struct Case {
    std::string_view name;
    std::string_view title;  // empty: accepted
    std::string_view message;
  };
  // Lengths count characters, not bytes: 玩家 is six bytes in UTF-8 but is reported as 2. It also
  // breaks the character rule, so the row fixes that length is checked first. 玩家名 has three
  // characters, passes the length and fails on its characters. The ideographic space U+3000 is
  // trimmed like a blank.
  const Case cases[] = {
      {"Steve", "", ""},
      {"abc", "", ""},
      {"Abcdefghijklmnop", "", ""},  // 16
      {"  Steve\t", "", ""},
      {"a_b_C_9", "", ""},
      {"", "玩家名不能为空", "输入一个名字再登录"},
      {" \u3000 ", "玩家名不能为空", "输入一个名字再登录"},
      {"ab", "玩家名长度不对", "「ab」是 2 个字符，需要 3–16 个"},
      {"Abcdefghijklmnopq", "玩家名长度不对", "「Abcdefghijklmnopq」是 17 个字符，需要 3–16 个"},
      {"玩家名", "玩家名含有无效字符", "「玩家名」只能包含字母、数字和下划线"},
      {"玩家", "玩家名长度不对", "「玩家」是 2 个字符，需要 3–16 个"},
      {"a-b_c", "玩家名含有无效字符", "「a-b_c」只能包含字母、数字和下划线"},
      {"Ste ve", "玩家名含有无效字符", "「Ste ve」只能包含字母、数字和下划线"},
  };
  for (const auto& c : cases) {
    auto r = validate_offline_player_name(c.name);
    if (c.title.empty()) {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    // An assertion that ends the test, since the lines below read the error, which exists only on
    // failure.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, kvr_core::ErrorCode::Validation);
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(r.error().title, c.title) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_TRUE(r.error().hint.has_value());
  }
}

TEST(OfflinePlayerName, NewAccountTrimsAndDerives) {
  auto a = new_offline_account(" Steve ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->username, "Steve");
  // The uuid comes from the trimmed name, so blanks around it do not make a different player.
  EXPECT_EQ(a->uuid, offline_player_uuid("Steve"));
  EXPECT_EQ(a->kind, AccountKind::Offline);
  EXPECT_GT(a->created_at_ms, 0);
  // Fields that belong to online accounts, and the skin model, must all start unset.
  EXPECT_FALSE(a->skin_model || a->server_url || a->email || a->password || a->access_token || a->client_token);
  ASSERT_EQ(a->id.size(), 36U);
  // This id has hyphens, which shift the places: the version digit is at 14 and the variant at 19.
  // Version 4 marks a random id.
  EXPECT_EQ(a->id[14], '4');
  EXPECT_NE(std::string_view("89ab").find(a->id[19]), std::string_view::npos);
  for (std::size_t i : {8U, 13U, 18U, 23U}) EXPECT_EQ(a->id[i], '-');
  // Two accounts with the same name share the player uuid but not the account id.
  EXPECT_NE(new_offline_account("Steve")->id, a->id);
  EXPECT_FALSE(new_offline_account("a-b"));
}

TEST(SkinRule, ByVersionId) {
  struct Case {
    std::string_view id;
    SkinRule rule;
  };
  constexpr auto P = SkinRule::Parity;
  constexpr auto E = SkinRule::EighteenSkins;
  // The rows sit on both sides of each limit: 1.19.2 and 1.19.3, 22w41a and 22w42a, 19 and 20. An
  // overflowing week falls back to parity, and an id with a loader's name is judged by the game
  // version at its end. neoforge-21.1.77 has no such version and no leading number, so it gets
  // parity. Blanks around an id, including U+00A0 and U+3000, do not count.
  const Case cases[] = {
      {"1.19.2", P}, {"1.19", P}, {"1.8.9", P}, {"1.9.4", P},
      {"1.19.3", E}, {"1.19.3-rc1", E}, {"1.19.10", E}, {"1.20", E}, {"1.21.11", E},
      {"22w42a", E}, {"22w41a", P}, {"21w37a", P}, {"22w", P}, {"22w99999999999", P},
      {"23w13a_or_b", E}, {"25w14craftmine", E},
      {"b1.7.3", P}, {"B1.7.3", P}, {"a1.0.4", P}, {"rd-132211", P}, {"inf-20100618", P}, {"c0.0.11a", P},
      {"1.20.1-forge-47.1.0", E}, {"fabric-loader-0.14.21-1.19.4", E},
      {"fabric-loader-0.14.21-1.19.2", P}, {"neoforge-21.1.77", P},
      {"26.1", E}, {"20", E}, {"19", P}, {"1", P}, {"", P}, {"  \t ", P},
      {" 1.20.1 ", E}, {"\u00a01.20.1\u3000", E},
  };
  for (const auto& c : cases) EXPECT_EQ(skin_rule_for_version(c.id), c.rule) << '"' << c.id << '"';
}

TEST(SkinModelUuid, WorkedExamples) {
  struct Case {
    std::string_view uuid;
    SkinModel model;
    std::string_view version;  // picks the rule
    std::string_view result;
  };
  constexpr std::string_view kNew = "1.20.1";
  constexpr std::string_view kOld = "1.8.9";
  constexpr auto S = SkinModel::Slim;
  constexpr auto D = SkinModel::Default;
  // For the id ending in 80000000 the hash is negative. Slim moves it by 2 to -2147483646, a
  // multiple of 18, so index 0; wide moves it by 17, where the remainder -3 becomes 15. The rows
  // ending in fffff show the counter wrapping to 00000 without a carry into the digit before. An
  // id that already fits comes back unchanged.
  const Case cases[] = {
      {"00000000000000000000000000000000", S, kNew, "00000000000000000000000000000000"},
      {"00000000000000000000000000000000", D, kNew, "0000000000000000000000000000000f"},
      {"00000000000000000000000000000000", D, kOld, "00000000000000000000000000000000"},
      {"00000000000000000000000000000000", S, kOld, "00000000000000000000000000000001"},
      {"00000000000000000000000080000000", S, kNew, "00000000000000000000000080000002"},
      {"00000000000000000000000080000000", D, kNew, "00000000000000000000000080000011"},
      {"000000000000000000000000000fffff", D, kNew, "0000000000000000000000000000000f"},
      {"000000000000000000000000000fffff", S, kNew, "00000000000000000000000000000000"},
      // Upper-case digits stay in the prefix; the rewritten five are lower case.
      {"ABCDEF00000000000000000000000000", S, kOld, "ABCDEF00000000000000000000000001"},
      // Not 32 hexadecimal digits: unchanged whatever the model.
      {"5627dd98-e6be-3c21-b8a8-e92344183641", S, kNew, "5627dd98-e6be-3c21-b8a8-e92344183641"},
      {"0000000000000000000000000000000g", S, kOld, "0000000000000000000000000000000g"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offline_uuid_for_skin_model(c.uuid, c.model, c.version), c.result) << c.uuid << ' ' << c.version;
  // Only the top bit of the low word is set, which is the smallest 32-bit value and the hardest
  // case for the signed remainder.
  EXPECT_EQ(uuid_hash("00000000000000000000000080000000"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(uuid_skin_index("00000000000000000000000080000000"), 16);
  // Without a model there is nothing to aim for, so the uuid stays the same under every version,
  // the empty one included.
  for (std::string_view v : {"1.20.1", "1.8.9", ""})
    EXPECT_EQ(offline_uuid_for_skin_model("000000000000000000000000000fffff", std::nullopt, v),
              "000000000000000000000000000fffff");
}

// Over random uuids, models and both rules: only the last five digits may change, and the
// rule of the version then gives the chosen model.
TEST(SkinModelUuid, PropertyOverRandomIds) {
  // The fixed seed makes each run use the same ids, so a failure can be repeated.
  std::mt19937_64 rng(20261219);
  const char* digits = "0123456789abcdefABCDEF";
  // The bounds are inclusive and match the 22 characters of digits, upper and lower case.
  std::uniform_int_distribution<int> pick(0, 21);
  for (int i = 0; i < 400; ++i) {
    std::string uuid(32, '0');
    for (auto& c : uuid) c = digits[pick(rng)];
    const SkinModel model = (rng() & 1) ? SkinModel::Slim : SkinModel::Default;
    const bool new_rule = rng() & 1;
    const std::string version = new_rule ? "1.21.4" : "1.12.2";
    const std::string out = offline_uuid_for_skin_model(uuid, model, version);
    ASSERT_EQ(out.size(), 32U);
    EXPECT_EQ(out.substr(0, 27), uuid.substr(0, 27)) << uuid;
    // A uuid that already fits is returned with its own letters, perhaps in upper case, so only a
    // rewritten one must end in lower case.
    if (out != uuid) {
      for (char c : out.substr(27)) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << out;
    }
    if (new_rule) {
      // The optional can be read directly, because the result still has 32 hexadecimal digits.
      EXPECT_EQ(*uuid_skin_index(out), model == SkinModel::Slim ? 0 : 15) << uuid;
    } else {
      EXPECT_EQ(*uuid_parity(out), model == SkinModel::Slim ? 1 : 0) << uuid;
    }
  }
}

// Binary mode keeps the bytes exact. A file that cannot be opened gives an empty string, and the
// comparison with the image then fails.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DefaultSkin, ChoiceAndImages) {
  // With neither uuid nor model the choice falls to the wide skin.
  const auto wide = default_skin_png(std::nullopt, std::nullopt);
  EXPECT_EQ(wide.model, SkinModel::Default);
  EXPECT_EQ(wide.source, SkinSource::OfflineDefault);
  EXPECT_FALSE(wide.cape);
  const auto slim_uuid = std::string("00000000000000000000000000000001");  // parity 1
  EXPECT_EQ(default_skin_png(slim_uuid, std::nullopt).model, SkinModel::Slim);
  // A given model beats the parity of the uuid, here and in the next line the other way round.
  EXPECT_EQ(default_skin_png(slim_uuid, SkinModel::Default).model, SkinModel::Default);
  EXPECT_EQ(default_skin_png("00000000000000000000000000000000", SkinModel::Slim).model, SkinModel::Slim);
  // Only positions 7, 15, 23 and 31 are looked at; a hyphen at 23 means wide.
  EXPECT_EQ(default_skin_png("0000000x0000000x0000000x00000001", std::nullopt).model, SkinModel::Default);
  // The letters between the four places are ignored: the digits 0, 0, 0 and 1 give odd parity.
  EXPECT_EQ(default_skin_png("zzzzzzz0zzzzzzz0zzzzzzz0zzzzzzz1", std::nullopt).model, SkinModel::Slim);
  EXPECT_EQ(default_skin_png("5627dd98-e6be-3c21-b8a8-e92344183641", std::nullopt).model, SkinModel::Default);
  // Seven characters are too few to hold the four places, so no parity is read.
  EXPECT_EQ(default_skin_png("0000000", std::nullopt).model, SkinModel::Default);

  // The images are the page's own two files, 64 x 64 PNGs.
  const std::filesystem::path page = std::filesystem::path(KVR_SOURCE_DIR) / "apps/desktop/page/public/skins";
  for (auto [model, file] : {std::pair{SkinModel::Default, "steve.png"}, std::pair{SkinModel::Slim, "alex.png"}}) {
    const auto view = default_skin_png(std::nullopt, model);
    auto bytes = kvr_core::decode_base64(view.skin);
    // Ends the test if decoding failed, since the bytes are read next.
    ASSERT_TRUE(bytes);
    const std::string png(bytes->begin(), bytes->end());
    EXPECT_EQ(png, read_bytes(page / file)) << file;
    // Guards the reads of the header fields below.
    ASSERT_GT(png.size(), 24U);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Width and height are big-endian 32-bit values at offset 16, and hexadecimal 40 is 64. The
    // explicit length is needed because the literal contains zero bytes.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x40\0\0\0\x40", 8));
  }
  EXPECT_NE(default_skin_png(std::nullopt, SkinModel::Slim).skin, wide.skin);
  // Searching backwards from position 0 can match only at the start, so this checks that the skin
  // comes first.
  EXPECT_EQ(skin_view_json_text(wide).rfind("{\"skin\":\"", 0), 0U);
  // Fixes the order of the fields and that a missing cape is written as null, not left out.
  EXPECT_NE(skin_view_json_text(wide).find("\",\"cape\":null,\"model\":\"default\",\"source\":\"offlineDefault\"}"),
            std::string::npos);
}

}  // namespace
}  // namespace kvr_auth
