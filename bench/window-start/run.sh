#!/usr/bin/env bash
# Runs the window start benchmark ROUNDS times for Kavrel and for a bare WebKitGTK window, each
# under its own Xvfb and session bus, and prints the medians and the two ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${KVR_BENCH_BIN:-$top/build/bench/bench/window-start/kvr_bench_window_start}
rounds=${ROUNDS:-5}
idle=${IDLE_SECONDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local mode=$1 i=$2 home="$work/$1-$2"
  mkdir -p "$home/run" && chmod 700 "$home/run"
  env XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" KVR_HOME="$home/kvr" \
      xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$bin" "$mode" "$idle" 2>/dev/null | grep '^{'
}
for i in $(seq "$rounds"); do
  run kavrel "$i"
  run bare "$i"
done | python3 -c '
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin]
def med(mode, key):
    return statistics.median(r[key] for r in rows if r["mode"] == mode)
for mode in ("kavrel", "bare"):
    print("%-7s start-to-first-answer %6.0f ms   idle RSS %6.1f MiB" % (mode, med(mode, "startMs"), med(mode, "idleRssKib") / 1024))
print("ratio   start %.2f   idle RSS %.2f" % (med("kavrel", "startMs") / med("bare", "startMs"), med("kavrel", "idleRssKib") / med("bare", "idleRssKib")))
'
