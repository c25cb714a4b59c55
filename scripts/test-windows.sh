#!/usr/bin/env bash
# The Windows build, tested under wine. Cross-compiles wrenlo.exe,
# pipe-bridge.exe and windows-platform-test.exe with mingw-w64 (build-win),
# builds the native wrenlo and wrenlo-sim (build-wintest), makes a fresh wine
# prefix in a temporary directory and runs:
#   - the Windows platform checks (tests/windows/windows_platform_test.cpp);
#   - smoke runs: usage, files that cannot be opened, no cable;
#   - end-to-end scenarios: wrenlo.exe finds the cable registered in wine's
#     registry through SetupAPI, opens its pipes (named pipes served by
#     pipe-bridge.exe) and talks to wrenlo-sim in push mode over TCP. Every
#     scenario also runs on the native build against a second simulator with
#     the same options; exit status, standard output (CRLF read as LF),
#     standard error, the files written and the simulated cartridge must
#     agree. docs/windows.md describes the set-up.
# Ends with the line "N passed, N failed"; any failure makes the status 1.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
jobs=$(nproc)
guard=120  # seconds: the bound on any one wait; not a timing check
keep=0     # --keep: leave the temporary directory for a look
[ "${1:-}" = "--keep" ] && keep=1

scripts/install-deps.sh windows || exit 1

echo "== cross build (mingw-w64, build-win)"
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  >/dev/null || exit 1
cmake --build build-win -j"$jobs" --target wrenlo pipe-bridge windows-platform-test || exit 1
echo "== native build (build-wintest)"
cmake -S . -B build-wintest -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_TESTS=OFF >/dev/null || exit 1
cmake --build build-wintest -j"$jobs" --target wrenlo wrenlo-sim || exit 1

