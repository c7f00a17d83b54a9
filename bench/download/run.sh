#!/usr/bin/env bash
# Kavrel's download engine against aria2c and curl on a local nginx mirror (see bench/README.md):
# on plain loopback, and on the link profile (bench/common/link.sh) at each of LINK_RATES Mbit/s
# ("100 20"; empty: none) with LINK_DELAY seconds (0.04) before every answer's first byte.
#
#   bench/download/run.sh [BUILD_DIR] [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=../common/link.sh
. "$top/bench/common/link.sh"
read -r -a link_rates <<<"${LINK_RATES-100 20}"
delay=${LINK_DELAY:-0.04}
build=${1:-$top/build/bench}
work=${2:-/tmp/kvr-bench-download}
fixtures=${KVR_FIXTURES_DIR:-$top/../shared/fixtures}/mojang
driver=$build/bench/download/kvr_download_bench
concurrency=64
mkdir -p "$work"

for v in 1.12.2 1.20.1; do
  [ -f "$work/mirror/$v.tsv" ] || python3 "$here/make_mirror.py" "$fixtures" "$work/mirror" "$v"
done

# nginx on 127.0.0.1; for the link rows the same one inside the link's namespace (same address and
# port there), delaying every answer.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
ng=$work/nginx
mkdir -p "$ng/tmp"
conf() {
  local name=$1 modules=$2 extra=$3
  cat <<CONF
$modules
worker_processes 4;
user root;
pid $ng/$name.pid;
error_log $ng/error-$name.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $ng/tmp/body; proxy_temp_path $ng/tmp/proxy; fastcgi_temp_path $ng/tmp/fastcgi;
  uwsgi_temp_path $ng/tmp/uwsgi; scgi_temp_path $ng/tmp/scgi;
  server { listen 127.0.0.1:$port; root $work/mirror/www; $extra }
}
CONF
}
conf plain "" "" > "$ng/plain.conf"
/usr/sbin/nginx -p "$ng" -c "$ng/plain.conf" -e "$ng/error-plain.log"
if [ ${#link_rates[@]} -gt 0 ]; then
  link_up
  conf link "$(link_nginx_modules)" "$(link_nginx_delay "$delay")" > "$ng/link.conf"
  link_exec /usr/sbin/nginx -p "$ng" -c "$ng/link.conf" -e "$ng/error-link.log"
fi
trap 'kill -QUIT "$(cat "$ng/plain.pid")" "$(cat "$ng/link.pid" 2>/dev/null)" 2>/dev/null || true; sleep 0.2; link_down' EXIT
sleep 0.5

# Wall seconds and peak RSS (KiB) of one command, as "SECONDS RSS".
measure() {
  local out=$work/time.txt
  /usr/bin/time -f "%e %M" -o "$out" "${prefix[@]}" "$@" > "$work/last.out" 2> "$work/last.err" || { echo "FAILED: $*" >&2; tail -5 "$work/last.err" >&2; }
  cat "$out"
}

printf '%-8s %-8s %-14s %9s %10s\n' set row tool seconds peakRSSkB
for v in 1.12.2 1.20.1; do
  list=$work/mirror/$v.tsv
  bytes=$(awk -F'\t' '{s+=$2} END {print s}' "$list")
  # aria2c and curl lists from the same entries.
  rows=(plain)
  for rate in "${link_rates[@]}"; do rows+=("link$rate"); done
  for row in "${rows[@]}"; do
    prefix=()
    if [ "$row" != plain ]; then
      link_rate "${row#link}" || break
      prefix=(ip netns exec "$LINK_NS")
    fi
    base="http://127.0.0.1:$port"
    awk -F'\t' -v base="$base" '{print base $1; print "  out=" $4; print "  checksum=sha-1=" $3}' "$list" > "$work/aria2-$row.txt"
    awk -F'\t' -v base="$base" -v d="$work/out-curl" '{print "url = \"" base $1 "\""; print "output = \"" d "/" $4 "\""}' "$list" > "$work/curl-$row.cfg"

    # The runtime's own number of task threads, then two.
    declare -A secs=()
    for threads in 0 2; do
      rm -rf "$work/out-kvr"
      read -r s rss < <(measure "$driver" --list "$list" --base "$base" --dest "$work/out-kvr" --concurrency $concurrency --split 16 --total 128 --threads $threads)
      printf '%-8s %-8s %-14s %9s %10s   %s\n' "$v" "$row" "kavrel-t$threads" "$s" "$rss" "$(cat "$work/last.out")"
      secs[kavrel-t$threads]=$s
    done
    read -r s rss < <(measure "$driver" --list "$list" --base "$base" --dest "$work/out-kvr" --concurrency $concurrency --split 16 --total 128)
    printf '%-8s %-8s %-14s %9s %10s   %s\n' "$v" "$row" kavrel-recheck "$s" "$rss" "$(cat "$work/last.out")"

    rm -rf "$work/out-aria2"
    read -r s rss < <(measure aria2c -j $concurrency -x 16 -s 16 -k 1M --file-allocation=none --console-log-level=error \
      --summary-interval=0 --download-result=hide --auto-file-renaming=false --allow-overwrite=true \
      -d "$work/out-aria2" -i "$work/aria2-$row.txt")
    printf '%-8s %-8s %-14s %9s %10s\n' "$v" "$row" aria2c "$s" "$rss"
    secs[aria2c]=$s

    rm -rf "$work/out-curl"
    read -r s rss < <(measure curl --parallel --parallel-max $concurrency --create-dirs -s -K "$work/curl-$row.cfg")
    printf '%-8s %-8s %-14s %9s %10s\n' "$v" "$row" curl "$s" "$rss"
    secs[curl]=$s
    # Plain: against curl's time; link: against bytes / rate + one delay.
    if [ "$row" = plain ]; then ref=${secs[curl]}; against=curl; else ref=$(link_bound "$bytes" "${row#link}" "$delay"); against="bound $ref s"; fi
    python3 -c "import sys; r=float(sys.argv[1]); print('%-8s %-8s ratios to %s: ' % (sys.argv[2], sys.argv[3], sys.argv[4]) + ', '.join('%s %.2f' % (k, float(t)/r) for k, t in zip(sys.argv[5::2], sys.argv[6::2])))" \
      "$ref" "$v" "$row" "$against" kavrel-t0 "${secs[kavrel-t0]}" kavrel-t2 "${secs[kavrel-t2]}" aria2c "${secs[aria2c]}" curl "${secs[curl]}"
  done
  echo "$v: $(wc -l < "$list") files, $bytes bytes"
done
