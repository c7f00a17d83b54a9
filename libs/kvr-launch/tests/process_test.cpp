/*
 * Starts real programs through start_game_process and checks what reaches them, how refused starts
 * are reported and how a running game is reprioritised, killed and collected. Tests that need
 * output or a final status go through Watch, whose run returns the last LaunchStatus and leaves
 * the output lines in its log. The priority test holds the process handle itself and must wait on
 * the pidfd before it collects the exit. The remaining tests start nothing: they check the logged
 * command line, masking, exit messages, the GPU variables and the channel that carries output
 * lines from senders to one receiver.
 */
#include "kvr/launch/process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "fake_game/fake_game_report.hpp"
#include "game_support.hpp"

namespace kvr_launch {
namespace {

using namespace testing_support;

using kvr_fake_game::read_report;
using kvr_fake_game::Report;

// The game gets every argument unchanged, runs in the game folder and sees the launcher's
// environment with APPDATA and the extra pairs (a later pair wins).
TEST(GameProcessStart, ArgvByteForByteWorkingDirectoryAndEnvironment) {
  TempDir tmp;
  // The space and the non-ASCII letters test the working directory and APPDATA along with the
  // arguments.
  const auto game_dir = tmp.path() / "game dir 游戏";
  std::filesystem::create_directories(game_dir);
  const auto report = tmp.path() / "report.txt";
  // Each value would change if the arguments were joined into one line or passed through a shell:
  // $HOME would expand, the empty one would vanish and "a b" would split.
  const std::vector<std::string> args = {"with space", "quote\"d", "back\\slash\\", "", "中文参数",
                                         "'single'",   "tab\there", "$HOME",       "--flag=a b", "a\nnew line"};
  GameStart start;
  start.program = KVR_TEST_JAVA;
  start.command = fake_game({"-Dfake.mode=report", "-Dfake.report=" + report.string()}, args);
  start.working_dir = game_dir;
  start.extra_environment = {{"LC_ALL", "C.UTF-8"}, {"KVR_PAIR", "first"}, {"KVR_PAIR", "second"}};
  ::setenv("KVR_INHERITED", "from launcher", 1);

  Watch watch;
  const LaunchStatus end = watch.run(start);
  EXPECT_EQ(end.phase, LaunchPhase::Exited) << end.message;
  EXPECT_EQ(log_texts(watch.log.events(), "stdout"), std::vector<std::string>{"reported"});

  // The facts come from a file the game wrote, so line handling on stdout cannot blur the
  // arguments, one of which contains a line break.
  const Report r = read_report(report);
  ASSERT_EQ(r.args.size(), args.size());
  EXPECT_EQ(r.args, args);
  EXPECT_EQ(std::filesystem::path(r.facts.at("cwd")), game_dir);
  // Nothing above sets APPDATA; the start derives it from the working directory.
  EXPECT_EQ(r.environment.at("APPDATA"), game_dir.string());
  EXPECT_EQ(r.environment.at("KVR_PAIR"), "second");
  EXPECT_EQ(r.environment.at("KVR_INHERITED"), "from launcher");
  ::unsetenv("KVR_INHERITED");
}

TEST(GameProcessStart, RefusedStartsAreFileErrorsWithTheJavaHint) {
  TempDir tmp;
  struct Case {
    std::string name;
    std::filesystem::path program;
    std::filesystem::path dir;
    kvr_core::ErrorCode code;
    std::string title;
  };
  // /bin/true exists, so the second case can only fail on its folder. A folder as program does
  // exist but cannot be executed, hence Io with the permission title instead of NotFound.
  const Case cases[] = {
      {"missing java", tmp.path() / "no" / "java", tmp.path(), kvr_core::ErrorCode::NotFound, "找不到文件"},
      {"missing game folder", "/bin/true", tmp.path() / "gone", kvr_core::ErrorCode::NotFound, "找不到文件"},
      {"java is a folder", tmp.path(), tmp.path(), kvr_core::ErrorCode::Io, "没有权限"},
  };
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{1, 1}};
  for (const auto& c : cases) {
    auto started = start_game_process(runtime, plain_program(c.program, "x", {}, c.dir));
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_EQ(started.error().code, c.code) << c.name;
    EXPECT_EQ(started.error().title, c.title) << c.name;
    EXPECT_TRUE(started.error().message.starts_with("启动 Java 进程：")) << started.error().message;
    // The Java hint comes with every refusal here, even when it is the game folder that is
    // missing.
    EXPECT_EQ(started.error().hint, std::string(kJavaStartHint)) << c.name;
  }
}

// A relative Java path means the launcher's folder, although the game runs in its own.
TEST(GameProcessStart, RelativeProgramIsTakenFromTheLaunchersFolder) {
  TempDir tmp;
  // A path such as ../../bin/sh, taken from a/b/c, would point to a/bin/sh, which does not exist.
  // The depth matters because parent steps beyond the root stay at the root, so from a shallow
  // folder the wrong base could find the shell too.
  const auto deep = tmp.path() / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  const auto relative = std::filesystem::relative("/bin/sh", std::filesystem::current_path());
  ASSERT_TRUE(relative.is_relative());
  Watch watch;
  const LaunchStatus end = watch.run(plain_program(relative, "-c", {"pwd"}, deep));
  EXPECT_EQ(end.phase, LaunchPhase::Exited) << end.message;
  // The shell was found from the launcher's folder, yet pwd prints the game's: only the program
  // path is resolved early.
  EXPECT_EQ(log_texts(watch.log.events(), "stdout"), std::vector<std::string>{deep.string()});
}

TEST(GameProcessStart, LoggedCommandLineQuotesAndMasksTheToken) {
  GameStart start = plain_program("/usr/bin/java", "net.minecraft.client.main.Main",
                                  {"--accessToken", "s3cr3t-token", "a b", "", "it's", "x=s3cr3t-token"});
  start.command.jvm_args = {"-Xmx2G", "-cp", "/d/a.jar:/d/b.jar"};
  start.secrets = {"s3cr3t-token"};
  // JVM arguments come before the main class. An empty argument shows as '' so that it stays
  // visible, and a single quote closes the quoting, appears escaped and opens it again. The token
  // is masked as a whole argument and also inside x=.
  EXPECT_EQ(game_command_log_text(start),
            "/usr/bin/java -Xmx2G -cp /d/a.jar:/d/b.jar net.minecraft.client.main.Main --accessToken *** 'a b' '' "
            "'it'\\''s' x=***");
}

// The nice value reaches the game's process group; an ended game gives the open text.
TEST(GameProcessPriority, SetsTheGroupsNiceValue) {
  kvr_core::Runtime runtime{kvr_core::RuntimeOptions{1, 1}};
  auto game = start_game_process(runtime, plain_program("/bin/sleep", "30", {}));
  ASSERT_TRUE(game.has_value());
  // Copied now, because pid() is empty once the exit has been collected and the last check still
  // needs the number.
  const auto pid = *game->pid();
  EXPECT_EQ(set_process_priority(pid, kvr_core::ProcessPriority::Low), std::nullopt);
  errno = 0;
  EXPECT_EQ(::getpriority(PRIO_PROCESS, pid), 5);
  // Going from 5 back to 0 lowers the nice value. Linux allows that only with CAP_SYS_NICE or a
  // suitable RLIMIT_NICE, so this step depends on the rights the tests run with.
  EXPECT_EQ(set_process_priority(pid, kvr_core::ProcessPriority::Normal), std::nullopt);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, pid), 0);
  EXPECT_EQ(process_nice_value(kvr_core::ProcessPriority::High), -5);

  EXPECT_EQ(game->kill_group(), std::nullopt);
  std::optional<std::expected<GameExit, std::string>> end;
  // waitid without WNOHANG would block; the pidfd turns readable once the group is gone.
  pollfd pfd{game->pidfd(), POLLIN, 0};
  // 1 means the descriptor is ready; 0 would mean that 30 seconds passed without an end.
  ASSERT_EQ(::poll(&pfd, 1, 30000), 1);
  end = game->try_collect();
  ASSERT_TRUE(end && end->has_value());
  // A death by signal is given as 128 plus its number, here 128 + 9 = 137, with the signal itself
  // beside it.
  EXPECT_EQ(**end, (GameExit{128 + SIGKILL, SIGKILL}));
  EXPECT_EQ(game->pid(), std::nullopt);
  EXPECT_EQ(set_process_priority(pid, kvr_core::ProcessPriority::Low), fmt::format("打开进程 {} 失败", pid));
}

