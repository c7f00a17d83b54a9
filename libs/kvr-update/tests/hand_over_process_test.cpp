// The whole hand-over with real processes: launcher A starts its helper copy, the helper waits
// for A, puts the new build in place, starts it and watches it; B stays up, B′ fails at once.
// This test process adopts the orphaned helper and builds, so it can wait for each of them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvr/core/digest.hpp"
#include "kvr/update/helper.hpp"
#include "kvr/update/pending.hpp"
#include "support.hpp"

extern char** environ;

namespace kvr_update {
namespace {

namespace fs = std::filesystem;
using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;

// Programs are compared by their digests.
std::string sha256_of(const fs::path& p) {
  return *kvr_core::hex_digest_of_file(kvr_core::DigestKind::Sha256, p);
}

// The texts of the apply log, without their time stamps.
std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("] ");
    out.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return out;
}

struct Marks {
  std::vector<std::string> names;
  [[nodiscard]] std::vector<std::string> starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& n : names)
      if (n.starts_with(prefix)) out.push_back(n);
    return out;
  }
};

class HandOver : public ::testing::Test {
 protected:
  TempDir root;
  fs::path game = root / "game";
  fs::path target = game / "Kavrel";
  fs::path update = game / "data" / "update";
  fs::path new_file = update / ".Kavrel-new-0.2.0";
  fs::path marks = root / "marks";
  fs::path run = root / "run";
  fs::path log = root / "cache" / "KVR" / "cache" / "update" / "apply.log";
  bool with_display = false;  // the programs get no display unless a test asks for one

  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fs::create_directories(update);
    fs::create_directories(marks);
    fs::copy_file(KVR_UPDATE_LAUNCHER, target);
  }

  void new_build(const char* program) { fs::copy_file(program, new_file); }

  // Starts the installed program with `args` in an environment of this test's own folders.
  pid_t start(const std::vector<std::string>& args) {
    // No accessibility bus: its daemons would outlive the test's programs.
    std::vector<std::string> env{"XDG_CACHE_HOME=" + (root / "cache").string(), "XDG_RUNTIME_DIR=" + run.string(),
                                 "KVR_TEST_MARKS=" + marks.string(), "HOME=" + root.path().string(), "NO_AT_BRIDGE=1",
                                 "GTK_A11Y=none"};
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("PATH=") || v.starts_with("ASAN_OPTIONS=") || v.starts_with("UBSAN_OPTIONS=") ||
          (with_display && (v.starts_with("DISPLAY=") || v.starts_with("XAUTHORITY="))))
        env.emplace_back(v);
    }
    std::vector<std::string> argv_text{target.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, target.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
  }

  static int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits for launcher `a`, then for the helper it started, then for everything they left behind.
  void wait_for_everything(pid_t a, int expected_launcher_code = 0) {
    EXPECT_EQ(wait_for(a), expected_launcher_code);
    // The helper is ours once A has gone (unless A reaped it itself, after a failed start).
    if (fs::exists(marks / "helper.pid")) (void)wait_for(std::stoi(read_file(marks / "helper.pid")));
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
  }

  [[nodiscard]] Marks read_marks() const {
    Marks m;
    for (const auto& e : fs::directory_iterator(marks)) m.names.push_back(e.path().filename().string());
    return m;
  }
  [[nodiscard]] std::string mark(const std::string& name) const { return read_file(marks / name); }

  [[nodiscard]] std::vector<std::string> steps_to_replacement() const {
    return {"helper 启动：旧进程 ", "更新包校验通过", "等待旧进程退出", "开始替换文件",
            "替换完成，旧版本备份在 " + (update / "Kavrel.old").string(), "启动新版本"};
  }
};

void expect_lines_start(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(lines[i].starts_with(expected[i])) << i << ": " << lines[i];
}

TEST_F(HandOver, ABuildThatStaysUpReplacesTheLauncher) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string a_digest = sha256_of(target);
  const std::string b_digest = sha256_of(new_file);
  const pid_t a = start({"--hand-over", new_file.string(), sha256_of(new_file)});
  wait_for_everything(a);

  EXPECT_EQ(sha256_of(target), b_digest) << "the target is B";
  EXPECT_EQ(sha256_of(update / "Kavrel.old"), a_digest) << "the backup holds A";
  EXPECT_FALSE(fs::exists(new_file));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);

  // The launcher's one line comes from another process while the helper goes on: it is taken
  // out, and the helper's own lines must come in their order.
  auto lines = log_lines(log);
  EXPECT_EQ(std::erase(lines, std::string("helper 已就绪，父进程可以退出")), 1u) << read_file(log);
  std::vector<std::string> expected = steps_to_replacement();
  expected.emplace_back("更新成功");
  ASSERT_EQ(lines.size(), expected.size()) << read_file(log);
  expect_lines_start(lines, expected);
  EXPECT_EQ(lines[0], "helper 启动：旧进程 " + std::to_string(a) + "，目标 " + target.string());

  const Marks m = read_marks();
  ASSERT_EQ(m.starting("B-").size(), 1u);
  EXPECT_EQ(mark(m.starting("B-")[0]), "--kvr-updated\n") << "B starts with the updated flag and nothing else";
  EXPECT_EQ(m.starting("A-").size(), 1u) << "only the launcher's own start";
  EXPECT_FALSE(fs::exists(run / "kavrel" / ("update-ready-" + std::to_string(a)))) << "the signal is gone with A";
}

