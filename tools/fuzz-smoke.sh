#!/usr/bin/env bash
# Builds the libFuzzer targets of the remote-document readers with clang and runs each for a
# few seconds from the real documents. FUZZ_SECONDS changes the time per target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/fuzz"
seconds=${FUZZ_SECONDS:-4}
fixtures=${KVR_FIXTURES_DIR:-"$top/../shared/fixtures"}
cmake -S "$top/libs/kvr-core/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build"

seed() {  # seed <target> <files...>: a fresh corpus folder holding copies of the seeds
  local dir="$build/corpus/$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/"; done
  echo "$dir"
}
m="$fixtures/mojang"
[ -d "$m" ] || { echo "fuzz: no fixtures at $m (set KVR_FIXTURES_DIR)"; exit 1; }
run() {  # run <target> <corpus>
  echo "fuzz: $1 for ${seconds}s"
  "$build/$1" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 "$2" >"$build/$1.log" 2>&1 \
    || { tail -n 40 "$build/$1.log"; echo "fuzz: $1 failed"; exit 1; }
}
run fuzz_version_json "$(seed fuzz_version_json "$m/versions/1.12.2.json" "$m/versions/1.20.1.json")"
run fuzz_asset_index "$(seed fuzz_asset_index "$m/indexes/1.12.json")"
run fuzz_version_manifest "$(seed fuzz_version_manifest "$m/version_manifest_v2.json")"
run fuzz_runtime_index "$(seed fuzz_runtime_index "$m/runtime/all.json")"
mkdir -p "$build/corpus/fuzz_runtime_manifest"
printf '%s' '{"files":{"bin":{"type":"directory"},"bin/java":{"type":"file","executable":true,"downloads":{"raw":{"url":"u","sha1":"s","size":1}}}}}' \
  >"$build/corpus/fuzz_runtime_manifest/seed.json"
run fuzz_runtime_manifest "$build/corpus/fuzz_runtime_manifest"
merge_dir="$build/corpus/fuzz_loader_merge"; rm -rf "$merge_dir"; mkdir -p "$merge_dir"
{ printf '%s' '{"id":"l","inheritsFrom":"1.20.1","mainClass":"M","arguments":{"game":["x"]},"libraries":[{"name":"a:b:1"}]}'; printf '\0'; cat "$m/versions/1.20.1.json"; } >"$merge_dir/seed"
run fuzz_loader_merge "$merge_dir"
update_dir="$build/corpus/fuzz_update_manifest"; rm -rf "$update_dir"; mkdir -p "$update_dir"
h=$(printf '%064d' 0)
printf '%s' '{"schema":2,"version":"v0.2.0-rc.1","channel":"preview","severity":"critical","minSupported":"0.1.0","notes":"说明","changelog":["一"],"notesUrl":null,"force":true,"title":"新版本","archive":{"url":"https://example.org/k.zip","sha256":"'"$h"'","size":10},"exe":{"name":"kavrel","sha256":"'"$h"'","size":5}}' \
  >"$update_dir/seed.json"
run fuzz_update_manifest "$update_dir"
echo "fuzz: all targets ran clean"
