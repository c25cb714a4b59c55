#!/usr/bin/env bash
# Benchmarks wrenlo against the simulator: wall time beside a minimal
# baseline client and a plain file copy, peak resident memory by image size,
# system calls per transferred chunk, and a program's requests: their
# latency while the target computes, and the CPU an idle program costs. See
# docs/benchmarks.md.
#
#   scripts/bench.sh [--runs N] [--build-dir DIR] [--dir DIR] [--tool PATH] [--compare PATH] [--no-build] [--keep]
#                    [--programs-only] [--idle-seconds N] [--cpu N | --all-cpus] [--dat-entries N]
#                    [--journal-only] [--journal-dir DIR]
#
# Every process it starts (the simulator, wrenlo, the baseline) runs on one
# CPU, --cpu (default: the last one this shell may use), so a loaded machine
# shares out its other CPUs and the simulator's round trips cost the same for
# tool and baseline; --all-cpus leaves that to the system.
#
# The generated files live in a fresh directory under --dir (default /dev/shm,
# a memory file system, so disk write-back does not land in the timings).
# --tool measures another wrenlo binary (an older build, say) in place of the
# build's own. --compare PATH adds paired runs of the 32 MiB jobs against
# another wrenlo binary (an older build, say), to measure what a change costs,
# and runs the journal's jobs (fw --erase, sw) of both in pairs. --journal-dir
# is where those jobs also keep their state directory on a disk (default: in
# the build directory); --journal-only runs only them.
#
# Not part of the test suite; it never fails on a missed goal, it reports it.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=7
programs_only=0
journal_only=0
cpu=
all_cpus=0
dat_entries=300000
idle_seconds=60
build_dir=build-bench
do_build=1
keep=0
tool=
compare=
journal_dir=
parent=/dev/shm
[ -d "$parent" ] && [ -w "$parent" ] || parent=${TMPDIR:-/tmp}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --dir) parent=$2; shift 2 ;;
    --tool) tool=$(realpath "$2"); shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --keep) keep=1; shift ;;
    --programs-only) programs_only=1; shift ;;
    --journal-only) journal_only=1; shift ;;
    --idle-seconds) idle_seconds=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    --all-cpus) all_cpus=1; shift ;;
    --dat-entries) dat_entries=$2; shift 2 ;;
    --journal-dir) journal_dir=$2; shift 2 ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
  esac
done

if [ "$do_build" = 1 ]; then
  scripts/install-deps.sh bench
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j2 --target wrenlo wrenlo-sim baseline_client count_allocations >/dev/null
fi
[ -n "$tool" ] || tool=$PWD/$build_dir/src/wrenlo
[ -n "$journal_dir" ] || journal_dir=$PWD/$build_dir/bench-journal
journal_dir=$(realpath -m "$journal_dir")
sim=$PWD/$build_dir/src/sim/wrenlo-sim
baseline=$PWD/$build_dir/bench/baseline_client
allocation_counter=$PWD/$build_dir/bench/libcount_allocations.so
for binary in "$tool" "$sim" "$baseline" "$allocation_counter"; do
  [ -f "$binary" ] || { echo "bench: $binary is missing; build without --no-build" >&2; exit 2; }
done
for command in strace /usr/bin/time taskset python3; do
  command -v "$command" >/dev/null || { echo "bench: $command is missing (scripts/install-deps.sh bench)" >&2; exit 2; }
done

# The shell itself is pinned: everything it starts from here on inherits it.
if [ "$all_cpus" = 0 ]; then
  [ -n "$cpu" ] || cpu=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')
  taskset -cp "$cpu" $$ >/dev/null
  echo "== every process on CPU $cpu (taskset); load average at the start: $(uptime | sed 's/.*load average: //')"
fi

