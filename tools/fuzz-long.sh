#!/usr/bin/env bash
# A long run of every fuzz target (not part of CI): `tools/fuzz-long.sh [TOTAL_SECONDS]` shares
# the time (default 600 s) equally between the targets of tools/fuzz-smoke.sh, then prints the
# executions of each target. A finding stops the run with the target's log tail; its input is
# kept under build/fuzz/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
total=${1:-600}
[[ "$total" =~ ^[0-9]+$ ]] || { echo "usage: $0 [TOTAL_SECONDS]" >&2; exit 2; }
targets=$(grep -c '^run fuzz_' "$top/tools/fuzz-smoke.sh")
per=$(( total / targets ))
(( per >= 1 )) || per=1
echo "fuzz-long: $targets targets, ${per}s each"
rm -rf "$top/build/fuzz/artifacts"
FUZZ_SECONDS=$per "$top/tools/fuzz-smoke.sh"
build="$top/build/fuzz"
printf '%-26s %12s %8s\n' target executions seconds
for log in "$build"/fuzz_*.log; do
  name=$(basename "$log" .log)
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 || true)
  runs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\1/' <<<"$done_line")
  secs=$(sed -E 's/^Done ([0-9]+) runs in ([0-9]+) second.*/\2/' <<<"$done_line")
  printf '%-26s %12s %8s\n' "$name" "${runs:-?}" "${secs:-?}"
done
found=$(find "$build/artifacts" -type f 2>/dev/null | wc -l)
echo "fuzz-long: findings: $found"
