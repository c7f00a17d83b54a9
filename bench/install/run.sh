#!/usr/bin/env bash
# Whole installs of 1.12.2 and 1.20.1 from a local mirror (nginx on 127.0.0.1), plain and with
# `limit_rate 1m` per connection, against aria2c and curl --parallel fetching the same files at
# the same concurrency. Prints wall time, ratios and peak RSS.
#
# bench/install/run.sh BUILD_DIR [VERSION...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR [VERSION...]}
shift || true
versions=("${@:-1.12.2 1.20.1}")
read -r -a versions <<<"${versions[*]}"
driver="$build/bench/install/install_bench"
fixtures=${KVR_FIXTURES_DIR:-"$top/../shared/fixtures"}
concurrency=${CONCURRENCY:-64}
work=$(mktemp -d -t kvr-install-bench.XXXXXX)
chmod 755 "$work"  # nginx workers read the mirror as an unprivileged user
plain_port=${PLAIN_PORT:-18181}
limited_port=${LIMITED_PORT:-18182}
trap 'kill "$(cat "$work/nginx.pid" 2>/dev/null)" 2>/dev/null || true; rm -rf "$work"' EXIT

python3 "$top/tools/make-mirror.py" --fixtures "$fixtures" --out "$work/mirror" \
  --official "http://127.0.0.1:$plain_port" "${versions[@]}" >/dev/null

locations() {
  cat <<LOC
    location /meta/ { alias $work/mirror/; }
    location /data/ { alias $work/mirror/; }
    location /libraries/ { alias $work/mirror/maven/; }
    location /objects/ { alias $work/mirror/assets/; }
    location / { root $work/mirror; }
LOC
}
cat >"$work/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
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
  server { listen 127.0.0.1:$plain_port; $(locations) }
  server { listen 127.0.0.1:$limited_port; limit_rate 1m; $(locations) }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.3

# Peak RSS (KiB) and wall seconds of one command, written as "seconds rss".
measure() {
  local out=$1
  shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$out.rss" "$@" >"$out.log" 2>&1 || { echo "failed: $*"; cat "$out.log"; }
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(cat "$out.rss" | tail -1)"
}

printf '%-8s %-8s %-8s %9s %9s %9s %10s %8s\n' version row tool seconds ratio bound rss_mb bytes
for version in "${versions[@]}"; do
  "$driver" --data-root "$work/list" --official "http://127.0.0.1:$plain_port" --list "$version" >"$work/$version.list"
  bytes=$(python3 - "$work/$version.list" "$work/mirror" <<'PY'
import os, sys
total = 0
for line in open(sys.argv[1]):
    url, _ = line.split()
    # the file behind the URL in the mirror folder
    path = url.split("/", 3)[3]
    kind, rest = path.split("/", 1)
    sub = {"meta": "", "data": "", "libraries": "maven", "objects": "assets"}[kind]
    total += os.path.getsize(os.path.join(sys.argv[2], sub, rest))
print(total)
PY
)
  for row in plain limited; do
    port=$plain_port
    [ "$row" = limited ] && port=$limited_port
    base="http://127.0.0.1:$port"
    # The same file set with the port of this row.
    sed "s#http://127.0.0.1:$plain_port#$base#" "$work/$version.list" >"$work/$row.list"
    awk -v d="$work/curl" '{ print "url = \"" $1 "\""; print "output = \"" d "/" $2 "\"" }' "$work/$row.list" >"$work/curl.cfg"
    awk -v d="$work/aria2" '{ n=$2; sub(/\/[^\/]*$/, "", n); f=$2; sub(/.*\//, "", f); print $1; print "  dir=" d "/" n; print "  out=" f }' "$work/$row.list" >"$work/aria2.in"

    rm -rf "$work/kvr" "$work/curl" "$work/aria2"
    mirror_args=()
    [ "$row" = limited ] && mirror_args=(--mirror "$base")
    read -r t_kvr rss_kvr < <(measure "$work/kvr-run" "$driver" --data-root "$work/kvr" --official "http://127.0.0.1:$plain_port" \
      --concurrency "$concurrency" --split 16 --total 128 "${mirror_args[@]}" "$version")
    read -r t_curl rss_curl < <(measure "$work/curl-run" curl -s --create-dirs --parallel --parallel-max "$concurrency" -K "$work/curl.cfg")
    read -r t_aria rss_aria < <(measure "$work/aria-run" aria2c -q -j "$concurrency" -x 16 -s 16 --file-allocation=none \
      --allow-overwrite=true --auto-file-renaming=false -i "$work/aria2.in")
    bound=$(echo "scale=3; $bytes / (64 * 1048576)" | bc)
    if [ "$row" = plain ]; then ref=$t_curl; else ref=$bound; fi
    for tool in kavrel curl aria2c; do
      case $tool in
        kavrel) t=$t_kvr r=$rss_kvr ;;
        curl) t=$t_curl r=$rss_curl ;;
        aria2c) t=$t_aria r=$rss_aria ;;
      esac
      printf '%-8s %-8s %-8s %9.2f %9.2f %9s %10.1f %8s\n' "$version" "$row" "$tool" "$t" "$(echo "$t / $ref" | bc -l)" \
        "$([ "$row" = limited ] && echo "$bound" || echo -)" "$(echo "$r / 1024" | bc -l)" "$bytes"
    done
    tail -1 "$work/kvr-run.log" >&2
  done
done
