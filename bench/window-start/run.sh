#!/usr/bin/env bash
# Runs the window start benchmark ROUNDS times for Kavrel and for a bare WebKitGTK window, each
# under its own Xvfb and session bus, and prints every failed round, the medians and the two ratios.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${KVR_BENCH_BIN:-$top/build/bench/bench/window-start/kvr_bench_window_start}
rounds=${ROUNDS:-5}
idle=${IDLE_SECONDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One round: its JSON line, or a line saying the round failed (with the exit status and the
# last line of its error output), so a failed round is counted, never dropped.
run() {
  local mode=$1 i=$2 home="$work/$1-$2" status=0 line
  mkdir -p "$home/run" && chmod 700 "$home/run"
  line=$(env XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" KVR_HOME="$home/kvr" \
      timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$bin" "$mode" "$idle" 2>"$home/err.log" | grep '^{') || status=$?
  if [ -n "$line" ]; then
    echo "$line"
  else
    printf '{"mode": "%s", "failed": true, "round": %d, "status": %d, "error": %s}\n' "$mode" "$i" "$status" \
      "$(tail -1 "$home/err.log" 2>/dev/null | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read().strip()))')"
  fi
}
for i in $(seq "$rounds"); do
  run kavrel "$i"
  run bare "$i"
done | python3 -c '
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin]
for r in rows:
    if r.get("failed"):
        print("FAILED  %s round %d (status %d): %s" % (r["mode"], r["round"], r["status"], r["error"]))
good = [r for r in rows if not r.get("failed")]
def med(mode, key):
    values = [r[key] for r in good if r["mode"] == mode]
    return statistics.median(values) if values else float("nan")
for mode in ("kavrel", "bare"):
    n = sum(1 for r in good if r["mode"] == mode)
    print("%-7s start-to-interactive %6.0f ms   idle PSS %6.1f MiB (RSS summed %6.1f MiB)   %d good rounds" % (
        mode, med(mode, "startMs"), med(mode, "idlePssKib") / 1024, med(mode, "idleRssKib") / 1024, n))
print("ratio   start %.2f   idle PSS %.2f" % (med("kavrel", "startMs") / med("bare", "startMs"), med("kavrel", "idlePssKib") / med("bare", "idlePssKib")))
'
