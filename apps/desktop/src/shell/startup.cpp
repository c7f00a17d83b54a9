#include "startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop_app.hpp"
#include "gtk_shell.hpp"
#include "kvr/core/data_root_lock.hpp"
#include "kvr/core/logging.hpp"
#include "kvr/service/update.hpp"
#include "kvr/update/apply.hpp"
#include "kvr/update/version.hpp"
#include "kvr/update/window_ui.hpp"
#include "page_assets.hpp"
#include "single_instance.hpp"

namespace kvr_desktop {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

// The update hand-over comes before anything else of the program: the helper mode, then a
// downloaded update that waits to be applied. Either ends the process (exit code 0).
void run_update_hand_over(const std::vector<std::string>& args, const kvr_update::PendingCheck& check) {
  const auto windows = kvr_update::make_window_ui(check.places.apply_log);
  if (kvr_update::run_apply_mode(args, *windows, check.places)) end_process();
  if (kvr_update::check_pending_update(check, *windows)) end_process();
  // The shell takes GTK over on this thread.
  windows->shut_down();
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const auto& n : names) out += (out.size() > 1 ? ", \"" : "\"") + n + "\"";
  return out + "]";
}

// The leftovers of earlier updates, unless a helper is at work right now.
void clean_update_leftovers(const std::vector<std::string>& args, const kvr_update::PendingCheck& check) {
  const auto start = kvr_update::clean_up_on_start(args, check);
  if (start.updated) KVR_INFO("kvr_desktop", "本次启动来自一次更新");
  if (start.in_progress) {
    KVR_WARN("kvr_desktop", "更新正在进行，本次启动跳过清理");
    return;
  }
  if (!start.report.removed.empty())
    KVR_INFO("kvr_desktop", "已清理更新残留").with("files", quoted_list(start.report.removed));
  if (start.report.keep_old) KVR_DEBUG("kvr_desktop", "保留上一版备份 KVR.exe.old，下次启动再清理");
}

struct ContextJob {
  const PageAssetTable* assets;
  std::optional<AppContext> context;
};

// Builds the application context on a thread with an 8 MiB stack and waits for it.
// Returns false (after its message on stderr) when that is not possible.
bool build_context_on_thread(ContextJob& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<ContextJob*>(data);
        // Lets the window tests check the exit path of a context that cannot be built.
        if (const char* fail = std::getenv("KVR_TEST_FAIL_CONTEXT"); fail && *fail) return nullptr;
        job->context = build_app_context(*job->assets);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return false;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("error while running the generated application context: it failed during its creation\n", stderr);
    return false;
  }
  return true;
}

}  // namespace

int run_desktop(int argc, char** argv) {
  const std::vector<std::string> args = kvr_update::process_args(argc, argv);
  kvr_update::PendingCheck check{{}, kvr_update::running_version_text(), kvr_update::UpdatePlaces::of_process()};
  if (auto exe = kvr_service::update::running_executable_path()) check.running_exe = std::move(*exe);
  run_update_hand_over(args, check);

  kvr_core::init_logging();
  clean_update_leftovers(args, check);

  static const PageAssetTable assets(embedded_page_assets());
  ContextJob job{&assets, std::nullopt};

  // The hand-over comes first, so a second start never touches what the first one uses.
  std::optional<SingleInstance> guard;
  if (auto path = SingleInstance::default_socket_path("com.kavrel.kvr")) {
    guard.emplace(SingleInstance::acquire(*path));
    if (guard->outcome() == SingleInstance::Outcome::HandedOver) return 0;
    if (guard->outcome() == SingleInstance::Outcome::Unavailable)
      KVR_WARN("kvr_desktop", "单实例检查不可用，照常启动").with("err", guard->error());
  }

  // One writer per data root, held for the whole run: a second program on the same root stops
  // here, before it reads or writes anything of it.
  auto root_lock = kvr_core::lock_data_root(start_data_dirs(StartOptions{}).root);
  if (!root_lock) {
    std::fprintf(stderr, "%s\n", kvr_core::app_error_display(root_lock.error()).c_str());
    KVR_ERROR("kvr_desktop", "数据目录已被占用，程序退出").with("err", root_lock.error());
    return kStartFailureExitCode;
  }

  if (!build_context_on_thread(job)) return kStartFailureExitCode;
  const AppContext& context = *job.context;

  auto shell = GtkShell::create(context);
  if (!shell) {
    std::fprintf(stderr, "error while starting the application: %s\n", shell.error().c_str());
    return kStartFailureExitCode;
  }
  auto app = std::make_shared<DesktopApp>(**shell, context, StartOptions{});
  (*shell)->set_events(*app);
  if (guard && guard->outcome() == SingleInstance::Outcome::Primary) (*shell)->watch_single_instance(*guard);
  app->start();
  const int code = (*shell)->run();
  // Tasks still running are dropped with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kvr_desktop
