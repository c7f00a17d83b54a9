#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# and warnings as errors, then runs every test. Extra arguments go to ctest (e.g. -R Logging).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/test"
"$top/tools/install-deps.sh"
# ccache, where installed, lets several work trees of one machine share their objects.
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVR_SANITIZE=ON -DKVR_WERROR=ON "${launcher[@]}" >/dev/null
# Sanitised builds of the Asio-heavy sources take up to about 2 GiB a compiler: keep the job count
# within memory as well as cores.
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
  jobs=$(( mem_kib / (2 * 1024 * 1024) ))
  cores=$(nproc)
  (( jobs > cores )) && jobs=$cores
  (( jobs < 1 )) && jobs=1
  export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
fi
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --no-tests=error --timeout 900 -j "$(nproc)" "$@"
# A short run of every fuzz target of the remote-document readers (clang, libFuzzer).
"$top/tools/fuzz-smoke.sh"
