#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the run need.
# Silent and well under a second when everything is already there; apt's chatter goes to a log
# that is shown only when the install fails.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates
  # libraries (Boost 1.81, not the default 1.74: its Asio has the coroutine operators we use)
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libzip-dev
  libssl-dev libsodium-dev libbrotli-dev libspdlog-dev libfmt-dev
  # libzip's CMake package refers to its three tools and fails without them
  zipcmp zipmerge ziptool
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev fonts-noto-cjk
  # tests and their real peers
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev brotli
  xvfb xauth dbus dbus-x11 openjdk-17-jdk-headless nginx-light python3 zip unzip util-linux
  # the HTTPS tests make their certificate authority at test time
  openssl
  # the window tests: a real window manager (moves, maximise, double clicks) and real X input (XTest)
  openbox libxtst-dev
  # benchmark peers and tools
  aria2 curl time bc
  # the page: its build (npm) and its end-to-end tests (Debian's chromium, never a downloaded browser)
  nodejs chromium
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
)

# The page build needs node and npm; a machine that already has a node with npm keeps it.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

# One dpkg query for all of them; a package never installed is reported on stderr and left out.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null | awk '$2 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
log=$(mktemp -t kvr-install-deps.XXXXXX)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { "${sudo_cmd[@]}" apt-get update -q &&
       "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "install-deps: apt-get failed (the end of its output is above)" >&2
  exit 1
fi