TEST(GpuPreference, DriverNeutralPairAndTheNvidiaPairOnlyWithItsDriver) {
  TempDir tmp;
  EXPECT_EQ(gpu_preference_environment(tmp.path() / "absent"), (EnvironmentPairs{{"DRI_PRIME", "1"}}));
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // next call looks for it.
  std::ofstream(tmp.path() / "version") << "NVRM version";
  EXPECT_EQ(gpu_preference_environment(tmp.path() / "version"),
            (EnvironmentPairs{{"DRI_PRIME", "1"}, {"__NV_PRIME_RENDER_OFFLOAD", "1"}, {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"}}));
}

TEST(GameExitMessage, CodesAndSignals) {
  EXPECT_EQ(game_exit_message(0), "游戏已正常退出");
  EXPECT_EQ(game_exit_message(1), "游戏异常退出（退出码 1）");
  // 0xC0000005 is 3221225477; less 2^32 that is -1073741819, the signed value that the text shows.
  EXPECT_EQ(game_exit_message(static_cast<std::int32_t>(0xC0000005U)), "游戏异常退出（退出码 -1073741819）");
  EXPECT_EQ(game_exit_message(GameExit{3, std::nullopt}), "游戏异常退出（退出码 3）");
  EXPECT_EQ(game_exit_message(GameExit{139, SIGSEGV}), "游戏异常退出（被信号 SIGSEGV 终止，退出码 139）");
}

// The empty secret has to be skipped, since an empty string matches at every position.
TEST(MaskSecrets, EveryOccurrenceOfEveryNonEmptySecret) {
  const std::vector<std::string> secrets = {"tok", "", "abc"};
  EXPECT_EQ(mask_secrets("--accessToken tok x=tok abc", secrets), "--accessToken *** x=*** ***");
  // Three secrets in a row give three separate masks, 3 x 3 = 9 stars: neighbours are not merged.
  EXPECT_EQ(mask_secrets("tokabctok", secrets), "*********");
  EXPECT_EQ(mask_secrets("nothing", {}), "nothing");
}

TEST(OutputChannel, EndsAfterQueuedLinesAndSendersSeeTheReceiverGo) {
  boost::asio::io_context io;
  auto [senders, receiver] = make_output_channel(io.get_executor(), 2);
  std::vector<OutputReceiver::Item> waited;
  auto keep = [&](OutputReceiver::Item item) { waited.push_back(std::move(item)); };
  // A wait under way takes the first line sent; the rest stays queued in order.
  receiver.receive_next(keep);
  // This line satisfies the pending wait, but keep runs only once io.run() is called.
  EXPECT_TRUE(senders[0].send({OutputStream::Stdout, "a"}));
  EXPECT_TRUE(senders[1].send({OutputStream::Stderr, "b"}));
  // No bound: a sender never waits, however far the receiver lags.
  for (int i = 0; i < 100'000; ++i) ASSERT_TRUE(senders[0].send({OutputStream::Stdout, std::to_string(i)}));
  // Dropping the last sender closes the channel. Lines already queued are still delivered before
  // Ended.
  senders.clear();
  io.run();
  // One receive_next delivers one item, so "b" and the numbers are still queued for try_receive.
  ASSERT_EQ(waited.size(), 1U);
  EXPECT_EQ(std::get<OutputLine>(waited[0]), (OutputLine{OutputStream::Stdout, "a"}));
  EXPECT_EQ(std::get<OutputLine>(receiver.try_receive()), (OutputLine{OutputStream::Stderr, "b"}));
  for (int i = 0; i < 100'000; ++i)
    ASSERT_EQ(std::get<OutputLine>(receiver.try_receive()), (OutputLine{OutputStream::Stdout, std::to_string(i)}));
  EXPECT_TRUE(std::holds_alternative<OutputReceiver::Ended>(receiver.try_receive()));
  // Ended is lasting: asking again, by polling or by waiting, gives the same answer.
  EXPECT_TRUE(std::holds_alternative<OutputReceiver::Ended>(receiver.try_receive()));
  receiver.receive_next(keep);
  // An io_context that ran out of work counts as stopped, and run() would return at once without
  // this call.
  io.restart();
  io.run();
  ASSERT_EQ(waited.size(), 2U);
  EXPECT_TRUE(std::holds_alternative<OutputReceiver::Ended>(waited[1]));

  // A receiver that goes ends its wait and refuses later lines.
  auto [more, gone] = make_output_channel(io.get_executor(), 1);
  // Empty means nothing is queued while a sender still lives, unlike Ended.
  EXPECT_TRUE(std::holds_alternative<OutputReceiver::Empty>(gone.try_receive()));
  gone.receive_next(keep);
  { OutputReceiver dropped = std::move(gone); }
  // The receiver was destroyed at the closing brace above, so send reports false and the line goes
  // nowhere.
  EXPECT_FALSE(more[0].send({OutputStream::Stdout, "late"}));
  io.restart();
  io.run();
  ASSERT_EQ(waited.size(), 3U);
  EXPECT_TRUE(std::holds_alternative<OutputReceiver::Ended>(waited[2]));
}

}  // namespace
}  // namespace kvr_launch
