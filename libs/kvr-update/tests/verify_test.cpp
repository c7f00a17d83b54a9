/*
 * Pins down two checks: the manifest's Ed25519 signature, and an update file's kind, size and
 * SHA-256 digest. The signature errors tell the stages apart: Parse for a malformed signature,
 * Unsupported for an unusable key, Validation for a mismatch. Many cases compare the whole
 * AppError, so a change to its wording needs a change here too.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "kvr/core/digest.hpp"
#include "kvr/update/verify.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

using kvr_core::ErrorCode;
using kvr_update_test::TempDir;
using kvr_update_test::TestSigner;
using kvr_update_test::write_file;

const std::string kManifest = "{\"schema\":2,\"version\":\"0.2.0\"}\n";

TEST(ManifestSignature, ExactBytesUnderTheKeyVerify) {
  const TestSigner signer;
  const std::string sig = signer.sign(kManifest);
  EXPECT_TRUE(verify_manifest_signature(kManifest, sig, signer.public_key()));
  // White space around the base64 of the signature or key is ignored, whereas one extra space in
  // the manifest itself breaks the match.
  EXPECT_TRUE(verify_manifest_signature(kManifest, "  " + sig + "\n", signer.public_key()));
  EXPECT_TRUE(verify_manifest_signature(kManifest, sig, "\n" + signer.public_key() + " "));

  const TestSigner other;
  std::string changed = kManifest;
  changed[3] ^= 0x01;
  const std::string mismatches[][2] = {
      {changed, sig},
      {kManifest + " ", sig},
      {kManifest.substr(0, kManifest.size() - 1), sig},
      {kManifest, other.sign(kManifest)},
  };
  for (const auto& [text, signature] : mismatches) {
    auto r = verify_manifest_signature(text, signature, signer.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (kvr_core::AppError{ErrorCode::Validation, "更新清单签名不匹配", "签名与清单内容不一致",
                                             "清单可能已被篡改，本次更新已中止", false}));
  }
}

// Forms that lenient Ed25519 verifiers let through.
TEST(ManifestSignature, StrictFormRefusesSmallOrderAndNonCanonicalS) {
  const TestSigner signer;
  // R = the identity point (small order), S = 0.
  std::array<std::uint8_t, 64> small_order{};
  // A point is encoded as its little-endian y coordinate plus a sign bit; the identity has y = 1,
  // hence a single 1 in the first byte.
  small_order[0] = 1;
  // S + L: the same signature with a scalar that is not reduced below the group order.
  auto unreduced = signer.raw_sign(kManifest);
  // The group order L, lowest byte first like S itself, which fills bytes 32 to 63 of the
  // signature.
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Byte-wise addition with carry. S is below L and L is just over 2^252, so S + L fits in 32
  // bytes and no carry is left at the end. L times the base point is the identity, so the new
  // scalar satisfies the same curve equation and only a range check on S can refuse it.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = unreduced[32 + i] + kOrder[i] + carry;
    unreduced[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // Both are well-formed 64-byte values, so they must fail as mismatches and not as malformed
  // text.
  for (const auto& raw : {small_order, unreduced}) {
    auto r = verify_manifest_signature(kManifest, kvr_core::encode_base64(raw), signer.public_key());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().title, "更新清单签名不匹配");
  }
}

TEST(ManifestSignature, MalformedSignatureOrKey) {
  const TestSigner signer;
  const std::string sig = signer.sign(kManifest);
  // The 88 characters for 64 bytes end in ==, and the character before them carries only two data
  // bits. B has the value 1, which sets one of its four unused bits.
  const std::string malformed[] = {
      sig.substr(0, 40) + "\n" + sig.substr(40),                              // split over two lines
      sig.substr(0, sig.size() - 2),                                          // no padding
      kvr_core::encode_base64(std::vector<std::uint8_t>(63, 1)),              // 63 bytes
      kvr_core::encode_base64(std::vector<std::uint8_t>(65, 1)),              // 65 bytes
      sig.substr(0, sig.size() - 3) + "B==",                                  // unused bits set
      "",
  };
  for (const auto& s : malformed) {
    auto r = verify_manifest_signature(kManifest, s, "not a key");  // the signature is looked at first
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error(), (kvr_core::AppError{ErrorCode::Parse, "更新清单签名无效", "签名格式不是 base64 的 64 字节",
                                             "清单文件可能被改动，请稍后重试", false}));
  }
  auto short_key = verify_manifest_signature(kManifest, sig, kvr_core::encode_base64(std::vector<std::uint8_t>(31, 1)));
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error(), (kvr_core::AppError{ErrorCode::Unsupported, "无法校验更新清单",
                                                   "内置公钥格式不正确（应为 base64 的 32 字节）", std::nullopt, false}));
  // It has the right length, so it gets past the size check that stopped the 31-byte key and fails
  // only as a curve point.
  std::array<std::uint8_t, 32> not_a_point{};
  not_a_point.fill(0xff);
  auto bad_point = verify_manifest_signature(kManifest, sig, kvr_core::encode_base64(not_a_point));
  ASSERT_FALSE(bad_point);
  EXPECT_EQ(bad_point.error().message, "内置公钥不是合法的 Ed25519 公钥");
  EXPECT_EQ(bad_point.error().code, ErrorCode::Unsupported);
}

TEST(ManifestSignature, BuiltInKeyIsUsable) {
  // A fresh signer's key differs from the built-in one, so the expected result is a mismatch; an
  // unusable built-in key would give Unsupported instead.
  auto r = verify_manifest_signature(kManifest, TestSigner().sign(kManifest), built_in_update_public_key());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "更新清单签名不匹配") << "the build's key decodes to a valid point";
}

TEST(UpdateFile, ChecksKindSizeAndDigest) {
  TempDir dir;
  const std::string content = "launcher bytes";
  const std::string digest = kvr_core::hex_digest(kvr_core::DigestKind::Sha256, content);
  write_file(dir / "f", content);
  std::filesystem::create_directory(dir / "d");
  // The link leads to a file with the right size and digest, so its refusal below shows that links
  // are not followed.
  ASSERT_EQ(::symlink((dir / "f").c_str(), (dir / "link").c_str()), 0);

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_update_file(dir / "f", content.size(), " " + upper + "\n"));
  // An expected size of 0 switches the size comparison off: the 14-byte file passes on its digest
  // alone.
  EXPECT_TRUE(verify_update_file(dir / "f", 0, digest));

  auto missing = verify_update_file(dir / "none", 1, digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_TRUE(missing.error().message.starts_with("检查更新文件：")) << missing.error().message;
  EXPECT_EQ(missing.error().hint, "文件可能已被安全软件隔离，请重新下载");

  for (const char* name : {"d", "link"}) {
    auto r = verify_update_file(dir / name, content.size(), digest);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), (kvr_core::AppError{ErrorCode::Validation, "更新文件无效", "下载到的不是一个文件",
                                             std::nullopt, false}));
  }

  auto size = verify_update_file(dir / "f", content.size() + 1, digest);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), (kvr_core::AppError{ErrorCode::Validation, "更新文件校验失败",
                                              "大小不符：应为 15 字节，实际 14 字节", "下载可能被中断，请重新下载", true}));

  // The error quotes the expected digest as given, blanks included, although blanks around a
  // matching digest are ignored.
  const std::string wrong = " " + std::string(64, '0') + " ";
  auto hash = verify_update_file(dir / "f", 0, wrong);
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), (kvr_core::AppError{ErrorCode::Validation, "更新文件校验失败",
                                              "哈希不符：应为 " + wrong + "，实际 " + digest,
                                              "文件可能被篡改或损坏，请重新下载", true}));
}

TEST(UpdateFile, DigestStreamsAcrossBlockBoundaries) {
  TempDir dir;
  // One byte, exactly one and two times 64 KiB, and 64 KiB plus one, where the last byte stands
  // alone after the full 64 KiB.
  for (std::size_t size : {std::size_t{1}, std::size_t{65536}, std::size_t{131072}, std::size_t{65537}}) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
    write_file(dir / "f", content);
    const std::string digest = kvr_core::hex_digest(kvr_core::DigestKind::Sha256, content);
    EXPECT_TRUE(verify_update_file(dir / "f", size, digest)) << size;
    // The size stays the same, so only a digest that covers the very last byte can notice the
    // change.
    content.back() = static_cast<char>(content.back() ^ 1);
    write_file(dir / "f", content);
    EXPECT_FALSE(verify_update_file(dir / "f", size, digest)) << "last byte changed, " << size;
  }
}

}  // namespace
}  // namespace kvr_update
