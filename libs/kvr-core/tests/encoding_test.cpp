/*
 * Checks that base64 decoding is strict and undoes encoding, and that a digest comes out the same
 * by every road tried here: one call over a string, a streamed hasher, a file read alone, and
 * several kinds in one file read. The decoder and the known digests are driven by tables. The file
 * tests first write their input into a TempDir and then compare what is read back with a digest
 * computed in memory. Failures are checked by their error value, not merely by the lack of a
 * result.
 */
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvr/core/base64.hpp"
#include "kvr/core/digest.hpp"
#include "support/temp_dir.hpp"
#include "kvr/core/platform/atomic_file.hpp"

namespace {

using kvr_core::Base64Variant;
using kvr_core::DigestKind;

// Copies byte for byte, so text holding NUL or values above 0x7f compares exactly.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, AcceptsOnlyCanonicalText) {
  using V = Base64Variant;
  // `nullopt` in `decoded` means the text must be refused, while "" means success with no bytes.
  // The refusals for unused bits follow from the alphabet: in "QUI=" the last letter is 8, 001000,
  // and its two spare low bits are zero; "QUJ=" ends in 9, 001001, so a spare bit is set. In
  // "QR==" four bits are spare and R, 17, sets the lowest.
  const struct {
    std::string_view text;
    V variant;
    std::optional<std::string_view> decoded;
  } rows[] = {
      {"", V::Standard, ""},
      {"QQ==", V::Standard, "A"},
      {"QUI=", V::Standard, "AB"},
      {"QUJD", V::Standard, "ABC"},
      {"+/8=", V::Standard, "\xfb\xff"},
      {"-_8", V::UrlSafeUnpadded, "\xfb\xff"},
      {"-_8=", V::UrlSafe, "\xfb\xff"},
      {"QQ", V::StandardUnpadded, "A"},
      {"QQ", V::Standard, std::nullopt},         // padding missing
      {"QQ=", V::Standard, std::nullopt},        // padding short
      {"QQ===", V::Standard, std::nullopt},      // padding long
      {"QR==", V::Standard, std::nullopt},       // unused bits set
      {"QUJ=", V::Standard, std::nullopt},
      {"QQ==\n", V::Standard, std::nullopt},     // trailing line break
      {" QUJD", V::Standard, std::nullopt},
      {"QU JD", V::Standard, std::nullopt},
      {"-_8=", V::Standard, std::nullopt},       // wrong alphabet
      {"+/8=", V::UrlSafe, std::nullopt},
      {"QQ==", V::StandardUnpadded, std::nullopt},
      {"QUJDQQ==QUJD", V::Standard, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    const auto out = kvr_core::decode_base64(r.text, r.variant);
    // Asserted, so a mismatch ends the test before `*r.decoded` could be read while empty.
    ASSERT_EQ(out.has_value(), r.decoded.has_value());
    if (out) {
      EXPECT_EQ(*out, bytes(*r.decoded));
    }
  }
}

TEST(Base64Test, EncodeRoundTrips) {
  // The length is passed because the leading NUL would otherwise end the text at once. Ten bytes
  // are three full groups and one over, so the padded variants have to write two `=`.
  const auto data = bytes(std::string("\x00\xfb\xff kavrel", 10));
  for (const auto v : {Base64Variant::Standard, Base64Variant::StandardUnpadded, Base64Variant::UrlSafe,
                       Base64Variant::UrlSafeUnpadded}) {
    EXPECT_EQ(kvr_core::decode_base64(kvr_core::encode_base64(data, v), v), data);
  }
  EXPECT_EQ(kvr_core::encode_base64(bytes("AB")), "QUI=");
}

TEST(DigestTest, KnownVectors) {
  const struct {
    DigestKind kind;
    std::string_view input;
    std::string_view hex;
  } rows[] = {
      {DigestKind::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestKind::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {DigestKind::Sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(kvr_core::hex_digest(r.kind, r.input), r.hex);
    // Ties the length function to real digests: two hex digits for each byte, so 40 for Sha1.
    EXPECT_EQ(r.hex.size(), kvr_core::digest_hex_length(r.kind));
  }
}

TEST(DigestTest, StreamingAndFileAgreeWithOneShot) {
  // 786449 bytes: cut into pieces of 1000 this leaves 449 for the last update, where `substr`
  // clamps the count.
  std::string big(3 * 256 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which fits neither 1000 nor a power of two, so a piece
  // dropped, repeated or swapped changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  kvr_test::TempDir dir;
  ASSERT_TRUE(kvr_core::platform::write_file_durably(dir / "blob", big));
  for (const auto kind : {DigestKind::Sha1, DigestKind::Sha256, DigestKind::Md5, DigestKind::Sha512}) {
    const std::string whole = kvr_core::hex_digest(kind, big);
    kvr_core::Hasher h(kind);
    for (std::size_t at = 0; at < big.size(); at += 1000) h.update(std::string_view(big).substr(at, 1000));
    EXPECT_EQ(h.finish_hex(), whole);
    // A finished hasher starts over.
    h.update("abc");
    EXPECT_EQ(h.finish_hex(), kvr_core::hex_digest(kind, "abc"));
    EXPECT_EQ(kvr_core::hex_digest_of_file(kind, dir / "blob"), whole);
  }
  // Several kinds in one read give what each alone gives.
  const DigestKind kinds[] = {DigestKind::Sha512, DigestKind::Sha1};
  // Results come back in the order the kinds were asked for, here Sha512 first.
  const auto both = kvr_core::hex_digests_of_file(kinds, dir / "blob");
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, (std::vector<std::string>{kvr_core::hex_digest(DigestKind::Sha512, big),
                                             kvr_core::hex_digest(DigestKind::Sha1, big)}));
  const auto missing = kvr_core::hex_digest_of_file(DigestKind::Sha1, dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().effective_kind(), kvr_core::IoErrorKind::NotFound);
}

TEST(DigestTest, RefusingLinksReadsOnlyTheFileItself) {
  kvr_test::TempDir dir;
  ASSERT_TRUE(kvr_core::platform::write_file_durably(dir / "blob", "abc"));
  std::filesystem::create_symlink(dir / "blob", dir / "link");
  const std::string abc = kvr_core::hex_digest(DigestKind::Sha256, "abc");
  // By default a link is followed, so it gives the digest of its target.
  EXPECT_EQ(kvr_core::hex_digest_of_file(DigestKind::Sha256, dir / "link"), abc);
  EXPECT_EQ(kvr_core::hex_digest_of_file(DigestKind::Sha256, dir / "blob", kvr_core::FileLinks::Refuse), abc);
  const auto refused = kvr_core::hex_digest_of_file(DigestKind::Sha256, dir / "link", kvr_core::FileLinks::Refuse);
  ASSERT_FALSE(refused);
  // The same link now fails with the system's own code for a link met where none is allowed.
  EXPECT_EQ(refused.error().os_code, ELOOP);
}

}  // namespace
