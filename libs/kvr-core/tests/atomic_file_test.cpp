/*
 * Exercises file replacement through a temporary sibling that is written in full and then renamed
 * over the target, so a reader sees the old content or the new, not a mixture. The tests compare
 * the complete listing of a fresh folder after an operation, which exposes any temporary left
 * behind. They cover foreign entries at the temporary name, failures at several steps, a dropped
 * privilege and a process killed just before the rename. The reading tests check size limits and
 * error kinds, and the move-aside tests check that an existing backup is kept.
 */
#include "kvr/core/platform/atomic_file.hpp"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kvr/core/platform/file_read.hpp"
#include "platform/atomic_file_hooks.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kvr_core::IoErrorKind;
namespace platform = kvr_core::platform;

// Returns a sorted set because directory_iterator promises no order. Names that start with a dot
// are included, so hidden temporaries show up in the comparisons too.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(AtomicFileTest, WritesAndReplacesLeavingNothingElse) {
  kvr_test::TempDir dir;
  const auto target = dir / "config.toml";
  ASSERT_TRUE(platform::write_file_durably(target, "a = 1\n"));
  EXPECT_EQ(platform::read_file(target), "a = 1\n");
  ASSERT_TRUE(platform::write_file_durably(target, "a = 2\n"));
  EXPECT_EQ(platform::read_file(target), "a = 2\n");
  // Empty content is a valid write: the file must exist with no bytes, not be skipped.
  ASSERT_TRUE(platform::write_file_durably(dir / "empty", ""));
  EXPECT_EQ(platform::read_file(dir / "empty"), "");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.toml", "empty"}));
}

TEST(AtomicFileTest, NamedTemporaryIsEmptiedAndNeverFollowed) {
  kvr_test::TempDir dir;
  const auto target = dir / "config.toml";
  const auto temp = dir / "config.toml.tmp";
  // The unnamed stream closes at the end of the statement, so the 100 bytes are on file before
  // create_named runs. If they were not cleared, the 6 new bytes would be followed by 94 leftover
  // x characters.
  std::ofstream(temp) << std::string(100, 'x');
  auto file = platform::AtomicFile::create_named(target, temp);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("a = 1\n"));
  ASSERT_TRUE(file->flush());
  // Writing and flushing do not touch the target; the state changes with commit.
  EXPECT_FALSE(file->renamed());
  ASSERT_TRUE(file->commit());
  EXPECT_TRUE(file->renamed());
  EXPECT_EQ(platform::read_file(target), "a = 1\n");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.toml"}));

  // A foreign entry at the name never blocks the save and is never written through: the save
  // goes through a unique name beside the target and the entry stays as it was.
  const auto outside = dir / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "kept") << "kept";
  // `make` is a plain function pointer, so the lambdas in the table cannot capture and get both
  // paths as arguments.
  struct Case {
    const char* what;
    void (*make)(const fs::path& temp, const fs::path& outside);
  };
  const Case cases[] = {
      {"link to a file", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "kept", t); }},
      {"dangling link", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o / "none", t); }},
      {"link to a folder", [](const fs::path& t, const fs::path& o) { fs::create_directory_symlink(o, t); }},
      {"empty folder", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }},
      {"full folder", [](const fs::path& t, const fs::path&) { fs::create_directories(t / "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make(temp, outside);
    const std::string body = std::string("case = \"") + c.what + "\"\n";
    auto file = platform::AtomicFile::create_named(target, temp);
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_NE(file->temp_path(), temp);
    ASSERT_TRUE(file->write(body));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(platform::read_file(target), body);
    // The foreign entry is still listed and the unique temporary is not, so commit consumed its
    // own file and left the other alone.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"config.toml", "config.toml.tmp", "outside"}));
    // For the dangling link this also proves that no file called "none" was created through it.
    EXPECT_EQ(names_in(outside), std::set<std::string>{"kept"});
    EXPECT_EQ(platform::read_file(outside / "kept"), "kept");
    // remove_all deletes a link itself, not what it points to, so `outside` is intact for the next
    // case.
    fs::remove_all(temp);
  }

  // A leftover that shares its content with another name: only the name goes.
  fs::create_hard_link(outside / "kept", temp);
  auto shared = platform::AtomicFile::create_named(target, temp);
  ASSERT_TRUE(shared);
  // The requested name is used again, yet `kept` must hold its old content below. Truncating the
  // leftover in place would empty the data that both names share.
  EXPECT_EQ(shared->temp_path(), temp);
  ASSERT_TRUE(shared->write("a = 4\n"));
  ASSERT_TRUE(shared->commit());
  EXPECT_EQ(platform::read_file(target), "a = 4\n");
  EXPECT_EQ(platform::read_file(outside / "kept"), "kept");
}

TEST(ReadFileTest, ALimitRefusesALongerFileUnread) {
  kvr_test::TempDir dir;
  std::ofstream(dir / "ten") << "0123456789";
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  EXPECT_EQ(platform::read_file(dir / "ten", 10), "0123456789");
  auto over = platform::read_file(dir / "ten", 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "文件超过 9 字节，不予读取");
  // A file grown past the limit is refused by its size, even when most of it is a hole.
  fs::resize_file(dir / "ten", platform::kProgramFileLimit + 1);
  EXPECT_FALSE(platform::read_file(dir / "ten", platform::kProgramFileLimit));
  // A stream without a size ends at the limit instead of filling memory.
  auto endless = platform::read_file("/dev/zero", 1 << 20);
  // /dev/zero never reports an end, so this call returns only because reading stops once 1 << 20
  // bytes, 1 MiB, are exceeded.
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().effective_kind(), IoErrorKind::Other);
  EXPECT_EQ(platform::read_file(dir / "none", 10).error().effective_kind(), IoErrorKind::NotFound);
}

