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
resource_build="$build/resource"
cmake -S "$top/libs/kvr-resource/fuzz" -B "$resource_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$resource_build"

seed() {  # seed <target> <files...>: a fresh corpus folder holding copies of the seeds
  local dir="$build/corpus/$1"; shift
  rm -rf "$dir"; mkdir -p "$dir"
  for f in "$@"; do [ -f "$f" ] && cp "$f" "$dir/"; done
  echo "$dir"
}
m="$fixtures/mojang"
[ -d "$m" ] || { echo "fuzz: no fixtures at $m (set KVR_FIXTURES_DIR)"; exit 1; }
run() {  # run <target> <corpus> [folder of the binary]
  local bin="${3:-$build}/$1"
  echo "fuzz: $1 for ${seconds}s"
  mkdir -p "$build/artifacts"
  "$bin" -max_total_time="$seconds" -max_len=65536 -print_final_stats=0 -artifact_prefix="$build/artifacts/$1-" "$2" >"$build/$1.log" 2>&1 \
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
# Platform replies: seeds of the shapes the services send (the test bodies follow the same forms).
modrinth_dir="$build/corpus/fuzz_modrinth_records"; rm -rf "$modrinth_dir"; mkdir -p "$modrinth_dir"
printf '%s' '{"hits":[{"project_id":"AABBCCDD","slug":"my_project","title":"My Project","author":"my_user","downloads":0,"icon_url":null,"categories":["fabric"],"license":"MIT","gallery":["u"]}],"total_hits":1}' >"$modrinth_dir/search.json"
printf '%s' '{"id":"AABBCCDD","title":"My Project","license":{"id":"MIT"},"gallery":[{"url":"u","title":null}],"loaders":["forge"],"followers":3}' >"$modrinth_dir/project.json"
printf '%s' '[{"id":"IIJJKKLL","version_number":"1.0.0","date_published":"2023-04-05T06:07:08.123456Z","files":[{"hashes":{"sha512":"93ec","sha1":"c84d"},"url":"https://cdn.modrinth.com/a.jar","filename":"a.jar","primary":true,"size":1097270}],"dependencies":[{"version_id":null,"project_id":"QQRRSSTT","dependency_type":"required"}]}]' >"$modrinth_dir/versions.json"
run fuzz_modrinth_records "$modrinth_dir" "$resource_build"
curseforge_dir="$build/corpus/fuzz_curseforge_records"; rm -rf "$curseforge_dir"; mkdir -p "$curseforge_dir"
printf '%s' '{"data":[{"id":238222,"name":"JEI","slug":"jei","classId":6,"downloadCount":3,"logo":{"thumbnailUrl":"u"},"links":{"websiteUrl":""},"authors":[{"name":"mezz"}],"latestFilesIndexes":[{"gameVersion":"1.20.1","modLoader":1}]}],"pagination":{"totalCount":1}}' >"$curseforge_dir/search.json"
printf '%s' '{"data":[{"id":4567890,"displayName":"jei","fileName":"jei.jar","releaseType":1,"fileDate":"2023-08-10T12:00:00Z","fileLength":5,"downloadUrl":null,"gameVersions":["Forge","1.20.1"],"hashes":[{"value":"2a7a","algo":1}],"dependencies":[{"modId":3,"relationType":3}]}],"pagination":{"totalCount":1}}' >"$curseforge_dir/files.json"
printf '%s' '{"data":{"id":1,"fileName":"a.jar"}}' >"$curseforge_dir/file.json"
run fuzz_curseforge_records "$curseforge_dir" "$resource_build"
echo "fuzz: all targets ran clean"
