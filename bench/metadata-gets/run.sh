#!/usr/bin/env bash
# 10,000 small metadata GETs at 64 in flight against one nginx on 127.0.0.1, first through
# Kavrel's metadata client, then through `curl --parallel`; prints both and their ratio.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
driver=${DRIVER:-$top/build/bench/bench/metadata-gets/kvr_bench_metadata_gets}
count=${COUNT:-10000}
in_flight=${IN_FLIGHT:-64}

work=$(mktemp -d)
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/www/mc/game" "$work/logs"
chmod -R a+rX "$work"  # nginx workers run as an unprivileged user
head -c 2048 /dev/zero | tr '\0' 'x' | sed 's/^/{"latest":{},"versions":[],"pad":"/; s/$/"}/' > "$work/www/mc/game/version_manifest_v2.json"
chmod a+r "$work/www/mc/game/version_manifest_v2.json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
sleep 0.3
url="http://127.0.0.1:$port/mc/game/version_manifest_v2.json"

kavrel=$("$driver" "$url" "$count" "$in_flight")
echo "$kavrel"

for _ in $(seq "$count"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done > "$work/curl.cfg"
start=$(date +%s.%N)
curl -s --no-progress-meter --parallel --parallel-immediate --parallel-max "$in_flight" -K "$work/curl.cfg" -w '%{time_total}\n' > "$work/times.txt"
end=$(date +%s.%N)
python3 - "$work/times.txt" "$start" "$end" "$count" "$in_flight" "$kavrel" <<'PY'
import sys
times = sorted(float(t) * 1000 for t in open(sys.argv[1]) if t.strip())
start, end, count, in_flight = float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
seconds = end - start
rps = count / seconds
pct = lambda p: times[int(p * (len(times) - 1))]
print(f"curl    requests={count} in_flight={in_flight} seconds={seconds:.3f} rps={rps:.0f} p50_ms={pct(0.5):.3f} p99_ms={pct(0.99):.3f}")
ours = dict(kv.split("=") for kv in sys.argv[6].split()[1:])
print(f"ratio   kavrel_rps/curl_rps={float(ours['rps']) / rps:.2f}")
PY
