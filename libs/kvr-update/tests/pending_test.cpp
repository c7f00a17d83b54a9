/*
 * Checks the record of a pending update: its exact JSON text, its way to disk and back, and
 * whether its file belongs in the update folder. What is written to pending.json is the output of
 * the text function, and the plain reader returns nothing for a damaged record and leaves the file
 * alone. The placed reader goes further: it also checks where the recorded file lies and deletes a
 * record that points elsewhere.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kvr/core/platform/file_read.hpp"
#include "kvr/update/pending.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;
namespace fs = std::filesystem;

TEST(PendingRecord, GoldenText) {
  const PendingUpdate record{"1.2.0", "D:\\Games\\data\\update\\.KVR-new-1.2.0.exe", 18446744073709551615ULL,
                             "AB\"c\t\x01", ""};
  EXPECT_EQ(*pending_update_text(record),
            "{\n"
            "  \"version\": \"1.2.0\",\n"
            "  \"file\": \"D:\\\\Games\\\\data\\\\update\\\\.KVR-new-1.2.0.exe\",\n"
            "  \"size\": 18446744073709551615,\n"
            "  \"sha256\": \"AB\\\"c\\t\\u0001\",\n"
            "  \"title\": \"\"\n"
            "}");
  const PendingUpdate chinese{"2.0.0-测试", "/opt/启动器/.kavrel-new-2.0.0", 0, "", "新版本\b\f\r\n"};
  EXPECT_EQ(*pending_update_text(chinese),
            "{\n  \"version\": \"2.0.0-测试\",\n  \"file\": \"/opt/启动器/.kavrel-new-2.0.0\",\n  \"size\": 0,\n"
            "  \"sha256\": \"\",\n  \"title\": \"新版本\\b\\f\\r\\n\"\n}");
  // The byte 0xFF never occurs in UTF-8, so this path cannot go into JSON text as it is; the
  // record is refused instead of being written with altered bytes.
  auto bad = pending_update_text(PendingUpdate{"1.0.0", fs::path("/tmp/\xff"), 1, "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "path contains invalid UTF-8 characters");
}

TEST(PendingRecord, WritesDurablyAndReadsBack) {
  TempDir dir;
  const fs::path folder = dir / "data" / "update";
  const PendingUpdate record{"1.2.0", "C:\\a\\b.exe", 42, "ff", "标题"};
  ASSERT_TRUE(write_pending_update(folder, record));
  EXPECT_EQ(read_file(folder / "pending.json"), *pending_update_text(record));
  EXPECT_FALSE(fs::exists(folder / "pending.json.tmp"));
  EXPECT_EQ(read_pending_update(folder), record);

  auto blocked = write_pending_update(dir / "data" / "update" / "pending.json" / "x", record);
  EXPECT_FALSE(blocked) << "a file where the folder should be is reported";

  // A record padded far past any real one is not read.
  std::ofstream(folder / "pending.json", std::ios::app) << std::string(64, ' ');
  ASSERT_EQ(read_pending_update(folder), record);
  // The unnamed stream is closed at the end of its statement, so the spaces are on disk before the
  // next read. Together with the record they pass the size limit, although as JSON they would be
  // harmless.
  std::ofstream(folder / "pending.json", std::ios::app) << std::string(kvr_core::platform::kProgramFileLimit, ' ');
  EXPECT_FALSE(read_pending_update(folder));

  ASSERT_TRUE(remove_pending_update(folder));
  EXPECT_FALSE(read_pending_update(folder));
  EXPECT_TRUE(remove_pending_update(folder)) << "nothing to remove is fine";
  EXPECT_EQ(update_dir("/opt/kavrel"), fs::path("/opt/kavrel/data/update"));
}

TEST(PendingRecord, ReaderCases) {
  const PendingUpdate full{"1.0.0", "/u/f", 5, "h", "t"};
  const PendingUpdate untitled{"1.0.0", "/u/f", 5, "h", ""};
  // A record may be an object in any key order or an array in field order; the title may be left
  // out, but the version may not. Sizes must be plain integers in range: 1e3 is refused, and
  // 18446744073709551616 is one above the limit. Empty strings and a relative path are accepted,
  // since this reader checks form and not meaning.
  const std::pair<std::string, std::optional<PendingUpdate>> cases[] = {
      {R"({"version":"1.0.0","file":"/u/f","size":5,"sha256":"h","title":"t"})", full},
      {" \t\r\n{\"title\":\"t\",\"sha256\":\"h\",\"size\":5,\"file\":\"/u/f\",\"version\":\"1.0.0\",\"x\":[{}]} \n", full},
      {R"({"version":"1.0.0","file":"/u/f","size":5,"sha256":"h"})", untitled},
      {R"(["1.0.0","/u/f",5,"h","t"])", full},
      {R"(["1.0.0","/u/f",5,"h"])", untitled},
      {R"({"version":"","file":"rel","size":18446744073709551615,"sha256":"","title":""})",
       PendingUpdate{"", "rel", 18446744073709551615ULL, "", ""}},
      {R"(["1.0.0","/u/f",5])", std::nullopt},
      {R"(["1.0.0","/u/f",5,"h","t",1])", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"version\":\"1.0.0\",\"file\":\"/u/f\",\"size\":5,\"sha256\":\"h\"}", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":5,"sha256":"h"} {})", std::nullopt},
      {R"({"version":"1.0.0","version":"1.0.0","file":"/u/f","size":5,"sha256":"h"})", std::nullopt},
      {R"({"file":"/u/f","size":5,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":1.0,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":1e3,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":-1,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":18446744073709551616,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":"5","sha256":"h"})", std::nullopt},
      {R"({"version":1,"file":"/u/f","size":5,"sha256":"h"})", std::nullopt},
      {R"({"version":"1.0.0","file":"/u/f","size":5,"sha256":"h","x":[1,}})", std::nullopt},
      {"{\"version\":\"\xff\",\"file\":\"/u/f\",\"size\":5,\"sha256\":\"h\"}", std::nullopt},
  };
  TempDir dir;
  for (const auto& [text, expected] : cases) {
    write_file(dir / "pending.json", text);
    EXPECT_EQ(read_pending_update(dir.path()), expected) << text;
    EXPECT_EQ(read_file(dir / "pending.json"), text) << "the reader leaves the file alone";
  }
}

TEST(PendingRecord, FileMustBeTheLauncherOfItsVersionInTheFolder) {
  TempDir dir;
  const fs::path folder = dir / "data" / "update";
  const fs::path launcher = folder / ".kavrel-new-1.2.0";
  // The launcher itself is never created, so the check works on paths alone, and x/.. is resolved
  // without a folder x.
  const std::pair<fs::path, bool> cases[] = {
      {launcher, true},
      {folder / "x" / ".." / ".kavrel-new-1.2.0", true},
      {folder / ".kavrel-new-1.3.0", false},
      {dir / ".kavrel-new-1.2.0", false},
      {"/usr/bin/sh", false},
      {".kavrel-new-1.2.0", false},
  };
  for (const auto& [file, ok] : cases) {
    // The leading v is dropped before the version is compared with the file name.
    const PendingUpdate record{"v1.2.0", file, 1, "h", ""};
    EXPECT_EQ(pending_file_is_in_place(folder, record, "kavrel"), ok) << file;
    // The record is written anew in each round because the placed reader may have deleted the last
    // one.
    ASSERT_TRUE(write_pending_update(folder, record));
    EXPECT_EQ(read_placed_pending_update(folder, "kavrel").has_value(), ok) << file;
    EXPECT_EQ(fs::exists(folder / "pending.json"), ok) << "a misplaced record is deleted: " << file;
  }
  EXPECT_TRUE(pending_file_is_in_place(folder, PendingUpdate{"1.2.0", folder / ".KVR-new-1.2.0.exe", 1, "", ""}, "KVR",
                                       ".exe"));
  EXPECT_FALSE(pending_file_is_in_place(folder, PendingUpdate{"1.2", launcher, 1, "", ""}, "kavrel"));
}

}  // namespace
}  // namespace kvr_update