work=$(mktemp -d "$parent/wrenlo-bench.XXXXXX")
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
  fi
}
cleanup() {
  stop_sim
  if [ "$keep" = 1 ]; then echo "bench: files kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

MIB=$((1024 * 1024))
ROM_SIZE=$((32 * MIB))
SAVE_SIZE=$((1 * MIB))  # SRAM8M: backup type 2 on cart variant 2, blocks of 4 KiB

# ---- Generated data --------------------------------------------------------
# Two made-up loader files (the simulator takes an upload equal to the image
# built from them as the loader), a random 32 MiB ROM and a random 1 MiB save.
# The write jobs send copies of the same bytes, so flash programming (old AND
# new) leaves the virtual cartridge as it was from run to run.
mkdir -p "$work/root/agb/devkitadv/wramloader" "$work/root/agb/devkitadv/fwbulib_hs"
head -c 8192 /dev/urandom >"$work/root/agb/devkitadv/wramloader/fwlib.bin"
head -c 4096 /dev/urandom >"$work/root/agb/devkitadv/fwbulib_hs/fwlib.bin"
head -c "$ROM_SIZE" /dev/urandom >"$work/rom.bin"
head -c "$SAVE_SIZE" /dev/urandom >"$work/save.bin"
cp "$work/rom.bin" "$work/rom_in.bin"
cp "$work/save.bin" "$work/save_in.bin"
head -c "$MIB" "$work/rom.bin" >"$work/rom_in_1m.bin"
head -c $((8 * MIB)) "$work/rom.bin" >"$work/rom_in_8m.bin"
head -c $((256 * 1024)) "$work/save.bin" >"$work/save_in_256k.bin"
# Longer than one loader command of the flash jobs (256 KiB), with a short tail.
head -c 300000 "$work/rom.bin" >"$work/rom_in_small.bin"
head -c 8192 "$work/save.bin" >"$work/save_in_small.bin"

export WRENLO_CABLE=$work/cable.sock
export WRENLO_ROOT=$work/root
export XDG_STATE_HOME=$work/state  # the save's backups of sw, in the bench's own directory
export XDG_CACHE_HOME=$work/cache  # the index of the --dat job's database

start_sim() {
  rm -f "$WRENLO_CABLE"
  "$sim" --socket "$WRENLO_CABLE" --loader-root "$WRENLO_ROOT" --rom "$work/rom.bin" --save "$work/save.bin" \
    --backup-type 2 --cart-variant 2 "$@" >>"$work/sim.out" 2>>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 200); do [ -S "$WRENLO_CABLE" ] && return 0; sleep 0.05; done
  echo "bench: the simulator did not start:" >&2
  cat "$work/sim.err" >&2
  exit 1
}

# One warm-up run boots the handheld and uploads the loader; every measured
# run after it, of the tool and of the baseline alike, finds the loader
# resident and skips the boot's fixed pauses.
warm_up() {
  "$tool" fr "$work/warm.bin" 0 4k >/dev/null || { echo "bench: the warm-up run failed" >&2; exit 1; }
}

run_tool() { "$tool" "$@" >/dev/null 2>>"$work/run.err"; }
# The write jobs run with --no-verify: the baseline writes and reads nothing back.
# The baseline takes the data's CRC32 and SHA-1 as the tool does; with
# $bare set (bare COMMAND...) it leaves them out: the bare protocol.
bare_flag=()
run_baseline() { "$baseline" "${bare_flag[@]}" "$WRENLO_CABLE" "$@" >/dev/null 2>>"$work/run.err"; }
bare() {
  local status=0
  bare_flag=(--no-digests)
  "$@" || status=$?
  bare_flag=()
  return $status
}
calls() {  # calls TRACE [NAME]: the count of NAME (default: all) in an strace -c summary
  awk -v want="${2:-total}" '$NF == want && $4 ~ /^[0-9]+$/ { n = $4 } END { print n + 0 }' "$1"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { cut -d' ' -f1 "$1" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "[%s-%s]", lo, hi }'; }
# measure NAME COMMAND...: one timed run; wall and CPU seconds appended to $work/NAME.
TIMEFORMAT='%3R %3U %3S'
measure() {
  local name=$1
  shift
  rm -f "$work/out.bin" "$work/copy.bin"
  { time "$@"; } 2>"$work/time.txt" || { echo "bench: $name failed:" >&2; cat "$work/run.err" >&2; exit 1; }
  read -r real user system <"$work/time.txt"
  echo "$real $(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')" >>"$work/$name"
}

# ---- 5. A program's requests --------------------------------------------------
# The simulator plays a target script; each run boots the handheld and
# uploads the program first (a resident loader ends a program run), a fixed
# cost. Latency: K requests (a print each), each after the
# target showed "busy" in REG_STATUS for W polls (the script's "wait W");
# the run is timed at K = 10 and 60 and the difference divided by 50, so the
# run's fixed cost drops out. The script ends with
# "end close", which any version of the tool follows (the link-failure end).
# Idle CPU: a program that makes no request at all, for --idle-seconds; the
# tool's time on a CPU from /proc (schedstat, in nanoseconds, where the
# kernel keeps it; else user + system time in clock ticks).
program_requests() {
  echo
  echo "== a program's requests (median of 3 runs each)"
  head -c 1024 /dev/urandom >"$work/prog.gba"
  local wait_polls requests t0 t1 elapsed
  printf '%-34s %14s\n' "target busy before each request" "per request"
  for wait_polls in 0 1 3; do
    for requests in 10 60; do
      : >"$work/prog.script"
      for _ in $(seq "$requests"); do
        [ "$wait_polls" = 0 ] || echo "wait $wait_polls" >>"$work/prog.script"
        echo 'print "."' >>"$work/prog.script"
      done
      echo "end close" >>"$work/prog.script"
      : >"$work/prog.$requests"
      for _ in 1 2 3; do
        start_sim --script "$work/prog.script"
        t0=$(date +%s%N)
        "$tool" "$work/prog.gba" >/dev/null 2>>"$work/run.err" || true
        t1=$(date +%s%N)
        stop_sim
        echo $(((t1 - t0) / 1000)) >>"$work/prog.$requests"
      done
    done
    elapsed=$(awk -v a="$(median <"$work/prog.10")" -v b="$(median <"$work/prog.60")" \
      'BEGIN { printf "%.2f ms", (b - a) / 50 / 1000 }')
    printf '%-34s %14s\n' "$wait_polls polls (wait $wait_polls)" "$elapsed"
  done

  : >"$work/prog.script"
  start_sim --script "$work/prog.script"
  "$tool" "$work/prog.gba" >/dev/null 2>>"$work/run.err" &
  local tool_pid=$! cpu_ms
  sleep "$idle_seconds"
  if [ -r "/proc/$tool_pid/schedstat" ]; then
    cpu_ms=$(awk '{ printf "%.1f", $1 / 1e6 }' "/proc/$tool_pid/schedstat")
  else
    cpu_ms=$(awk -v hz="$(getconf CLK_TCK)" '{ printf "%.1f", ($14 + $15) * 1000 / hz }' "/proc/$tool_pid/stat")
  fi
  kill "$tool_pid" 2>/dev/null || true
  wait "$tool_pid" 2>/dev/null || true
  stop_sim
  awk -v ms="$cpu_ms" -v s="$idle_seconds" 'BEGIN {
    printf "idle program, %d s: %.1f ms of CPU (%.3f%% of one core)\n", s, ms, ms / (s * 10) }'
}