TEST(AtomicFileTest, AppliesTheRequestedMode) {
  kvr_test::TempDir dir;
  ASSERT_TRUE(platform::write_file_durably(dir / "accounts.toml", "x", 0600));
  struct stat st {};
  ASSERT_EQ(stat((dir / "accounts.toml").c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFileTest, UncommittedFileLeavesNoTrace) {
  kvr_test::TempDir dir;
  ASSERT_TRUE(platform::write_file_durably(dir / "f", "old"));
  {
    auto file = platform::AtomicFile::create(dir / "f");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new"));
    EXPECT_TRUE(fs::exists(file->temp_path()));
    // The temporary must be in the target's own folder, because a rename cannot cross file
    // systems. Leaving this block destroys the uncommitted object, which has to remove that file.
    EXPECT_EQ(file->temp_path().parent_path(), dir.path());
  }
  EXPECT_EQ(platform::read_file(dir / "f"), "old");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"});
}

TEST(AtomicFileTest, FailuresReportTheirKindAndCleanUp) {
  kvr_test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "folder" / "inside");

  // A file where a folder is expected.
  auto under_file = platform::write_file_durably(dir / "file" / "x", "y");
  ASSERT_FALSE(under_file);
  // A path that runs through a regular file gives ENOTDIR, which is grouped with missing paths.
  EXPECT_EQ(under_file.error().effective_kind(), IoErrorKind::NotFound);

  auto missing_folder = platform::write_file_durably(dir / "none" / "x", "y");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().effective_kind(), IoErrorKind::NotFound);

  // Renaming over a non-empty folder fails after the temporary file was written: it goes away.
  auto over_folder = platform::write_file_durably(dir / "folder", "y");
  ASSERT_FALSE(over_folder);
  // The system's own error code must survive the cleanup that follows the failed rename.
  EXPECT_TRUE(over_folder.error().os_code.has_value());
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"file", "folder"}));
}

