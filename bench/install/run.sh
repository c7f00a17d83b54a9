#!/usr/bin/env bash
# Whole installs from a local mirror against aria2c and curl --parallel fetching the same files at
# the same concurrency: on plain loopback, and on the link profile (bench/common/link.sh: a capped
# loopback in a network namespace of its own, with a fixed delay before every answer); each over
# plain HTTP and over HTTPS (HTTP/1.1 and HTTP/2, a test authority of the run's own). Prints the
# median wall time of ROUNDS runs, its ratio (plain: to curl's; link: to the bound; HTTPS rows also
# to Kavrel's own plain-HTTP median of the same line) and the largest peak RSS.
#
#   bench/install/run.sh BUILD_DIR [VERSION...]
#
# Environment: ROUNDS (5), LINK_VERSIONS ("1.12.2 1.20.1"; empty: no link rows), LINK_RATES
# ("100 20", Mbit/s), LINK_DELAY (0.04 s), LINK_JOBS (how many link rounds run at once, each on a
# line of its own; 0: all), BENCH_HTTPS (1; 0: no HTTPS rows), PLAIN (1; 0: no plain-loopback
# rows), CONCURRENCY (64), PORT (18181; the HTTPS port is the next), KVR_FIXTURES_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../common/link.sh
. "$top/bench/common/link.sh"
# shellcheck source=../common/tls.sh
. "$top/bench/common/tls.sh"
build=${1:?usage: run.sh BUILD_DIR [VERSION...]}
build=$(cd "$build" && pwd)
shift || true
if [ $# -gt 0 ]; then versions=("$@"); else versions=(rd-132211 b1.7.3 1.7.10 1.12.2 1.20.1); fi
read -r -a link_versions <<<"${LINK_VERSIONS-1.12.2 1.20.1}"
read -r -a link_rates <<<"${LINK_RATES-100 20}"
delay=${LINK_DELAY:-0.04}
rounds=${ROUNDS:-5}
link_jobs=${LINK_JOBS:-0}
https=${BENCH_HTTPS:-1}
plain=${PLAIN:-1}
driver="$build/bench/install/install_bench"
invoke="$build/tools/kvr-invoke/kvr-invoke"
fixtures=${KVR_FIXTURES_DIR:-"$top/../shared/fixtures"}
concurrency=${CONCURRENCY:-64}
# The old versions' documents are not among the fixtures: they are served as made-up documents of
# about their size (libraries, asset objects), cut from 1.12.2's (tools/make-mirror.py --shape).
shapes=(--shape rd-132211=1.12.2:8:40 --shape b1.7.3=1.12.2:10:300 --shape 1.7.10=1.12.2:35:700)
work=$(mktemp -d -t kvr-install-bench.XXXXXX)
chmod 755 "$work"  # nginx workers read the mirror as an unprivileged user
port=${PORT:-18181}
tport=$((port + 1))
http_base="http://127.0.0.1:$port"
https_base="https://127.0.0.1:$tport"
ca="$work/tls/ca.pem"
cleanup() {
  local pid
  for pid in "$work"/*.pid; do [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null; done
  sleep 0.2
  for ns in $(ip netns list 2>/dev/null | awk -v p="kvr-ib$$-" 'index($1, p) == 1 { print $1 }'); do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

all_versions=("${versions[@]}")
for v in "${link_versions[@]}"; do [[ " ${all_versions[*]} " == *" $v "* ]] || all_versions+=("$v"); done
python3 "$top/tools/make-mirror.py" --fixtures "$fixtures" --out "$work/mirror" \
  --official "$http_base" "${shapes[@]}" "${all_versions[@]}" >/dev/null
if [ "$https" = 1 ]; then
  # The same mirror under the HTTPS address: its documents name that address (and so have digests
  # of their own); the files they list are the same ones.
  python3 "$top/tools/make-mirror.py" --fixtures "$fixtures" --out "$work/mirror-tls" --documents-only \
    --official "$https_base" "${shapes[@]}" "${all_versions[@]}" >/dev/null
  tls_authority "$work/tls"
fi

# One nginx on the host's loopback; on the link profile, the same one inside each round's
# namespace (the same address and ports there, so the documents' addresses hold in both) with the
# delay. The HTTPS server offers HTTP/2.
nginx_conf() {
  local name=$1 extra=$2 modules=$3 workers=$4 tls_server=""
  if [ "$https" = 1 ]; then
    tls_server="server {
    listen 127.0.0.1:$tport ssl http2;
    http2_max_concurrent_streams 128;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    ssl_session_cache shared:tls-$name:10m;
    $extra
    location /meta/ { alias $work/mirror-tls/; }
    location /data/ { alias $work/mirror/; }
    location /libraries/ { alias $work/mirror/maven/; }
    location /objects/ { alias $work/mirror/assets/; }
  }"
  fi
  cat <<CONF
$modules
worker_processes $workers;
pid $work/$name.pid;
error_log $work/nginx-$name.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:$port;
    $extra
    location /meta/ { alias $work/mirror/; }
    location /data/ { alias $work/mirror/; }
    location /libraries/ { alias $work/mirror/maven/; }
    location /objects/ { alias $work/mirror/assets/; }
    location / { root $work/mirror; }
  }
  $tls_server
}
CONF
}
mkdir -p "$work/tmp" "$work/results"
nginx_conf plain "" "" 4 >"$work/plain.conf"
nginx -c "$work/plain.conf" -p "$work"
sleep 0.3

# kvr-invoke's data roots: the same connection settings as the in-process driver, the hosts of
# the endpoint table on the mirror.
endpoints() {
  cat <<JSON
{"versionMetadata": "$1/meta", "launcherMetadata": "$1/meta", "gameFiles": "$1/data", "launcher": "$1/data",
 "libraries": "$1/libraries", "assetObjects": "$1/objects"}
JSON
}
endpoints "$http_base" >"$work/endpoints.json"
endpoints "$https_base" >"$work/endpoints-tls.json"
invoke_root() {
  mkdir -p "$1"
  printf '[download]\nconcurrency = %d\nsplitConnections = 16\nsplitTotalConnections = 128\n' "$concurrency" >"$1/config.toml"
}

# The command of TOOL for VERSION, run in the folder DIR (curl's and aria2c's lists name their
# files below the working folder, so rounds at once do not share one).
aria2_opts=(-j "$concurrency" -x 16 -s 16 -k 1M --file-allocation=none --console-log-level=error --summary-interval=0
  --download-result=hide --auto-file-renaming=false --allow-overwrite=true)
kvr_opts=(--concurrency "$concurrency" --split 16 --total 128)
command_of() {
  local tool=$1 version=$2 dir=$3
  case $tool in
    kavrel) cmd=("$driver" --data-root "$dir/root" --official "$http_base" "${kvr_opts[@]}" "$version") ;;
    kavrel-h1) cmd=("$driver" --data-root "$dir/root" --official "$https_base" --extra-ca "$ca" "${kvr_opts[@]}" "$version") ;;
    kavrel-h2) cmd=("$driver" --data-root "$dir/root" --official "$https_base" --extra-ca "$ca" --http2 "${kvr_opts[@]}" "$version") ;;
    invoke)
      invoke_root "$dir/root"
      cmd=("$invoke" --data-root "$dir/root" --endpoints "$work/endpoints.json" --wait install_start "{\"versionId\": \"$version\"}")
      ;;
    invoke-tls)
      invoke_root "$dir/root"
      cmd=("$invoke" --data-root "$dir/root" --endpoints "$work/endpoints-tls.json" --extra-ca "$ca" --wait install_start
        "{\"versionId\": \"$version\"}")
      ;;
    curl) cmd=(curl -s --create-dirs --parallel --parallel-max "$concurrency" -K "$work/$version.curl") ;;
    curl-h1) cmd=(curl -s --create-dirs --parallel --parallel-max "$concurrency" --http1.1 --cacert "$ca" -K "$work/$version-tls.curl") ;;
    curl-h2) cmd=(curl -s --create-dirs --parallel --parallel-max "$concurrency" --http2 --cacert "$ca" -K "$work/$version-tls.curl") ;;
    curl-h2-k) cmd=(curl -s --create-dirs --parallel --parallel-max "$concurrency" --http2 -k -K "$work/$version-tls.curl") ;;
    aria2c) cmd=(aria2c "${aria2_opts[@]}" -i "$work/$version.aria2") ;;
    aria2c-tls) cmd=(aria2c "${aria2_opts[@]}" --ca-certificate="$ca" -i "$work/$version-tls.aria2") ;;
    *) echo "unknown tool $tool" >&2; return 1 ;;
  esac
}

# One run of TOOL in a fresh folder, appended to RESULTS as "seconds rss_kib status"; PREFIX... runs
# it inside a namespace. A failed run is printed and kept (status 1), never dropped.
run_once() {
  local tool=$1 version=$2 results=$3 dir=$4 start end status=0
  shift 4
  rm -rf "$dir"
  mkdir -p "$dir/out"
  command_of "$tool" "$version" "$dir"
  start=$(date +%s.%N)
  (cd "$dir/out" && /usr/bin/time -f "%M" -o "$dir/rss" "$@" "${cmd[@]}" >"$dir/log" 2>"$dir/err") || status=1
  end=$(date +%s.%N)
  if [ "$status" != 0 ]; then
    echo "FAILED: $tool $version ($results): $(tail -2 "$dir/err" | tr '\n' ' ')" >&2
  fi
  echo "$(echo "$end - $start" | bc) $(tail -1 "$dir/rss") $status" >>"$results"
  rm -rf "$dir"
}

plain_tools=(kavrel invoke curl aria2c)
plain_tls_tools=(kavrel-h1 kavrel-h2 invoke-tls curl-h1 curl-h2 curl-h2-k aria2c-tls)
# On a line the process start is lost in the transfer, and curl's verification costs nothing.
link_tools=(kavrel curl aria2c)
link_tls_tools=(kavrel-h1 kavrel-h2 curl-h2 aria2c-tls)
[ "$https" = 1 ] || { plain_tls_tools=(); link_tls_tools=(); }

# The file lists of a version (over HTTP and HTTPS) for curl and aria2c, and its bytes.
lists() {
  local version=$1 base suffix
  for suffix in "" -tls; do
    [ -z "$suffix" ] && base=$http_base || base=$https_base
    [ -n "$suffix" ] && [ "$https" != 1 ] && continue
    local extra=()
    [ -n "$suffix" ] && extra=(--extra-ca "$ca")
    "$driver" --data-root "$work/list" --official "$base" "${extra[@]}" --list "$version" >"$work/$version$suffix.list"
    rm -rf "$work/list"
    awk '{ print "url = \"" $1 "\""; print "output = \"" $2 "\"" }' "$work/$version$suffix.list" >"$work/$version$suffix.curl"
    awk '{ n=$2; sub(/\/[^\/]*$/, "", n); f=$2; sub(/.*\//, "", f); print $1; print "  dir=" n; print "  out=" f;
      if ($3 != "-") print "  checksum=sha-1=" $3 }' "$work/$version$suffix.list" >"$work/$version$suffix.aria2"
  done
  python3 - "$work/$version.list" "$work/mirror" >"$work/$version.bytes" <<'PY'
import os, sys
total = 0
for line in open(sys.argv[1]):
    url, _, _ = line.split()
    kind, rest = url.split("/", 3)[3].split("/", 1)
    sub = {"meta": "", "data": "", "libraries": "maven", "objects": "assets"}[kind]
    total += os.path.getsize(os.path.join(sys.argv[2], sub, rest))
print(total)
PY
}
for version in "${all_versions[@]}"; do lists "$version"; done

# Plain loopback: the rounds one after another, each round every tool once (so a change of load
# touches every tool alike).
if [ "$plain" = 1 ]; then
  for version in "${versions[@]}"; do
    for i in $(seq "$rounds"); do
      for tool in "${plain_tools[@]}"; do run_once "$tool" "$version" "$work/results/$version plain $tool" "$work/run-plain"; done
      for tool in "${plain_tls_tools[@]}"; do run_once "$tool" "$version" "$work/results/$version plain-tls $tool" "$work/run-plain"; done
    done
  done
fi

# The link profile: each round on a line of its own (a namespace with its own capped loopback and
# its own nginx), up to LINK_JOBS rounds at once; a line-bound run needs little processor, so
# rounds at once do not slow each other.
link_round() {
  local version=$1 rate=$2 n=$3 ns="kvr-ib$$-$3" tool
  link_up "$ns"
  link_rate "$rate" || return 1
  nginx_conf "link-$n" "$(link_nginx_delay "$delay")" "$(link_nginx_modules)" 1 >"$work/link-$n.conf"
  link_exec nginx -c "$work/link-$n.conf" -p "$work"
  sleep 0.3
  for tool in "${link_tools[@]}"; do
    run_once "$tool" "$version" "$work/results/$version link$rate $tool" "$work/run-link-$n" ip netns exec "$ns"
  done
  for tool in "${link_tls_tools[@]}"; do
    run_once "$tool" "$version" "$work/results/$version link$rate-tls $tool" "$work/run-link-$n" ip netns exec "$ns"
  done
  kill "$(cat "$work/link-$n.pid")" 2>/dev/null || true
  sleep 0.2
  link_down
}
n=0
for version in "${link_versions[@]}"; do
  for rate in "${link_rates[@]}"; do
    for i in $(seq "$rounds"); do
      n=$((n + 1))
      if [ "$link_jobs" != 0 ]; then
        while [ "$(jobs -rp | wc -l)" -ge "$link_jobs" ]; do wait -n || true; done
      fi
      link_round "$version" "$rate" "$n" &
    done
  done
done
wait

printf '%-10s %-12s %-11s %8s %7s %8s %8s %7s %10s\n' version row tool seconds ratio bound rss_mb to_http bytes
python3 - "$work/results" "$delay" "$work" "${versions[@]}" -- "${link_versions[@]}" <<'PY'
import os, statistics, sys
results, delay, work = sys.argv[1], float(sys.argv[2]), sys.argv[3]
rest = sys.argv[4:]
split = rest.index("--")
order = {v: i for i, v in enumerate(rest[:split] + [v for v in rest[split + 1:] if v not in rest[:split]])}
rows = {}
for name in os.listdir(results):
    version, row, tool = name.split(" ")
    runs = [line.split() for line in open(os.path.join(results, name)) if line.strip()]
    good = [float(t) for t, _, s in runs if s == "0"]
    rows.setdefault((version, row), {})[tool] = (
        statistics.median(good) if good else float("nan"), max(int(r) for _, r, _ in runs), len(runs) - len(good))
def line_of(row):
    return row[:-4] if row.endswith("-tls") else row
def sort_key(key):
    version, row = key
    line = line_of(row)
    return (order.get(version, 99), 0 if line == "plain" else 1, 0 if line == "plain" else -int(line[4:]), row.endswith("-tls"))
tool_order = ["kavrel", "kavrel-h1", "kavrel-h2", "invoke", "invoke-tls", "curl", "curl-h1", "curl-h2", "curl-h2-k", "aria2c", "aria2c-tls"]
for key in sorted(rows, key=sort_key):
    version, row = key
    tools = rows[key]
    nbytes = int(open(os.path.join(work, version + ".bytes")).read())
    line = line_of(row)
    if line == "plain":
        bound = "-"
        ref = tools.get("curl-h2-k" if row.endswith("-tls") else "curl", (float("nan"),))[0]
    else:
        rate = float(line[4:])
        ref = nbytes * 8 / (rate * 1e6) + delay
        bound = "%.3f" % ref
    own_http = rows.get((version, line), {}).get("kavrel", (float("nan"),))[0]
    for tool, (t, rss, failed) in sorted(tools.items(), key=lambda kv: tool_order.index(kv[0])):
        to_http = "%.2f" % (t / own_http) if row.endswith("-tls") and tool.startswith("kavrel") else "-"
        note = "  (%d failed)" % failed if failed else ""
        print("%-10s %-12s %-11s %8.3f %7.2f %8s %8.1f %7s %10d%s" % (version, row, tool, t, t / ref, bound, rss / 1024, to_http, nbytes, note))
PY
echo "plain: ratio to curl's median (plain-tls: to unverified curl over HTTP/2); link<N>: N Mbit/s with ${delay}s before" \
  "each first byte, ratio to bytes/rate + one delay; to_http: Kavrel over HTTPS against its own plain-HTTP median on the" \
  "same line. Medians of $rounds rounds; rss is the largest of them."
