#!/usr/bin/env bash
# Runs the page's tests for CTest: "unit" (Vitest) or "e2e" (the built page in Debian's chromium).
# Exits 77 (skipped) when the page's npm packages were not installed by the build.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -d node_modules ]; then
  echo "page tests skipped: node_modules is missing (the page is built with KVR_BUILD_PAGE=ON)"
  exit 77
fi
export NO_COLOR=1
case "${1:-}" in
  unit) exec npm test --silent ;;
  e2e) exec node e2e/run.mjs ;;
  *) echo "usage: $0 unit|e2e" >&2; exit 2 ;;
esac
