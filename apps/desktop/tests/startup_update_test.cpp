// The program's own start with updates around it: the real executable (linked into a folder of
// the test's) with no display, so that it ends once the start-up steps before the window ran.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvr/update/helper.hpp"

// POSIX leaves it to the program to declare environ.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The code stays -1 unless the process exited by itself, so a death by signal cannot pass for an
// exit code. The text holds standard output and standard error together.
struct Outcome {
  int code = -1;
  std::string out;
};

// Each test gets a game folder with the executable and its data/update folder. Tests fill that
// folder with touch, run the program with start, and compare what left finds afterwards.
class ProgramStart : public ::testing::Test {
 protected:
  fs::path root;
  fs::path game;
  fs::path exe;
  fs::path update;

  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears what an earlier
    // process with the same id may have left.
    root = fs::temp_directory_path() / ("kvr-start-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    game = root / "game";
    update = game / "data" / "update";
    fs::create_directories(update);
    exe = game / "kavrel";
    // A link where it can be (the program is large); the running path is what the start reads.
    std::error_code ec;
    // A hard link has no target to resolve, so the running path stays inside the game folder,
    // where a symbolic link would lead back to the build. It fails across file systems, hence the
    // copy.
    fs::create_hard_link(KVR_KAVREL_BINARY, exe, ec);
    if (ec) fs::copy_file(KVR_KAVREL_BINARY, exe);
  }
  void TearDown() override { fs::remove_all(root); }

  void touch(const std::string& name) { std::ofstream(update / name) << name; }

  // The environment is built from nothing instead of inherited, so DISPLAY and WAYLAND_DISPLAY are
  // absent and the shell cannot open a window. The cache, runtime and home folders all point below
  // root.
  Outcome start(std::vector<std::string> args) {
    std::vector<std::string> env{"XDG_CACHE_HOME=" + (root / "cache").string(),
                                 "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                 "KVR_HOME=" + (root / "home").string(),
                                 "HOME=" + root.string(),
                                 "KVR_LOG=debug",
                                 "NO_COLOR=1"};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("PATH=") || v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=")) env.emplace_back(v);
    }
    args.insert(args.begin(), exe.string());
    // These pointers lead into the strings of args and env, so neither list may change from here
    // until the spawn. Both arrays must end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    Outcome run;
    char buf[4096];
    // Reads to the end before waiting: a child that filled the pipe would block, and waiting first
    // would then hang. The end comes only because the parent has closed its own write end.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(update)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::ranges::sort(out);
    return out;
  }
};

TEST_F(ProgramStart, LeftoversGoAtAnOrdinaryStartAndBackupsStayAfterAnUpdate) {
  // Two leftovers of an update, one backup and one unrelated file, which must survive every start.
  for (const char* n : {".kavrel-new-1.2.0", ".kavrel-helper-4242", "kavrel.old", "notes.txt"}) touch(n);
  auto updated = start({"--kvr-updated"});
  EXPECT_EQ(updated.code, 101) << "no display: the shell cannot start\n" << updated.out;
  EXPECT_TRUE(updated.out.contains("本次启动来自一次更新")) << updated.out;
  // The names are logged in directory order, so either order is accepted.
  EXPECT_TRUE(updated.out.contains(R"(已清理更新残留 files=[".kavrel-new-1.2.0", ".kavrel-helper-4242"])") ||
              updated.out.contains(R"(已清理更新残留 files=[".kavrel-helper-4242", ".kavrel-new-1.2.0"])"))
      << updated.out;
  EXPECT_TRUE(updated.out.contains("保留上一版备份 KVR.exe.old，下次启动再清理")) << updated.out;
  EXPECT_EQ(left(), (std::vector<std::string>{"kavrel.old", "notes.txt"}));

  // Without the flag the start counts as ordinary, and now the backup goes as well.
  auto ordinary = start({});
  EXPECT_FALSE(ordinary.out.contains("本次启动来自一次更新")) << ordinary.out;
  EXPECT_EQ(left(), std::vector<std::string>{"notes.txt"});

  // While a helper holds the update lock, nothing is touched.
  touch(".kavrel-helper-1");
  // The folder matches the XDG_RUNTIME_DIR that start hands to the program, so both sides meet at
  // the same lock. It is held until the test ends.
  auto lock = kvr_update::UpdateLock::try_acquire(root / "run" / "kavrel");
  ASSERT_TRUE(lock);
  auto busy = start({});
  EXPECT_TRUE(busy.out.contains("更新正在进行，本次启动跳过清理")) << busy.out;
  EXPECT_EQ(left(), (std::vector<std::string>{".kavrel-helper-1", "notes.txt"}));
}

TEST_F(ProgramStart, AHelperLineEndsTheProcessBeforeAnythingElse) {
  touch(".kavrel-helper-1");
  // The relative target makes the helper give up. It still exits with 0, and the reason goes to
  // apply.log below the cache folder instead of the output.
  auto helper = start({"--kvr-apply-update", "--pid", "4294967295", "--target", "kavrel"});
  EXPECT_EQ(helper.code, 0);
  EXPECT_TRUE(helper.out.empty()) << "no logging, no window: " << helper.out;
  std::ifstream in(root / "cache" / "KVR" / "cache" / "update" / "apply.log");
  std::string line;
  std::getline(in, line);
  // Only the text after the bracketed prefix is compared.
  EXPECT_TRUE(line.ends_with("] 更新参数不合法，已放弃：更新参数不合法 / --target 的值「kavrel」必须是绝对路径")) << line;
  // An ordinary start would have removed this file, as the test above shows.
  EXPECT_TRUE(fs::exists(update / ".kavrel-helper-1")) << "no clean-up in helper mode";
}

}  // namespace
