#!/usr/bin/env bash
# Whole installs from a local mirror against aria2c and curl --parallel fetching the same files at
# the same concurrency: on plain loopback, and on the link profile (bench/common/link.sh: a capped
# loopback in a network namespace of its own, with a fixed delay before every answer). Prints the
# median wall time of ROUNDS runs, its ratio (plain: to curl's; link: to the bound) and peak RSS.
#
#   bench/install/run.sh BUILD_DIR [VERSION...]
#
# Environment: ROUNDS (5), LINK_VERSIONS ("1.12.2 1.20.1"; empty: no link rows), LINK_RATES
# ("100 20", Mbit/s), LINK_DELAY (0.04 s), CONCURRENCY (64), KVR_FIXTURES_DIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../common/link.sh
. "$top/bench/common/link.sh"
build=${1:?usage: run.sh BUILD_DIR [VERSION...]}
build=$(cd "$build" && pwd)
shift || true
if [ $# -gt 0 ]; then versions=("$@"); else versions=(rd-132211 b1.7.3 1.7.10 1.12.2 1.20.1); fi
read -r -a link_versions <<<"${LINK_VERSIONS-1.12.2 1.20.1}"
read -r -a link_rates <<<"${LINK_RATES:-100 20}"
delay=${LINK_DELAY:-0.04}
rounds=${ROUNDS:-5}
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
nginx_pid() { cat "$work/$1.pid" 2>/dev/null || true; }
cleanup() {
  kill "$(nginx_pid plain)" 2>/dev/null || true
  kill "$(nginx_pid link)" 2>/dev/null || true
  sleep 0.2
  link_down
  rm -rf "$work"
}
trap cleanup EXIT

python3 "$top/tools/make-mirror.py" --fixtures "$fixtures" --out "$work/mirror" \
  --official "http://127.0.0.1:$port" "${shapes[@]}" "${versions[@]}" >/dev/null

# One nginx on the host's loopback; on the link profile, the same one inside the namespace (the
# same address and port there, so the documents' addresses hold in both) with the delay.
nginx_conf() {
  local name=$1 extra=$2 modules=$3
  cat <<CONF
$modules
worker_processes 4;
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
}
CONF
}
mkdir -p "$work/tmp"
nginx_conf plain "" "" >"$work/plain.conf"
nginx -c "$work/plain.conf" -p "$work"
if [ ${#link_versions[@]} -gt 0 ]; then
  link_up
  nginx_conf link "$(link_nginx_delay "$delay")" "$(link_nginx_modules)" >"$work/link.conf"
  link_exec nginx -c "$work/link.conf" -p "$work"
fi
sleep 0.3

# kvr-invoke's data root: the same connection settings as the in-process driver, the hosts of
# the endpoint table on the mirror.
cat >"$work/endpoints.json" <<JSON
{"versionMetadata": "http://127.0.0.1:$port/meta", "launcherMetadata": "http://127.0.0.1:$port/meta",
 "gameFiles": "http://127.0.0.1:$port/data", "launcher": "http://127.0.0.1:$port/data",
 "libraries": "http://127.0.0.1:$port/libraries", "assetObjects": "http://127.0.0.1:$port/objects"}
JSON
invoke_root() {
  rm -rf "$1"
  mkdir -p "$1"
  printf '[download]\nconcurrency = %d\nsplitConnections = 16\nsplitTotalConnections = 128\n' "$concurrency" >"$1/config.toml"
}

# Wall seconds and peak RSS (KiB) of one command, as "seconds rss"; a failed run says so.
measure() {
  local out=$1 start end
  shift
  start=$(date +%s.%N)
  if ! /usr/bin/time -f "%M" -o "$out.rss" "$@" >"$out.log" 2>"$out.err"; then
    echo "FAILED: $* (see below)" >&2
    tail -3 "$out.err" >&2
  fi
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(tail -1 "$out.rss")"
}

# The median of the seconds and the largest RSS of ROUNDS runs of one tool: "seconds rss".
# ON is "plain" or "link" (the command then runs inside the link's namespace).
rounds_of() {
  local tool=$1 on=$2 i t r prefix=()
  [ "$on" = link ] && prefix=(ip netns exec "$LINK_NS")
  for i in $(seq "$rounds"); do
    "prepare_$tool"
    "command_$tool"
    read -r t r < <(measure "$work/$tool" "${prefix[@]}" "${cmd[@]}")
    echo "$t $r"
  done | python3 -c '
import statistics, sys
rows = [l.split() for l in sys.stdin if l.strip()]
print("%.3f %d" % (statistics.median(float(t) for t, _ in rows), max(int(r) for _, r in rows)))'
}

prepare_kavrel() { rm -rf "$work/kvr"; }
command_kavrel() {
  cmd=("$driver" --data-root "$work/kvr" --official "http://127.0.0.1:$port" --concurrency "$concurrency" --split 16 --total 128 "$version")
}
prepare_invoke() { invoke_root "$work/invoke"; }
command_invoke() {
  cmd=("$invoke" --data-root "$work/invoke" --endpoints "$work/endpoints.json" --wait install_start "{\"versionId\": \"$version\"}")
}
prepare_curl() { rm -rf "$work/curl"; }
command_curl() { cmd=(curl -s --create-dirs --parallel --parallel-max "$concurrency" -K "$work/curl.cfg"); }
prepare_aria2c() { rm -rf "$work/aria2"; }
# The download benchmark's aria2c options, digests on.
command_aria2c() {
  cmd=(aria2c -j "$concurrency" -x 16 -s 16 -k 1M --file-allocation=none --console-log-level=error --summary-interval=0
    --download-result=hide --auto-file-renaming=false --allow-overwrite=true -i "$work/aria2.in")
}

row() {
  local version=$1 row=$2 ref=$3 bound=$4 tool t r
  shift 4
  for tool in "$@"; do
    read -r t r <<<"${results[$tool]}"
    printf '%-10s %-9s %-10s %8.3f %7.2f %8s %8.1f %10s\n' "$version" "$row" "$tool" "$t" "$(echo "$t / $ref" | bc -l)" \
      "$bound" "$(echo "$r / 1024" | bc -l)" "$bytes"
  done
}

printf '%-10s %-9s %-10s %8s %7s %8s %8s %10s\n' version row tool seconds ratio bound rss_mb bytes
for version in "${versions[@]}"; do
  "$driver" --data-root "$work/list" --official "http://127.0.0.1:$port" --list "$version" >"$work/$version.list"
  bytes=$(python3 - "$work/$version.list" "$work/mirror" <<'PY'
import os, sys
total = 0
for line in open(sys.argv[1]):
    url, _, _ = line.split()
    kind, rest = url.split("/", 3)[3].split("/", 1)
    sub = {"meta": "", "data": "", "libraries": "maven", "objects": "assets"}[kind]
    total += os.path.getsize(os.path.join(sys.argv[2], sub, rest))
print(total)
PY
)
  awk -v d="$work/curl" '{ print "url = \"" $1 "\""; print "output = \"" d "/" $2 "\"" }' "$work/$version.list" >"$work/curl.cfg"
  awk -v d="$work/aria2" '{ n=$2; sub(/\/[^\/]*$/, "", n); f=$2; sub(/.*\//, "", f); print $1; print "  dir=" d "/" n; print "  out=" f;
    if ($3 != "-") print "  checksum=sha-1=" $3 }' "$work/$version.list" >"$work/aria2.in"

  declare -A results=()
  for tool in kavrel invoke curl aria2c; do results[$tool]=$(rounds_of "$tool" plain); done
  read -r curl_t _ <<<"${results[curl]}"
  row "$version" plain "$curl_t" - kavrel invoke curl aria2c

  if [[ " ${link_versions[*]} " == *" $version "* ]]; then
    for rate in "${link_rates[@]}"; do
      link_rate "$rate" || break
      for tool in kavrel invoke curl aria2c; do results[$tool]=$(rounds_of "$tool" link); done
      bound=$(link_bound "$bytes" "$rate" "$delay")
      row "$version" "link$rate" "$bound" "$bound" kavrel invoke curl aria2c
    done
  fi
done
echo "plain: ratio to curl's median; link<N>: N Mbit/s with ${delay}s before each first byte, ratio to bytes/rate + one delay." \
  "Medians of $rounds rounds; rss is the largest of them."
