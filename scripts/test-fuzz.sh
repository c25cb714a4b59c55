#!/usr/bin/env bash
# The fuzzing stage: builds the fuzz targets (fuzz/) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer, replays the seed corpora
# and the kept crash inputs, then fuzzes each target for its time budget.
# Fails on any crash, sanitizer report, leak, broken invariant or hang, and
# prints the executions per target.
#
#   FUZZ_SECONDS   budget per target (default 60)
#   FUZZ_BUILD     build directory (default build/fuzz)
#   FUZZ_TARGETS   targets to run (default: all)
#   FUZZ_SEED      libFuzzer's random seed (default 1, so a CI run explores
#                  the same inputs every time and a failure can be replayed;
#                  set 0 for a fresh random seed when hunting)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
budget=${FUZZ_SECONDS:-60}
build=${FUZZ_BUILD:-build/fuzz}
targets=${FUZZ_TARGETS:-"parse_number command_line host_service cartridge_run sim_frames trace_reader"}
jobs=$(nproc)
seed=${FUZZ_SEED:-1}

scripts/install-deps.sh fuzz

echo "== fuzz targets: clang, libFuzzer, ASan, UBSan"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLO_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"
build=$(cd "$build" && pwd)

echo "== seed corpora and kept crash inputs, once each"
ctest --test-dir "$build" --output-on-failure

failed=()
summary=()
for target in $targets; do
  echo "== fuzz_$target for ${budget}s"
  work=$build/runs/$target
  rm -rf "$work"
  mkdir -p "$work/new" "$work/artifacts"
  inputs=("$root/fuzz/corpus/$target")
  [ -d "$root/fuzz/regressions/$target" ] && inputs+=("$root/fuzz/regressions/$target")
  # New inputs go to a scratch corpus ($work/new), so the repository's seeds
  # stay small; the paths are absolute because some targets change directory.
  status=0
  "$build/fuzz_$target" -max_total_time="$budget" -max_len=8192 -timeout=10 -print_final_stats=1 -seed="$seed" \
    -artifact_prefix="$work/artifacts/" "$work/new" "${inputs[@]}" >"$work/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target FAILED (status $status); the end of its log ($work/log):"
    tail -n 60 "$work/log"
    ls -l "$work/artifacts"
    failed+=("$target")
    summary+=("fuzz_$target: FAILED after ${runs:-?} executions; inputs in $work/artifacts")
  else
    summary+=("fuzz_$target: ${runs:-?} executions in ${budget}s, no crash")
  fi
done

echo "== fuzzing summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "crashes: ${failed[*]}; keep each input under fuzz/regressions/<target>/ once fixed"
  exit 1
fi
