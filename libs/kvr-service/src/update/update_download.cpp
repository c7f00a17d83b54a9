// update_download, update_apply and update_cancel.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/stat.h>

#include <system_error>

#include "kvr/core/logging.hpp"
#include "kvr/core/runtime.hpp"
#include "kvr/core/text.hpp"
#include "kvr/download/speed_sampler.hpp"
#include "kvr/service/install_download.hpp"
#include "kvr/service/settings.hpp"
#include "kvr/service/sources.hpp"
#include "kvr/service/update.hpp"
#include "kvr/update/extract.hpp"
#include "kvr/update/pending.hpp"
#include "kvr/update/replace.hpp"
#include "kvr/update/verify.hpp"
#include "kvr/update/version.hpp"
#include "../version_files.hpp"

namespace kvr_service::update {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using kvr_core::AppError;
using kvr_service::detail::display_path;
using kvr_core::ErrorCode;
using kvr_core::Result;
using kvr_core::VoidResult;
using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "kvr_service::update";

// lstat doesn't follow links, so a symbolic link gives false even if it points to a regular file.
// A missing path gives false too.
bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Both files sit in dir, which also receives the pending update record. zip is removed after its
// checks; exe is the unpacked program that apply() later hands to the helper.
struct PackagePaths {
  fs::path dir;
  fs::path exe;
  fs::path zip;
};

// Creates the update directory as a side effect. File names are built from the manifest's version
// and the stem of the running program, so the same version and program name lead to the same
// paths, which is how an earlier package can be found again.
Result<PackagePaths> package_paths(const ExecutableLocator& locate, const kvr_update::Manifest& manifest) {
  auto install = locate_install_dir(locate);
  if (!install) return std::unexpected(std::move(install.error()));
  PackagePaths out;
  out.dir = kvr_update::update_dir(*install);
  std::error_code ec;
  fs::create_directories(out.dir, ec);
  if (ec) return std::unexpected(kvr_core::file_operation_error(ec, "创建更新目录"));
  auto exe = locate();
  if (!exe) return std::unexpected(std::move(exe.error()));
  const std::string stem = exe->stem().native();
  // The stem becomes part of both file names, so a blank one or one that isn't valid UTF-8 is
  // refused here.
  if (!kvr_core::is_valid_utf8(stem) || kvr_core::is_blank(stem))
    return std::unexpected(AppError{ErrorCode::Io, "无法确定程序文件名", display_path(*exe), std::nullopt, false});
  auto exe_name = kvr_update::update_package_exe_name(manifest.version, stem);
  if (!exe_name) return std::unexpected(std::move(exe_name.error()));
  auto zip_name = kvr_update::update_package_zip_name(manifest.version, stem);
  if (!zip_name) return std::unexpected(std::move(zip_name.error()));
  out.exe = out.dir / *exe_name;
  out.zip = out.dir / *zip_name;
  return out;
}

// Stores the size and SHA-256 of the unpacked program, not of the archive. A failed write is only
// logged: the package is already set as ready, so apply() can still use it in this run.
void record_pending_update(const kvr_update::Manifest& manifest, const fs::path& exe, const fs::path& dir) {
  const kvr_update::PendingUpdate record{manifest.version, exe, manifest.exe.size, manifest.exe.sha256, manifest.title};
  if (auto written = kvr_update::write_pending_update(dir, record); !written)
    KVR_WARN(kTarget, "写入待应用更新记录失败，下次启动不会自动更新").with("error", written.error().text);
}

}  // namespace