# ---- 1e. The journal's cost (run in its place below, or alone: --journal-only) ----
# fw --erase of 1 MiB at 0x100 over the simulator's erase blocks of 128 KiB
# (nine blocks, the first and last keeping bytes around the write) and sw of
# 64 KiB (16 blocks of 4 KiB), each with its read-back, with and without the
# save's copy: every run writes its journal entry, syncs it and its folder,
# syncs a progress record as each block begins and ends, and removes it. The
# data equals what the cartridge holds, so the runs leave it as it was. With
# the state directory on the memory file system (as every job above) and on
# --journal-dir (default: a folder in the build directory, on its disk),
# where the syncs cost what the disk makes them cost. With --compare, the
# other build runs the same jobs in pairs (which goes first alternates).
journal_cost() {
  echo
  dd if="$work/rom.bin" of="$work/rom_in_erase.bin" bs=256 skip=1 count=4096 status=none  # 1 MiB from 0x100
  head -c $((64 * 1024)) "$work/save.bin" >"$work/save_in_64k.bin"
  mkdir -p "$journal_dir"
  journal_disk=$(mktemp -d "$journal_dir/state.XXXXXX")
  echo "== the journal's cost: median of $runs runs each (seconds; min-max in brackets); state directory on" \
    "$(stat -f -c %T "$work") ($work/state) and on $(stat -f -c %T "$journal_disk") ($journal_disk)"
  journal_jobs=("jfw:fw --erase 1 MiB (9 blocks of 128 KiB):fw --erase $work/rom_in_erase.bin 0x100 1m"
    "jsw:sw 64 KiB (16 blocks of 4 KiB):sw $work/save_in_64k.bin"
    "jswn:sw 64 KiB --no-backup:sw --no-backup $work/save_in_64k.bin")
  sides=(this)
  [ -n "$compare" ] && sides=(this other)
  run_side() {  # run_side this|other STATE_HOME ARGUMENTS...
    local side=$1 state=$2
    shift 2
    local binary=$tool
    [ "$side" = other ] && binary=$compare
    XDG_STATE_HOME=$state "$binary" "$@" >/dev/null 2>>"$work/run.err"
  }
  for i in $(seq "$runs"); do
    for place in mem disk; do
      state=$work/state
      [ "$place" = disk ] && state=$journal_disk
      for job in "${journal_jobs[@]}"; do
        IFS=: read -r key _ arguments <<<"$job"
        order=("${sides[@]}")
        [ $((i % 2)) = 0 ] && [ ${#sides[@]} = 2 ] && order=(other this)
        for side in "${order[@]}"; do
          # No save copy of the same bytes from the run before: each run keeps its own.
          rm -rf "$state/wrenlo/saves"
          # shellcheck disable=SC2086
          measure "$key.$place.$side" run_side "$side" "$state" $arguments
        done
      done
    done
  done
  printf '%-40s %-5s %22s %22s %8s\n' job state "this build" "$([ -n "$compare" ] && echo "other build")" ratio
  for job in "${journal_jobs[@]}"; do
    IFS=: read -r key name _ <<<"$job"
    for place in mem disk; do
      t=$(cut -d' ' -f1 "$work/$key.$place.this" | median)
      line=$(printf '%-40s %-5s %6.3f %-15s' "$name" "$place" "$t" "$(spread "$work/$key.$place.this")")
      if [ -n "$compare" ]; then
        o=$(cut -d' ' -f1 "$work/$key.$place.other" | median)
        r=$(paste -d' ' "$work/$key.$place.this" "$work/$key.$place.other" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)
        line="$line $(printf '%6.3f %-15s %7.3fx' "$o" "$(spread "$work/$key.$place.other")" "$r")"
      fi
      echo "$line"
    done
  done
  # The syncs one run makes (strace -f -c): fsync and fdatasync, this build and the other.
  for job in "${journal_jobs[@]}"; do
    IFS=: read -r key name arguments <<<"$job"
    line="syncs per run, $name:"
    for side in "${sides[@]}"; do
      binary=$tool
      [ "$side" = other ] && binary=$compare
      rm -rf "$journal_disk/wrenlo/saves"
      # shellcheck disable=SC2086
      XDG_STATE_HOME=$journal_disk strace -f -c -o "$work/$key.syncs" "$binary" $arguments >/dev/null 2>>"$work/run.err"
      line="$line $side $(( $(calls "$work/$key.syncs" fsync) + $(calls "$work/$key.syncs" fdatasync) ))"
    done
    echo "$line"
  done
  rm -rf "$journal_disk"
  cmp -s "$work/rom.bin" "$work/rom_in.bin" || echo "bench: warning: the virtual ROM changed" >&2
}

if [ "$journal_only" = 1 ]; then
  start_sim
  warm_up
  journal_cost
  exit 0
fi

if [ "$programs_only" = 1 ]; then
  program_requests
  exit 0
fi

# ---- 0. The baseline sends the tool's frames ---------------------------------
# Both run the same small jobs against a simulator that records every frame;
# the two records of each job must be identical, answers included. The
# baseline writes without reading back and keeps no copy of the save, so the
# tool's writes are compared with --no-verify and its sw with --no-backup;
# its read-back is the frames of a read (timed below). The flash jobs are
# longer than one loader command (256 KiB), so both send several.
start_sim --transcript "$work/check.txt"
warm_up
run_tool fr "$work/out.bin" 0 300000
run_baseline fr "$work/out.bin" 300000
run_tool fw --no-verify "$work/rom_in_small.bin"
run_baseline fw "$work/rom_in_small.bin"
run_tool sr "$work/out.bin" 0 8k
run_baseline sr "$work/out.bin" 8192
run_tool sw --no-verify --no-backup "$work/save_in_small.bin"
run_baseline sw "$work/save_in_small.bin"
stop_sim
echo "== frames: tool and baseline (connections 2-9 of $work/check.txt)"
for pair in "fr 2 3" "fw 4 5" "sr 6 7" "sw 8 9"; do
  set -- $pair
  frames_tool=$(grep "^c$2 " "$work/check.txt" | cut -d' ' -f2- | md5sum)
  frames_base=$(grep "^c$3 " "$work/check.txt" | cut -d' ' -f2- | md5sum)
  count=$(grep -c "^c$2 f[0-9]* >" "$work/check.txt" || true)
  if [ "$frames_tool" = "$frames_base" ]; then
    echo "$1: identical ($count host frames)"
  else
    echo "$1: DIFFERENT; see $work/check.txt" >&2
    keep=1
    exit 1
  fi
done
[ -s "$work/sim.err" ] && grep -i violation "$work/sim.err" >&2 && { keep=1; exit 1; }

# ---- 1. Wall time --------------------------------------------------------------
# The dump database of the --dat job: DAT_ENTRIES made-up entries and one for
# the ROM's first 8 MiB, which a whole dump matches as its prefix.
head -c $((8 * MIB)) "$work/rom.bin" >"$work/game.bin"
python3 scripts/lib/made_up_dat.py "$work/game.bin" "$dat_entries" >"$work/gba.dat"


copy_file() { cat "$1" >"$work/copy.bin"; }
# fr - into a pipe: the reader takes the bytes and throws them away.
run_tool_pipe() { "$tool" fr - 0 32m 2>>"$work/run.err" | cat >/dev/null; }
run_baseline_pipe() { "$baseline" "${bare_flag[@]}" "$WRENLO_CABLE" fr - "$ROM_SIZE" 2>>"$work/run.err" | cat >/dev/null; }
copy_pipe() { cat "$1" | cat >/dev/null; }
# A write and its read-back as the baseline would make them: the write, then
# a read of the same bytes, the least a checked write can cost.
baseline_checked() {  # baseline_checked fw|sw FILE READ_ARGUMENTS...
  local op=$1 file=$2
  shift 2
  run_baseline "$op" "$file" && run_baseline "$@"
}

start_sim
warm_up
echo
echo "== wall time, median of $runs runs each (seconds; min-max in brackets), loader resident"
echo "   tool/base is the median of the per-run ratios: each tool run is paired with the baseline run next to it;"
echo "   the baseline takes the data's CRC32 and SHA-1 as the tool does (the goal's ratio); tool/bare is against"
echo "   the baseline without them (--no-digests: the bare protocol), for information"
echo "load before: $(uptime | sed 's/.*load average/load average/')"
for i in $(seq "$runs"); do
  measure fr.tool run_tool fr "$work/out.bin" 0 32m
  measure fr.base run_baseline fr "$work/out.bin" "$ROM_SIZE"
  measure fr.bare bare run_baseline fr "$work/out.bin" "$ROM_SIZE"
  measure fr.copy copy_file "$work/rom.bin"
  measure frp.tool run_tool_pipe
  measure frp.base run_baseline_pipe
  measure frp.bare bare run_baseline_pipe
  measure frp.copy copy_pipe "$work/rom.bin"
  measure fw.tool run_tool fw --no-verify "$work/rom_in.bin"
  measure fw.base run_baseline fw "$work/rom_in.bin"
  measure fw.bare bare run_baseline fw "$work/rom_in.bin"
  measure fw.copy copy_file "$work/rom_in.bin"
  measure fwv.tool run_tool fw "$work/rom_in.bin"
  measure fwv.base baseline_checked fw "$work/rom_in.bin" fr "$work/out.bin" "$ROM_SIZE"
  measure fwv.bare bare baseline_checked fw "$work/rom_in.bin" fr "$work/out.bin" "$ROM_SIZE"
  measure fwv.copy copy_file "$work/rom_in.bin"
  measure sr.tool run_tool sr "$work/out.bin"
  measure sr.base run_baseline sr "$work/out.bin" "$SAVE_SIZE"
  measure sr.bare bare run_baseline sr "$work/out.bin" "$SAVE_SIZE"
  measure sr.copy copy_file "$work/save.bin"
  measure sw.tool run_tool sw --no-verify --no-backup "$work/save_in.bin"
  measure sw.base run_baseline sw "$work/save_in.bin"
  measure sw.bare bare run_baseline sw "$work/save_in.bin"
  measure sw.copy copy_file "$work/save_in.bin"
  measure swv.tool run_tool sw --no-backup "$work/save_in.bin"
  measure swv.base baseline_checked sw "$work/save_in.bin" sr "$work/out.bin" "$SAVE_SIZE"
  measure swv.bare bare baseline_checked sw "$work/save_in.bin" sr "$work/out.bin" "$SAVE_SIZE"
  measure swv.copy copy_file "$work/save_in.bin"
done
echo "load after:  $(uptime | sed 's/.*load average/load average/')"
cmp -s "$work/rom.bin" "$work/rom_in.bin" || echo "bench: warning: the virtual ROM changed" >&2

printf '%-22s %18s %18s %18s %10s %10s %10s %9s %9s\n' operation tool baseline copy tool/base tool/bare tool/copy \
  "cpu tool" "cpu base"
# The median of the ratios of paired runs: on a loaded machine the separate
# medians of tool and baseline can fall on different sides of a burst.
paired_ratio() { paste -d' ' "$work/$1.tool" "$work/$1.${2:-base}" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median; }
for job in "fr:flash read 32 MiB" "frp:fr - into a pipe 32 MiB" "fw:flash write 32 MiB" "fwv:fw + read-back 32 MiB" \
  "sr:save read 1 MiB" "sw:save write 1 MiB" "swv:sw + read-back 1 MiB"; do
  op=${job%%:*}
  t=$(cut -d' ' -f1 "$work/$op.tool" | median)
  b=$(cut -d' ' -f1 "$work/$op.base" | median)
  r=$(paired_ratio "$op")
  rbare=$(paired_ratio "$op" bare)
  c=$(cut -d' ' -f1 "$work/$op.copy" | median)
  ct=$(cut -d' ' -f2 "$work/$op.tool" | median)
  cb=$(cut -d' ' -f2 "$work/$op.base" | median)
  case $op in fr|frp) goal=1.1 ;; fw) goal=1.25 ;; *) goal=1.2 ;; esac
  awk -v name="${job#*:}" -v goal="$goal" -v t="$t" -v b="$b" -v c="$c" -v st="$(spread "$work/$op.tool")" \
    -v sb="$(spread "$work/$op.base")" -v sc="$(spread "$work/$op.copy")" -v ct="$ct" -v cb="$cb" -v r="$r" -v rbare="$rbare" 'BEGIN {
      rb = r; rc = c > 0 ? t / c : 0
      printf "%-22s %6.3f %-11s %6.3f %-11s %6.3f %-11s %9.3fx %9.3fx %9.1fx %9.3f %9.3f  %s\n", name, t, st, b, sb, c, sc,
        rb, rbare, rc, ct, cb, rb <= goal ? sprintf("within %.2fx", goal) : sprintf("MISSED %.2fx", goal)
    }'
