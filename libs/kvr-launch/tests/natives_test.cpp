// Natives extraction from jars built here, into real folders.

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kvr/launch/natives.hpp"
#include "kvr/testing/log_capture.hpp"
#include "launch_test_support.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_launch::extract_natives;
using kvr_launch::NativesJar;
using kvr_launch::NativesSummary;
using kvr_launch_testing::file_names;
using kvr_launch_testing::read_file;
using kvr_launch_testing::TempDir;
using kvr_launch_testing::write_file;
using kvr_launch_testing::write_jar;

// Every test gets its own temporary root, and the natives folder is only a path below it until
// something creates it.
class Natives : public ::testing::Test {
 protected:
  TempDir temp;
  // Built from temp, so it must stay declared after it: members are initialised in declaration
  // order.
  fs::path dir = temp / "versions/v/natives";
};

TEST_F(Natives, OnlyLibrariesWithSafeNamesLandFlatInTheFolder) {
  const fs::path jar = temp / "libraries/n.jar";
  // This is where "../evil.so" would land when joined to the natives folder, and the same path
  // also goes into the jar as an absolute entry name.
  const fs::path outside = temp / "versions/v/evil.so";
  // Four of these fifteen entries may land. The suffix check ignores case, which lets LWJGL.DLL
  // and libfoo.SO in, and looks at the end of the name, which keeps lwjgl.dll.sha1 out.
  // META-INF/signed.so has a good suffix and falls only to the exclusion prefix passed with the
  // jar.
  write_jar(jar, {
                     {"org/lwjgl/linux/x64/liblwjgl.so", "lwjgl"},
                     {"LWJGL.DLL", "dll"},
                     {"libfoo.SO", "foo"},
                     {"mac/x.dylib", "mac"},
                     {"lwjgl.dll.sha1", "sum"},
                     {"readme.txt", "text"},
                     {"META-INF/MANIFEST.MF", "m"},
                     {"META-INF/signed.so", "excluded"},
                     {"dir/", ""},
                     {"../evil.so", "up"},
                     {"../../versions/v/evil.so", "up2"},
                     {outside.string(), "absolute"},
                     {"a/../b.so", "back"},
                     {"C:/evil.dll", "drive"},
                     {"win\\evil.dll", "backslash"},
                 });
  kvr_testing::LogCapture log;
  auto summary = extract_natives(std::vector<NativesJar>{{jar, {"META-INF/"}}}, dir);
  ASSERT_TRUE(summary) << summary.error().message;
  // The names come back sorted by byte value, so capitals lead. The exact list also proves that
  // evil.dll did not arrive, neither from the drive path nor from the backslash name.
  EXPECT_EQ(file_names(dir), (std::vector<std::string>{"LWJGL.DLL", "libfoo.SO", "liblwjgl.so", "x.dylib"}));
  EXPECT_EQ(read_file(dir / "liblwjgl.so"), "lwjgl");
  // The three numbers are files written, files kept and files removed, in that order. Refused
  // entries are not counted anywhere.
  EXPECT_EQ(*summary, (NativesSummary{4, 0, 0}));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(temp / "versions/evil.so"));
  EXPECT_FALSE(fs::exists(dir / "evil.so"));
  // "a/../b.so" would stay inside the folder once resolved, yet it is refused as well: a name with
  // a parent step is dropped, not tidied up.
  EXPECT_FALSE(fs::exists(dir / "b.so"));
  EXPECT_EQ(file_names(temp / "versions/v"), (std::vector<std::string>{"natives"}));
}

