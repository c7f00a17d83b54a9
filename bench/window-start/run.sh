#!/usr/bin/env bash
# Runs the window start benchmark ROUNDS times for Kavrel and for a bare WebKitGTK window, each
# under its own Xvfb and session bus, and prints every failed round, the medians and the ratios.
# Every round starts twice over the same folders: "cold" is the first start on empty XDG folders
# (as after an install), "warm" the next one, with what the first left in the caches (Mesa's
# shader cache among them), as at every later start.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${KVR_BENCH_BIN:-$top/build/bench/bench/window-start/kvr_bench_window_start}
rounds=${ROUNDS:-5}
idle=${IDLE_SECONDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One start: its JSON line with the start kind added, or a line saying the start failed (with the
# exit status and the last line of its error output), so a failed start is counted, never dropped.
run() {
  local mode=$1 i=$2 start=$3 home="$work/$1-$2" status=0 line
  mkdir -p "$home/run" && chmod 700 "$home/run"
  line=$(env XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" KVR_HOME="$home/kvr" \
      timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$bin" "$mode" "$idle" 2>"$home/err.log" | grep '^{') || status=$?
  if [ -n "$line" ]; then
    echo "{\"start\": \"$start\", ${line#\{}"
  else
    printf '{"start": "%s", "mode": "%s", "failed": true, "round": %d, "status": %d, "error": %s}\n' "$start" "$mode" "$i" "$status" \
      "$(tail -1 "$home/err.log" 2>/dev/null | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read().strip()))')"
  fi
}
for i in $(seq "$rounds"); do
  for mode in kavrel bare; do
    run "$mode" "$i" cold
    run "$mode" "$i" warm
  done
done | python3 -c '
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin]
for r in rows:
    if r.get("failed"):
        print("FAILED  %s %s start, round %d (status %d): %s" % (r["mode"], r["start"], r["round"], r["status"], r["error"]))
good = [r for r in rows if not r.get("failed")]
def med(start, mode, get):
    values = [v for v in (get(r) for r in good if r["mode"] == mode and r["start"] == start) if v is not None]
    return statistics.median(values) if values else float("nan")
page = lambda key: (lambda r: (r.get("page") or {}).get(key))
for start in ("cold", "warm"):
    for mode in ("kavrel", "bare"):
        n = sum(1 for r in good if r["mode"] == mode and r["start"] == start)
        print("%s %-7s start-to-interactive %6.0f ms   idle PSS %6.1f MiB (RSS summed %6.1f MiB)   %d good rounds" % (
            start, mode, med(start, mode, lambda r: r["startMs"]), med(start, mode, lambda r: r["idlePssKib"]) / 1024,
            med(start, mode, lambda r: r["idleRssKib"]) / 1024, n))
        print("             page: load started %5.0f ms, scripts done %5.0f ms, first paint %5.0f ms" % tuple(
            med(start, mode, page(k)) for k in ("loadStartMs", "scriptsDoneMs", "firstPaintMs")))
    print("%s ratio   start %.2f   idle PSS %.2f" % (start,
        med(start, "kavrel", lambda r: r["startMs"]) / med(start, "bare", lambda r: r["startMs"]),
        med(start, "kavrel", lambda r: r["idlePssKib"]) / med(start, "bare", lambda r: r["idlePssKib"])))
'
