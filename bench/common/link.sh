# A link profile for the download and install benchmarks, sourced by their run.sh (needs root).
#
# The mirror and the clients run inside a network namespace of their own whose loopback is capped
# by the kernel's token-bucket queue (tc tbf), so every address stays 127.0.0.1 while the line
# behaves like a user's; the mirror adds a fixed delay before each answer's first byte (nginx's
# Lua module), standing in for the distance to a real host.
#
#   link_up [NAME]               creates the namespace (name in $LINK_NS) with its loopback up
#   link_rate MBIT               caps the loopback at MBIT Mbit/s (replaces an earlier cap)
#   link_exec CMD...             runs CMD inside the namespace
#   link_nginx_delay SECONDS     the nginx directives that delay every request by SECONDS
#   link_down                    removes the namespace (its processes must be gone)
#   link_bound BYTES MBIT DELAY  prints the bound: BYTES over the rate plus one delay, in seconds

LINK_NS=""

link_up() {
  LINK_NS=${1:-kvr-bench-$$}
  ip netns add "$LINK_NS"
  # A user's line has a 1500-byte frame; loopback's 64 KiB frames would make the cap coarse.
  ip -n "$LINK_NS" link set lo mtu 1500
  ip -n "$LINK_NS" link set lo up
}

link_rate() {
  local mbit=$1
  ip netns exec "$LINK_NS" tc qdisc del dev lo root 2>/dev/null || true
  # A small bucket (16 frames): the cap holds from the first byte, there is no initial burst.
  if ! ip netns exec "$LINK_NS" tc qdisc add dev lo root tbf rate "${mbit}mbit" burst 24000 latency 400ms; then
    echo "the kernel has no tbf queue: the link rows cannot be measured" >&2
    return 1
  fi
}

link_exec() { ip netns exec "$LINK_NS" "$@"; }

link_nginx_modules() {
  echo "load_module /usr/lib/nginx/modules/ndk_http_module.so;"
  echo "load_module /usr/lib/nginx/modules/ngx_http_lua_module.so;"
}

link_nginx_delay() { echo "access_by_lua_block { ngx.sleep($1) }"; }

link_down() {
  [ -n "$LINK_NS" ] && ip netns del "$LINK_NS" 2>/dev/null || true
  LINK_NS=""
}

link_bound() { python3 -c "import sys; b, m, d = map(float, sys.argv[1:]); print('%.3f' % (b * 8 / (m * 1e6) + d))" "$1" "$2" "$3"; }
