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
# shellcheck source=../common/tls.sh
. "$top/bench/common/tls.sh"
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
# A second port speaks HTTPS (HTTP/2 offered) with a certificate of a test authority made here for
# this run (never kept); BENCH_HTTPS=0 leaves its rows out.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
tls=$(free_port)
https_rows=${BENCH_HTTPS:-1}
ng=$work/nginx
mkdir -p "$ng/tmp"
ca=$work/tls
tls_authority "$ca"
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
  server { listen 127.0.0.1:$tls ssl http2; root $work/mirror/www; http2_max_concurrent_streams 128;
           ssl_certificate $ca/server.pem; ssl_certificate_key $ca/server.key; ssl_session_cache shared:kvr-$name:10m; $extra }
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

    # The same over HTTPS: Kavrel (its download client speaks HTTP/1.1 over TLS, verified; then
    # with files over HTTP/2 too, multiplexed),
    # aria2c (HTTP/1.1, verified), curl over HTTP/1.1 and HTTP/2 (verified), and curl over
    # HTTP/2 without verification (-k); ratios to the last, and Kavrel's to its plain-HTTP time.
    [ "$https_rows" = 1 ] || continue
    tbase="https://127.0.0.1:$tls"
    awk -F'\t' -v base="$tbase" '{print base $1; print "  out=" $4; print "  checksum=sha-1=" $3}' "$list" > "$work/aria2-$row-tls.txt"
    awk -F'\t' -v base="$tbase" -v d="$work/out-curl" '{print "url = \"" base $1 "\""; print "output = \"" d "/" $4 "\""}' "$list" > "$work/curl-$row-tls.cfg"
    trow="$row-tls"
    rm -rf "$work/out-kvr"
    read -r s rss < <(measure "$driver" --list "$list" --base "$tbase" --dest "$work/out-kvr" --concurrency $concurrency --split 16 --total 128 --extra-ca "$ca/ca.pem")
    printf '%-8s %-8s %-14s %9s %10s   %s\n' "$v" "$trow" kavrel-h1 "$s" "$rss" "$(cat "$work/last.out")"
    secs[kavrel-h1]=$s
    rm -rf "$work/out-kvr"
    read -r s rss < <(measure "$driver" --list "$list" --base "$tbase" --dest "$work/out-kvr" --concurrency $concurrency --split 16 --total 128 --extra-ca "$ca/ca.pem" --http2)
    printf '%-8s %-8s %-14s %9s %10s   %s\n' "$v" "$trow" kavrel-h2 "$s" "$rss" "$(cat "$work/last.out")"
    secs[kavrel-h2]=$s
    rm -rf "$work/out-aria2"
    read -r s rss < <(measure aria2c -j $concurrency -x 16 -s 16 -k 1M --file-allocation=none --console-log-level=error \
      --summary-interval=0 --download-result=hide --auto-file-renaming=false --allow-overwrite=true \
      --ca-certificate="$ca/ca.pem" -d "$work/out-aria2" -i "$work/aria2-$row-tls.txt")
    printf '%-8s %-8s %-14s %9s %10s\n' "$v" "$trow" aria2c-h1 "$s" "$rss"
    secs[aria2c-h1]=$s
    for mode in h1 h2 h2-unverified; do
      case $mode in
        h1) flags=(--http1.1 --cacert "$ca/ca.pem") ;;
        h2) flags=(--http2 --cacert "$ca/ca.pem") ;;
        h2-unverified) flags=(--http2 -k) ;;
      esac
      rm -rf "$work/out-curl"
      read -r s rss < <(measure curl --parallel --parallel-max $concurrency --create-dirs -s "${flags[@]}" -K "$work/curl-$row-tls.cfg")
      printf '%-8s %-8s %-14s %9s %10s\n' "$v" "$trow" "curl-$mode" "$s" "$rss"
      secs[curl-$mode]=$s
    done
    python3 -c "import sys; r=float(sys.argv[1]); print('%-8s %-8s ratios to curl-h2-unverified: ' % (sys.argv[2], sys.argv[3]) + ', '.join('%s %.2f' % (k, float(t)/r) for k, t in zip(sys.argv[5::2], sys.argv[6::2])) + '; kavrel-h1 to kavrel-t0 over plain HTTP %.2f' % (float(sys.argv[6])/float(sys.argv[4])))" \
      "${secs[curl-h2-unverified]}" "$v" "$trow" "${secs[kavrel-t0]}" kavrel-h1 "${secs[kavrel-h1]}" kavrel-h2 "${secs[kavrel-h2]}" aria2c-h1 "${secs[aria2c-h1]}" curl-h1 "${secs[curl-h1]}" curl-h2 "${secs[curl-h2]}"
  done
  echo "$v: $(wc -l < "$list") files, $bytes bytes"
done
