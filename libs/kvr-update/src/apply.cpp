/*
 * Swaps a downloaded executable in for the installed one from a helper process, and decides at
 * program start whether a stored download is applied or cleared away. In helper mode,
 * run_apply_mode parses the command line and hands over to apply_update, which verifies the file,
 * takes the lock, signals the launcher, waits for it to end, replaces the target and, if asked,
 * starts and watches the result. On the launcher's side, check_pending_update starts that helper
 * from a stored record, and clean_up_on_start deletes leftovers unless the lock is taken. The
 * processes meet only through the runtime folder and the log.
 */
#include "kvr/update/apply.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "kvr/core/text.hpp"
#include "kvr/update/apply_log.hpp"
#include "kvr/update/replace.hpp"
#include "kvr/update/verify.hpp"
#include "kvr/update/version.hpp"
#include "spawn.hpp"

namespace kvr_update {
namespace {

namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_core::ErrorCode;

// Paths here may hold arbitrary bytes, so the result is for display and must not be used to open a
// file.
std::string shown(const fs::path& p) { return kvr_core::replace_invalid_utf8_bytes(p.native()); }

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

std::string failure_line(const AppError& e) {
  std::string line = "更新失败：" + e.title + " / " + e.message;
  if (e.hint) line += "（" + *e.hint + "）";
  return line;
}

// Everything the helper does once its command line has been read; an error ends it (reported by
// the caller). `splash_up` tells whether a splash is to be closed.
kvr_core::VoidResult apply_update(const ApplyArgs& args, UpdateUi& ui, bool splash_up, const UpdatePlaces& places,
                                  const ApplyTimings& timings) {
  const auto log = [&](std::string_view text) { append_apply_log_to(places.apply_log, text); };
  log("helper 启动：旧进程 " + std::to_string(args.pid) + "，目标 " + shown(args.target));

  // Size 0 means not compared: the command line carries a hash but no size. A bad file ends the
  // helper before the launcher is signalled.
  if (auto ok = verify_update_file(args.new_file, 0, args.sha256); !ok) return std::unexpected(std::move(ok.error()));
  log("更新包校验通过");

  // Held from before the ready signal until the file is swapped, so that a second helper stops
  // here and a starting program leaves the update's files alone.
  auto lock = UpdateLock::try_acquire(places.runtime_dir);
  if (!lock) {
    return std::unexpected(AppError{ErrorCode::Validation, "已有更新正在进行", "另一个更新进程正在替换启动器",
                                    "等它完成后再试", false});
  }
  // Sent only once the file is verified and the lock is held, because launch_update_helper takes
  // it as leave for the launcher to exit. A failure is only logged: the wait below watches the
  // process and does not need the signal.
  if (!signal_helper_ready(places.runtime_dir, args.pid)) log("无法通知父进程（事件句柄打不开），继续执行");

  log("等待旧进程退出");
  if (auto launcher = detail::open_process(args.pid)) {
    // A timeout gives up while the target is still untouched, so this path needs no rollback.
    if (!detail::wait_process_end(launcher->get(), timings.launcher_exit)) {
      lock->release();
      return std::unexpected(AppError{ErrorCode::Io, "更新已中止", "等待旧版本退出超过 30 秒",
                                      "旧版本可能还有窗口没关，请关闭后重新检查更新", false});
    }
  }

  log("开始替换文件");
  // Checked once more right before it takes the program's place: the file may have changed
  // while the launcher was closing.
  if (auto again = verify_update_file(args.new_file, 0, args.sha256); !again) {
    lock->release();
    return std::unexpected(std::move(again.error()));
  }
  auto backup = replace::replace_executable(args.target, args.new_file);
  if (!backup) {
    lock->release();
    return std::unexpected(std::move(backup.error()));
  }
  log("替换完成，旧版本备份在 " + shown(*backup));
  // Released before the new version starts: clean_up_on_start tries the same lock and would
  // otherwise report an update in progress and skip its cleanup.
  lock->release();

  if (!args.restart) {
    log("未要求重启，替换完成即退出");
    return {};
  }

  log("启动新版本");
  // Returns the error it was given, so that run_apply_mode shows why the start failed; the outcome
  // of the rollback goes to the log alone.
  const auto fail_and_roll_back = [&](AppError error) -> kvr_core::VoidResult {
    log("新版启动失败：" + error.message + "，开始回滚");
    rollback_update(args.target, *backup, places.apply_log);
    return std::unexpected(std::move(error));
  };
  auto started = detail::spawn_program(args.target, {std::string(kUpdatedFlag)}, folder_of(args.target));
  if (!started) {
    return fail_and_roll_back(kvr_core::app_error_with_hint(kvr_core::file_operation_error(started.error(), "启动新版本"),
                                                            "可能被安全软件拦截，请手动打开；旧版本已恢复"));
  }
  // run_apply_mode closes the splash again after this function returns, so an UpdateUi has to
  // accept a second close_splash.
  if (splash_up) ui.close_splash();
  int failed = 0;
  // Any exit within timings.watch counts as a failed start, even with code 0. No code and `failed`
  // still 0 means that the program outlived the watch.
  if (const auto code = started->wait_for_end(timings.watch, &failed)) {
    return fail_and_roll_back(AppError{ErrorCode::Io, "新版本启动失败",
                                       "新版本打开后立刻退出（退出码 " + std::to_string(*code) + "）",
                                       "已自动恢复旧版本；可以稍后重试，或手动下载新版", false});
  }
  // The state could not be read, so the new program may still be running; it is ended first so
  // that the old version is not started beside it.
  if (failed != 0) {
    started->kill_and_reap();
    return fail_and_roll_back(
        kvr_core::file_operation_error(kvr_core::IoError::from_errno(failed), "检查新版本状态"));
  }
  log("更新成功");
  started->detach();
  return {};
}

// What follows "-new-" or "-helper-" in a copy without a suffix: a version, or a process id.
bool bare_copy_tail(std::string_view lower) {
  // The whole rest after the marker has to fit: ".app-new-1.2.3" and ".app-helper-4711" match,
  // ".app-new-folder" and ".app-helper-" do not.
  for (std::string_view marker : {std::string_view("-new-"), std::string_view("-helper-")}) {
    const auto at = lower.find(marker);
    if (at == std::string_view::npos) continue;
    const std::string_view tail = lower.substr(at + marker.size());
    if (marker == "-new-" && parse_version_text(tail)) return true;
    if (marker == "-helper-" && !tail.empty() && std::ranges::all_of(tail, [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

// Decides by name alone what cleanup may delete. ".app-new-1.2.3.zip" matches whatever `keep_old`
// says, "app.old" matches only when it is false, and "app-new-1.2.3.zip" stays because it lacks
// the leading dot.
bool name_is_leftover(std::string lower, bool keep_old) {
  if (lower.size() < 4) return false;
  std::ranges::transform(lower, lower.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  const bool ours = lower.starts_with('.') && (lower.contains("-new-") || lower.contains("-helper-"));
  // The program and its copies carry no ".exe" here: ".{stem}-new-{version}" and
  // ".{stem}-helper-{pid}" are the same leftovers.
  const bool package = ours && (lower.ends_with(".exe") || lower.ends_with(".zip") || bare_copy_tail(lower));
  return package || (!keep_old && lower.ends_with(".old"));
}

}  // namespace

// Line breaks, such as those update_error_text puts between its parts, become spaces so that the
// error stays one line in the log.
void LogOnlyUi::show_error(std::string_view caption, std::string_view text) {
  std::string line(caption);
  line += "：";
  for (char c : text) line += c == '\n' ? ' ' : c;
  append_apply_log_to(log_, line);
}

std::string update_error_text(const AppError& error) {
  std::string text = error.title + "\n\n" + error.message;
  if (error.hint) text += "\n\n" + *error.hint;
  return text;
}

UpdatePlaces UpdatePlaces::of_process() { return UpdatePlaces{update_runtime_dir(), apply_log_path()}; }

// The result tells whether the arguments asked for helper mode, not whether the update worked. Bad
// arguments and a failed update also give true, since both are reported here.
bool run_apply_mode(std::span<const std::string> args, UpdateUi& ui, const UpdatePlaces& places,
                    const ApplyTimings& timings) {
  auto parsed = parse_apply_args(args);
  if (!parsed) return false;
  if (!*parsed) {
    append_apply_log_to(places.apply_log,
                        "更新参数不合法，已放弃：" + parsed->error().title + " / " + parsed->error().message);
    return true;
  }
  const bool splash_up = ui.start_splash();
  auto done = apply_update(**parsed, ui, splash_up, places, timings);
  if (done) {
    if (splash_up) ui.close_splash();
    return true;
  }
  append_apply_log_to(places.apply_log, failure_line(done.error()));
  if (splash_up) {
    ui.close_splash();
    std::this_thread::sleep_for(timings.before_error_box);
  }
  ui.show_error(kErrorCaption, update_error_text(done.error()));
  return true;
}

// Reports through the log only, because its caller already has an error to return. If restoring
// fails, nothing is started, and the logged backup path shows where the old version still lies.
void rollback_update(const fs::path& target, const fs::path& backup, const fs::path& apply_log) {
  if (auto restored = replace::restore_previous_version(target, backup); !restored) {
    append_apply_log_to(apply_log, "回滚失败：" + restored.error().message + "（备份仍在 " + shown(backup) + "）");
    return;
  }
  append_apply_log_to(apply_log, "已恢复旧版本");
  // The helper's working folder is the target's, as the launcher set it.
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // Started without kUpdatedFlag, so that the restored program does not take itself for a freshly
  // updated one.
  auto old = detail::spawn_program(target, {}, ec ? folder_of(target) : here);
  if (!old) {
    append_apply_log_to(apply_log, "拉起旧版本失败：" + old.error().text);
    return;
  }
  append_apply_log_to(apply_log, "已拉起旧版本");
  old->detach();
}

// An unreadable version on either side counts as not newer, and so does an equal one: against a
// running "0.1.0", a record of "0.1.0" gives false and "0.1.1" gives true.
bool version_is_newer(const PendingUpdate& record, std::string_view current) {
  const auto theirs = parse_version_text(record.version);
  const auto ours = parse_version_text(current);
  return theirs && ours && *theirs > *ours;
}

// True means that a helper is ready and waits for this process to end, so the caller has to exit.
// Each failure after the record was read also removes it, so that the same download is not tried
// again at the next start.
bool check_pending_update(const PendingCheck& check, UpdateUi& ui) {
  if (check.running_exe.empty() || !check.running_exe.has_parent_path()) return false;
  const fs::path dir = update_dir(check.running_exe.parent_path());
  auto record = read_placed_pending_update(dir, check.running_exe.stem().native());
  if (!record) return false;
  if (!version_is_newer(*record, check.running_version)) {
    (void)remove_pending_update(dir);
    return false;
  }
  if (auto valid = verify_update_file(record->file, record->size, record->sha256); !valid) {
    append_apply_log_to(check.places.apply_log, "待应用的更新包已失效，放弃本次自动更新");
    (void)remove_pending_update(dir);
    return false;
  }
  append_apply_log_to(check.places.apply_log, "发现待应用的更新：" + record->version);
  (void)ui.start_splash();
  HelperLaunch launch;
  // The running program is both the file to be replaced and the source of the helper's copy.
  launch.target = check.running_exe;
  launch.new_file = record->file;
  launch.sha256 = record->sha256;
  launch.restart = true;
  launch.running_exe = check.running_exe;
  launch.runtime_dir = check.places.runtime_dir;
  launch.apply_log = check.places.apply_log;
  auto started = launch_update_helper(launch);
  if (started) return true;
  append_apply_log_to(check.places.apply_log,
                      "自动更新启动失败：" + started.error().title + " / " + started.error().message);
  ui.close_splash();
  (void)remove_pending_update(dir);
  return false;
}

CleanupReport cleanup_update_leftovers(const fs::path& dir, const std::optional<fs::path>& exempt, bool keep_old) {
  CleanupReport report;
  report.keep_old = keep_old;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return report;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // Compares the paths as text without asking the disk: "/a/./b" equals "/a/b", but a relative
    // path does not equal an absolute one.
    if (exempt && path.lexically_normal() == exempt->lexically_normal()) continue;
    const std::string name = kvr_core::replace_invalid_utf8_bytes(path.filename().native());
    if (!name_is_leftover(name, keep_old)) continue;
    // A file only: unlink removes neither a folder nor anything a link points to.
    if (::unlink(path.c_str()) == 0) report.removed.push_back(name);
  }
  return report;
}

// The lock is tested before any file is looked at, because a working helper's package and its own
// copy bear the very names that cleanup deletes.
StartupCleanup clean_up_on_start(std::span<const std::string> args, const PendingCheck& check) {
  StartupCleanup out;
  out.updated = has_updated_flag(args);
  out.report.keep_old = out.updated;
  if (update_in_progress(check.places.runtime_dir)) {
    out.in_progress = true;
    return out;
  }
  if (check.running_exe.empty() || !check.running_exe.has_parent_path()) return out;
  const fs::path dir = update_dir(check.running_exe.parent_path());
  std::optional<fs::path> exempt;
  // A newer stored update is still to be applied, so its package is spared; one that is no longer
  // newer gets no exemption.
  if (auto record = read_pending_update(dir); record && version_is_newer(*record, check.running_version))
    exempt = record->file;
  out.report = cleanup_update_leftovers(dir, exempt, out.updated);
  return out;
}

}  // namespace kvr_update