TEST(AtomicFileTest, UnwritableFolderIsAPermissionError) {
  // Root ignores folder permissions, so the refusal can be provoked only as another user, and only
  // root can switch to one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  kvr_test::TempDir dir;  // root's, 0700
  const auto r = kvr_test::run_in_child({}, [&] {
    // The order matters: groups go first, then the group id, then the user id, because a process
    // that has given up root may no longer change its groups. The result 99 means the switch
    // failed, 1 that the write wrongly succeeded, and 2 that it failed with another kind.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 99;
    auto w = platform::write_file_durably(dir / "x", "y");
    if (w) return 1;
    return w.error().effective_kind() == IoErrorKind::PermissionDenied ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// Stops the writing child right before its rename and tells the test which temporary file it made.
int g_ready_fd = -1;
void announce_and_wait(const fs::path& temp, const fs::path&) {
  const std::string name = temp.filename().string() + "\n";
  (void)!write(g_ready_fd, name.data(), name.size());
  // pause returns after a handled signal, so the loop keeps the child in place until it is killed.
  for (;;) pause();
}

TEST(AtomicFileTest, CrashBeforeRenameKeepsTheOldFile) {
  kvr_test::TempDir dir;
  const auto target = dir / "instance.toml";
  const std::string old_content = "name = \"old\"\n";
  ASSERT_TRUE(platform::write_file_durably(target, old_content));
  const std::string new_content(1 << 20, 'n');

  int fds[2];
  // The pipe has to exist before the fork, so that both processes inherit its ends.
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    g_ready_fd = fds[1];
    // Set after the fork, so it affects the child's copy alone; the parent's own write at the end
    // of the test would otherwise hang.
    platform::testing::set_before_rename_hook(&announce_and_wait);
    (void)platform::write_file_durably(target, new_content);
    // _exit skips destructors and the test framework's shutdown, which must not run twice. Status
    // 3 would also fail the WIFSIGNALED check in the parent.
    _exit(3);  // the hook never returns
  }
  // While the parent holds a write end, read cannot report end of file, and a child that died
  // before announcing would block the test forever.
  close(fds[1]);
  std::string temp_name;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') temp_name += c;
  close(fds[0]);
  ASSERT_FALSE(temp_name.empty());
  // SIGKILL cannot be caught, so no destructor in the child gets to remove the temporary, just as
  // in a real crash.
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(platform::read_file(target), old_content);
  // The complete new content sits only under the hidden temporary name.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"instance.toml", temp_name}));
  // The leading dot hides the file, and the varying part after the prefix is why the test has to
  // learn the name through the pipe.
  EXPECT_TRUE(temp_name.starts_with(".instance.toml.tmp-"));
  EXPECT_EQ(platform::read_file(dir / temp_name), new_content);

  // The next write goes through regardless of the leftover.
  ASSERT_TRUE(platform::write_file_durably(target, "name = \"new\"\n"));
  EXPECT_EQ(platform::read_file(target), "name = \"new\"\n");
}

TEST(MoveAsideTest, RenamesBesideWithoutReplacing) {
  kvr_test::TempDir dir;
  const auto file = dir / "accounts.toml";
  std::ofstream(file) << "first";
  const auto a = platform::move_aside(file, 1700000000123);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, dir / "accounts.toml.broken-1700000000123");
  std::ofstream(file) << "second";
  // The same timestamp is passed again while the name ending in 123 is taken, so the number goes
  // up by one to 124 and the first backup keeps its content.
  const auto b = platform::move_aside(file, 1700000000123);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, dir / "accounts.toml.broken-1700000000124");
  EXPECT_EQ(platform::read_file(*a), "first");
  EXPECT_EQ(platform::read_file(*b), "second");
  EXPECT_FALSE(fs::exists(file));

  const auto gone = platform::move_aside(dir / "missing.toml");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().effective_kind(), IoErrorKind::NotFound);
}

// A missing parent folder counts as NotFound just like a missing file, while a folder given as the
// file is Other.
TEST(ReadFileTest, ErrorsCarryTheirKind) {
  kvr_test::TempDir dir;
  const struct {
    fs::path path;
    IoErrorKind kind;
  } rows[] = {
      {dir / "missing", IoErrorKind::NotFound},
      {dir / "missing" / "deeper", IoErrorKind::NotFound},
      {dir.path(), IoErrorKind::Other},  // a folder
  };
  for (const auto& r : rows) {
    const auto got = platform::read_file(r.path);
    ASSERT_FALSE(got) << r.path;
    EXPECT_EQ(got.error().effective_kind(), r.kind) << r.path;
  }
}

}  // namespace
