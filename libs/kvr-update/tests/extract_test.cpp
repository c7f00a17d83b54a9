/*
 * Tests extract_update_package on real zip files, built with libzip and in some cases altered
 * afterwards byte by byte. The fixture expects one launcher of 3003 bytes and its digest, and a
 * test varies what the package really holds. The cases follow the stages of extraction: opening
 * the package, finding the entry, checking its declared size, copying, then checking the length
 * and digest of the result. Besides the error, most cases check what is left at the target, since
 * that differs by stage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "kvr/core/digest.hpp"
#include "kvr/update/extract.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

using kvr_core::ErrorCode;
using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;
namespace fs = std::filesystem;

// One zip entry to build. For a folder only the name is used; content and deflate are ignored.
struct Entry {
  std::string name;
  std::string content;
  bool deflate = false;
  bool folder = false;
};

void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int err = 0;
  // ZIP_TRUNCATE lets a test build package after package at the same path.
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.folder) {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // With a last argument of 0 libzip neither copies nor frees the buffer, and it reads it only
    // in zip_close. The entries must therefore outlive that call, which the caller's list does.
    zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
    const zip_int64_t index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Rewrites a field of every local and central header (offsets from each signature).
void patch_headers(const fs::path& path, std::size_t local_offset, std::size_t central_offset,
                   const std::function<void(std::string&, std::size_t)>& patch) {
  // The search is a plain byte search over the whole file, so entry contents must not contain
  // these signatures themselves.
  std::string bytes = read_file(path);
  for (std::size_t at = 0; (at = bytes.find("PK\x03\x04", at)) != std::string::npos; at += 4) patch(bytes, at + local_offset);
  for (std::size_t at = 0; (at = bytes.find("PK\x01\x02", at)) != std::string::npos; at += 4) patch(bytes, at + central_offset);
  write_file(path, bytes);
}

// Zip fields are little-endian: 3003 is 0x0BBB and is stored as BB 0B 00 00.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string sha(std::string_view s) { return kvr_core::hex_digest(kvr_core::DigestKind::Sha256, s); }

class Extraction : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path package = dir / ".kavrel-new-0.2.0.zip";
  fs::path target = dir / ".kavrel-new-0.2.0";
  // 3003 bytes. The closing "end" gives DamagedPackages a unique spot to change.
  std::string launcher = std::string(3000, 'L') + "end";

  // Passes the size and digest of the genuine launcher whatever the package holds, so a wrong
  // package shows up as a mismatch.
  kvr_core::VoidResult extract(std::string_view name = "kavrel") {
    return extract_update_package(package, target, name, launcher.size(), sha(launcher));
  }
};

TEST_F(Extraction, FindsTheLauncherByItsLastNameComponent) {
  // The first package mixes both slash kinds and another letter case. The second has a folder of
  // the wanted name, which must be passed over. The third has two matches, and the first one has
  // to win, as "second" would fail the size check.
  const std::vector<Entry> packages[] = {
      {{"readme.txt", "hi"}, {"Kavrel-0.2.0/", "", false, true}, {"Kavrel-0.2.0\\bin/KAVREL", launcher, true}},
      {{"kavrel/", "", false, true}, {"kavrel", launcher}},
      {{"a/kavrel", launcher}, {"b/kavrel", "second"}},
  };
  for (const auto& entries : packages) {
    // From the second round on, the target still holds the previous result, so this also shows
    // that an existing file is replaced.
    make_zip(package, entries);
    ASSERT_TRUE(extract()) << entries.front().name;
    EXPECT_EQ(read_file(target), launcher);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, so exactly 0755 is required.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_TRUE(fs::exists(package)) << "the package is left to the caller";
  }
}

TEST_F(Extraction, NameMatchesAsciiCaseOnly) {
  // The second entry really ends in "..", so the failure for that name below shows that it is
  // refused even when present.
  make_zip(package, {{"x/ÄPP", launcher}, {"up/..", launcher}});
  for (std::string_view name : {"äpp", ".."}) {
    auto r = extract(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), (kvr_core::AppError{ErrorCode::Parse, "更新包里找不到启动器",
                                             "压缩包里没有「" + std::string(name) + "」", "更新包可能不完整，请重试",
                                             false}));
  }
  EXPECT_TRUE(extract("Äpp")) << "the same bytes outside ASCII, ASCII letters in any case";
}

TEST_F(Extraction, SizeChecksAroundTheSlack) {
  // Declared exactly expected + 4096: extracted, then too long.
  const std::string over(launcher.size() + 4096, 'x');
  // 3003 + 4096 = 7099 is still within the declared-size limit, so the copy runs and the length
  // check after it fails. That late failure also removes the target.
  make_zip(package, {{"kavrel", over}});
  auto at_slack = extract();
  ASSERT_FALSE(at_slack);
  EXPECT_EQ(at_slack.error().message, "解压出 7099 字节，清单写的是 3003");
  EXPECT_EQ(at_slack.error().hint, "这个更新包可能不完整，已中止更新");
  EXPECT_FALSE(fs::exists(target));

  // One byte more, 7100, is refused from the header alone, before the target is opened. The older
  // file is there to prove it.
  make_zip(package, {{"kavrel", over + "x"}});
  write_file(target, "older");
  auto declared = extract();
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), (kvr_core::AppError{ErrorCode::Parse, "更新包内容不对",
                                                  "压缩包里的文件声明为 7100 字节，清单写的是 3003",
                                                  "这个更新包可能被人改过，已中止更新", false}));
  EXPECT_EQ(read_file(target), "older") << "nothing is written after a declared-size failure";

  // One byte short (3002) and one too many (3004) both pass the declared-size check, so the exact
  // comparison after the copy must catch them.
  for (const std::string& body : {launcher.substr(1), launcher + "x"}) {
    make_zip(package, {{"kavrel", body}});
    auto r = extract();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().title, "更新包内容不对");
    EXPECT_EQ(r.error().message, "解压出 " + std::to_string(body.size()) + " 字节，清单写的是 3003");
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(Extraction, CopyStopsAtTheCapWhateverTheHeadersClaim) {
  // Deflated, so the compressed data itself decides how much comes out, not the patched size
  // field.
  make_zip(package, {{"kavrel", std::string(200000, 'a'), true}});
  // Both headers now declare the expected length for 200000 bytes of content.
  patch_headers(package, 22, 24, [&](std::string& b, std::size_t at) { put_u32(b, at, 3003); });
  auto r = extract();
  ASSERT_FALSE(r);
  // The copy ends at 7100 = 3003 + 4096 + 1, one byte past the slack, which is enough to tell that
  // the content is too long without writing all 200000 bytes.
  EXPECT_EQ(r.error().message, "解压出 7100 字节，清单写的是 3003");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Extraction, RightLengthWrongContentFailsTheDigest) {
  std::string forged = launcher;
  // The length stays 3003, so both size checks pass and only the digest can tell the difference.
  forged[0] = 'X';
  make_zip(package, {{"kavrel", forged}});
  auto r = extract();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().title, "更新文件校验失败");
  EXPECT_TRUE(r.error().message.starts_with("哈希不符")) << r.error().message;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Extraction, DamagedPackages) {
  write_file(package, "not a zip at all");
  auto not_zip = extract();
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error().title, "更新包已损坏");
  EXPECT_TRUE(not_zip.error().message.starts_with("无法读取压缩包：")) << not_zip.error().message;
  EXPECT_EQ(not_zip.error().hint, "文件可能在下载时损坏了，重试一次通常就好");
  EXPECT_TRUE(not_zip.error().retryable);

  // A stored entry with one byte of its content changed: the CRC check at its end fails.
  make_zip(package, {{"kavrel", launcher}});
  std::string bytes = read_file(package);
  // The content is stored uncompressed, so its text can be found in the package. "Lend" occurs
  // once, where the run of L ends, and offset 3 is its final letter.
  bytes[bytes.find("Lend") + 3] = 'D';
  write_file(package, bytes);
  auto crc = extract();
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().code, ErrorCode::Io);
  EXPECT_TRUE(crc.error().message.starts_with("解压更新文件：")) << crc.error().message;
  EXPECT_NE(crc.error().message.find("CRC"), std::string::npos) << crc.error().message;
  EXPECT_TRUE(fs::exists(target)) << "a partial launcher stays for the leftover cleanup";
  // Cleared so that the next case's check for a missing target is not confused by this partial
  // file.
  fs::remove(target);

  // The encryption flag set on the launcher entry.
  make_zip(package, {{"kavrel", launcher}});
  // Bit 0 of the flags marks encryption; the OR leaves the other flags alone. Both headers are
  // changed so that they still agree.
  patch_headers(package, 6, 8, [](std::string& b, std::size_t at) { b[at] = static_cast<char>(b[at] | 1); });
  auto encrypted = extract();
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(), (kvr_core::AppError{ErrorCode::Parse, "更新包已损坏", "Encryption method not supported",
                                                   std::nullopt, false}));
  EXPECT_FALSE(fs::exists(target));

  // The package cannot be opened, so the size and digest given here are never used.
  auto missing = extract_update_package(dir / "none.zip", target, "kavrel", 1, sha(""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_TRUE(missing.error().message.starts_with("打开更新包：")) << missing.error().message;

  make_zip(package, {{"kavrel", launcher}});
  // A folder in the target's place makes opening it for writing fail. The package itself is valid,
  // so the error can only come from the write side.
  fs::create_directory(target);
  auto unwritable = extract();
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().message.starts_with("写入更新文件：")) << unwritable.error().message;
}

}  // namespace
}  // namespace kvr_update
