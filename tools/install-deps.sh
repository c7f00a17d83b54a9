#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the run need. Quiet and quick when all are present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config git ca-certificates
  # libraries
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libzip-dev
  libssl-dev libsodium-dev libbrotli-dev libspdlog-dev libfmt-dev
  # libzip's CMake package refers to its three tools and fails without them
  zipcmp zipmerge ziptool
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev fonts-noto-cjk
  # tests and their real peers
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev brotli
  xvfb xauth dbus dbus-x11 openjdk-17-jdk-headless nginx-light python3 zip unzip util-linux
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