TEST_F(Natives, ABuiltLibraryLoadsFromTheFolder) {
  const fs::path source = temp / "answer.c";
  write_file(source, "int kvr_answer(void) { return 42; }\n");
  const fs::path built = temp / "libanswer.so";
  // The command goes through a shell, so both paths stand in single quotes.
  const std::string command = "gcc -shared -fPIC -o '" + built.string() + "' '" + source.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const fs::path jar = temp / "libraries/answer-natives-linux.jar";
  // The library is full of zero bytes. It survives the trip because read_file and write_jar carry
  // it as a std::string with its own length, not as a C string.
  write_jar(jar, {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"linux/x64/libanswer.so", read_file(built)}});

  ASSERT_TRUE(extract_natives(std::vector<NativesJar>{{jar, {"META-INF/"}}}, dir));
  // The path contains a slash, so the loader opens exactly this file and searches no library
  // folders. RTLD_NOW resolves the symbols here, so a damaged copy fails at this line and not at
  // the later call.
  void* handle = ::dlopen((dir / "libanswer.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto* answer = reinterpret_cast<int (*)()>(::dlsym(handle, "kvr_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  ::dlclose(handle);
}

TEST_F(Natives, LaterRunsKeepWhatFitsAndRemoveLeftovers) {
  const fs::path first = temp / "libraries/first.jar";
  const fs::path second = temp / "libraries/second.jar";
  write_jar(first, {{"liba.so", "aaaa"}, {"libb.so", "bbbb"}});
  write_jar(second, {{"x/libb.so", "longer b"}, {"libc.so", "cc"}});
  const std::vector<NativesJar> jars{{first, {}}, {second, {}}};

  // The later jar wins a name when its size differs, and the name counts as written twice.
  auto run1 = extract_natives(jars, dir);
  ASSERT_TRUE(run1);
  // Two files from the first jar plus two from the second make 4, with libb.so counted both times:
  // its 4 bytes were replaced by 8.
  EXPECT_EQ(*run1, (NativesSummary{4, 0, 0}));
  EXPECT_EQ(read_file(dir / "libb.so"), "longer b");

  // A file replaced by a new one normally gets another inode number, so an equal number backs up
  // the "kept" count for liba.so.
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto a_inode = inode(dir / "liba.so");
  auto run2 = extract_natives(std::vector<NativesJar>{{first, {}}, {second, {}}}, dir);
  ASSERT_TRUE(run2);
  // libb.so of the first jar has another size than the file now there, so it is written and then
  // the second jar's copy again.
  EXPECT_EQ(*run2, (NativesSummary{2, 2, 0}));
  // liba.so and libc.so had the right size already and are the two kept files of this run.
  EXPECT_EQ(inode(dir / "liba.so"), a_inode);

  auto steady = extract_natives(std::vector<NativesJar>{{second, {}}}, dir);
  ASSERT_TRUE(steady);
  // With the first jar gone from the list, liba.so belongs to nobody and is the one removal. The
  // next run finds nothing left to remove.
  EXPECT_EQ(*steady, (NativesSummary{0, 2, 1}));
  auto again = extract_natives(std::vector<NativesJar>{{second, {}}}, dir);
  EXPECT_EQ(*again, (NativesSummary{0, 2, 0}));

  // A wrong size is rewritten; a stale library and a stray file go; folders and links to
  // folders stay.
  write_file(dir / "libc.so", "wrong size");
  write_file(dir / "liblegacy.so", "old");
  fs::create_directory(dir / "keep");
  // The link leads to the temporary root, which holds the jars and this very folder. A cleanup
  // that followed it would delete its own input.
  fs::create_directory_symlink(temp.path(), dir / "link");
  kvr_testing::LogCapture log;
  auto fixed = extract_natives(std::vector<NativesJar>{{second, {}}}, dir);
  const std::string lines = log.take();
  ASSERT_TRUE(fixed);
  // libc.so has 10 bytes instead of 2 and is written, libb.so is kept, liblegacy.so is removed.
  EXPECT_EQ(*fixed, (NativesSummary{1, 1, 1}));
  EXPECT_EQ(read_file(dir / "libc.so"), "cc");
  EXPECT_EQ(file_names(dir), (std::vector<std::string>{"keep", "libb.so", "libc.so", "link"}));
  EXPECT_EQ(kvr_testing::count_of(lines, "清理上一版残留的 natives"), 1U);
  EXPECT_TRUE(fs::exists(temp.path()));
}

TEST_F(Natives, BrokenJarsAreSkippedAndTheRunGoesOn) {
  const fs::path good = temp / "libraries/good.jar";
  const fs::path not_zip = temp / "libraries/not-zip.jar";
  write_jar(good, {{"libgood.so", "g"}});
  write_file(not_zip, "this is no archive");
  kvr_testing::LogCapture log;
  // The good jar comes last, so a run that stopped at either bad one would write nothing.
  auto summary = extract_natives(
      std::vector<NativesJar>{{temp / "libraries/absent.jar", {}}, {not_zip, {}}, {good, {}}}, dir);
  const std::string lines = log.take();
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, (NativesSummary{1, 0, 0}));
  // A missing file and a file that is no zip give different messages, one each here. Neither turns
  // the whole run into an error.
  EXPECT_EQ(kvr_testing::count_of(lines, "natives 包打不开，已跳过"), 1U);
  EXPECT_EQ(kvr_testing::count_of(lines, "natives 包不是有效 zip，已跳过"), 1U);
  EXPECT_NE(lines.find("absent.jar"), std::string::npos);
}

TEST_F(Natives, EmptyListEmptiesTheFolderAndAFileInTheWayFails) {
  write_file(dir / "liba.so", "a");
  write_file(dir / "notes.txt", "n");
  auto emptied = extract_natives({}, dir);
  ASSERT_TRUE(emptied);
  // notes.txt counts too: the cleanup takes plain files of any name, not only libraries.
  EXPECT_EQ(*emptied, (NativesSummary{0, 0, 2}));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_TRUE(file_names(dir).empty());

  write_file(temp / "blocked", "a file where a folder must be");
  // The parent is a regular file, so creating the folder fails whatever rights the tests run with.
  // Only the start of the message is compared, since the reason after it comes from the system.
  auto failed = extract_natives({}, temp / "blocked" / "natives");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("创建 natives 目录：", 0), 0U) << failed.error().message;
}

}  // namespace
