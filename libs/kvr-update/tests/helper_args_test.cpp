// The helper's command line, its copy's name, the update lock and the ready signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvr/update/helper.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

namespace fs = std::filesystem;
using kvr_update_test::TempDir;

const std::string kSha(64, 'a');

// The program path goes in front because the parser takes the whole argument vector. No mode flag
// is added, so a test that wants helper mode passes it itself.
std::vector<std::string> line(std::initializer_list<std::string> rest) {
  std::vector<std::string> out{"/games/Kavrel"};
  out.insert(out.end(), rest);
  return out;
}

// The result has two layers: the outer optional says whether this is a helper run, the inner one
// holds the arguments or an error. with() adds the mode flag to each row, so the outer layer must
// be filled even for bad arguments.
TEST(ApplyArgs, ParserTable) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
  };
  const std::vector<std::string> full{"--pid", "42", "--target", "/g/K", "--new", "/g/data/update/.K-new-1.0.0",
                                      "--sha256", kSha};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> out{"/games/Kavrel", "--kvr-apply-update"};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  };
  // The rows also fix the order of the checks: with --pid 4294967296 and no --target, the
  // complaint is about the pid. That number is 2^32, one above the accepted range. A --pid at the
  // end with nothing after it counts as missing. The row of 63 'A' and a space has 64 characters,
  // but trimming leaves 63, and the message quotes the trimmed text in lower case.
  const std::vector<Case> cases{
      {with({"--pid", "42"}), "缺少 --target"},
      {with({"--target", "/g/K", "--pid"}), "缺少 --pid"},
      {with({"--target", "/g/K"}), "缺少 --pid"},
      {with({"--pid", "-1", "--target", "/g/K"}), "--pid 的值「-1」应该是一个进程号"},
      {with({"--pid", "4294967296"}), "--pid 的值「4294967296」应该是一个进程号"},
      {with({"--pid", "abc"}), "--pid 的值「abc」应该是一个进程号"},
      {with({"--pid", " 12 3"}), "--pid 的值「 12 3」应该是一个进程号"},
      {with({"--pid", "0"}), "--pid 的值「0」进程号不能是 0"},
      {with({"--pid", "+0"}), "--pid 的值「0」进程号不能是 0"},
      {with({"--pid", "7", "--target", "Kavrel"}), "--target 的值「Kavrel」必须是绝对路径"},
      {with({"--pid", "7", "--target", "/g/K", "--new", "x/.K-new-1.0.0"}), "--new 的值「x/.K-new-1.0.0」必须是绝对路径"},
      {with({"--pid", "7", "--target", "/g/K", "--new", "/n"}), "缺少 --sha256"},
      {with({"--pid", "7", "--target", "/g/K", "--new", "/n", "--sha256", std::string(63, 'A') + " "}),
       "--sha256 的值「" + std::string(63, 'a') + "」应该是 64 位十六进制"},
      {with({"--pid", "7", "--target", "/g/K", "--new", "/n", "--sha256", std::string(63, 'a') + "g"}),
       "--sha256 的值「" + std::string(63, 'a') + "g」应该是 64 位十六进制"},
      {with(full), ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_apply_args(c.args);
    ASSERT_TRUE(parsed.has_value()) << c.error;
    // An empty expected error marks the row that must parse; a success has no error to compare
    // below.
    if (c.error.empty()) {
      EXPECT_TRUE(*parsed) << (*parsed ? "" : parsed->error().message);
      continue;
    }
    ASSERT_FALSE(*parsed) << c.error;
    EXPECT_EQ(parsed->error().message, c.error);
    EXPECT_EQ(parsed->error().code, kvr_core::ErrorCode::Validation);
    // An absent option makes the arguments incomplete, while a present but unusable value makes
    // them invalid. The start of the message tells the two apart.
    EXPECT_EQ(parsed->error().title, c.error.starts_with("缺少") ? "更新参数不完整" : "更新参数不合法");
  }
}