TEST_F(HandOver, ABuildThatExitsAtOnceIsRolledBackAndTheOldOneRestarted) {
  new_build(KVR_UPDATE_EXITS);
  const std::string a_digest = sha256_of(target);
  const pid_t a = start({"--hand-over", new_file.string(), sha256_of(new_file)});
  wait_for_everything(a);

  EXPECT_EQ(sha256_of(target), a_digest) << "A is restored";
  EXPECT_FALSE(fs::exists(update / "Kavrel.old"));
  const auto lines = log_lines(log);
  ASSERT_GE(lines.size(), 7u) << read_file(log);
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "新版启动失败：新版本打开后立刻退出（退出码 7），开始回滚", "已恢复旧版本", "已拉起旧版本",
                      "更新失败：新版本启动失败 / 新版本打开后立刻退出（退出码 7）（已自动恢复旧版本；可以稍后重试，或手动下载新版）",
                      "Kavrel 更新失败：新版本启动失败  新版本打开后立刻退出（退出码 7）  已自动恢复旧版本；可以稍后重试，或手动下载新版"}));

  const Marks m = read_marks();
  ASSERT_EQ(m.starting("B1-").size(), 1u);
  EXPECT_EQ(mark(m.starting("B1-")[0]), "--kvr-updated\n");
  const auto a_starts = m.starting("A-");
  ASSERT_EQ(a_starts.size(), 2u) << "the launcher, then the restarted old build";
  int restarted_without_arguments = 0;
  for (const auto& s : a_starts) restarted_without_arguments += mark(s).empty() ? 1 : 0;
  EXPECT_EQ(restarted_without_arguments, 1);
}

TEST_F(HandOver, AWaitingUpdateAtStartStartsTheHelperAndEndsTheLauncher) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string b_digest = sha256_of(new_file);
  ASSERT_TRUE(write_pending_update(update, {"0.2.0", new_file, fs::file_size(new_file), b_digest, "t"}));
  const pid_t a = start({});
  wait_for_everything(a);  // exit code 0

  EXPECT_EQ(sha256_of(target), b_digest);
  const Marks m = read_marks();
  EXPECT_TRUE(m.starting("A-").empty()) << "the launcher ended before its ordinary start";
  ASSERT_EQ(m.starting("B-").size(), 1u);
  EXPECT_EQ(mark(m.starting("B-")[0]), "--kvr-updated\n");
  const auto lines = log_lines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "发现待应用的更新：0.2.0");
  EXPECT_EQ(lines.back(), "更新成功");
}

TEST_F(HandOver, ASecondHelperWhileTheLockIsHeldReportsItAndNeverConfirms) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string a_digest = sha256_of(target);
  auto held = UpdateLock::try_acquire(run / "kavrel");
  ASSERT_TRUE(held);
  const pid_t a = start({"--hand-over", new_file.string(), sha256_of(new_file)});
  // With no display the helper's box goes to the log at once, so the helper ends before it
  // could have confirmed and its launcher reports that.
  wait_for_everything(a, 3);

  EXPECT_EQ(mark("hand-over-error"), "更新程序启动失败\n更新程序刚启动就退出了（退出码 0）");
  const auto lines = log_lines(log);
  EXPECT_EQ(std::ranges::count(lines, std::string("helper 已就绪，父进程可以退出")), 0);
  EXPECT_EQ(std::ranges::count(lines, std::string("更新失败：已有更新正在进行 / 另一个更新进程正在替换启动器（等它完成后再试）")), 1)
      << read_file(log);
  EXPECT_EQ(sha256_of(target), a_digest);
  EXPECT_TRUE(fs::exists(new_file));
  EXPECT_FALSE(fs::exists(update / (".Kavrel-helper-" + std::to_string(a)))) << "the failed helper's copy is deleted";
}

TEST_F(HandOver, AHelperWithABadNewFileOrABadLineChangesNothing) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string a_digest = sha256_of(target);
  const pid_t a = start({"--hand-over", new_file.string(), std::string(64, '0')});
  wait_for_everything(a, 3);
  EXPECT_EQ(sha256_of(target), a_digest);
  EXPECT_TRUE(log_lines(log).back().starts_with("Kavrel 更新失败：更新文件校验失败")) << read_file(log);

  // An invalid line: one log line, nothing else (its --pid is far outside pid_t and is never used).
  fs::remove(log);
  const pid_t bad = start({"--kvr-apply-update", "--pid", "4294967295", "--target", "relative"});
  EXPECT_EQ(wait_for(bad), 0);
  EXPECT_EQ(log_lines(log),
            std::vector<std::string>{"更新参数不合法，已放弃：更新参数不合法 / --target 的值「relative」必须是绝对路径"});
}

