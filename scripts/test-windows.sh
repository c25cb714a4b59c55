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
#   - a traced run: both builds write the same trace lines; the native trace
#     replayed (wrenlo-sim --replay --push) to wrenlo.exe gives the same run.
# Ends with the line "N passed, N failed"; any failure makes the status 1.
set -uo pipefail
cd "$(dirname "$0")/.."
# The builds, the record, the runs and the simulators' supervision.
source tests/windows/harness.sh
harness_start "$@"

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
err_starts="wrenlo: can't open demo.gba: No such file" expect_windows "program file missing" 255 "$banner
Can't open DEMO.GBA file.
$usage" demo.gba
err_starts="wrenlo: can't open rtcset.gba: No such file" expect_windows "clock program missing" 255 "$banner
Can't open rtcset.gba file.
$usage" rtc
# The files are checked before the cable is looked for; no loader files yet.
mv "$loaders" "$loaders.away"
err_starts="wrenlo: can't open the loader file Z:" expect_windows "loader files missing" 255 "$banner
Can't open fwlib.bin file." fr dump.bin
mv "$loaders.away" "$loaders"
err_starts="wrenlo: can't open missing.bin: No such file" expect_windows "data file missing" 255 "$banner
Can't open missing.bin file." fw missing.bin
err_starts="wrenlo: can't open folder: " expect_windows "read into a directory" 255 "$banner
Can't open folder file." fr folder
err_starts="wrenlo: can't open readonly.bin: Permission denied" expect_windows "read into a read-only file" 255 "$banner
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
# Programs that cannot be uploaded as they are: refused before the cable.
: > "$wine_dir/empty.gba"
expect_windows "an empty program is refused" 255 "$banner
Program file empty.gba is empty: there is nothing to upload." empty.gba
make_data "$wine_dir/big.gba" 0x40001
expect_windows "a program larger than 0x40000 bytes is refused" 255 "$banner
Program file big.gba is 0x40001 bytes; at most 0x40000 can be uploaded." big.gba

echo "== the cable in the registry"
register_cable "\\\\.\\pipe\\$pipe_name" || fail "registering the cable" "regedit failed"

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
  scenario "flash read, traced" 0 "traced.bin" fr traced.bin 0x100 0x1234 --trace trace.txt --trace-full
  same_traces trace.txt "the Windows build traces the same operations and bytes as the native one"
  check "no temporary files left" no_temporary_files "$wine_dir"
  stop_sims "cartridge commands"
  # The native run's trace, played back to wrenlo.exe in push mode.
  if start_replay_sim "$native/trace.txt"; then
    run_windows "replayed" fr replayed.bin 0x100 0x1234
    problems=()
    [ "$(cat "$wine_dir/replayed.status")" = 0 ] || problems+=("exit status $(cat "$wine_dir/replayed.status")")
    cmp -s "$wine_dir/replayed.out" "$native/flash read, traced.out" || problems+=("standard output differs")
    cmp -s "$wine_dir/replayed.bin" "$native/traced.bin" || problems+=("replayed.bin differs from traced.bin")
    report "flash read replayed from the native trace"
    stop_replay_sim "flash read replayed"
  fi
  # Still registered, but nothing serves its device path any more.
  expect_windows "device path cannot be opened" 255 "$banner
$no_cable" fe
fi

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

  # The clock program: its clock line and the stamp in the uploaded image.
  make_input clock.gba 0x300
  clock_scenario "clock program run: the local time stamped and shown" clock.gba
  stop_sims "program runs"
fi

echo "== end to end: --root (Windows and native side by side, then Windows names)"
# Names that leave the root the same way on both hosts, then a name beneath it.
cat > "$work/root-script.txt" <<'SCRIPT'
open "../outside.txt" mode=0x602
open "nested\\..\\..\\outside.txt" mode=0x602
open "/outside.txt" mode=0x602
open "nested\\made.txt" mode=0x602
write fd=@4 "inside"
close fd=@4
print "done\n"
idle
end close
SCRIPT
root_refusals='wrenlo: refused to open "../outside.txt": ".." leads above --root box
wrenlo: refused to open "nested\..\..\outside.txt": ".." leads above --root box
wrenlo: refused to open "/outside.txt": an absolute name is outside --root box'
if start_sims --script "$work/root-script.txt"; then
  for dir in "$native" "$wine_dir"; do
    rm -rf "$dir/box"
    mkdir -p "$dir/box/nested"
    printf 'keep' > "$dir/outside.txt"
  done
  err_expected=$root_refusals scenario "--root: names that leave the root refused" 255 "outside.txt box/nested/made.txt" \
    --root box prog.gba
  problems=()
  for dir in "$native" "$wine_dir"; do
    [ "$(cat "$dir/outside.txt")" = keep ] || problems+=("${dir##*/}: outside.txt changed")
    [ "$(cat "$dir/box/nested/made.txt" 2>/dev/null)" = inside ] || problems+=("${dir##*/}: box/nested/made.txt not made")
  done
  report "--root: the file outside untouched, the one beneath made"
  stop_sims "--root"
fi
# What only Windows names: drive letters, streams, UNC and device paths,
# device names. The Windows build alone, against its simulator.
cat > "$work/windows-names.txt" <<'SCRIPT'
open "C:\\outside.txt" mode=0x602
open "C:outside.txt" mode=0x602
open "nested\\made.txt:stream" mode=0x602
open "\\\\server\\share\\outside.txt" mode=0x602
open "\\\\?\\C:\\outside.txt" mode=0x602
open "NUL" mode=0x602
open "nested\\con.txt" mode=0x602
open "nested\\ok.txt" mode=0x602
close fd=@8
idle
end close
SCRIPT
windows_refusals='wrenlo: refused to open "C:\outside.txt": a drive letter or stream name is outside --root box
wrenlo: refused to open "C:outside.txt": a drive letter or stream name is outside --root box
wrenlo: refused to open "nested\made.txt:stream": a drive letter or stream name is outside --root box
wrenlo: refused to open "\\server\share\outside.txt": a device or network name is outside --root box
wrenlo: refused to open "\\?\C:\outside.txt": a device or network name is outside --root box
wrenlo: refused to open "NUL": a device or network name is outside --root box
wrenlo: refused to open "nested\con.txt": a device or network name is outside --root box'
if start_sims --script "$work/windows-names.txt"; then
  rm -rf "$wine_dir/box"
  mkdir -p "$wine_dir/box/nested"
  run_windows "windows-names" --root box prog.gba
  problems=()
  [ "$(cat "$wine_dir/windows-names.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/windows-names.status")")
  [ "$(tr -d '\r' <"$wine_dir/windows-names.err")" = "$windows_refusals" ] ||
    problems+=("standard error:" "$(tr -d '\r' <"$wine_dir/windows-names.err")")
  grep -q "^open index=8 mode=0x602 fd=[0-9]" "$work/sim-wine/results.txt" || problems+=("nested\ok.txt was not opened")
  [ "$(grep -c "fd=-1$" "$work/sim-wine/results.txt")" = 7 ] || problems+=("not every Windows name got -1")
  [ -e "$wine_dir/box/nested/ok.txt" ] || problems+=("box/nested/ok.txt not made")
  [ "$(ls "$wine_dir/box/nested")" = ok.txt ] || problems+=("box/nested holds: $(ls "$wine_dir/box/nested")")
  [ "$(cat "$wine_dir/outside.txt")" = keep ] || problems+=("outside.txt changed")
  report "--root: Windows names refused"
  stop_sims "--root, Windows names"
fi

echo "== end to end: the cable lost part-way (Windows and native, same faults)"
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

harness_finish
