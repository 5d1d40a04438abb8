#!/usr/bin/env bash
# Installs what is missing, builds the libFuzzer targets with clang into build-fuzz/ and runs each
# for SECONDS (default 60). The grown corpus stays in build-fuzz/corpus/<target>/ for the next run;
# crashes, timeouts and out-of-memory inputs go to build-fuzz/findings/<target>/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: fuzz_scene fuzz_image fuzz_inflate;
# default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-60}
shift || true
all_targets=(fuzz_scene fuzz_image fuzz_inflate)
targets=("$@")
[ "${#targets[@]}" -eq 0 ] && targets=("${all_targets[@]}")
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
for t in "${targets[@]}"; do
  if ! [[ " ${all_targets[*]} " == *" $t "* ]]; then
    echo "fuzz.sh: unknown target '$t' (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

# libFuzzer and the sanitizer runtimes come with clang's runtime package.
bash "$root/scripts/install-deps.sh" clang libclang-rt-14-dev

jobs=$(nproc 2>/dev/null || echo 2)
# -O1 with line tables: libFuzzer's advised build, with file and line in every report.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORBELO_FUZZ=ON >/dev/null
# Only the targets and what they load: the tests and the other programs are not needed here.
cmake --build "$build" -j "$jobs" --target "${targets[@]}" fuzz_image_seeds

# Seeds are rebuilt from the sources every run; they are read, never written.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds/fuzz_scene" "$seeds/fuzz_image" "$seeds/fuzz_inflate"
cp "$root"/Examples/*.json "$root"/tests/host/scene/data/*.json "$seeds/fuzz_scene/"
# The host tests' scenes use a test plug-in's symbols; the same scenes with this plug-in's types
# and numeric ids get past the type check and reach links, sub-containers and the view.
swap=(-e 's/"ID_SCENETEST[A-Z]*VP"/"ID_ORBELOVP"/g' -e 's/"ID_SCENETEST[A-Z]*TAG"/"ID_ORBELOTAG"/g')
while read -r id symbol; do
  case $symbol in
    ID_*TAG) swap+=(-e "s/\"type\": *$id\b/\"type\": \"ID_ORBELOTAG\"/g") ;;
    ID_*) ;;
    *) swap+=(-e "s/\"$symbol\"/\"$id\"/g") ;;
  esac
done < <(cat "$root"/tests/host/scene/data/plugin/res/description/*.json |
  sed -n 's/.*"id": *\([0-9]*\), *"symbol": *"\([A-Z0-9_]*\)".*/\1 \2/p')
for scene in "$root"/tests/host/scene/data/*.json; do
  sed "${swap[@]}" "$scene" >"$seeds/fuzz_scene/orbelo_$(basename "$scene")"
done
cp "$root"/res/*.png "$root"/res/*.tif "$seeds/fuzz_image/"
find "$root/tests" \( -iname '*.png' -o -iname '*.tif' -o -iname '*.tiff' \) -size -64k \
  -exec cp {} "$seeds/fuzz_image/" \;
"$build/bin/fuzz_image_seeds" "$seeds/fuzz_image" "$seeds/fuzz_inflate"

declare -A dict=([fuzz_scene]=$root/tests/fuzz/scene.dict [fuzz_image]=$root/tests/fuzz/image.dict)
# One target's run; its exit status goes to its own file, read once every run has ended.
run_target() {
  local t=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/logs/$1.log status=0 dict_arg=()
  [ -n "${dict[$t]:-}" ] && dict_arg=(-dict="${dict[$t]}")
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # An input slower than 2 s is kept as slow-unit-* beside the findings, but fails nothing.
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -report_slow_units=2 -rss_limit_mb=2048 \
    -max_len=200000 "${dict_arg[@]}" -artifact_prefix="$findings/" -print_final_stats=1 \
    "$corpus" "$seeds/$t" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$t.status"
}
# Each fuzzer is single-threaded; they run side by side, sharing the cores there are.
for t in "${targets[@]}"; do
  echo "== $t: ${seconds}s (log: $build/logs/$t.log)"
  run_target "$t" &
done
wait
failed=()
for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  status=$(cat "$build/logs/$t.status")
  echo "-- $t"
  grep -E '^(Done [0-9]+ runs|stat::(number_of_executed_units|peak_rss_mb|slowest_unit_time_sec))' "$log" || true
  grep -o 'Test unit written to .*slow-unit-.*' "$log" | sed "s|Test unit written to |slow input: |" || true
  if [ "$status" -ne 0 ]; then
    failed+=("$t")
    echo "-- $t found a fault (exit $status); the end of its log:"
    tail -n 60 "$log"
    grep -o 'Test unit written to .*' "$log" | grep -v slow-unit- | sed "s|Test unit written to ||" |
      while read -r unit; do echo "reproducer: $unit (replay: $build/bin/$t $unit)"; done
  fi
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "fuzz.sh: faults found by ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no faults in ${seconds}s per target"
