#pragma once
// The program's start: logging, the single-instance hand-over, the application context on its
// own thread, the shell and the event loop. Returns the process's exit code.

namespace kvr_desktop {

inline constexpr int kStartFailureExitCode = 101;

[[nodiscard]] int run_desktop(int argc, char** argv);

}  // namespace kvr_desktop
