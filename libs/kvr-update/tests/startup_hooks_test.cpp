// What every start does about updates before the shell comes up: the waiting update that is
// given up, and the clean-up of earlier updates' leftovers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvr/core/digest.hpp"
#include "kvr/update/apply.hpp"
#include "kvr/update/version.hpp"
#include "support.hpp"

namespace kvr_update {
namespace {

namespace fs = std::filesystem;
using kvr_update_test::read_file;
using kvr_update_test::TempDir;
using kvr_update_test::write_file;

// Counts what the start-up asks of the window side.
struct CountingUi final : UpdateUi {
  int splashes = 0, closes = 0, boxes = 0;
  bool start_splash() override { return ++splashes, false; }
  void close_splash() override { ++closes; }
  void show_error(std::string_view, std::string_view) override { ++boxes; }
};

struct Install {
  TempDir dir;
  fs::path exe = dir / "Kavrel";
  fs::path update = dir / "data" / "update";
  PendingCheck check{exe, "0.1.0", {dir / "run", dir / "apply.log"}};
  Install() {
    fs::create_directories(update);
    write_file(exe, "build A");
  }
  void pending(const std::string& version, const std::string& content, const std::string& digest_of) {
    // Where a download of that version leaves its file.
    const fs::path file = update / update_package_exe_name(version, "Kavrel").value_or(".Kavrel-new-" + version);
    write_file(file, content);
    PendingUpdate r{version, file, content.size(), kvr_core::hex_digest(kvr_core::DigestKind::Sha256, digest_of), "t"};
    ASSERT_TRUE(write_pending_update(update, r));
  }
  [[nodiscard]] std::string log() const { return read_file(dir / "apply.log"); }
};

TEST(PendingUpdateAtStart, RecordsThatCannotBeAppliedAreDeletedAndTheStartGoesOn) {
  struct Case {
    std::string version;
    std::string digest_of;  // the record's digest is this text's
    std::string log_line;   // empty: nothing logged
  };
  const std::vector<Case> cases{
      {"0.1.0", "new", ""},                                      // not newer: deleted, no line
      {"v0.0.9", "new", ""},                                     // older
      {"soon", "new", ""},                                       // unreadable version: not newer
      {"v0.2.0", "other", "待应用的更新包已失效，放弃本次自动更新"},  // newer, wrong digest
  };
  for (const auto& c : cases) {
    Install in;
    in.pending(c.version, "new", c.digest_of);
    CountingUi ui;
    EXPECT_FALSE(check_pending_update(in.check, ui)) << c.version;
    EXPECT_FALSE(fs::exists(in.update / "pending.json")) << c.version;
    EXPECT_EQ(ui.splashes, 0) << c.version;
    if (c.log_line.empty()) {
      EXPECT_FALSE(fs::exists(in.dir / "apply.log")) << c.version;
    } else {
      EXPECT_TRUE(in.log().ends_with("] " + c.log_line + "\n")) << in.log();
    }
  }
  // A record whose file is not the download's own place (it could name any program) is dropped.
  Install in;
  write_file(in.dir / "elsewhere", "new");
  ASSERT_TRUE(write_pending_update(
      in.update, {"0.2.0", in.dir / "elsewhere", 3, kvr_core::hex_digest(kvr_core::DigestKind::Sha256, "new"), ""}));
  CountingUi ui;
  EXPECT_FALSE(check_pending_update(in.check, ui));
  EXPECT_FALSE(fs::exists(in.update / "pending.json"));
  // No record at all, or no known program: nothing happens.
  EXPECT_FALSE(check_pending_update(in.check, ui));
  EXPECT_FALSE(check_pending_update(PendingCheck{{}, "0.1.0", in.check.places}, ui));
  EXPECT_EQ(ui.splashes + ui.boxes, 0);
}

TEST(PendingUpdateAtStart, AHelperThatCannotStartGivesTheUpdateUp) {
  Install in;
  in.pending("0.2.0", "new", "new");
  // The running program cannot be copied (it is gone), so no helper starts.
  fs::remove(in.exe);
  CountingUi ui;
  EXPECT_FALSE(check_pending_update(in.check, ui));
  EXPECT_EQ(ui.splashes, 1);
  EXPECT_EQ(ui.closes, 1);
  EXPECT_FALSE(fs::exists(in.update / "pending.json"));
  EXPECT_FALSE(fs::exists(in.update / (".Kavrel-helper-" + std::to_string(::getpid()))));
  EXPECT_TRUE(in.log().contains("] 发现待应用的更新：0.2.0\n")) << in.log();
  EXPECT_TRUE(in.log().contains("] 自动更新启动失败：")) << in.log();
}

TEST(LeftoversAtStart, TableWithAndWithoutTheUpdatedFlag) {
  const std::vector<std::string> names{".Kavrel-new-1.2.0.exe", ".Kavrel-helper-4242.exe", "Kavrel.exe.old",
                                       ".Kavrel-NEW-1.0.0.ZIP", "notes.txt", ".Kavrel-new-1.2.0",
                                       ".Kavrel-helper-4242", "Kavrel.old", "Kavrel-new-1.2.0.exe",
                                       ".Kavrel-new-notes", ".old", "pending.json"};
  struct Case {
    bool updated;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases{
      {false, {"Kavrel-new-1.2.0.exe", ".Kavrel-new-notes", "notes.txt", "pending.json"}},
      {true, {"Kavrel-new-1.2.0.exe", ".Kavrel-new-notes", "Kavrel.exe.old", "Kavrel.old", ".old", "notes.txt",
              "pending.json"}},
  };
  for (const auto& c : cases) {
    Install in;
    for (const auto& n : names) write_file(in.update / n, n);
    fs::create_directories(in.update / ".Kavrel-new-9.9.9.zip");  // a folder is never removed
    std::vector<std::string> args{"/g/Kavrel"};
    if (c.updated) args.emplace_back("--kvr-updated");
    const auto start = clean_up_on_start(args, in.check);
    EXPECT_EQ(start.updated, c.updated);
    EXPECT_FALSE(start.in_progress);
    EXPECT_EQ(start.report.keep_old, c.updated);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(in.update)) left.push_back(e.path().filename().string());
    std::vector<std::string> expected = c.kept;
    expected.push_back(".Kavrel-new-9.9.9.zip");
    std::ranges::sort(left);
    std::ranges::sort(expected);
    EXPECT_EQ(left, expected) << c.updated;
    EXPECT_EQ(start.report.removed.size(), names.size() + 1 - expected.size()) << c.updated;
  }
}

TEST(LeftoversAtStart, AWaitingNewerRecordProtectsItsFileAndAHeldLockStopsEverything) {
  Install in;
  in.pending("0.2.0", "new", "new");
  write_file(in.update / ".Kavrel-helper-1", "");
  auto start = clean_up_on_start({}, in.check);
  EXPECT_EQ(start.report.removed, std::vector<std::string>{".Kavrel-helper-1"});
  EXPECT_TRUE(fs::exists(in.update / ".Kavrel-new-0.2.0"));

  // A record no newer than the running program protects nothing.
  in.check.running_version = "0.2.0";
  EXPECT_EQ(clean_up_on_start({}, in.check).report.removed, std::vector<std::string>{".Kavrel-new-0.2.0"});

  write_file(in.update / ".Kavrel-helper-2", "");
  auto lock = UpdateLock::try_acquire(in.check.places.runtime_dir);
  ASSERT_TRUE(lock);
  start = clean_up_on_start({}, in.check);
  EXPECT_TRUE(start.in_progress);
  EXPECT_TRUE(start.report.removed.empty());
  EXPECT_TRUE(fs::exists(in.update / ".Kavrel-helper-2"));
}

}  // namespace
}  // namespace kvr_update
