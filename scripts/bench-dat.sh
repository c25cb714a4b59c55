#!/usr/bin/env bash
# What the dump database costs a whole-ROM dump: wrenlo fr of a 32 MiB flash
# holding an 8 MiB made-up game, with and without --dat, against the
# simulator. The database holds 3,000 (--entries) made-up entries of the
# sizes ROM chips come in (so the dump's first bytes are hashed at each of
# those sizes) and the game. The runs are paired (one of each kind in turn,
# N times), so load from elsewhere falls on both alike; the table gives
# medians. See docs/benchmarks.md.
#
#   scripts/bench-dat.sh [--runs N] [--entries N] [--build-dir DIR] [--dir DIR] [--no-build] [--keep]
#
# Not part of the test suite; it reports figures and never fails on them.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=9
entries=3000
build_dir=build-bench
do_build=1
keep=0
parent=/dev/shm
[ -d "$parent" ] && [ -w "$parent" ] || parent=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "bench-dat: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$do_build" = 1 ]; then
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j2 --target wrenlo wrenlo-sim >/dev/null
fi
tool=$PWD/$build_dir/src/wrenlo
sim=$PWD/$build_dir/src/sim/wrenlo-sim
for binary in "$tool" "$sim"; do
  [ -x "$binary" ] || { echo "bench-dat: $binary is missing; build without --no-build" >&2; exit 2; }
done

work=$(mktemp -d "$parent/wrenlo-bench-dat.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ "$keep" = 1 ]; then echo "bench-dat: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

MIB=$((1024 * 1024))
mkdir -p "$work/root/agb/devkitadv/wramloader" "$work/root/agb/devkitadv/fwbulib_hs"
head -c 8192 /dev/urandom >"$work/root/agb/devkitadv/wramloader/fwlib.bin"
head -c 4096 /dev/urandom >"$work/root/agb/devkitadv/fwbulib_hs/fwlib.bin"
head -c $((8 * MIB)) /dev/urandom >"$work/game.bin"
{ cat "$work/game.bin"; head -c $((24 * MIB)) /dev/zero | tr '\0' '\377'; } >"$work/rom.bin"

# ENTRIES entries: sizes from 256 KiB to 32 MiB (powers of two, and some
# between, as dump databases have them), made-up digests, and the game.
python3 scripts/lib/made_up_dat.py "$work/game.bin" "$entries" >"$work/gba.dat"

export WRENLO_CABLE=$work/cable.sock WRENLO_ROOT=$work/root XDG_STATE_HOME=$work/state
"$sim" --socket "$WRENLO_CABLE" --loader-root "$WRENLO_ROOT" --rom "$work/rom.bin" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 200); do [ -S "$WRENLO_CABLE" ] && break; sleep 0.05; done
[ -S "$WRENLO_CABLE" ] || { echo "bench-dat: the simulator did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
"$tool" fr "$work/warm.bin" 0 4k >/dev/null  # boots and uploads the loader once

# One timed run: "wall user+sys" in seconds.
timed() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -o "$work/time.txt" -f '%U %S' "$tool" "$@" >/dev/null 2>"$work/run.err"
  end=$(date +%s.%N)
  awk -v w="$(echo "$end - $start" | bc)" '{ printf "%.4f %.4f\n", w, $1 + $2 }' "$work/time.txt"
}

echo "== the answer with --dat (once, shown)"
"$tool" fr "$work/dump.bin" --dat "$work/gba.dat" --trim | tail -n 5
echo

: >"$work/plain.txt" >"$work/dat.txt" >"$work/trim.txt"
for ((i = 1; i <= runs; i++)); do
  timed fr "$work/dump.bin" >>"$work/plain.txt"
  timed fr "$work/dump.bin" --dat "$work/gba.dat" >>"$work/dat.txt"
  timed fr "$work/dump.bin" --dat "$work/gba.dat" --trim >>"$work/trim.txt"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
row() {
  local wall cpu
  wall=$(cut -d' ' -f1 "$2" | median)
  cpu=$(cut -d' ' -f2 "$2" | median)
  printf '%-34s %9.3f %12.3f\n' "$1" "$wall" "$cpu"
}
echo "== fr of 32 MiB, median of $runs paired runs (seconds)"
printf '%-34s %9s %12s\n' "" "wall" "user+system"
row "without --dat" "$work/plain.txt"
row "--dat ($entries entries)" "$work/dat.txt"
row "--dat --trim (file of 8 MiB)" "$work/trim.txt"