win_exe=$repo/build-win/src/wrenlo.exe
bridge_exe=$repo/build-win/tools/pipe-bridge.exe
platform_test_exe=$repo/build-win/tools/windows-platform-test.exe
native_exe=$repo/build-wintest/src/wrenlo
sim_exe=$repo/build-wintest/src/sim/wrenlo-sim

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-windows.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY WRENLO_ROOT WRENLO_CABLE WRENLO_USB

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  timeout 30 wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  if [ $keep = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "ok    $1"
}
# fail NAME [DETAIL...]
fail() {
  failed=$((failed + 1))
  echo "FAIL  $1"
  shift
  local line
  for line in "$@"; do printf '      %s\n' "$line"; done
}
# report NAME: passes when the array `problems` is empty.
report() {
  if [ ${#problems[@]} -eq 0 ]; then pass "$1"; else fail "$1" "${problems[@]}"; fi
}

# The DOS name wine gives a Unix path (drive Z: is the root).
winpath() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# wait_for_line FILE PATTERN: up to $guard seconds.
wait_for_line() {
  local tries=$((guard * 10))
  while [ $tries -gt 0 ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# make_data FILE BYTES: random contents.
make_data() { head -c $(($2)) /dev/urandom > "$1"; }

native=$work/native  # working directory of the native runs
wine_dir=$work/wine  # and of the Windows runs
loaders=$work/loaders
mkdir -p "$native" "$wine_dir" "$loaders/agb/devkitadv/wramloader" "$loaders/agb/devkitadv/fwbulib_hs"
make_data "$loaders/agb/devkitadv/wramloader/fwlib.bin" 768
make_data "$loaders/agb/devkitadv/fwbulib_hs/fwlib.bin" 4660

# make_input NAME BYTES: the same random input file in both working
# directories.
make_input() {
  make_data "$native/$1" "$2"
  cp "$native/$1" "$wine_dir/$1"
}

# run_windows NAME ARGS...: wrenlo.exe under wine in $wine_dir; leaves
# NAME.out (CRLF turned into LF), NAME.err and NAME.status there.
run_windows() {
  local name=$1
  shift
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") timeout -k 5 "$guard" wine "$win_exe" "$@" \
    > "$name.raw" 2> "$name.err")
  echo $? > "$wine_dir/$name.status"
  sed 's/\r$//' "$wine_dir/$name.raw" > "$wine_dir/$name.out"
  rm -f "$wine_dir/$name.raw"
}

# run_native NAME ARGS...: the native wrenlo in $native against the native
# simulator.
run_native() {
  local name=$1
  shift
  (cd "$native" && WRENLO_ROOT=$loaders WRENLO_CABLE=$work/sim-native/cable.sock timeout -k 5 "$guard" \
    "$native_exe" "$@" > "$name.out" 2> "$name.err")
  echo $? > "$native/$name.status"
}

# expect_windows NAME STATUS EXPECTED_STDOUT ARGS...: a run of wrenlo.exe
# alone, against a fixed expectation.
expect_windows() {
  local name=$1 status=$2 expected=$3
  shift 3
  run_windows "$name" "$@"
  problems=()
  local got_status
  got_status=$(cat "$wine_dir/$name.status")
  [ "$got_status" = "$status" ] || problems+=("exit status $got_status, expected $status")
  if [ "$(cat "$wine_dir/$name.out")" != "$expected" ]; then
    problems+=("standard output:" "$(diff <(printf '%s\n' "$expected") "$wine_dir/$name.out" | head -20)")
  fi
  [ -s "$wine_dir/$name.err" ] && problems+=("standard error: $(head -c 300 "$wine_dir/$name.err")")
  report "$name"
}

banner='*********** TARROW USB CONSOLE TOOL Ver 3.54 + RTC ************'
usage='FLASH READ ------- wrenlo fr file_name [start_offset len(?? ??k ??m)]
FLASH WRITE ------ wrenlo fw file_name [start_offset len(?? ??k ??m)]
FLASH APEND ------ wrenlo fa file_name
FLASH ALL ERASE -- wrenlo fe
SAVE READ -------- wrenlo sr file_name [start_offset len(?? ??k ??m)]
SAVE WRITE ------- wrenlo sw file_name [start_offset len(?? ??k ??m)]
PGM LOAD & GO ---- wrenlo pgm_file
RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file'
no_cable="Error can't found Tarrow USB !!."
link_failed='Error the link to the cable failed; the operation did not complete.'

echo "== wine prefix"
start=$(date +%s)
timeout -k 5 "$guard" wineboot -i >/dev/null 2>&1 || { fail "wine prefix" "wineboot -i failed"; }
echo "   made in $(($(date +%s) - start)) s"

echo "== Windows platform checks"
mkdir -p "$work/scratch"
if (cd "$work" && timeout -k 5 "$guard" wine "$platform_test_exe" "$(winpath "$work/scratch")" > platform.out 2>&1); then
  pass "platform layer: $(tail -n 1 "$work/platform.out")"
else
  fail "platform layer" "$(sed 's/\r$//' "$work/platform.out" | tail -n 20)"
fi

echo "== smoke runs"
make_data "$wine_dir/game.gba" 1000
mkdir -p "$wine_dir/folder"
printf 'keep me' > "$wine_dir/readonly.bin"
chmod a-w "$wine_dir/readonly.bin"
expect_windows "usage" 255 "$banner
$usage"
expect_windows "program file missing" 255 "$banner
Can't open DEMO.GBA file.
$usage" demo.gba
expect_windows "clock program missing" 255 "$banner
Can't open rtcset.gba file.
$usage" rtc
# The files are checked before the cable is looked for; no loader files yet.
mv "$loaders" "$loaders.away"
expect_windows "loader files missing" 255 "$banner
Can't open fwlib.bin file." fr dump.bin
mv "$loaders.away" "$loaders"
expect_windows "data file missing" 255 "$banner
Can't open missing.bin file." fw missing.bin
expect_windows "read into a directory" 255 "$banner
Can't open folder file." fr folder
expect_windows "read into a read-only file" 255 "$banner
Can't open readonly.bin file." sr readonly.bin
problems=()
[ "$(cat "$wine_dir/readonly.bin")" = "keep me" ] || problems+=("readonly.bin changed")
report "read-only file untouched"
run_windows "help" --help
if [ "$(cat "$wine_dir/help.status")" = 0 ] && grep -q "^  --dat FILE .*not in this build" "$wine_dir/help.out"; then
  pass "--help ends with 0 and says --dat is not in this build"
else
  fail "--help ends with 0 and says --dat is not in this build" "$(head -c 600 "$wine_dir/help.out")"
fi
expect_windows "no cable registered: flash erase" 255 "$banner
$no_cable" fe
# Found under its upper-cased name (the file system ignores case), loaded,
# and then there is no cable.
expect_windows "no cable registered: program run" 255 "$banner
$no_cable" game.gba

echo "== the cable in the registry"
pipe_name=wrenlo-test-cable
register_cable() {
  local link=${1//\\/\\\\} template
  template=$(<"$repo/tests/windows/cable.reg.in")
  printf '%s%s%s\n' "${template%%@LINK@*}" "$link" "${template#*@LINK@}" > "$work/cable.reg"
  timeout -k 5 "$guard" wine regedit /S "$(winpath "$work/cable.reg")" >/dev/null 2>&1
}
register_cable "\\\\.\\pipe\\$pipe_name" || fail "registering the cable" "regedit failed"

# ---- Simulators and the bridge ----

sim_native_pid=
sim_wine_pid=
bridge_pid=

# start_sims OPTIONS...: a fresh pair of simulators with the same options
# and a fresh bridge to the second.
start_sims() {
  local side
  for side in native wine; do
    rm -rf "$work/sim-$side"
    mkdir -p "$work/sim-$side"
  done
  (cd "$work/sim-native" && exec "$sim_exe" --socket "$work/sim-native/cable.sock" --rom rom.bin --save save.bin \
    --loader-root "$loaders" --results results.txt --transcript transcript.txt "$@" > ready.txt 2> errors.txt) &
  sim_native_pid=$!
  (cd "$work/sim-wine" && exec "$sim_exe" --tcp 0 --push --rom rom.bin --save save.bin \
    --loader-root "$loaders" --results results.txt --transcript transcript.txt "$@" > ready.txt 2> errors.txt) &
  sim_wine_pid=$!
  pids+=("$sim_native_pid" "$sim_wine_pid")
  wait_for_line "$work/sim-native/ready.txt" '^ready' && wait_for_line "$work/sim-wine/ready.txt" '^ready' || {
    fail "simulators start" "$(cat "$work"/sim-*/errors.txt)"
    return 1
  }
  local port
  port=$(sed -n 's/.* tcp=\([0-9]*\).*/\1/p' "$work/sim-wine/ready.txt")
  (cd "$work" && exec wine "$bridge_exe" --name "$pipe_name" --port "$port" > bridge.out 2> bridge.err) &
  bridge_pid=$!
  pids+=("$bridge_pid")
  wait_for_line "$work/bridge.out" '^ready' || {
    fail "pipe-bridge starts" "$(cat "$work/bridge.err")"
    return 1
  }
}

# stop PID: SIGTERM, then SIGKILL if it is still there after 10 s; returns
# its exit status.
stop() {
  kill "$1" 2>/dev/null
  local tries=100
  # Until it is gone or a zombie (the state after the ")" in /proc/PID/stat).
  while [ $tries -gt 0 ] && sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^[^Z]'; do
    sleep 0.1
    tries=$((tries - 1))
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# stop_sims NAME: stops both simulators and the bridge; each simulator must
# have seen no breach of the protocol (exit status 0).
stop_sims() {
  problems=()
  local side pid status
  stop "$bridge_pid"
  for side in native wine; do
    pid=$sim_native_pid
    [ $side = wine ] && pid=$sim_wine_pid
    stop "$pid"
    status=$?
    [ $status = 0 ] || problems+=("$side simulator: status $status" "$(head -c 1500 "$work/sim-$side/errors.txt")")
  done
  report "$1: the simulators saw no protocol breach"
}

# same_cartridge: the two simulated cartridges hold the same bytes.
compare_cartridges() {
  local file
  for file in rom.bin save.bin; do
    if [ -e "$work/sim-native/$file" ] || [ -e "$work/sim-wine/$file" ]; then
      cmp -s "$work/sim-native/$file" "$work/sim-wine/$file" || problems+=("the simulators' $file differ")
    fi
  done
}

# scenario NAME STATUS "FILES" ARGS...: the same command on both builds.
# Both must end with STATUS, print the same, write the same FILES (names in
# the working directories) and leave the same cartridge.
scenario() {
  local name=$1 status=$2 files=$3
  shift 3
  run_native "$name" "$@"
  run_windows "$name" "$@"
  problems=()
  local side got file
  for side in "$native" "$wine_dir"; do
    got=$(cat "$side/$name.status")
    [ "$got" = "$status" ] || problems+=("${side##*/}: exit status $got, expected $status" "$(tail -c 300 "$side/$name.out")")
    [ -s "$side/$name.err" ] && problems+=("${side##*/}: standard error: $(head -c 300 "$side/$name.err")")
  done
  cmp -s "$native/$name.out" "$wine_dir/$name.out" ||
    problems+=("standard output differs (< native, > Windows):" "$(diff "$native/$name.out" "$wine_dir/$name.out" | head -20)")
  for file in $files; do
    cmp -s "$native/$file" "$wine_dir/$file" || problems+=("$file differs")
  done
  compare_cartridges
  report "$name"
}

# check NAME COMMAND...: a plain condition.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# no_temporary_files DIR: nothing left of a read's temporary file.
no_temporary_files() { ! compgen -G "$1/*.wrenlo-*" >/dev/null; }

# booted_in CONNECTION: the Windows-side simulator saw the boot handshake
# (REG_BOOT written with the boot pattern) in that connection.
booted_in() { grep -q "^c$1 f[0-9]* > W 0 6 038298badcfe" "$work/sim-wine/transcript.txt"; }

echo "== end to end: cartridge commands (Windows and native side by side)"
if start_sims --rom-size 0x20000 --erase-block 0x8000 --backup-type 1 --cart-variant 1; then
  make_input data.bin 0x9000
  make_input extra.bin 0x1234
  make_input save-in.bin 0x8000
  scenario "first run: flash erase, with boot and loader upload" 0 "" fe
  scenario "flash write, the loader resident" 0 "" fw data.bin
  check "the first run booted the handheld" booted_in 1
  check "the second run found the loader resident" eval '! booted_in 2'
  scenario "flash read" 0 "dump.bin" fr dump.bin 0 0x9000
  check "flash read gives back what was written" cmp -s "$wine_dir/dump.bin" "$wine_dir/data.bin"
  scenario "flash read over an existing file" 0 "dump.bin" fr dump.bin 0x100 0x21
  check "the old file was replaced" cmp -s "$wine_dir/dump.bin" <(tail -c +257 "$wine_dir/data.bin" | head -c 33)
  scenario "flash append" 0 "" fa extra.bin
  scenario "flash write at an offset" 0 "" fw extra.bin 0x1C000 0x800
  scenario "flash read of the whole ROM" 0 "all.bin" fr all.bin
  # The hash line is compared with the rest of the output above; here it is
  # also checked against the file itself (gzip stores the same CRC32 in its
  # trailer, little-endian).
  file_hashes() {
    printf 'CRC32=%s SHA1=%s' "$(gzip -c "$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')" \
      "$(sha1sum < "$1" | cut -d' ' -f1)"
  }
  check "the whole-ROM read's hash line is the file's, on Windows" \
    grep -qx "$(file_hashes "$wine_dir/all.bin")" "$wine_dir/flash read of the whole ROM.out"
  scenario "info: the cartridge's header" 0 "" info
  scenario "info: a file's header, no cable" 0 "" info all.bin
  check "the appended data follows at 0x10000" \
    cmp -s <(tail -c +$((0x10000 + 1)) "$wine_dir/all.bin" | head -c $((0x1234))) "$wine_dir/extra.bin"
  scenario "save write" 0 "" sw save-in.bin
  scenario "save read" 0 "save-out.bin" sr save-out.bin
  check "the save read's hash line is the file's, on Windows" \
    grep -qx "$(file_hashes "$wine_dir/save-out.bin")" "$wine_dir/save read.out"
  check "save read gives back what was written" cmp -s "$wine_dir/save-out.bin" "$wine_dir/save-in.bin"
  scenario "save read of a part" 0 "save-part.bin" sr save-part.bin 0x1000 4k
  check "no temporary files left" no_temporary_files "$wine_dir"
  stop_sims "cartridge commands"
  # Still registered, but nothing serves its device path any more.
  expect_windows "device path cannot be opened" 255 "$banner
$no_cable" fe
fi

# The replies a simulator recorded, with each descriptor an open returned
# written as @N (the Nth open), since the numbering is the host's own.
normalized_results() {
  awk '
    $1 == "open" && $NF ~ /^fd=[0-9]+$/ {
      index_field = $2; sub(/^index=/, "", index_field)
      fd = $NF; sub(/^fd=/, "", fd)
      name[fd] = "@" index_field
      $NF = "fd=@" index_field
      print; next
    }
    {
      for (i = 1; i <= NF; ++i) {
        if ($i ~ /^fd=[0-9]+$/) { fd = $i; sub(/^fd=/, "", fd); if (fd in name) $i = "fd=" name[fd] }
      }
      print
    }' "$1"
}

echo "== end to end: a program run (Windows and native side by side)"
cat > "$work/program-script.txt" <<'SCRIPT'
print "serving\n"
open "made.txt" mode=0x602
write fd=@1 "0123456789"
close fd=@1
open "missing.txt" mode=0x2
open "made.txt" mode=0x102
seek fd=@3 offset=0 origin=0
write fd=@3 "AB"
close fd=@3
open "made.txt" mode=0x1
read fd=@4 count=4
seek fd=@4 offset=-4 origin=2
read fd=@4 count=100
read fd=@4 count=100
close fd=@4
read fd=@4 count=4
open "sub\\back.txt" mode=0x602
write fd=@5 "b"
close fd=@5
open "kept.txt" mode=0x3
read fd=@6 count=64
close fd=@6
write fd=1 "|to standard output|\n"
print "0123456789"*30
print "\ndone\n"
idle
end close
SCRIPT
if start_sims --script "$work/program-script.txt" --image-out uploaded.bin; then
  for dir in "$native" "$wine_dir"; do
    rm -rf "$dir/sub" "$dir/made.txt"
    mkdir -p "$dir/sub"
    printf 'kept\r\nas it is\n' > "$dir/kept.txt"
  done
  make_input prog.gba 0x2345
  run_name="program run: upload, text and file requests"
  scenario "$run_name" 255 "made.txt sub/back.txt kept.txt" prog.gba
  problems=()
  [ "$(tail -n 1 "$wine_dir/$run_name.out")" = "$link_failed" ] ||
    problems+=("last line: $(tail -n 1 "$wine_dir/$run_name.out")")
  [ "$(cat "$wine_dir/made.txt")" = "0123456789AB" ] || problems+=("made.txt: $(cat "$wine_dir/made.txt")")
  cmp -s "$work/sim-wine/uploaded.bin" "$wine_dir/prog.gba" || problems+=("the uploaded image differs from prog.gba")
  diff <(normalized_results "$work/sim-native/results.txt") <(normalized_results "$work/sim-wine/results.txt") \
    > "$work/results.diff" || problems+=("the replies differ (< native, > Windows):" "$(head -20 "$work/results.diff")")
  grep -q '^read fd=@4 count=100 n=4 data=38394142$' <(normalized_results "$work/sim-wine/results.txt") ||
    problems+=("no read of the last four bytes among the replies")
  report "program run: the file requests' effects and replies"

  # An empty program: its upload ends with a transfer of 0 words, the one
  # write of 0 bytes the tool makes.
  : > "$native/empty.gba"
  : > "$wine_dir/empty.gba"
  scenario "program run: an empty program" 255 "" empty.gba
  check "the empty program was uploaded as such" eval '[ ! -s "$work/sim-wine/uploaded.bin" ] && [ -e "$work/sim-wine/uploaded.bin" ]'

  # The clock program: the stamp differs from run to run, so the clock line
  # is compared as a shape, and checked against the image and the time.
  make_input clock.gba 0x300
  clock_pattern='^[0-9]\{4\}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] $'
  run_native rtc rtc clock.gba
  before=$(date '+%Y/%m/%d %H:%M:%S')
  run_windows rtc rtc clock.gba
  after=$(date '+%Y/%m/%d %H:%M:%S')
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/rtc.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/rtc.status")")
    sed "s|$clock_pattern|<clock>|" "$side/rtc.out" > "$side/rtc.masked"
  done
  cmp -s "$native/rtc.masked" "$wine_dir/rtc.masked" ||
    problems+=("standard output differs (< native, > Windows):" "$(diff "$native/rtc.masked" "$wine_dir/rtc.masked" | head)")
  stamp_line=$(grep "$clock_pattern" "$wine_dir/rtc.out" | sed 's/ $//')
  if [[ "$stamp_line" < "$before" || "$stamp_line" > "$after" ]]; then
    problems+=("the clock line '$stamp_line' is not between $before and $after")
  fi
  read -r -a stamp <<< "$(od -An -tu1 -j $((0xA0)) -N 12 "$work/sim-wine/uploaded.bin")"
  from_image=$(printf '20%02d/%02d/%02d %02d:%02d:%02d' "${stamp[4]}" "${stamp[5]}" "${stamp[6]}" "${stamp[8]}" \
    "${stamp[9]}" "${stamp[10]}" 2>/dev/null)
  [ "${stamp[*]:0:4}" = "82 84 67 68" ] && [ "$from_image" = "$stamp_line" ] && [ "${stamp[11]}" = 0 ] &&
    [ "${stamp[7]}" = "$(date -d "${stamp_line%% *}" +%w)" ] ||
    problems+=("the stamp in the image (${stamp[*]}) does not match '$stamp_line'")
  differing=$(cmp -l "$work/sim-wine/uploaded.bin" "$wine_dir/clock.gba" | awk '$1 < 161 || $1 > 172' | wc -l)
  [ "$differing" = 0 ] || problems+=("$differing bytes outside the stamp differ from clock.gba")
  report "clock program run: the local time stamped and shown"
  stop_sims "program runs"
fi

echo "== end to end: the cable lost part-way (Windows and native, same faults)"
# fault_scenario NAME ARGS...: both sides fail part-way through the
# transfer (after a progress mark) with the link-failure message and status
# 255, and leave the working directory as it was.
fault_scenario() {
  local name=$1
  shift
  run_native "$name" "$@"
  run_windows "$name" "$@"
  problems=()
  local side
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/$name.status")")
    [ "$(tail -n 1 "$side/$name.out")" = "$link_failed" ] ||
      problems+=("${side##*/}: standard output ends: $(tail -c 200 "$side/$name.out")")
    tail -n 2 "$side/$name.out" | head -n 1 | grep -q '^[RW]\+$' ||
      problems+=("${side##*/}: no progress before the failure: $(tail -c 200 "$side/$name.out")")
    cmp -s "$side/dump.bin" "$work/old-dump.bin" || problems+=("${side##*/}: dump.bin changed")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
  done
  report "$name"
}
make_data "$work/old-dump.bin" 100
cp "$work/old-dump.bin" "$native/dump.bin"
cp "$work/old-dump.bin" "$wine_dir/dump.bin"
# Frames are counted per connection; push mode has no R frames, so the same
# number falls later in the transfer on the Windows side. Both are mid-read.
if start_sims --rom-size 0x20000 --loader-resident --close-after-frame 40; then
  fault_scenario "flash read, the cable unplugged" fr dump.bin
  stop_sims "cable unplugged"
fi
if start_sims --rom-size 0x10000 --loader-resident --short-read 12; then
  fault_scenario "flash read, a short read" fr dump.bin
  stop_sims "short read"
fi
if start_sims --rom-size 0x10000 --loader-resident --short-write 14; then
  fault_scenario "flash write, a short write" fw data.bin
  stop_sims "short write"
fi

echo
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