// Checks the folder, reuses a finished package if there is one, and otherwise downloads, verifies
// and unpacks the archive before marking it ready. A missing manifest, a missing engine and a path
// error return directly; later failures and an unwritable folder go through fail_published.
// Cancelling is not an error: it returns the published status.
asio::awaitable<Result<UpdateStatus>> UpdateService::download(StatusEmitter emit) {
  auto publish = [&] { return this->publish(emit); };
  auto fail = [&](AppError error) { return fail_published(std::move(error), emit); };

  const auto manifest = read_available_manifest(*state_);
  if (!manifest)
    co_return std::unexpected(AppError{ErrorCode::Validation, "还没有可用的更新", "请先检查更新", std::nullopt, false});
  if (!parts_.download) co_return std::unexpected(kvr_core::unsupported_error("自动更新", "这个程序没有下载引擎"));
  const kvr_download::EngineContext engine = *parts_.download;
  // Hashing, unpacking and the folder probe run on this pool, so they don't hold up the
  // coroutine's executor.
  asio::thread_pool& blocking = engine.runtime->blocking_pool();

  const fs::path install_dir = snapshot_update_status(*state_).install_dir;
  // g++ 12 destroys a capturing temporary inside a co_await twice: every such callable is named.
  auto probe = [install_dir] { return kvr_update::replace::probe_dir_writable(install_dir); };
  const bool writable = co_await kvr_core::run_blocking(blocking, std::move(probe));
  if (!writable) {
    co_return fail(AppError{ErrorCode::Io, "这个文件夹不能写入", display_path(install_dir) + " 不可写，无法自动更新",
                            "把启动器放到普通文件夹（比如桌面）再试，或手动下载新版覆盖", false});
  }
  auto paths = package_paths(parts_.locate_executable, *manifest);
  if (!paths) co_return std::unexpected(std::move(paths.error()));

  // A package already unpacked and whole is taken as it is.
  auto whole_program = [exe = paths->exe, m = *manifest] {
    // The cheap file type check comes first; the size and hash check then rejects a partial or
    // altered file left by an earlier run.
    return regular_file_at(exe) && kvr_update::verify_update_file(exe, m.exe.size, m.exe.sha256).has_value();
  };
  const bool reusable = co_await kvr_core::run_blocking(blocking, std::move(whole_program));
  if (reusable) {
    set_update_phase(*state_, UpdatePhase::Verifying);
    // This road skips begin_update_download, as there is no job to cancel and no request to send,
    // but ends in the same state and with the same record as a fresh download.
    finish_update_download(*state_, true);
    set_ready_package(*state_, paths->exe);
    record_pending_update(*manifest, paths->exe, paths->dir);
    co_return publish();
  }

  std::stop_source cancel;
  // The stop source is handed to the shared state so that cancel() can reach it; the workers get a
  // token from the same source below.
  begin_update_download(*state_, cancel, manifest->archive.size);
  publish();

  const kvr_core::Config config = settings::read_config_snapshot(*parts_.settings);
  kvr_download::DownloadItem item;
  item.label = paths->zip.filename().string();
  item.urls = {manifest->archive.url};
  item.split_urls = install::drop_third_party_host_urls(*parts_.sources->endpoints, item.urls);
  item.destination = paths->zip;
  // The length on every road (an archive already there at its length costs no request); the
  // SHA-256 is checked once the job is done, so a wrong archive gets the file check's own error.
  item.checks = {manifest->archive.size, {}};
  item.size = manifest->archive.size;
  // Read from the current settings at the start of each job, so a changed limit applies from the
  // next update download.
  engine.client->set_speed_limit(
      kvr_core::speed_limit_bytes_per_second(settings::read_config_snapshot(*parts_.settings).download));
  auto progress = kvr_download::new_progress_counter(manifest->archive.size, 1);

  auto executor = co_await asio::this_coro::executor;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, kvr_download::WorkersOutcome)>;
  // Room for one outcome lets the job finish while the loop is busy with a tick: the result waits
  // in the channel until the next receive. The completion handler shares ownership, so the channel
  // lives until the handler is done with it.
  auto done = std::make_shared<Done>(executor, 1);
  asio::co_spawn(executor,
                 kvr_download::run_job_workers(engine, {std::move(item)}, progress, cancel.get_token(),
                                               kvr_download::build_download_engine_options(config.download, true), 1,
                                               kvr_core::attempts_per_address(config.download)),
                 [done](std::exception_ptr failed, kvr_download::WorkersOutcome outcome) {
                   // An exception is turned into one failed item, so the loop below still receives
                   // an outcome and ends. Its failure list is empty, which is why the error text
                   // further down has a fallback.
                   if (failed) {
                     outcome = {};
                     outcome.failed = 1;
                   }
                   done->async_send({}, std::move(outcome), asio::detached);
                 });

  // Progress every tick (the first at once; a late one is not made up for), published when the
  // bytes or the speed changed.
  kvr_download::SpeedSampler sampler(parts_.timings.speed_window);
  asio::steady_timer timer(executor);
  auto next = std::chrono::steady_clock::now();
  bool published_once = false;
  std::uint64_t last_done = 0;
  std::uint64_t last_speed = 0;
  kvr_download::WorkersOutcome outcome;
  for (;;) {
    timer.expires_at(next);
    auto job_end = done->async_receive(asio::use_awaitable);
    auto tick = timer.async_wait(asio::use_awaitable);
    // Whichever finishes first wins and the other wait is cancelled. Index 0 is the end of the
    // job, index 1 a tick.
    auto first = co_await (std::move(job_end) || std::move(tick));
    if (first.index() == 0) {
      outcome = std::move(std::get<0>(first));
      break;
    }
    const auto snap = kvr_download::copy_progress_snapshot(*progress);
    const auto now = std::chrono::steady_clock::now();
    // Until the sampler can give a speed it counts as 0, and no remaining time is shown.
    const std::uint64_t speed = sampler.add_sample(snap.done_bytes, now).value_or(0);
    std::optional<std::uint64_t> eta;
    // Whole seconds, rounded down: 1000 bytes in total, 400 done and 70 per second give 600 / 70 =
    // 8. The comparison comes first because the counts are unsigned, and done bytes beyond the
    // total would wrap to a huge number.
    if (speed > 0) eta = snap.total_bytes <= snap.done_bytes ? 0 : (snap.total_bytes - snap.done_bytes) / speed;
    // The state is updated on every tick, even when nothing is published, so a status read in
    // between is current.
    set_update_progress(*state_, snap.done_bytes, snap.total_bytes, speed, eta);
    if (!published_once || snap.done_bytes != last_done || speed != last_speed) {
      publish();
      published_once = true;
      last_done = snap.done_bytes;
      last_speed = speed;
    }
    // With a 200 ms tick and next at 1000, a round handled at 1050 schedules 1200 and keeps the
    // rhythm. One handled at 1700 schedules 1700, so a single tick fires at once instead of a
    // burst for the missed ones.
    next = std::max(next + parts_.timings.progress_tick, now);
  }

  // Tested before the failure count, so items that failed in a cancelled job are not reported as a
  // network error.
  if (outcome.cancelled) {
    finish_update_download(*state_, false);
    co_return publish();
  }
  if (outcome.failed > 0) {
    const std::string why = outcome.failures.empty() ? std::string("下载失败") : outcome.failures.front();
    co_return fail(AppError{ErrorCode::Network, "更新包下载失败", manifest->archive.url + " 没有下载完整：" + why,
                            "检查网络后重试；已下载的部分会续传", true});
  }
  set_update_phase(*state_, UpdatePhase::Verifying);
  publish();

  auto check_and_unpack = [p = *paths, m = *manifest]() -> VoidResult {
    auto archive = kvr_update::verify_update_file(p.zip, m.archive.size, m.archive.sha256);
    // Unpacking starts only if the archive matched its size and hash. The program inside has its
    // own name, size and hash from the manifest, passed along for the extraction.
    if (archive) archive = kvr_update::extract_update_package(p.zip, p.exe, m.exe.name, m.exe.size, m.exe.sha256);
    // The archive is only the carrier: it never outlives its checks.
    std::error_code ec;
    // Runs on success and failure alike, so a retry after a bad archive doesn't find it again. The
    // error code overload keeps a failed delete from throwing or hiding the result of the checks.
    fs::remove(p.zip, ec);
    return archive;
  };
  auto checked = co_await kvr_core::run_blocking(blocking, std::move(check_and_unpack));
  if (!checked) co_return fail(std::move(checked.error()));

  finish_update_download(*state_, true);
  // Set only after the checks have passed, because apply() takes a ready package as its sign that
  // it may start.
  set_ready_package(*state_, paths->exe);
  record_pending_update(*manifest, paths->exe, paths->dir);
  co_return publish();
}