done

# ---- 1b. The trace's cost -----------------------------------------------------
# The same 32 MiB read without a trace, with --trace (summary) and with
# --trace-full, run in turn; the trace goes to the same memory file system.
echo
echo "== the trace's cost: fr 32 MiB, median of $runs runs each (seconds; min-max in brackets)"
for i in $(seq "$runs"); do
  measure trace.off run_tool fr "$work/out.bin" 0 32m
  measure trace.summary run_tool fr "$work/out.bin" 0 32m --trace "$work/trace.txt"
  measure trace.full run_tool fr "$work/out.bin" 0 32m --trace "$work/trace.txt" --trace-full
done
off=$(cut -d' ' -f1 "$work/trace.off" | median)
printf '%-24s %6.3f %-13s cpu %6.3f\n' "without --trace" "$off" "$(spread "$work/trace.off")" \
  "$(cut -d' ' -f2 "$work/trace.off" | median)"
for kind in summary full; do
  t=$(cut -d' ' -f1 "$work/trace.$kind" | median)
  rm -f "$work/trace.txt"
  run_tool fr "$work/out.bin" 0 32m --trace "$work/trace.txt" $([ $kind = full ] && echo --trace-full)
  printf '%-24s %6.3f %-13s cpu %6.3f  %+5.1f%% wall; trace %s bytes in %s lines\n' "with --trace ($kind)" "$t" \
    "$(spread "$work/trace.$kind")" "$(cut -d' ' -f2 "$work/trace.$kind" | median)" \
    "$(awk -v t="$t" -v o="$off" 'BEGIN { print (o > 0 ? (t - o) * 100 / o : 0) }')" \
    "$(stat -c %s "$work/trace.txt")" "$(wc -l <"$work/trace.txt")"
