/*
 * Hashes small files with known digests, then judges the same content against tables of expected
 * lengths and digests. Facts are first gathered from disk for the checks at hand, and a separate
 * step compares them, so a mismatch is a failed verdict while an unreadable file is an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kvr/download/checks.hpp"

namespace kvr_download {
namespace {

namespace fs = std::filesystem;

TEST(FileDigests, KnownValuesAndErrors) {
  auto dir = fs::temp_directory_path() / ("kvr-digest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "empty");
  {
    // The inner scope closes the stream, so the bytes have reached the file before it is hashed.
    std::ofstream big(dir / "abc", std::ios::binary);
    big << "abc";
  }
  using kvr_core::DigestKind;
  auto sha1 = [](const fs::path& p) { return kvr_core::hex_digest_of_file(DigestKind::Sha1, p); };
  EXPECT_EQ(sha1(dir / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1(dir / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto missing = sha1(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().effective_kind(), kvr_core::IoErrorKind::NotFound);
  // Reading a directory fails with the read error itself.
  EXPECT_FALSE(sha1(dir));

  // The facts of a file on disk against its checks: the one verdict.
  const FileDigest abc_sha1{DigestKind::Sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"};
  const FileDigest abc_md5{DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72"};
  // An absent length or an empty digest list demands nothing; whatever is present must all match.
  const struct {
    const char* name;
    FileChecks checks;
    bool passes;
  } rows[] = {
      {"nothing to check", {}, true},
      {"exact length", {3, {}}, true},
      {"another length", {4, {}}, false},
      {"digest in either case", {std::nullopt, {abc_sha1}}, true},
      {"every digest must match", {std::nullopt, {abc_sha1, abc_md5}}, true},
      {"one wrong digest fails", {std::nullopt, {abc_sha1, {DigestKind::Md5, std::string(32, '0')}}}, false},
      {"length and digest", {3, {abc_md5}}, true},
      {"right digest, wrong length", {2, {abc_md5}}, false},
  };
  for (const auto& row : rows) {
    auto facts = file_facts_on_disk(dir / "abc", row.checks);
    // Facts must be available even in rows that fail: a wrong length or digest is not a read
    // error.
    ASSERT_TRUE(facts) << row.name;
    EXPECT_EQ(file_passes(row.checks, *facts), row.passes) << row.name;
  }
  // A digest the facts lack is a failure, never a pass.
  EXPECT_FALSE(file_passes({std::nullopt, {abc_sha1}}, FileFacts{3, {}}));
  // A known SHA-1 wins and the length 7 is dropped; the length serves only when there is no
  // digest.
  EXPECT_EQ(FileChecks::sha1_or_length("ab", 7).digests, (std::vector<FileDigest>{{DigestKind::Sha1, "ab"}}));
  EXPECT_FALSE(FileChecks::sha1_or_length("ab", 7).length);
  EXPECT_EQ(FileChecks::sha1_or_length(std::nullopt, 7).length, 7u);
  // A length of 0 counts as unknown, which leaves nothing to check.
  EXPECT_TRUE(FileChecks::sha1_or_length(std::nullopt, 0).empty());
  fs::remove_all(dir);

  EXPECT_TRUE(digest_text_matches("a9993e36", "A9993E36"));
  // Letter case is ignored but a matching prefix is not enough: 7 characters never match 8, nor
  // does an empty text.
  EXPECT_FALSE(digest_text_matches("a9993e36", "a9993e3"));
  EXPECT_FALSE(digest_text_matches("a9993e36", ""));
}

}  // namespace
}  // namespace kvr_download
