// Launcher "A" of the update tests: the program's real start-up order (helper mode, then a
// waiting update) and, when asked with --hand-over <new> <sha256>, the hand-over that the apply
// command makes. Each ordinary start leaves a mark "A-<pid>" with its arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "kvr/update/apply.hpp"
#include "kvr/update/window_ui.hpp"
#include "marks.hpp"

int main(int argc, char** argv) {
  using namespace kvr_update;
  const auto args = process_args(argc, argv);
  const UpdatePlaces places = UpdatePlaces::of_process();
  const auto windows = make_window_ui(places.apply_log);
  UpdateUi& ui = *windows;
  if (parse_apply_args(args)) kvr_update_fixture::mark("helper.pid", std::to_string(::getpid()));
  // As the program does: the window thread may still run, so the process ends at once.
  const auto end = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  if (run_apply_mode(args, ui, places)) end();

  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (check_pending_update(PendingCheck{exe, "0.1.0", places}, ui)) end();
  windows->shut_down();
  kvr_update_fixture::mark("A-" + std::to_string(::getpid()), kvr_update_fixture::joined(argc, argv));

  if (args.size() == 4 && args[1] == "--hand-over") {
    HelperLaunch launch;
    launch.target = exe;
    launch.new_file = args[2];
    launch.sha256 = args[3];
    launch.running_exe = exe;
    launch.runtime_dir = places.runtime_dir;
    launch.apply_log = places.apply_log;
    if (auto started = launch_update_helper(launch); !started) {
      kvr_update_fixture::mark("hand-over-error", started.error().title + "\n" + started.error().message);
      return 3;
    }
  }
  return 0;
}