done
rm -f "$work/trace.txt"

# ---- 1c. The dump database (--dat) ----------------------------------------------
# A whole dump of 32 MiB with and without --dat, in pairs (which goes first
# alternates); the database holds $dat_entries entries. Peak memory from
# /usr/bin/time (%M), median of 3 each.
echo
echo "== --dat with $dat_entries entries ($(stat -c %s "$work/gba.dat") bytes): fr 32 MiB, median of $runs pairs"
# The first run reads the whole database and leaves its index in the cache;
# the timed runs find the index current. The first run is timed on its own.
rm -rf "$work/cache"
measure dat.first run_tool fr "$work/out.bin" --dat "$work/gba.dat"
echo "first run (reads the database, writes the index): $(cut -d' ' -f1 "$work/dat.first") s," \
  "CPU $(cut -d' ' -f2 "$work/dat.first") s; index $(du -b "$work/cache/wrenlo" | tail -1 | cut -f1) bytes"
for i in $(seq "$runs"); do
  if [ $((i % 2)) = 1 ]; then
    measure dat.off run_tool fr "$work/out.bin"
    measure dat.on run_tool fr "$work/out.bin" --dat "$work/gba.dat"
  else
    measure dat.on run_tool fr "$work/out.bin" --dat "$work/gba.dat"
    measure dat.off run_tool fr "$work/out.bin"
  fi