TEST_F(HandOver, ALauncherThatCannotBeOpenedCostsNoWaitAndNoRestartMeansNothingStarts) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string b_digest = sha256_of(new_file);
  // The helper line straight away: no launcher signal to find, and a --pid beyond pid_t, which
  // is never turned into a process (or a process group) to wait on or to signal.
  const pid_t helper = start({"--kvr-apply-update", "--pid", "4294967295", "--target", target.string(), "--new",
                              new_file.string(), "--sha256", b_digest});
  EXPECT_EQ(wait_for(helper), 0);
  EXPECT_EQ(sha256_of(target), b_digest);
  const auto lines = log_lines(log);
  EXPECT_EQ(lines, (std::vector<std::string>{"helper 启动：旧进程 4294967295，目标 " + target.string(), "更新包校验通过",
                                             "无法通知父进程（事件句柄打不开），继续执行", "等待旧进程退出",
                                             "开始替换文件",
                                             "替换完成，旧版本备份在 " + (update / "Kavrel.old").string(),
                                             "未要求重启，替换完成即退出"}));
  EXPECT_TRUE(read_marks().starting("B-").empty()) << "nothing was started";
}

TEST_F(HandOver, TheNewBuildIsCheckedAgainRightBeforeItReplacesTheProgram) {
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string a_digest = sha256_of(target);
  const std::string b_digest = sha256_of(new_file);
  // A stand-in launcher that ends when the test closes its input.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  char cat[] = "/bin/cat";
  char* cat_argv[] = {cat, nullptr};
  pid_t launcher = -1;
  ASSERT_EQ(::posix_spawn(&launcher, cat, &actions, nullptr, cat_argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  auto ready = ReadySignal::create(run / "kavrel", static_cast<std::uint32_t>(launcher));
  ASSERT_TRUE(ready);

  const pid_t helper = start({"--kvr-apply-update", "--pid", std::to_string(launcher), "--target", target.string(),
                              "--new", new_file.string(), "--sha256", b_digest, "--restart"});
  // Confirmed: the helper checked the file and now waits for its launcher. The file changes
  // before the launcher ends.
  ASSERT_TRUE(ready->wait(std::chrono::seconds(60)));
  { std::ofstream(new_file, std::ios::binary | std::ios::app) << "tampered"; }
  ::close(input[1]);
  EXPECT_EQ(wait_for(launcher), 0);
  EXPECT_EQ(wait_for(helper), 0);

  EXPECT_EQ(sha256_of(target), a_digest) << "the changed file never took the program's place";
  const auto lines = log_lines(log);
  ASSERT_GE(lines.size(), 2u) << read_file(log);
  EXPECT_EQ(lines[lines.size() - 3], "开始替换文件");
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("更新失败：更新文件校验失败 / 大小不符") ||
              lines[lines.size() - 2].starts_with("更新失败：更新文件校验失败 / 哈希不符"))
      << read_file(log);
  EXPECT_TRUE(read_marks().starting("B-").empty());
}

// Run with a display by the kvr_update_window_tests entry (Xvfb); skipped elsewhere.
using HandOverWindow = HandOver;

TEST_F(HandOverWindow, ASecondHelperShowsItsBoxAndItsLauncherGivesUpAfterFiveSeconds) {
  if (const char* d = std::getenv("DISPLAY"); !d || !*d) GTEST_SKIP() << "needs a display";
  with_display = true;
  new_build(KVR_UPDATE_STAYS_UP);
  const std::string a_digest = sha256_of(target);
  auto held = UpdateLock::try_acquire(run / "kavrel");
  ASSERT_TRUE(held);
  const auto started = std::chrono::steady_clock::now();
  const pid_t a = start({"--hand-over", new_file.string(), sha256_of(new_file)});
  // The helper's box waits for a click that never comes; its launcher ends it.
  wait_for_everything(a, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
  EXPECT_EQ(mark("hand-over-error"), "更新程序没有响应\n等待更新程序准备就绪超过 5 秒");
  const auto lines = log_lines(log);
  EXPECT_EQ(std::ranges::count(lines, std::string("更新失败：已有更新正在进行 / 另一个更新进程正在替换启动器（等它完成后再试）")), 1)
      << read_file(log);
  EXPECT_FALSE(std::ranges::any_of(lines, [](const std::string& l) { return l.starts_with("Kavrel 更新失败"); }))
      << "the box was shown, not written to the log";
  EXPECT_EQ(sha256_of(target), a_digest);
  EXPECT_FALSE(fs::exists(update / (".Kavrel-helper-" + std::to_string(a))));
}

}  // namespace
}  // namespace kvr_update
