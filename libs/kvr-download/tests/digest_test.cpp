#include <gtest/gtest.h>

#include <fstream>

#include "kvr/download/digest.hpp"

namespace kvr_download {
namespace {

namespace fs = std::filesystem;

TEST(FileDigests, KnownValuesAndErrors) {
  auto dir = fs::temp_directory_path() / ("kvr-digest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "empty");
  {
    std::ofstream big(dir / "abc", std::ios::binary);
    big << "abc";
  }
  EXPECT_EQ(sha1_file_blocking(dir / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_file_blocking(dir / "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto missing = sha1_file_blocking(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().effective_kind(), kvr_core::IoErrorKind::NotFound);
  // Reading a directory fails with the read error itself.
  EXPECT_FALSE(sha1_file_blocking(dir));
  fs::remove_all(dir);

  const unsigned char bytes[] = {0x0a, 0xff, 0x00};
  EXPECT_EQ(hex_lower(bytes), "0aff00");
  EXPECT_TRUE(digest_text_matches("a9993e36", "A9993E36"));
  EXPECT_FALSE(digest_text_matches("a9993e36", "a9993e3"));
  EXPECT_FALSE(digest_text_matches("a9993e36", ""));
}

}  // namespace
}  // namespace kvr_download
