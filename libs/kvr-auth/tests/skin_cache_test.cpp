// The skin index, the "textures" property and the image cache names.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kvr/auth/skin_cache.hpp"
#include "kvr/core/base64.hpp"
#include "support.hpp"

namespace kvr_auth {
namespace {

// Lets the tables below hold readable JSON while the decoder still gets the Base64 form it
// expects.
std::string b64(std::string_view text) {
  return kvr_core::encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Binary mode keeps line ends untranslated, which the exact comparison of the index file needs. A
// file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(TexturesProperty, Decoding) {
  struct Case {
    std::string_view doc;
    // No value means the document is refused; an empty DecodedTextures means it was accepted but
    // named no texture.
    std::optional<DecodedTextures> expected;
  };
  const std::string u = "http://t/skin.png";
  // The texture keys match in upper or lower case, but both spellings together count as a
  // duplicate and are refused, even when one of them is null. The model is compared exactly, so
  // "Slim" is not slim, and a model on the cape has no effect. A texture without a url, text after
  // the document or an array at the top refuses the whole property.
  const Case cases[] = {
      {R"({"textures":{"SKIN":{"url":"http://t/skin.png","metadata":{"model":"slim"}}}})", DecodedTextures{u, std::nullopt, true}},
      {R"({"textures":{"skin":{"url":"http://t/skin.png","metadata":{"model":"slim"}}}})", DecodedTextures{u, std::nullopt, true}},
      {R"({"textures":{"SKIN":{"url":"http://t/skin.png","metadata":{"model":"Slim"}}}})", DecodedTextures{u, std::nullopt, false}},
      {R"({"textures":{"SKIN":{"url":"http://t/skin.png"}}})", DecodedTextures{u, std::nullopt, false}},
      {R"({"textures":{"SKIN":{"url":"http://t/skin.png"},"CAPE":{"url":"http://t/c.png","metadata":{"model":"slim"}}}})",
       DecodedTextures{u, "http://t/c.png", false}},
      {R"({"textures":{"cape":{"url":"http://t/c.png"}},"profileName":"x","timestamp":1})", DecodedTextures{std::nullopt, "http://t/c.png", false}},
      {R"({"profileId":"abc"})", DecodedTextures{}},
      {R"({"textures":null})", DecodedTextures{}},
      {R"({"textures":{"SKIN":{"url":"a"},"skin":{"url":"b"}}})", std::nullopt},
      {R"({"textures":{"SKIN":null,"skin":{"url":"b"}}})", std::nullopt},
      {R"({"textures":{"CAPE":{"url":"a"},"cape":{"url":"b"}}})", std::nullopt},
      {R"({"textures":{"SKIN":{"metadata":{}}}})", std::nullopt},
      {R"({"textures":{"SKIN":{"url":"a"}}} x)", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_textures_property(b64(c.doc)), c.expected) << c.doc;

  // Base64 must be canonical and padded.
  const std::string good = b64(R"({"textures": {}})");  // 16 bytes: padded
  // Guards the next steps: without padding, find('=') would return npos and substr would hand back
  // the whole valid text. Here 16 bytes encode to 24 characters ending in "==", so the cut text
  // has 22.
  ASSERT_EQ(good.back(), '=');
  EXPECT_TRUE(decode_textures_property(good));
  EXPECT_FALSE(decode_textures_property(good.substr(0, good.find('='))));
  EXPECT_FALSE(decode_textures_property(good.substr(0, 4) + "\n" + good.substr(4)));
  EXPECT_FALSE(decode_textures_property("not base64!"));
}

TEST(ProfileReply, Reading) {
  EXPECT_TRUE(read_profile_response(R"({"id":"x","name":"n","properties":[{"name":"textures","value":"e30=","signature":"s"}]})"));
  // An empty property list is a readable reply, while a missing or null list is refused below. The
  // id and name are not needed either.
  EXPECT_TRUE(read_profile_response(R"({"properties":[]})"));
  // One unusable property refuses the whole reply: each needs a textual name and a value.
  for (std::string_view bad : {"", "{}", R"({"properties":null})", R"({"properties":[{"name":"textures"}]})",
                               R"({"properties":[{"name":1,"value":"v"}]})"})
    EXPECT_FALSE(read_profile_response(bad)) << bad;
}

TEST(SkinIndexFile, FreshnessFormatAndNames) {
  testing::TempDir dir;
  const kvr_core::DataDirs dirs{dir.path() / "data", dir.path() / "cache"};
  const std::string uuid = "0123456789abcdef0123456789ABCDEF";
  // Seconds in an unsigned type, where subtracting a later time from an earlier one would wrap to
  // a huge age instead of going negative.
  const std::uint64_t t = 1'700'000'000;

  SkinIndex index{"http://t/s.png", std::nullopt, "slim", t};
  save_skin_index(dirs, uuid, index);
  const auto path = dirs.cache / "skin" / "index" / (uuid + ".json");
  // Pins the exact bytes: key order, two-space indent, an explicit null for the absent cape and no
  // final newline.
  EXPECT_EQ(slurp(path),
            "{\n  \"skin_url\": \"http://t/s.png\",\n  \"cape_url\": null,\n  \"model\": \"slim\",\n  \"fetched_at\": 1700000000\n}");
  // An entry is fresh for less than 21,600 seconds, which is six hours: age 21,599 still loads and
  // age 21,600 does not.
  EXPECT_EQ(load_skin_index(dirs, uuid, t + 21'599), index);
  EXPECT_FALSE(load_skin_index(dirs, uuid, t + 21'600));
  EXPECT_EQ(load_skin_index(dirs, uuid, t - 5000), index);  // ahead of now: age 0
  EXPECT_TRUE(std::filesystem::exists(path));               // stale files stay

  // Files written by hand.
  struct Case {
    std::string_view text;
    bool usable;
  };
  // Only fetched_at is required, as a whole number that is not negative. The other keys may be
  // missing or null and unknown keys are ignored, but a repeated key or trailing text makes the
  // file unusable.
  const Case cases[] = {
      {R"({"fetched_at":1700000000})", true},
      {R"({"skin_url":null,"cape_url":null,"model":null,"fetched_at":1700000000,"extra":[1]})", true},
      {R"({"skin_url":"a"})", false},
      {R"({"fetched_at":-1})", false},
      {R"({"fetched_at":1.5})", false},
      {R"({"fetched_at":null})", false},
      {R"({"fetched_at":"1700000000"})", false},
      {R"({"skin_url":"a","skin_url":"b","fetched_at":1700000000})", false},
      {R"({"fetched_at":1700000000} x)", false},
  };
  // The inner braces destroy the stream, so the text is flushed and closed before the load reads
  // it. Loading at t gives age 0, so staleness cannot be the cause of a refusal.
  for (const auto& c : cases) {
    { std::ofstream(path, std::ios::trunc) << c.text; }
    EXPECT_EQ(load_skin_index(dirs, uuid, t).has_value(), c.usable) << c.text;
  }

  // Only hexadecimal digits and hyphens name a file: nothing is read or written for others.
  for (std::string bad : {"", "../x", "abc.def", "ab/cd", "xyz", "00ff\\a"}) {
    save_skin_index(dirs, bad, index);
    EXPECT_FALSE(load_skin_index(dirs, bad, t)) << bad;
  }
  // Catches names that slipped through: "../x" would have landed in skin/ and "ab/cd" in a new
  // folder under index/, both raising the count.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::recursive_directory_iterator(dirs.cache)) ++files;
  EXPECT_EQ(files, 3U);  // skin/, index/ and the one file
  // Comes after the count, since this valid hyphenated name adds a second index file.
  save_skin_index(dirs, "5627dd98-e6be-3c21-b8a8-e92344183641", index);
  EXPECT_EQ(load_skin_index(dirs, "5627dd98-e6be-3c21-b8a8-e92344183641", t), index);
}

TEST(SkinImageCache, NamedBySha1OfTheExactUrl) {
  const kvr_core::DataDirs dirs{"/d", "/c"};
  // SHA-1("abc") = a9993e364706816aba3e25717850c26c9cd0d89d
  EXPECT_EQ(skin_blob_path(dirs, "abc"), std::filesystem::path("/c/skin/blob/a9993e364706816aba3e25717850c26c9cd0d89d.png"));
  // The URL is hashed without normalising, so a change of case or a trailing slash gives another
  // file.
  EXPECT_NE(skin_blob_path(dirs, "http://t/a"), skin_blob_path(dirs, "http://t/A"));
  EXPECT_NE(skin_blob_path(dirs, "http://t/a"), skin_blob_path(dirs, "http://t/a/"));
}

}  // namespace
}  // namespace kvr_auth
