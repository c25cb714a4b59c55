#!/usr/bin/env bash
# A developer's check that the suite does not flake (too long for CI, so not
# part of scripts/test.sh): the native suite many times in a row with every
# core busy, then the sanitizer suite. While the runs go on, another build
# of the project (build/stress-load) loops with --clean-first to keep the
# cores loaded. Every failing test of every run is listed at the end, and
# the output of each failed run is kept in build/stress/.
#
#   scripts/stress.sh [--native N] [--sanitize N] [--jobs J] [--load-jobs J] [--no-load]
#
# --native N     runs of the native suite (default 30)
# --sanitize N   runs of the ASan/UBSan suite (default 10)
# --jobs J       ctest -j (default: the number of cores)
# --load-jobs J  -j of the load build (default: the number of cores)
# --no-load      no load build (a machine that is busy already)
set -euo pipefail
cd "$(dirname "$0")/.."

native_runs=30
sanitize_runs=10
jobs=$(nproc)
load_jobs=$(nproc)
load=1
while [ $# -gt 0 ]; do
  case $1 in
    --native) native_runs=$2; shift 2 ;;
    --sanitize) sanitize_runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --load-jobs) load_jobs=$2; shift 2 ;;
    --no-load) load=0; shift ;;
    *) echo "usage: scripts/stress.sh [--native N] [--sanitize N] [--jobs J] [--load-jobs J] [--no-load]" >&2; exit 2 ;;
  esac
done

logs=build/stress
mkdir -p "$logs"
rm -f "$logs"/*.log

echo "== builds"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLO_WERROR=ON >/dev/null
cmake --build build/release -j"$load_jobs"
if [ "$sanitize_runs" -gt 0 ]; then
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWRENLO_SANITIZE=ON -DWRENLO_WERROR=ON >/dev/null
  cmake --build build/sanitize -j"$load_jobs"
fi

load_group=
stop_load() {
  if [ -n "$load_group" ]; then
    kill -- "-$load_group" 2>/dev/null || true
    wait "$load_group" 2>/dev/null || true
    load_group=
  fi
}
trap stop_load EXIT
if [ $load = 1 ]; then
  cmake -S . -B build/stress-load -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # In a process group of its own, so the build in progress ends with it.
  setsid bash -c "while true; do cmake --build build/stress-load -j$load_jobs --clean-first >/dev/null 2>&1; done" &
  load_group=$!
  echo "== load: build/stress-load rebuilding in a loop with -j$load_jobs"
fi

failures=()
# suite NAME RUNS BUILD [ENVIRONMENT...]
suite() {
  local name=$1 runs=$2 build=$3 run log failed line
  shift 3
  for run in $(seq 1 "$runs"); do
    log=$logs/$name-$run.log
    if env "$@" ctest --test-dir "$build" -j"$jobs" --output-on-failure >"$log" 2>&1; then
      echo "   $name run $run: passed ($(grep -o 'Total Test time (real) = *[0-9.]* sec' "$log" | grep -o '[0-9.]* sec'))"
      rm -f "$log"
    else
      echo "   $name run $run: FAILED (output in $log)"
      failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
        sed 's/^[[:space:]]*//' || true)
      [ -n "$failed" ] || failed="ctest failed without naming a test"
      while IFS= read -r line; do failures+=("$name run $run: $line"); done <<<"$failed"
    fi
  done
}

echo "== the native suite, $native_runs runs"
suite native "$native_runs" build/release
if [ "$sanitize_runs" -gt 0 ]; then
  echo "== the sanitizer suite, $sanitize_runs runs"
  suite sanitize "$sanitize_runs" build/sanitize ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
stop_load

echo
if [ ${#failures[@]} -eq 0 ]; then
  echo "no failure in $native_runs native and $sanitize_runs sanitizer runs"
else
  echo "${#failures[@]} failures:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