TEST(ApplyArgs, FlagsAnywhereFirstOccurrenceAndNormalisedValues) {
  EXPECT_FALSE(parse_apply_args(line({"--pid", "1", "--restart"})).has_value()) << "no helper mode without the flag";
  EXPECT_FALSE(parse_apply_args(line({"--KVR-APPLY-UPDATE"})).has_value());

  const std::string upper = std::string(64, 'F');
  // The mode flag sits in the middle, so its position does not matter. Of the two --pid options
  // the first wins: " +42 " is trimmed and its plus sign accepted, giving 42, and the later 9 is
  // ignored.
  auto parsed = parse_apply_args(line({"--restart", "--pid", " +42 ", "--target", "/g/Kavrel", "--pid", "9", "--new",
                                       "/g/data/update/.Kavrel-new-1.0.0", "--kvr-apply-update", "--sha256",
                                       upper + "  "}));
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ(**parsed, (ApplyArgs{42, "/g/Kavrel", "/g/data/update/.Kavrel-new-1.0.0", std::string(64, 'f'), true}));

  // The launcher's own line reads back as what it says.
  const auto written = helper_command_line(4294967295u, "/g/Kavrel", "/g/data/update/.Kavrel-new-1.0.0", kSha, false);
  // helper_command_line returns the arguments without a program path, so one is put in front
  // before parsing.
  std::vector<std::string> args{"/g/data/update/.Kavrel-helper-1"};
  args.insert(args.end(), written.begin(), written.end());
  auto back = parse_apply_args(args);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->pid, 4294967295u) << "the whole unsigned 32-bit range is accepted; pid_t is checked where it is used";
  EXPECT_FALSE((*back)->restart);

  EXPECT_TRUE(has_updated_flag(line({"x", "--kvr-updated"})));
  EXPECT_FALSE(has_updated_flag(line({"--kvr-updated=1", "--KVR-UPDATED"})));
}

TEST(HelperCopy, NameAndPlace) {
  // The folder comes from the new file and the stem from the target. When the new file is a bare
  // name such as ".new", the target's folder is used; when both are bare, the result lies in ".".
  EXPECT_EQ(helper_exe_path("/games/Kavrel", "/games/data/update/.Kavrel-new-1.2.0", 4242),
            fs::path("/games/data/update/.Kavrel-helper-4242"));
  EXPECT_EQ(helper_exe_path("/games/kavrel.bin", ".new", 7), fs::path("/games/.kavrel-helper-7"));
  EXPECT_EQ(helper_exe_path("K", "n", 7), fs::path("./.K-helper-7"));
  EXPECT_EQ(helper_exe_path("/games/", "/u/n", 7), fs::path("/u/.Kavrel-helper-7")) << "no stem: Kavrel";
  EXPECT_EQ(helper_exe_path("/games/ \t", "/u/n", 7), fs::path("/u/.Kavrel-helper-7")) << "blank stem: Kavrel";
  EXPECT_EQ(helper_exe_path(std::string("/games/K\xff"), "/u/n", 7), fs::path("/u/.Kavrel-helper-7"));
}

TEST(UpdateLock, OneHolderAtATimeAndTheMarkEndsWithIt) {
  TempDir run;
  EXPECT_FALSE(update_in_progress(run.path()));
  auto first = UpdateLock::try_acquire(run.path());
  ASSERT_TRUE(first);
  EXPECT_FALSE(UpdateLock::try_acquire(run.path())) << "a second holder, even in the same process";
  EXPECT_TRUE(update_in_progress(run.path()));
  // The release is explicit because `first` lives to the end of the test and would otherwise still
  // hold the lock.
  first->release();
  EXPECT_FALSE(update_in_progress(run.path()));
  // A file where the folder should be: the lock cannot be had, which counts as in progress.
  kvr_update_test::write_file(run / "file", "x");
  EXPECT_TRUE(update_in_progress(run / "file"));
}

TEST(ReadySignal, OnlyTheLauncherOfThatIdIsSignalled) {
  TempDir run;
  EXPECT_FALSE(signal_helper_ready(run.path(), 4242)) << "no launcher";
  auto ready = ReadySignal::create(run.path(), 4242);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(ready->wait(std::chrono::milliseconds(0)));
  EXPECT_FALSE(signal_helper_ready(run.path(), 4243));
  EXPECT_TRUE(signal_helper_ready(run.path(), 4242));
  EXPECT_TRUE(ready->wait(std::chrono::milliseconds(1000)));
  // A stale signal of the same id from an earlier attempt is made anew.
  auto again = ReadySignal::create(run.path(), 4242);
  ASSERT_TRUE(again);
  // `ready` was signalled and is still alive here, so this zero wait would succeed if the old
  // state carried over.
  EXPECT_FALSE(again->wait(std::chrono::milliseconds(0)));
  // A plain file in the signal's place is not written to.
  TempDir other;
  kvr_update_test::write_file(ready_signal_path(other.path(), 9), "");
  EXPECT_FALSE(signal_helper_ready(other.path(), 9));
}

}  // namespace
}  // namespace kvr_update