done
for kind in off on; do
  for _ in 1 2 3; do
    rm -f "$work/out.bin"
    /usr/bin/time -f %M -o "$work/rss.txt" "$tool" fr "$work/out.bin" \
      $([ $kind = on ] && echo --dat "$work/gba.dat") >/dev/null
    cat "$work/rss.txt" >>"$work/dat.rss.$kind"
  done
done
"$tool" fr "$work/out.bin" --dat "$work/gba.dat" | grep '^Database:'
dat_ratio=$(paste -d' ' "$work/dat.on" "$work/dat.off" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)
dat_cpu_ratio=$(paste -d' ' "$work/dat.on" "$work/dat.off" | awk '{ print ($4 > 0 ? $2 / $4 : 0) }' | median)
awk -v t0="$(cut -d' ' -f1 "$work/dat.off" | median)" -v t1="$(cut -d' ' -f1 "$work/dat.on" | median)" \
  -v c0="$(cut -d' ' -f2 "$work/dat.off" | median)" -v c1="$(cut -d' ' -f2 "$work/dat.on" | median)" \
  -v r="$dat_ratio" -v rc="$dat_cpu_ratio" -v m0="$(median <"$work/dat.rss.off")" -v m1="$(median <"$work/dat.rss.on")" 'BEGIN {
    printf "without --dat  %6.3f s, CPU %6.3f s, peak %6d KiB\n", t0, c0, m0
    printf "with --dat     %6.3f s, CPU %6.3f s, peak %6d KiB\n", t1, c1, m1
    printf "wall %.3fx (%s), CPU %.3fx, memory %+d KiB (%s)\n", r, r <= 1.3 ? "within 1.3x" : "MISSED 1.3x", rc,
      m1 - m0, m1 - m0 <= 4096 ? "within 4 MiB" : "MISSED 4 MiB" }'

# ---- 1d. Reading twice and the text report ------------------------------------
# fr of 32 MiB and sr of 1 MiB as they are, with --twice (a second read
# compared with the temporary file) and with --report (MD5 and SHA-256 on
# top of the CRC32 and SHA-1), run in turn.
echo
echo "== reading twice and the report: median of $runs runs each (seconds; min-max in brackets)"
for i in $(seq "$runs"); do
  measure extra.fr run_tool fr "$work/out.bin" 0 32m
  measure extra.fr_twice run_tool fr "$work/out.bin" 0 32m --twice
  measure extra.fr_report run_tool fr "$work/out.bin" 0 32m --report "$work/report.txt"
  measure extra.sr run_tool sr "$work/out.bin"
  measure extra.sr_twice run_tool sr "$work/out.bin" --twice