// Hands the ready package to the helper that replaces the program. It needs a ready package, a
// manifest and the path of the running program; if one is missing, it returns an error before the
// phase changes.
asio::awaitable<VoidResult> UpdateService::apply() {
  const auto ready = read_ready_package(*state_);
  const auto manifest = read_available_manifest(*state_);
  std::optional<fs::path> exe;
  if (ready && manifest) {
    if (auto located = parts_.locate_executable()) exe = std::move(*located);
  }
  if (!ready || !manifest || !exe)
    co_return std::unexpected(AppError{ErrorCode::Validation, "更新还没准备好", "请先下载更新包", std::nullopt, false});
  set_update_phase(*state_, UpdatePhase::Applying);

  kvr_update::HelperLaunch launch;
  launch.target = *exe;
  launch.new_file = *ready;
  // The hash of the unpacked program, matching new_file, and not that of the archive.
  launch.sha256 = manifest->exe.sha256;
  launch.restart = true;
  // The program being replaced is the one now running, so target and running_exe hold the same
  // path.
  launch.running_exe = *exe;
  if (!parts_.download) co_return std::unexpected(kvr_core::unsupported_error("自动更新", "这个程序没有后台线程池"));
  asio::thread_pool& blocking = parts_.download->runtime->blocking_pool();
  VoidResult result;
  try {
    // The callable owns copies of the launch data and the function, so the pool thread doesn't
    // depend on this object's members.
    auto start_helper = [launch, fn = parts_.launch_helper] { return fn(launch); };
    result = co_await kvr_core::run_blocking(blocking, std::move(start_helper));
  } catch (const std::exception& e) {
    co_return std::unexpected(AppError{ErrorCode::Unknown, "更新线程异常", e.what(), std::nullopt, false});
  }
  // The failure is recorded in the state but not published from here; the caller also gets it as
  // the result. On success the phase stays at Applying.
  if (!result) set_update_failed(*state_, result.error());
  co_return result;
}

// Acts through the shared state and doesn't wait for the job. A running download() notices when
// its workers report a cancelled outcome, then updates the state and publishes it.
bool UpdateService::cancel() { return cancel_update_download(*state_); }

}  // namespace kvr_service::update
