#!/usr/bin/env bash
# Installs what is needed, builds Kavrel and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-deps.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVR_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target kavrel
exec "$top/build/release/apps/desktop/kavrel" "$@"