done
for pair in "fr:fr 32 MiB" "fr_twice:fr 32 MiB --twice" "fr_report:fr 32 MiB --report" "sr:sr 1 MiB" \
  "sr_twice:sr 1 MiB --twice"; do
  key=${pair%%:*}
  base=$([ "${key#sr}" != "$key" ] && echo sr || echo fr)
  t=$(cut -d' ' -f1 "$work/extra.$key" | median)
  o=$(cut -d' ' -f1 "$work/extra.$base" | median)
  printf '%-26s %6.3f %-13s cpu %6.3f  %+6.1f%% wall\n' "${pair#*:}" "$t" "$(spread "$work/extra.$key")" \
    "$(cut -d' ' -f2 "$work/extra.$key" | median)" "$(awk -v t="$t" -v o="$o" 'BEGIN { print (o > 0 ? (t - o) * 100 / o : 0) }')"
done
rm -f "$work/report.txt"
for _ in 1 2 3; do
  rm -f "$work/out.bin"
  /usr/bin/time -f %M -o "$work/rss.txt" "$tool" fr "$work/out.bin" 0 32m --twice >/dev/null
  cat "$work/rss.txt" >>"$work/rss.twice"
done
echo "peak resident memory of fr 32 MiB --twice: $(median <"$work/rss.twice") KiB (median of 3)"

# ---- 1e. The journal's cost (journal_cost, above) ------------------------------
journal_cost

# ---- 2. Peak resident memory ---------------------------------------------------
echo
echo "== peak resident memory of wrenlo fr (KiB, median of 3; /usr/bin/time %M)"
rss_line=
for size in 1m 8m 32m; do
  for _ in 1 2 3; do
    rm -f "$work/out.bin"
    /usr/bin/time -f %M -o "$work/rss.txt" "$tool" fr "$work/out.bin" 0 "$size" >/dev/null
    cat "$work/rss.txt" >>"$work/rss.$size"
  done
  kib=$(median <"$work/rss.$size")
  rss_line="$rss_line $kib"
  echo "fr $size: $kib"
done
rm -f "$work/out.bin"
/usr/bin/time -f %M -o "$work/rss.txt" "$baseline" "$WRENLO_CABLE" fr "$work/out.bin" "$ROM_SIZE" 2>>"$work/run.err"
echo "baseline fr 32m: $(cat "$work/rss.txt") (for scale)"
echo "$rss_line" | awk '{ lo = $1; hi = $1; for (i = 2; i <= NF; ++i) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
  printf "growth 1 MiB -> 32 MiB: %+.1f%% (max/min %.3f): %s; peak %s KiB: %s\n", ($3 - $1) * 100 / $1, hi / lo,
    hi / lo <= 1.10 ? "flat within 10%" : "MISSED 10%", hi, hi < 4096 ? "under 4 MiB" : "MISSED 4 MiB" }'

# ---- 2b. Heap allocations -------------------------------------------------------
# A preloaded counter of malloc, calloc, realloc and the aligned allocations.
echo
echo "== heap allocations per run of wrenlo (malloc and friends, counted by a preloaded library)"
count_allocations() {
  rm -f "$work/out.bin" "$work/allocations.txt"
  WRENLO_BENCH_ALLOCATIONS=$work/allocations.txt LD_PRELOAD=$allocation_counter "$tool" "$@" >/dev/null
  cat "$work/allocations.txt" 2>/dev/null || echo "?"
}
echo "fr 1m: $(count_allocations fr "$work/out.bin" 0 1m)  fr 8m: $(count_allocations fr "$work/out.bin" 0 8m)" \
  " fr 32m: $(count_allocations fr "$work/out.bin" 0 32m)"
echo "fw 1m: $(count_allocations fw "$work/rom_in_1m.bin")  fw 32m: $(count_allocations fw "$work/rom_in.bin")" \
  " sr 256k: $(count_allocations sr "$work/out.bin" 0 256k)  sr 1m: $(count_allocations sr "$work/out.bin")" \
  " sw 256k: $(count_allocations sw "$work/save_in_256k.bin")  sw 1m: $(count_allocations sw "$work/save_in.bin")"
echo "fw --erase 1m: $(count_allocations fw --erase "$work/rom_in_1m.bin" 0 1m)" \
  " fw --erase 8m: $(count_allocations fw --erase "$work/rom_in_8m.bin" 0 8m)"
echo "fr 1m --trace: $(count_allocations fr "$work/out.bin" 0 1m --trace "$work/trace.txt")" \
  " fr 32m --trace: $(count_allocations fr "$work/out.bin" 0 32m --trace "$work/trace.txt")" \
  " fr 1m --trace-full: $(count_allocations fr "$work/out.bin" 0 1m --trace "$work/trace.txt" --trace-full)" \
  " fr 32m --trace-full: $(count_allocations fr "$work/out.bin" 0 32m --trace "$work/trace.txt" --trace-full)"
rm -f "$work/trace.txt"

# ---- 3. System calls per chunk --------------------------------------------------
# strace -c counts every call of a run at two sizes; the difference divided by
# the difference in chunks is the cost of one chunk, the rest is the constant
# cost of a run. The minimum of the flash jobs counts the loader command (a W
# and its answer) that every 256 KiB brings: 2/64 per fr chunk, 2/16 per fw
# chunk.
trace() {  # trace NAME COMMAND...
  local name=$1
  shift
  rm -f "$work/out.bin"
  strace -f -c -o "$work/$name.strace" "$@" >/dev/null 2>>"$work/run.err"
}

