#!/usr/bin/env bash
# Measures what a URB costs through usb-bridge (the faked USB cable of the
# tests): the same flash ROM read over the virtual cable and over USB, the
# wall time of each, and the bridge's own figure per URB (from the moment it
# receives the submit to the moment libusb reaps the URB). See docs/usb.md.
#
#   scripts/usb-round-trip.sh [--build-dir DIR] [--size BYTES] [--runs N]
#
# A measurement, not a test: it reports and never fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build/release
size=4m
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "usb-round-trip: unknown option $1" >&2; exit 2 ;;
  esac
done

[ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --target wrenlo wrenlo-sim usb-bridge >/dev/null
tool=$PWD/$build_dir/src/wrenlo
sim=$PWD/$build_dir/src/sim/wrenlo-sim
bridge=$PWD/$build_dir/tests/usb_bridge/usb-bridge
[ -x "$bridge" ] || { echo "usb-round-trip: no usb-bridge (is umockdev-1.0 installed?)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-usb.XXXXXX")
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root/agb/devkitadv/wramloader" "$work/root/agb/devkitadv/fwbulib_hs"
head -c 768 /dev/urandom >"$work/root/agb/devkitadv/wramloader/fwlib.bin"
head -c 4660 /dev/urandom >"$work/root/agb/devkitadv/fwbulib_hs/fwlib.bin"
"$sim" --socket "$work/cable.sock" --loader-root "$work/root" --rom-size "$size" --loader-resident \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
while [ ! -S "$work/cable.sock" ]; do sleep 0.05; done
export WRENLO_ROOT=$work/root

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

echo "flash ROM read of $size, loader resident, $runs runs each"
for run in $(seq "$runs"); do
  virtual=$(cd "$work" && WRENLO_CABLE=$work/cable.sock seconds "$tool" fr dump.bin)
  usb=$(cd "$work" && seconds "$bridge" --sim "$work/cable.sock" --log "$work/bridge.log" -- "$tool" fr dump.bin)
  urbs=$(tail -n 1 "$work/bridge.log" | awk '{ print $2 }')
  echo "run $run: virtual cable ${virtual} s, USB ${usb} s, $urbs URBs:" \
    "$(awk -v v="$virtual" -v u="$usb" -v n="$urbs" 'BEGIN { printf "%.0f us more per URB", (u - v) * 1e6 / n }')"
  echo "  the bridge: $(tail -n 1 "$work/bridge.log")"
done