echo
echo "== system calls per chunk (strace -f -c at two sizes; slope = per chunk, intercept = per run)"
printf '%-20s %10s %10s %8s %9s %9s  %s\n' job "tool/chunk" "base/chunk" minimum "tool/run" "base/run" \
  "tool per chunk, by call"
for job in "fr:4 KiB chunk:256:2048:fr $work/out.bin 0 1m:fr $work/out.bin 0 8m:fr $work/out.bin $MIB:fr $work/out.bin $((8 * MIB)):5.03" \
  "fw:16 KiB chunk:64:512:fw --no-verify $work/rom_in_1m.bin:fw --no-verify $work/rom_in_8m.bin:fw $work/rom_in_1m.bin:fw $work/rom_in_8m.bin:5.125" \
  "sr:4 KiB block:64:256:sr $work/out.bin 0 256k:sr $work/out.bin:sr $work/out.bin 262144:sr $work/out.bin $SAVE_SIZE:7" \
  "sw:4 KiB block:64:256:sw --no-verify --no-backup $work/save_in_256k.bin:sw --no-verify --no-backup $work/save_in.bin:sw $work/save_in_256k.bin:sw $work/save_in.bin:17"; do
  IFS=: read -r op unit small large tool_small tool_large base_small base_large minimum <<<"$job"
  trace "$op.tool.small" "$tool" $tool_small
  trace "$op.tool.large" "$tool" $tool_large
  trace "$op.base.small" "$baseline" "$WRENLO_CABLE" $base_small
  trace "$op.base.large" "$baseline" "$WRENLO_CABLE" $base_large
  chunks=$((large - small))
  slope() { awk -v a="$(calls "$work/$1.small.strace" "${2:-}")" -v b="$(calls "$work/$1.large.strace" "${2:-}")" -v n="$chunks" \
    'BEGIN { printf "%.2f", (b - a) / n }'; }
  per_tool=$(slope "$op.tool")
  per_base=$(slope "$op.base")
  intercept() { awk -v a="$(calls "$work/$1.small.strace")" -v p="$2" -v n="$small" 'BEGIN { printf "%.0f", a - p * n }'; }
  run_tool_calls=$(intercept "$op.tool" "$per_tool")
  run_base_calls=$(intercept "$op.base" "$per_base")
  by_call=""
  for name in $(awk '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ { print $NF }' "$work/$op.tool.large.strace"); do
    per=$(slope "$op.tool" "$name")
    awk -v p="$per" 'BEGIN { exit !(p >= 0.05) }' && by_call="$by_call $name=$per"
  done
  verdict=$(awk -v p="$per_tool" -v m="$minimum" 'BEGIN { print (p <= m + 0.05) ? "at minimum" : "ABOVE minimum" }')
  printf '%-20s %10s %10s %8s %9s %9s %s (%s)\n' "$op ($unit)" "$per_tool" "$per_base" "$minimum" "$run_tool_calls" \
    "$run_base_calls" "$by_call" "$verdict"
done

# ---- 4. Paired runs against another build (--compare) ---------------------------
# The 32 MiB jobs, this build and the other in turn (which goes first
# alternates), so load from elsewhere falls on both alike.
if [ -n "$compare" ]; then
  run_other() { "$compare" "$@" >/dev/null 2>>"$work/run.err"; }
  echo
  echo "== paired runs against $compare (median of $runs pairs; seconds)"
  for i in $(seq "$runs"); do
    for side in this other; do
      [ $((i % 2)) = 0 ] && { [ "$side" = this ] && side=other || side=this; }
      runner=run_tool
      [ "$side" = other ] && runner=run_other
      measure "fr.$side" $runner fr "$work/out.bin" 0 32m
      measure "fw.$side" $runner fw "$work/rom_in.bin" --no-verify
    done
  done
  printf '%-26s %10s %10s %8s %10s %10s %8s\n' job "wall this" "wall other" ratio "cpu this" "cpu other" ratio
  for job in "fr:flash read 32 MiB" "fw:flash write 32 MiB (--no-verify)"; do
    op=${job%%:*}
    tw=$(cut -d' ' -f1 "$work/$op.this" | median)
    ow=$(cut -d' ' -f1 "$work/$op.other" | median)
    tc=$(cut -d' ' -f2 "$work/$op.this" | median)
    oc=$(cut -d' ' -f2 "$work/$op.other" | median)
    awk -v name="${job#*:}" -v tw="$tw" -v ow="$ow" -v tc="$tc" -v oc="$oc" 'BEGIN {
      rw = ow > 0 ? tw / ow : 0; rc = oc > 0 ? tc / oc : 0
      printf "%-26s %10.3f %10.3f %7.3fx %10.3f %10.3f %7.3fx\n", name, tw, ow, rw, tc, oc, rc }'
  done
fi

# The program runs need a simulator with a script: the cartridge one goes.
stop_sim
program_requests
