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
RTC LOAD & GO ---- wrenlo rtc rtc_pgm_file
More: wrenlo --help (every command and option), wrenlo doctor (checks a set-up).'
no_cable="Error can't found Tarrow USB !!."
link_failed='Error the link to the cable failed; the operation did not complete.'
mid_command='The loader on the handheld may be in the middle of a command: power-cycle the handheld before the next run.'

# The reasons are the system's own words for the failed call: wine's
# FormatMessage texts here (Windows says "The system cannot find the file
# specified" and "Access is denied").
not_found="File not found"
access_denied="Access denied"

echo "== wine prefix"
start=$(date +%s)
# One wineserver for the whole run (harness_cleanup ends it): without it each
# wine starts one, or meets one that is shutting down after its idle time.
mkdir -p "$WINEPREFIX"
timeout -k 5 "$guard" wineserver -p 2>/dev/null || fail "wine prefix" "wineserver -p failed"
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
err_starts="wrenlo: can't open demo.gba: $not_found" expect_windows "program file missing" 255 "$banner
Can't open DEMO.GBA file.
$usage" demo.gba
err_starts="wrenlo: can't open rtcset.gba: $not_found" expect_windows "clock program missing" 255 "$banner
Can't open rtcset.gba file.
$usage" rtc
# The files are checked before the cable is looked for; no loader files yet.
mv "$loaders" "$loaders.away"
err_starts="wrenlo: can't open the loader file Z:" expect_windows "loader files missing" 255 "$banner
Can't open fwlib.bin file." fr dump.bin
mv "$loaders.away" "$loaders"
err_starts="wrenlo: can't open missing.bin: $not_found" expect_windows "data file missing" 255 "$banner
Can't open missing.bin file." fw missing.bin
err_starts="wrenlo: can't open readonly.bin: $access_denied" expect_windows "read into a read-only file" 255 "$banner
Can't open readonly.bin file." sr readonly.bin
problems=()
[ "$(cat "$wine_dir/readonly.bin")" = "keep me" ] || problems+=("readonly.bin changed")
report "read-only file untouched"
run_windows "help" --help
problems=()
[ "$(cat "$wine_dir/help.status")" = 0 ] || problems+=("exit status $(cat "$wine_dir/help.status")")
grep -q "^  --dat FILE  *fr: look a dump of the whole ROM up" "$wine_dir/help.out" || problems+=("--dat is not listed")
grep -q "not in this build" "$wine_dir/help.out" && problems+=("something is said to be missing")
grep -q "WRENLO_CABLE" "$wine_dir/help.out" && problems+=("the virtual cable's setting is listed")
grep -q "^  WRENLO_USB  *the cable's IDs for WinUSB: vvvv:pppp or vvvv:pppp@hub.port$" "$wine_dir/help.out" &&
  grep -q "^  *(used only when the cable's own driver is not installed)$" "$wine_dir/help.out" ||
  problems+=("WRENLO_USB is not listed with how the driver and WinUSB are chosen")
grep -q "^  WRENLO_ROOT " "$wine_dir/help.out" && grep -q "^  WRENLO_DAT  *the dump database" "$wine_dir/help.out" ||
  problems+=("WRENLO_ROOT or WRENLO_DAT is not listed")
report "--help lists --dat and only the settings the Windows build reads, WRENLO_USB for WinUSB"
for word in /? -?; do
  run_windows "help-word" "$word"
  check "$word shows the help, as --help does" cmp -s "$wine_dir/help-word.raw" "$wine_dir/help.raw"
done
# Reasons for files that cannot be opened are the system's own, whatever
# the name: a network name, a name longer than 260 characters in a folder
# that does not exist.
long_missing=missing-folder/$(printf 'n%.0s' {1..300}).bin
for name in '\\nosuchserver\share\dump.bin' "$long_missing"; do
  run_windows "unreachable" fr "$name"
  problems=()
  [ "$(cat "$wine_dir/unreachable.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/unreachable.status")")
  reason=$(tr -d '\r' <"$wine_dir/unreachable.err")
  [ "${reason#"wrenlo: can't open $name: "}" != "$reason" ] || problems+=("standard error: $reason")
  case ${reason##*: } in
    Success | "Permission denied" | "") problems+=("not the system's reason: ${reason##*: }") ;;
  esac
  report "an unreachable name (${name:0:30}...) is refused with the system's reason: ${reason##*: }"
done
# The cable-not-found message says that neither way to the cable is set up
# and points at the doctor, on standard error.
neither="wrenlo: the cable's driver is not installed and WRENLO_USB is not set: install the driver, or bind WinUSB to the cable and set WRENLO_USB to its IDs (Device Manager, Details, Hardware Ids: USB\\VID_vvvv&PID_pppp), e.g. set WRENLO_USB=1234:abcd (see docs/windows.md).
run 'wrenlo doctor' to see why"
# A folder is a place to name the dump in (fr DIR/): the run goes on to the cable.
err_exact=$neither expect_windows "read into a folder goes on to the cable" 255 "$banner
$no_cable" fr folder
err_exact=$neither expect_windows "no cable registered: flash erase" 255 "$banner
$no_cable" fe
# Found under its upper-cased name (the file system ignores case), loaded,
# and then there is no cable.
err_exact=$neither expect_windows "no cable registered: program run" 255 "$banner
$no_cable" game.gba
# Programs that cannot be uploaded as they are: refused before the cable.
: > "$wine_dir/empty.gba"
expect_windows "an empty program is refused" 255 "$banner
Program file empty.gba is empty: there is nothing to upload." empty.gba
make_data "$wine_dir/big.gba" 0x40001
expect_windows "a program larger than 0x40000 bytes is refused" 255 "$banner
Program file big.gba is 0x40001 bytes; at most 0x40000 can be uploaded." big.gba

# doctor_line NAME SUBJECT: the line of NAME.out that begins with SUBJECT.
doctor_line() { grep -F -- "$2: " "$wine_dir/$1.out" | head -n 1; }
interface="the cable's device interface {28B0D529-C559-4697-BC5E-7E18A0DC629B}"
run_windows "doctor-unregistered" doctor
problems=()
[ "$(cat "$wine_dir/doctor-unregistered.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/doctor-unregistered.status")")
[ "$(doctor_line doctor-unregistered "$interface")" = "$interface: none present; plug the cable in and install its driver (Device Manager lists it once the driver is in), or bind WinUSB to the cable and set WRENLO_USB (see docs/windows.md)" ] ||
  problems+=("$(cat "$wine_dir/doctor-unregistered.out")")
grep -q "^loader file Z:.*wramloader\\\\fwlib.bin: ok (0x300 bytes)$" "$wine_dir/doctor-unregistered.out" ||
  problems+=("the first loader file is not ok")
report "doctor: no device interface of the cable's class"

echo "== the cable in the registry"
register_cable "\\\\.\\pipe\\$pipe_name" || fail "registering the cable" "reg import failed"

# The interface is listed, not opened (pipe-bridge is not even running). The
# state directory is wine's %LOCALAPPDATA%\wrenlo: a journal entry (a damaged
# one) and a save backup put there are counted.
run_windows "doctor" doctor
problems=()
[ "$(cat "$wine_dir/doctor.status")" = 0 ] || problems+=("exit status $(cat "$wine_dir/doctor.status")" "$(cat "$wine_dir/doctor.out")")
[ "$(doctor_line doctor "$interface")" = "$interface: ok (1 present; the first is used: \\\\.\\pipe\\$pipe_name)" ] ||
  problems+=("$(doctor_line doctor "$interface")")
state=$(sed -n 's/^state directory \(.*\): ok .*/\1/p' "$wine_dir/doctor.out")
[ -n "$state" ] || problems+=("no state directory line: $(cat "$wine_dir/doctor.out")")
report "doctor: the registered interface, every check ok"
if [ -n "$state" ]; then
  unix_state=$(timeout -k 5 "$guard" winepath -u "$state" 2>/dev/null)
  mkdir -p "$unix_state/saves" "$unix_state/journal"
  make_data "$unix_state/journal/entry-20261216-101500-0123abcd.journal" 0x100
  make_data "$unix_state/saves/save-20261216-101500-0A1B2C3D.sav" 0x8000
  run_windows "doctor-waiting" doctor --json
  problems=()
  [ "$(cat "$wine_dir/doctor-waiting.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/doctor-waiting.status")")
  waiting=$(tr -d '\r' <"$wine_dir/doctor-waiting.err" | grep -F "journal: ")
  [ "$waiting" = "journal: 1 waiting: entry-20261216-101500-0123abcd.journal damaged (it is not a journal entry), never applied; put each cartridge in and run wrenlo recover; wrenlo recover --discard ID moves a damaged entry aside" ] ||
    problems+=("$waiting")
  tr -d '\r' <"$wine_dir/doctor-waiting.err" | grep -qF "save backups: ok (1 kept in $state\\saves, the newest save-20261216-101500-0A1B2C3D.sav" ||
    problems+=("$(tr -d '\r' <"$wine_dir/doctor-waiting.err" | grep -F "save backups")")
  grep -q '"error":"checks_failed"' "$wine_dir/doctor-waiting.raw" || problems+=("report: $(head -c 300 "$wine_dir/doctor-waiting.raw")")
  report "doctor: a journal entry and a save backup waiting in %LOCALAPPDATA%\\wrenlo"
  rm -rf "$unix_state"
fi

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
  # The save's backup, whose name has the time in it, has scenarios of its own below.
  scenario "save write" 0 "" sw save-in.bin --no-backup
  scenario "save read" 0 "save-out.bin" sr save-out.bin
  check "the save read's hash line is the file's, on Windows" \
    grep -qx "$(file_hashes "$wine_dir/save-out.bin")" "$wine_dir/save read.out"
  check "save read gives back what was written" cmp -s "$wine_dir/save-out.bin" "$wine_dir/save-in.bin"
  scenario "save read of a part" 0 "save-part.bin" sr save-part.bin 0x1000 4k
  scenario "flash read, traced" 0 "traced.bin" fr traced.bin 0x100 0x1234 --trace trace.txt --trace-full
  same_traces trace.txt "the Windows build traces the same operations and bytes as the native one"
  check "no temporary files left" no_temporary_files "$wine_dir"

  # Names as typed: they reach the file system exactly, in and out.
  for dir in "$native" "$wine_dir"; do printf 'keep' > "$dir/Omega.bin"; done
  scenario "flash read into Ωmega.bin" 0 "Ωmega.bin" fr Ωmega.bin 0 0x1000
  scenario "flash read into 日本.bin" 0 "日本.bin" fr 日本.bin 0x1000 0x1000
  problems=()
  [ "$(cat "$wine_dir/Omega.bin")" = keep ] || problems+=("Omega.bin changed")
  cmp -s "$wine_dir/Ωmega.bin" <(head -c 4096 "$wine_dir/all.bin") || problems+=("Ωmega.bin is not the ROM's first 4 KiB")
  report "Ωmega.bin written under its own name, Omega.bin untouched"
  scenario "info of 日本.bin" 0 "" info 日本.bin
  scenario "save write from 日本.bin" 0 "" sw 日本.bin --no-backup
  # A path of more than 260 characters.
  long_path=$(printf 'folder-%s/' {1..40})
  for dir in "$native" "$wine_dir"; do mkdir -p "$dir/$long_path"; done
  scenario "flash read into a path of ${#long_path} characters" 0 "${long_path}dump.bin" fr "${long_path}dump.bin" 0 0x800
  scenario "flash write from a path of ${#long_path} characters" 0 "" fw "${long_path}dump.bin" 0x8000 0x800 --erase

  # Data on standard output: bytes, as they are in the cartridge.
  binary_scenario() {
    local name=$1
    shift
    run_native "$name" "$@"
    run_windows "$name" "$@"
    problems=()
    local side
    for side in "$native" "$wine_dir"; do
      [ "$(cat "$side/$name.status")" = 0 ] || problems+=("${side##*/}: exit status $(cat "$side/$name.status")")
    done
    cmp -s "$native/$name.out" "$wine_dir/$name.raw" ||
      problems+=("the data differ: native $(wc -c <"$native/$name.out") bytes, Windows $(wc -c <"$wine_dir/$name.raw")")
    [ "$(od -An -tx1 -v "$wine_dir/$name.raw" | grep -c ' 0a')" -gt 0 ] || problems+=("no 0x0A byte was read")
    tr -d '\r' <"$wine_dir/$name.err" | grep -qx "$(file_hashes "$wine_dir/$name.raw")" ||
      problems+=("the hash line is not the data's: $(head -c 400 "$wine_dir/$name.err")")
    report "$name"
  }
  binary_scenario "flash read to standard output, a file" fr - 0 0x4000
  binary_scenario "save read to standard output, a file" sr - 0 0x4000
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") timeout -k 5 "$guard" wine "$win_exe" fr - 0 0x4000 \
    2> piped.err | cat > piped.bin)
  check "flash read to standard output, a pipe: the same bytes" \
    cmp -s "$wine_dir/piped.bin" "$native/flash read to standard output, a file.out"

  # The dump database: a hit, an entry of the same size, a miss, and files
  # that are refused; the same answers on both builds.
  # The ROM as the writes above left it.
  scenario "flash read of the whole ROM, for the database" 0 "ref.bin" fr ref.bin
  hashes=$(file_hashes "$native/ref.bin")
  crc=${hashes#CRC32=}
  crc=${crc%% *}
  sha1=${hashes##*SHA1=}
  write_database() {  # NAME CONTENT: the same database on both sides
    printf '%s' "$2" > "$native/$1"
    cp "$native/$1" "$wine_dir/$1"
  }
  rom_size=$(wc -c <"$native/ref.bin")
  write_database hit.xml '<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile><game name="Other"><rom name="o.gba" size="16" crc="00000000"/></game>
<game name="Wrenlo &amp; Ωmega (World)"><rom name="w.gba" size="'$rom_size'" crc="'${crc^^}'" sha1="'$sha1'"/></game>
</datafile>'
  write_database size.xml '<datafile><game name="Same Size"><rom size="'$rom_size'" crc="12345678"/></game></datafile>'
  write_database miss.xml '<datafile><machine name="Small"><rom size="16" crc="'$crc'"/></machine></datafile>'
  scenario "--dat: a hit" 0 "" fr dat.bin --dat hit.xml
  scenario "--dat: the same size, other hashes" 0 "" fr dat.bin --dat size.xml
  scenario "--dat: a miss" 0 "" fr dat.bin --dat miss.xml
  check "--dat: the hit names the entry" grep -q 'Database: matches "Wrenlo & Ωmega (World)"' "$wine_dir/--dat: a hit.out"
  write_database laughs.xml '<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">
<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">
<!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">]>
<datafile><game name="&e;"><rom size="'$rom_size'" crc="'$crc'"/></game></datafile>'
  write_database external.xml '<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<datafile><game name="&secret;"><rom size="'$rom_size'" crc="'$crc'"/></game></datafile>'
  write_database cut.xml '<datafile><game name="Cut"><rom size="'$rom_size'" crc="1'
  write_database empty.xml ''
  awk -v size="$rom_size" -v crc="$crc" 'BEGIN {
      print "<datafile>"
      for (i = 1; i <= 300000; ++i) printf "<game name=\"G%d\"><rom size=\"%d\" crc=\"%08x\"/></game>\n", i, i + 16, i
      printf "<game name=\"Last\"><rom size=\"%d\" crc=\"%s\"/></game></datafile>\n", size, crc
    }' > "$native/many.xml"
  cp "$native/many.xml" "$wine_dir/many.xml"
  scenario "--dat: the 300,001st entry of a large file" 0 "" fr dat.bin --dat many.xml
  for db in laughs external cut empty; do
    run_native "dat-$db" fr dat.bin --dat "$db.xml"
    run_windows "dat-$db" fr dat.bin --dat "$db.xml"
    problems=()
    for side in "$native" "$wine_dir"; do
      [ "$(cat "$side/dat-$db.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/dat-$db.status")")
      grep -q "^Error: can't read the dump database $db.xml: .* at line [0-9]*\.$" "$side/dat-$db.out" ||
        problems+=("${side##*/}: $(tail -n 2 "$side/dat-$db.out")")
      cmp -s "$side/dat.bin" "$native/ref.bin" || problems+=("${side##*/}: the dump is not in place")
      grep -q "$(cat /etc/hostname 2>/dev/null || echo no-such-host-name)" "$side/dat-$db.out" "$side/dat-$db.err" &&
        problems+=("${side##*/}: a file outside the database was read")
    done
    report "--dat: $db.xml is refused on both builds ($(grep -o 'database [^:]*: [^:]*' "$wine_dir/dat-$db.out" | sed 's/.*: //'))"
  done

  # A dump that cannot be put in place at the end is kept under its
  # temporary name. Each simulator is held still while its run starts, so
  # the run waits at its first exchange with the temporary file made; then
  # a folder takes the target's name, and the run goes on to its end.
  held_run() {  # SIDE_DIR SIM_PID RUN_FUNCTION
    kill -STOP "$2"
    $3 "held" fr held.bin 0 0x2000 &
    local run=$! tries=$((guard * 10))
    while ! compgen -G "$1/.wrenlo-*" >/dev/null && [ $tries -gt 0 ]; do sleep 0.1; tries=$((tries - 1)); done
    mkdir -p "$1/held.bin"
    printf 'x' > "$1/held.bin/in-the-way"
    kill -CONT "$2"
    wait "$run"
  }
  held_run "$native" "$sim_native_pid" run_native
  held_run "$wine_dir" "$sim_wine_pid" run_windows
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/held.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/held.status")")
    kept=$(sed -n "s/^Error: can't replace held.bin file; the data read is kept in \(\.wrenlo-[^ ]*\)\.$/\1/p" \
      "$side/held.out")
    if [ -n "$kept" ] && [ -f "$side/$kept" ]; then
      cmp -s "$side/$kept" <(head -c 8192 "$native/ref.bin") || problems+=("${side##*/}: $kept is not the data read")
      rm -f "$side/$kept"
    else
      problems+=("${side##*/}: no kept file named: $(tail -n 2 "$side/held.out")")
    fi
    grep -q "^wrenlo: can't replace held.bin with \.wrenlo-" "$side/held.err" ||
      problems+=("${side##*/}: no reason on standard error: $(head -c 300 "$side/held.err")")
  done
  report "a dump whose target became a folder is kept under the temporary name the message gives"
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
  err_starts="run 'wrenlo doctor' to see why" expect_windows "device path cannot be opened" 255 "$banner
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
  err_expected="wrenlo: can't open \"missing.txt\": No such file or directory" \
    err_expected_windows="wrenlo: can't open \"missing.txt\": File not found" \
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

echo "== end to end: a program's bytes and names (Windows and native side by side)"
cat > "$work/bytes-script.txt" <<'SCRIPT'
write fd=1 "A\nB\n"
write fd=2 "C\nD\r\n"
open "Ωmega.txt" mode=0x602
write fd=@1 "omega"
close fd=@1
open "日本.txt" mode=0x602
write fd=@2 "nihon"
close fd=@2
open "日本.txt" mode=0x1
read fd=@3 count=16
close fd=@3
print "done\n"
idle
end close
SCRIPT
if start_sims --script "$work/bytes-script.txt"; then
  run_name="program run: bytes to descriptors 1 and 2, files under UTF-8 names"
  err_expected=$'C\nD' scenario "$run_name" 255 "Ωmega.txt 日本.txt" prog.gba
  hex_of() { od -An -tx1 -v "$1" | tr -d ' \n'; }
  problems=()
  [[ $(hex_of "$wine_dir/$run_name.raw") == *410a420a* ]] ||
    problems+=("standard output does not hold A LF B LF: $(hex_of "$wine_dir/$run_name.raw" | head -c 300)")
  [[ $(hex_of "$wine_dir/$run_name.err") == 430a440d0a ]] ||
    problems+=("standard error is not C LF D CR LF: $(hex_of "$wine_dir/$run_name.err")")
  [ "$(cat "$wine_dir/Ωmega.txt" 2>/dev/null)" = omega ] || problems+=("Ωmega.txt was not written")
  grep -q '^read fd=@3 count=16 n=5 data=6e69686f6e$' <(normalized_results "$work/sim-wine/results.txt") ||
    problems+=("日本.txt was not read back")
  report "a program's bytes arrive unchanged; its UTF-8 names are the files' names"
  stop_sims "a program's bytes and names"
fi

# A program run ended by --timeout: every line of the tool's own ends in CR
# LF; the one bare LF is the program's own ("waiting\n"), sent as its bytes.
cat > "$work/waiting-script.txt" <<'SCRIPT'
print "waiting\n"
idle
SCRIPT
# The time counts from before the boot, which no condition can wait for:
# it leaves the boot and the upload, well under a second here, many times
# that on a loaded machine before "waiting" must have come on both sides.
if start_sims --script "$work/waiting-script.txt"; then
  scenario "program run ended by --timeout" 124 "" --timeout 6 --junit report.xml prog.gba
  check "a run ended by --timeout ends its own lines in CR LF, the program's as it sent them" \
    eval '[ "$(bare_line_feeds "$wine_dir/program run ended by --timeout.raw")" = 1 ]'
  # The JUnit report: the same from both builds but for the times, the run an error of type timeout.
  untimed() { sed -E 's/time="[0-9.]+"/time="T"/g' "$1"; }
  check "--junit: the timeout is the run's error, the same report from both builds" \
    eval 'grep -q "<error message=\"the program was still running after 6 s (--timeout)\" type=\"timeout\"/>" "$wine_dir/report.xml" &&
      cmp -s <(untimed "$native/report.xml") <(untimed "$wine_dir/report.xml")'
  stop_sims "--timeout"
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
# Links inside the root that lead out of it (Unix symbolic links, the kind
# wine can make), to a file and to a folder: refused for reading and for
# creating, and nothing is made outside.
cat > "$work/links-script.txt" <<'SCRIPT'
open "file-link.txt" mode=0x1
open "folder-link\\old.txt" mode=0x1
open "folder-link\\new.txt" mode=0x602
open "file-link.txt" mode=0x602
open "nested\\made.txt" mode=0x602
close fd=@5
idle
end close
SCRIPT
link_refusals='wrenlo: refused to open "file-link.txt": a symbolic link leads out of --root box
wrenlo: refused to open "folder-link\old.txt": a symbolic link leads out of --root box
wrenlo: refused to open "folder-link\new.txt": a symbolic link leads out of --root box
wrenlo: refused to open "file-link.txt": a symbolic link leads out of --root box'
if start_sims --script "$work/links-script.txt"; then
  for dir in "$native" "$wine_dir"; do
    rm -rf "$dir/box" "$dir/elsewhere"
    mkdir -p "$dir/box/nested" "$dir/elsewhere"
    printf 'keep' > "$dir/outside.txt"
    printf 'old' > "$dir/elsewhere/old.txt"
    ln -s ../outside.txt "$dir/box/file-link.txt"
    ln -s ../elsewhere "$dir/box/folder-link"
  done
  err_expected=$link_refusals scenario "--root: links leading out refused" 255 "outside.txt box/nested/made.txt" \
    --root box prog.gba
  problems=()
  for dir in "$native" "$wine_dir"; do
    [ "$(cat "$dir/outside.txt")" = keep ] || problems+=("${dir##*/}: outside.txt changed")
    [ "$(ls "$dir/elsewhere")" = old.txt ] || problems+=("${dir##*/}: elsewhere holds $(ls "$dir/elsewhere")")
  done
  report "--root: nothing outside read, made or changed through a link"
  stop_sims "--root, links"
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
open "COM¹" mode=0x602
open "nested\\LPT².txt" mode=0x602
open "nested\\com³.txt" mode=0x602
open "\xff\xfe.txt" mode=0x602
idle
end close
SCRIPT
windows_refusals='wrenlo: refused to open "C:\outside.txt": a drive letter or stream name is outside --root box
wrenlo: refused to open "C:outside.txt": a drive letter or stream name is outside --root box
wrenlo: refused to open "nested\made.txt:stream": a drive letter or stream name is outside --root box
wrenlo: refused to open "\\server\share\outside.txt": a device or network name is outside --root box
wrenlo: refused to open "\\?\C:\outside.txt": a device or network name is outside --root box
wrenlo: refused to open "NUL": a device or network name is outside --root box
wrenlo: refused to open "nested\con.txt": a device or network name is outside --root box
wrenlo: refused to open "COM¹": a device or network name is outside --root box
wrenlo: refused to open "nested\LPT².txt": a device or network name is outside --root box
wrenlo: refused to open "nested\com³.txt": a device or network name is outside --root box
wrenlo: refused to open "\xFF\xFE.txt": the name is not valid UTF-8'
if start_sims --script "$work/windows-names.txt"; then
  rm -rf "$wine_dir/box"
  mkdir -p "$wine_dir/box/nested"
  run_windows "windows-names" --root box prog.gba
  problems=()
  [ "$(cat "$wine_dir/windows-names.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/windows-names.status")")
  [ "$(tr -d '\r' <"$wine_dir/windows-names.err")" = "$windows_refusals" ] ||
    problems+=("standard error:" "$(tr -d '\r' <"$wine_dir/windows-names.err")")
  grep -q "^open index=8 mode=0x602 fd=[0-9]" "$work/sim-wine/results.txt" || problems+=("nested\ok.txt was not opened")
  [ "$(grep -c "fd=-1$" "$work/sim-wine/results.txt")" = 11 ] || problems+=("not every Windows name got -1")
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
# lost_cable_scenarios PREFIX: unplugged, a short read, a short write.
lost_cable_scenarios() {
  if start_sims --rom-size 0x20000 --loader-resident --close-after-frame 40; then
    fault_scenario "${1}flash read, the cable unplugged" fr dump.bin
    stop_sims "${1}cable unplugged"
  fi
  if start_sims --rom-size 0x10000 --loader-resident --short-read 12; then
    fault_scenario "${1}flash read, a short read" fr dump.bin
    stop_sims "${1}short read"
  fi
  if start_sims --rom-size 0x10000 --loader-resident --short-write 14; then
    fault_scenario "${1}flash write, a short write" fw data.bin
    stop_sims "${1}short write"
  fi
}
lost_cable_scenarios ""

echo "== end to end: Ctrl-C and the bridge stopped mid-command (Windows and native, same outcomes)"
# Natively the simulator sends SIGINT on a host frame in the middle of the
# transfer (--interrupt-on-frame; it knows the process at the other end of
# its Unix socket). Under wine the run is held in the middle of its
# transfer, at the write HOLD names (tests/windows/transfer_hold.h: "block
# N", the Nth data block, or "read N", the Nth chunk's read request), and
# stopped there: with HOW "ctrl-c" by a Ctrl-C that the run has handled
# before the held write goes on, with HOW "bridge" by the bridge stopped,
# as a cable pulled out. Nothing waits on the run's output or on time, so
# the stop lands where the scenario says on any load.
#
# Through the cable's driver pipe-bridge holds the write (--hold-file) and
# delivers the Ctrl-C itself, as a console does: a thread of the run's
# started at CtrlRoutine, which it waits for. Through WinUSB (winusb_path=1)
# the test winusb.dll holds it; the Ctrl-C is a SIGINT, which wine passes on
# to the program as a console event, and the DLL lets the write go on once
# the thread that brought it has ended.
stopped_windows_run() {  # HOW (ctrl-c | bridge) NAME HOLD ARGS...
  local how=$1 name=$2 hold=$3
  shift 3
  rm -f "$wine_dir/$name.raw"
  local log=$work/bridge.out held_line note_line
  held_line=$(held_line_of "$hold")
  # The bridge's lines end in CR LF.
  note_line="^Ctrl-C handled while $(held_what "$hold") is held"$'\r*$'
  if [ "${winusb_path:-0}" = 1 ]; then
    log=$winusb_log
    note_line=${note_line/ handled/}
    rm -f "$winusb_log"
    : > "$work/hold"
  elif [ "$how" = ctrl-c ]; then
    echo "$hold ctrl-c" > "$work/bridge-hold"
  else
    echo "$hold" > "$work/bridge-hold"
  fi
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") WRENLO_TEST_WINUSB_HOLD=$hold \
    WRENLO_TEST_WINUSB_HOLD_FILE=$(winpath "$work/hold") exec wine "$win_exe" "$@" > "$name.raw" 2> "$name.err") &
  local run=$! status=0
  wait_for_line "$log" "$held_line"
  if [ "$how" = ctrl-c ]; then
    [ "${winusb_path:-0}" = 1 ] && kill -INT "$run"
    wait_for_line "$log" "$note_line"
  else
    stop "$bridge_pid"
  fi
  rm -f "$work/hold" "$work/bridge-hold"
  wait "$run" || status=$?
  echo "$status" > "$wine_dir/$name.status"
  sed 's/\r$//' "$wine_dir/$name.raw" > "$wine_dir/$name.out"
  problems=()
  grep -q "$held_line" "$log" || problems+=("never held: $(tail -c 300 "$log")")
  [ "$how" = ctrl-c ] && ! grep -q "$note_line" "$log" && problems+=("no Ctrl-C while held: $(tail -c 300 "$log")")
  report "$name: stopped while ${hold/block/data block} is held"
}
# The status a run ended by Ctrl-C shows: 128 + SIGINT natively; under wine
# the low byte of STATUS_CONTROL_C_EXIT (0xC000013A).
interrupted_status() { if [ "$1" = "$native" ]; then echo 130; else echo $((0x3A)); fi; }

make_data "$work/old-dump.bin" 100
for side in "$native" "$wine_dir"; do cp "$work/old-dump.bin" "$side/dump.bin"; done
# fr_stop_scenario PREFIX: a flash read of 4 MiB stopped by Ctrl-C on
# both sides; the previous dump.bin ($work/old-dump.bin) must stay.
fr_stop_scenario() {
  local name="${1}fr-interrupted"
  start_sims --rom-size 0x400000 --loader-resident --interrupt-on-frame 40 || return
  run_native "$name" fr dump.bin
  stopped_windows_run ctrl-c "$name" "read 20" fr dump.bin
  problems=()
  local side
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = "$(interrupted_status "$side")" ] ||
      problems+=("${side##*/}: exit status $(cat "$side/$name.status")")
    grep -q '^Interrupted: .* read from 0x0; dump\.bin was not written (a previous file of that name is kept)\.$' \
      "$side/$name.out" ||
      problems+=("${side##*/}: $(tail -c 300 "$side/$name.out")")
    cmp -s "$side/dump.bin" "$work/old-dump.bin" || problems+=("${side##*/}: dump.bin changed")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
  done
  # Held in the first command (0x40000 bytes): that command ends, the run stops.
  grep -q '^Interrupted: 0x40000 of 0x400000 bytes read' "$wine_dir/$name.out" ||
    problems+=("wine: not stopped at the end of the command it was held in")
  report "${1}flash read stopped by Ctrl-C: the previous dump is kept, the run ends as a Ctrl-C ends it"
  stop_sims "${1}flash read stopped by Ctrl-C"
}
fr_stop_scenario ""

# sw of 64 KiB over a FLASH1M save, stopped in its writing phase by Ctrl-C
# (the save holds the new blocks the message counts and the old ones after)
# or by the cable going (natively the simulator closes the connection, under
# wine the bridge is stopped); each run names its backup, whose command,
# run after a power cycle, brings the old save back.
make_data "$work/old-save.bin" $((0x20000))
make_input new-save.bin $((0x10000))
save_matches() {  # SAVE_FILE WRITTEN_BYTES
  cmp -s <(head -c "$2" "$1") <(head -c "$2" "$native/new-save.bin") &&
    cmp -s <(tail -c +$(($2 + 1)) "$1") <(tail -c +$(($2 + 1)) "$work/old-save.bin")
}
# power_cycle FILE SIM_OPTIONS...: the handheld switched off and on: both
# simulators stopped and started afresh with SIM_OPTIONS, their cartridge
# FILE (rom.bin or save.bin) holding what it held before.
power_cycle() {
  local file=$1 side
  shift
  stop "$bridge_pid"
  stop "$sim_native_pid"
  stop "$sim_wine_pid"
  for side in native wine; do cp "$work/sim-$side/$file" "$work/$side-$file-after"; done
  start_sims "$@" || return
  for side in native wine; do
    dd if="$work/$side-$file-after" of="$work/sim-$side/$file" conv=notrunc status=none
  done
}
# The id of the journal's entry that undoes the write.
restore_args() { sed -n -E 's/.*; wrenlo recover --undo ([0-9a-f-]*) puts the old one back\.$/\1/p' "$1" | tail -n 1; }
sw_stop_scenario() {  # NAME HOW (ctrl-c | bridge)
  local name=$1 how=$2 side written status save
  local fault=(--interrupt-on-frame 100)
  [ "$how" = bridge ] && fault=(--close-after-frame 100)
  start_sims --rom-size 0x100000 --backup-type 6 --loader-resident --fault-connection 1 "${fault[@]}" || return
  # In place: the simulators have their save files mapped.
  for side in native wine; do dd if="$work/old-save.bin" of="$work/sim-$side/save.bin" conv=notrunc status=none; done
  run_native "$name" sw new-save.bin
  stopped_windows_run "$how" "$name" "block 5" sw new-save.bin
  problems=()
  for side in "$native" "$wine_dir"; do
    status=$(cat "$side/$name.status")
    save=$work/sim-native/save.bin
    [ "$side" = "$wine_dir" ] && save=$work/sim-wine/save.bin
    if [ "$how" = ctrl-c ]; then
      [ "$status" = "$(interrupted_status "$side")" ] || problems+=("${side##*/}: exit status $status")
      written=$(sed -n 's/^Interrupted: \(0x[0-9A-F]*\) of 0x10000 bytes written from 0x0, none of them verified.*/\1/p' \
        "$side/$name.out")
      grep -q '^Interrupted: all 0x10000 bytes were written' "$side/$name.out" && written=0x10000
      [ -n "$written" ] && save_matches "$save" $((written)) ||
        problems+=("${side##*/}: the save does not hold what the message says (${written:-nothing}): $(tail -c 300 "$side/$name.out")")
    else
      [ "$status" = 255 ] || problems+=("${side##*/}: exit status $status")
      grep -qx "$link_failed" "$side/$name.out" || problems+=("${side##*/}: no link failure: $(tail -c 300 "$side/$name.out")")
    fi
    [ -n "$(restore_args "$side/$name.out")" ] || problems+=("${side##*/}: no journal entry named: $(tail -c 400 "$side/$name.out")")
  done
  # Under wine the run was held at its fifth block of 0x1000 bytes: a Ctrl-C
  # there lets that block be written, then the run stops; with the cable
  # gone the block never arrives.
  if [ "$how" = ctrl-c ]; then
    grep -q '^Interrupted: 0x5000 of 0x10000 bytes written' "$wine_dir/$name.out" ||
      problems+=("wine: not stopped right after the held block: $(grep '^Interrupted' "$wine_dir/$name.out")")
  else
    save_matches "$work/sim-wine/save.bin" $((0x4000)) || problems+=("wine: the save does not hold exactly the blocks before the held one")
  fi
  report "$name: the run says what the save holds and names its journal entry"
  # A power cycle (fresh simulators on the same saves, the loader uploaded
  # again), then the command each run printed.
  power_cycle save.bin --rom-size 0x100000 --backup-type 6 || return
  run_native "$name-restore" recover --undo "$(restore_args "$native/$name.out")"
  run_windows "$name-restore" recover --undo "$(restore_args "$wine_dir/$name.out")"
  problems=()
  for side in native wine; do
    cmp -s "$work/sim-$side/save.bin" "$work/old-save.bin" ||
      problems+=("$side: recover --undo did not bring the old save back")
  done
  report "$name: recover --undo brings the old save back"
  stop_sims "$name, restored"
}
sw_stop_scenario "save write stopped by Ctrl-C" ctrl-c
sw_stop_scenario "save write, the cable gone" bridge

# sw at 0x4000 keeps a copy of the blocks it replaces with a record of where
# they came from; the command it prints names the copy as the platform's
# shell takes it, and run with no numbers writes it back at 0x4000, on both
# sides; the same copy with other numbers is refused.
copy_back_scenario() {
  local name="save copy put back" side command copy save
  start_sims --rom-size 0x100000 --backup-type 1 --loader-resident || return
  head -c $((0x8000)) "$work/old-save.bin" > "$work/old-save-32k.bin"
  for side in native wine; do dd if="$work/old-save-32k.bin" of="$work/sim-$side/save.bin" conv=notrunc status=none; done
  make_input copy-in.bin $((0x2000))
  run_native "$name" sw copy-in.bin 0x4000 0x2000
  run_windows "$name" sw copy-in.bin 0x4000 0x2000
  problems=()
  for side in "$native" "$wine_dir"; do
    save=$work/sim-native/save.bin
    [ "$side" = "$wine_dir" ] && save=$work/sim-wine/save.bin
    command=$(sed -n 's/^To put these 0x2000 bytes back at 0x4000 of the save: //p' "$side/$name.out")
    copy=${command#wrenlo sw }
    copy=${copy#\"}
    copy=${copy%\"}
    if [ "$(cat "$side/$name.status")" != 0 ] || [ "$command" = "$copy" ] || [ -z "$copy" ]; then
      problems+=("${side##*/}: no restore line: $(tail -c 400 "$side/$name.out")")
      continue
    fi
    if [ "$side" = "$wine_dir" ]; then
      run_windows "$name-other" sw "$copy" 0 0x2000
      run_windows "$name-back" sw "$copy"
    else
      run_native "$name-other" sw "$copy" 0 0x2000
      run_native "$name-back" sw "$copy"
    fi
    [ "$(cat "$side/$name-other.status")" = 255 ] && grep -qF "is the save copy of 0x2000 bytes at 0x4000 of the save, and goes back only there: $command; nothing was written." "$side/$name-other.out" ||
      problems+=("${side##*/}: other numbers were not refused: $(tail -c 400 "$side/$name-other.out")")
    [ "$(cat "$side/$name-back.status")" = 0 ] || problems+=("${side##*/}: exit status $(cat "$side/$name-back.status"): $(tail -c 400 "$side/$name-back.out")")
    cmp -s "$save" "$work/old-save-32k.bin" || problems+=("${side##*/}: the copy did not bring the save back as it was")
  done
  report "$name: the printed command writes the copy back where it came from"
  stop_sims "$name"
}
copy_back_scenario

# fw --erase of 0x60000 bytes from 0x4100 (erase blocks of 0x10000: the
# span 0x0-0x70000, long enough to be caught in the middle) stopped by
# Ctrl-C or by the cable going, once the erase has begun under wine
# (natively on a frame of the simulator's choosing). Each run
# either left the ROM as it was or named its journal entry and wrenlo
# recover, which, run after a power cycle, gives the ROM the intended
# content byte for byte.
make_data "$work/old-rom.bin" $((0x80000))
make_input erase-data.bin $((0x60000))
cp "$work/old-rom.bin" "$work/intended-rom.bin"
dd if="$native/erase-data.bin" of="$work/intended-rom.bin" bs=1 seek=$((0x4100)) conv=notrunc status=none
finish_args() { sed -n 's/.*run: wrenlo \(recover\)$/\1/p' "$1" | tail -n 1; }
erase_stop_scenario() {  # NAME HOW (ctrl-c | bridge)
  local name=$1 how=$2 side status finish
  # Past the first erase (frame 258 of a clean run: the blocks are read for
  # the journal's entry first), in the middle of the blocks rewritten.
  local fault=(--interrupt-on-frame 300)
  [ "$how" = bridge ] && fault=(--close-after-frame 300)
  start_sims --rom-size 0x80000 --erase-block 0x10000 --loader-resident --fault-connection 1 "${fault[@]}" || return
  for side in native wine; do dd if="$work/old-rom.bin" of="$work/sim-$side/rom.bin" conv=notrunc status=none; done
  run_native "$name" fw erase-data.bin 0x4100 0x60000 --erase
  stopped_windows_run "$how" "$name" "block 5" fw erase-data.bin 0x4100 0x60000 --erase
  problems=()
  for side in "$native" "$wine_dir"; do
    status=$(cat "$side/$name.status")
    if [ "$how" = ctrl-c ]; then
      [ "$status" = "$(interrupted_status "$side")" ] || problems+=("${side##*/}: exit status $status")
    else
      [ "$status" = 255 ] || problems+=("${side##*/}: exit status $status")
    fi
  done
  [ -n "$(finish_args "$wine_dir/$name.out")" ] ||
    problems+=("wine: no journal entry named after the erase began: $(tail -c 400 "$wine_dir/$name.out")")
  # Held at the fifth data block, the first of the second erase block: a
  # Ctrl-C there lets that erase block be finished, then the run stops.
  [ "$how" = ctrl-c ] && ! grep -q '^Interrupted: 2 of 7 erase blocks from 0x0 erased and written' "$wine_dir/$name.out" &&
    problems+=("wine: not stopped after the erase block it was held in: $(grep '^Interrupted' "$wine_dir/$name.out")")
  report "$name: the run ends as it was stopped and names its journal entry"
  # A power cycle (fresh simulators on the same ROMs), then the command each
  # run printed; a run that printed none must have left the ROM unchanged.
  power_cycle rom.bin --rom-size 0x80000 --erase-block 0x10000 || return
  problems=()
  finish=$(finish_args "$native/$name.out")
  if [ -n "$finish" ]; then
    # shellcheck disable=SC2086  # the path, start and length as printed
    run_native "$name-finish" $finish
    cmp -s "$work/sim-native/rom.bin" "$work/intended-rom.bin" || problems+=("native: wrenlo recover did not give the intended ROM")
  else
    cmp -s "$work/sim-native/rom.bin" "$work/old-rom.bin" || problems+=("native: no journal entry named, yet the ROM changed")
  fi
  finish=$(finish_args "$wine_dir/$name.out")
  if [ -n "$finish" ]; then
    # shellcheck disable=SC2086
    run_windows "$name-finish" $finish
    cmp -s "$work/sim-wine/rom.bin" "$work/intended-rom.bin" ||
      problems+=("wine: wrenlo recover did not give the intended ROM: $(tail -c 300 "$wine_dir/$name-finish.out")")
  fi
  report "$name: wrenlo recover, after a power cycle, gives the intended ROM"
  stop_sims "$name, finished"
}
erase_stop_scenario "flash write with --erase stopped by Ctrl-C" ctrl-c
erase_stop_scenario "flash write with --erase, the cable gone" bridge

# Names, the files of a run, a reader gone, a second Ctrl-C, the database table.
source tests/windows/names_scenarios.sh
# Reading twice, dumps named from what they are, --report, --timeout.
source tests/windows/dump_scenarios.sh

echo "== WinUSB: the cable bound to WinUSB instead of its own driver"
# From here on the cable's driver is gone and the cable is a USB device bound
# to WinUSB, reached through the test winusb.dll (tests/windows/
# winusb_test_dll.cpp), which carries its calls over pipe-bridge's pipes and
# records them in $winusb_log. Four devices are registered at hub 1: ports 1
# and 2 bound to WinUSB (nothing serves port 1's device path; port 2's is
# the bridge's), port 3 to libusbK, port 4 to no driver.
unregister_cable || fail "removing the cable's device interface" "reg import failed"
register_usb_device FFFF C0DE "6&1A2B3C4D&0&1" 1 WinUSB '\\.\pipe\wrenlo-nothing-here' &&
  register_usb_device FFFF C0DE "6&1A2B3C4D&0&2" 2 WinUSB "\\\\.\\pipe\\$pipe_name" &&
  register_usb_device FFFF C0DF "6&1A2B3C4D&0&3" 3 libusbK &&
  register_usb_device FFFF C0E0 "6&1A2B3C4D&0&4" 4 "" || fail "registering the USB devices" "reg import failed"
winusb_log=$work/winusb.log
export WRENLO_TEST_WINUSB_DEVICE="\\\\.\\pipe\\$pipe_name" WRENLO_TEST_WINUSB_LOG
WRENLO_TEST_WINUSB_LOG=$(winpath "$winusb_log")

# doctor names each device with the driver bound to it.
device_subject() { printf 'USB device ffff:%s@1.%s (USB\\VID_FFFF&PID_%s\\6&1A2B3C4D&0&%s)' "${1,,}" "$2" "$1" "$2"; }
bind_winusb="bind WinUSB to it (with a tool such as Zadig, or an INF), then replug the cable"
doctor_case() {  # SETTING STATUS SUBJECT EXPECTED_LINE
  run_windows "doctor-winusb" doctor
  problems=()
  [ "$(cat "$wine_dir/doctor-winusb.status")" = "$2" ] || problems+=("exit status $(cat "$wine_dir/doctor-winusb.status")")
  [ "$(doctor_line doctor-winusb "$3")" = "$4" ] || problems+=("$(grep -i "usb\|interface" "$wine_dir/doctor-winusb.out")")
  report "doctor, WRENLO_USB=${1:-(not set)}: ${4#"$3: "}"
}
WRENLO_USB=ffff:c0de@1.2 doctor_case ffff:c0de@1.2 0 "$(device_subject C0DE 2)" \
  "$(device_subject C0DE 2): ok (bound to WinUSB; \\\\.\\pipe\\$pipe_name)"
WRENLO_USB=ffff:c0df doctor_case ffff:c0df 255 "$(device_subject C0DF 3)" \
  "$(device_subject C0DF 3): found, but bound to libusbK; $bind_winusb"
WRENLO_USB=ffff:c0e0 doctor_case ffff:c0e0 255 "$(device_subject C0E0 4)" \
  "$(device_subject C0E0 4): found, but bound to no driver; $bind_winusb"
WRENLO_USB=ffff:0bad doctor_case ffff:0bad 255 "WRENLO_USB=ffff:0bad" \
  "WRENLO_USB=ffff:0bad: no USB device with these IDs is attached; plug the cable in, or correct WRENLO_USB if Device Manager shows it with other IDs"
doctor_case "" 255 "$interface" "$interface: none present; plug the cable in and install its driver (Device Manager lists it once the driver is in), or bind WinUSB to the cable and set WRENLO_USB (see docs/windows.md)"
problems=()
for line in "$(device_subject C0DE 1): bound to WinUSB; not named by WRENLO_USB; set WRENLO_USB=ffff:c0de@1.1 if it is the cable" \
  "$(device_subject C0DE 2): bound to WinUSB; not named by WRENLO_USB; set WRENLO_USB=ffff:c0de@1.2 if it is the cable" \
  "$(device_subject C0DF 3): bound to libusbK; not named by WRENLO_USB; $bind_winusb" \
  "$(device_subject C0E0 4): bound to no driver; not named by WRENLO_USB; $bind_winusb" \
  "WRENLO_USB: not set: the cable's driver is not installed, and WinUSB needs the cable's IDs; bind WinUSB to the cable (with a tool such as Zadig, or an INF) and set WRENLO_USB=vvvv:pppp to its IDs (Device Manager, Details, Hardware Ids: USB\\VID_vvvv&PID_pppp)"; do
  grep -qxF "$line" "$wine_dir/doctor-winusb.out" || problems+=("missing: $line")
done
# SetupAPI's order, which a run tries them in: port 1 (nothing behind it) first.
[ "$(grep -o '^USB device ffff:c0de@1\.[12]' "$wine_dir/doctor-winusb.out" | tr '\n' ' ')" = "USB device ffff:c0de@1.1 USB device ffff:c0de@1.2 " ] ||
  problems+=("the devices are not listed port 1 first")
grep -q '"check":"usb_device".*"vendor_id"' <(WRENLO_USB=ffff:c0df run_windows doctor-json doctor --json; cat "$wine_dir/doctor-json.raw") ||
  problems+=("--json has no usb_device check with its IDs: $(head -c 600 "$wine_dir/doctor-json.raw")")
report "doctor, WRENLO_USB not set: every device that could be the cable, with its driver"

# A run that finds no cable says why, on standard error.
not_found_case() {  # SETTING FIRST_LINE_OF_STANDARD_ERROR
  WRENLO_USB=$1 err_exact="$2
run 'wrenlo doctor' to see why" expect_windows "WinUSB, WRENLO_USB=$1: ${2#wrenlo: }" 255 "$banner
$no_cable" fe
}
not_found_case ffff:c0df "wrenlo: USB device ffff:c0df@1.3 found, but bound to libusbK: $bind_winusb."
not_found_case ffff:c0e0 "wrenlo: USB device ffff:c0e0@1.4 found, but bound to no driver: $bind_winusb."
not_found_case ffff:0bad "wrenlo: no USB device ffff:0bad is attached; plug the cable in, or correct WRENLO_USB if Device Manager shows it with other IDs or at another place."
not_found_case ffff:c0de@1.5 "wrenlo: no USB device ffff:c0de at hub 1 port 5 is attached; plug the cable in, or correct WRENLO_USB if Device Manager shows it with other IDs or at another place."
not_found_case ffff:c0de@1.2.3 'wrenlo: WRENLO_USB="ffff:c0de@1.2.3" is not of the form vvvv:pppp or vvvv:pppp@hub.port (hexadecimal IDs as in USB\VID_vvvv&PID_pppp, hub and port as Device Manager'"'"'s Location Port_#pppp.Hub_#hhhh shows them).'

# winusb.dll from the system folder only: wine's own is refused
# (WINEDLLOVERRIDES winusb=n), and the test one beside the program and in
# the working folder is not taken instead.
mkdir -p "$work/bin"
cp "$win_exe" "$work/bin/wrenlo.exe"
cp "$winusb_dll" "$work/bin/winusb.dll"
cp "$winusb_dll" "$wine_dir/winusb.dll"
rm -f "$winusb_log"
built_exe=$win_exe
win_exe=$work/bin/wrenlo.exe
WRENLO_USB=ffff:c0de@1.2 err_exact="wrenlo: USB device ffff:c0de@1.2 is bound to WinUSB, but winusb.dll could not be loaded from the system folder (Module not found).
run 'wrenlo doctor' to see why" expect_windows "winusb.dll not in the system folder: none is loaded from elsewhere" 255 "$banner
$no_cable" fe
win_exe=$built_exe
check "no winusb.dll was loaded from beside the program or the working folder" eval '[ ! -s "$winusb_log" ]'
cp "$winusb_dll" "$WINEPREFIX/drive_c/windows/system32/winusb.dll"
rm -f "$wine_dir/winusb.dll"
check "the program imports only libraries every Windows has in its system folder" eval \
  '[ "$(x86_64-w64-mingw32-objdump -p "$win_exe" | sed -n "s/^\tDLL Name: //p" | LC_ALL=C sort | tr "\n" " ")" = "ADVAPI32.dll KERNEL32.dll SETUPAPI.dll SHELL32.dll USER32.dll WS2_32.dll msvcrt.dll " ]'

export WRENLO_USB=ffff:c0de@1.2
# The calls the backend makes before the first transfer: the device opened
# overlapped, interface 0's endpoints by index, and each pipe, in the order
# 0, 2, 1, cleared and given every policy the transfers rely on.
winusb_preparation='loaded C:\windows\system32\winusb.dll
Initialize overlapped=yes
QueryInterfaceSettings alternate=0
QueryPipe alternate=0 index=0
QueryPipe alternate=0 index=1
QueryPipe alternate=0 index=2'
for pipe in 0x01 0x03 0x82; do
  winusb_preparation+="
ResetPipe $pipe
SetPipePolicy $pipe PIPE_TRANSFER_TIMEOUT=0 (4 bytes)
SetPipePolicy $pipe AUTO_CLEAR_STALL=0 (1 bytes)
SetPipePolicy $pipe RAW_IO=0 (1 bytes)"
  if [ $pipe = 0x82 ]; then
    winusb_preparation+="
SetPipePolicy $pipe IGNORE_SHORT_PACKETS=0 (1 bytes)
SetPipePolicy $pipe ALLOW_PARTIAL_READS=0 (1 bytes)"
  else
    winusb_preparation+="
SetPipePolicy $pipe SHORT_PACKET_TERMINATE=0 (1 bytes)"
  fi
done
# winusb_calls_as_expected NAME: the log of the runs since it was emptied
# holds only runs that prepared the pipes so, and no call the test DLL
# counts as an error (a transfer in the wrong direction, a wait that does
# not wait, a zero-length transfer).
winusb_calls_as_expected() {
  problems=()
  local runs
  runs=$(grep -c '^loaded ' "$winusb_log" 2>/dev/null)
  [ "${runs:-0}" -gt 0 ] || problems+=("winusb.dll was not loaded")
  awk -v expected="$winusb_preparation" '
    BEGIN { n = split(expected, want, "\n") }
    /^loaded / { at = 1 }
    at >= 1 && at <= n { if ($0 != want[at]) { print "call " at ": " $0 " (expected " want[at] ")"; bad = 1 } at++; next }
    /^error: |of 0 bytes$/ { print; bad = 1 }
    END { exit bad }' "$winusb_log" > "$work/winusb.problems" || problems+=("$(head -c 1200 "$work/winusb.problems")")
  report "$1"
}

echo "== WinUSB: cartridge commands (Windows and native side by side)"
rm -f "$winusb_log"
if start_sims --rom-size 0x20000 --erase-block 0x8000 --backup-type 1 --cart-variant 1; then
  scenario "WinUSB: first run: flash erase, with boot and loader upload" 0 "" fe
  scenario "WinUSB: flash write, the loader resident" 0 "" fw data.bin
  check "WinUSB: the first run booted the handheld" booted_in 1
  check "WinUSB: the second run found the loader resident" eval '! booted_in 2'
  scenario "WinUSB: flash read" 0 "dump.bin" fr dump.bin 0 0x9000
  check "WinUSB: flash read gives back what was written" cmp -s "$wine_dir/dump.bin" "$wine_dir/data.bin"
  scenario "WinUSB: flash append" 0 "" fa extra.bin
  scenario "WinUSB: flash write at an offset" 0 "" fw extra.bin 0x1C000 0x800
  scenario "WinUSB: flash read of the whole ROM" 0 "all.bin" fr all.bin
  scenario "WinUSB: info: the cartridge's header" 0 "" info
  scenario "WinUSB: save write" 0 "" sw save-in.bin --no-backup
  scenario "WinUSB: save read" 0 "save-out.bin" sr save-out.bin
  check "WinUSB: save read gives back what was written" cmp -s "$wine_dir/save-out.bin" "$wine_dir/save-in.bin"
  scenario "WinUSB: flash read, traced" 0 "traced.bin" fr traced.bin 0x100 0x1234 --trace trace.txt --trace-full
  same_traces trace.txt "WinUSB: the same trace lines as the native build"
  # The device at port 1 comes first and cannot be opened; without a place
  # in the setting the next one that matches is the cable.
  WRENLO_USB=ffff:c0de scenario "WinUSB: WRENLO_USB without a place: the first device that opens" 0 "part.bin" \
    fr part.bin 0x2000 0x3000
  # Replies handed over in short packets are gathered.
  WRENLO_TEST_WINUSB_SPLIT=1 scenario "WinUSB: replies in short packets" 0 "split.bin" fr split.bin
  check "WinUSB: a read in short packets gives the whole ROM" cmp -s "$wine_dir/split.bin" "$wine_dir/all.bin"
  check "WinUSB: no temporary files left" no_temporary_files "$wine_dir"
  same_transcripts "WinUSB: cartridge commands: the simulators saw the same exchanges"
  winusb_calls_as_expected "WinUSB: cartridge commands: the pipes prepared and used as they should be"
  # With the driver's interface back, WRENLO_USB naming a device bound to
  # WinUSB changes nothing: the driver is the first choice.
  register_cable "\\\\.\\pipe\\$pipe_name" || fail "registering the cable again" "reg import failed"
  rm -f "$winusb_log"
  run_windows "both ways" fr both.bin 0 0x1000 --trace both-trace.txt
  problems=()
  [ "$(cat "$wine_dir/both ways.status")" = 0 ] || problems+=("exit status $(cat "$wine_dir/both ways.status")")
  head -n 1 "$wine_dir/both-trace.txt" | grep -q ' backend="Windows driver" ' ||
    problems+=("the trace names another backend: $(head -c 200 "$wine_dir/both-trace.txt")")
  [ -s "$winusb_log" ] && problems+=("winusb.dll was loaded: $(head -c 200 "$winusb_log")")
  cmp -s "$wine_dir/both.bin" <(head -c 4096 "$wine_dir/all.bin") || problems+=("both.bin is not the ROM's first 4 KiB")
  report "WinUSB: the driver's interface present, WRENLO_USB set: the driver is used"
  unregister_cable || fail "removing the cable's device interface again" "reg import failed"
  # A device whose interface 0 has too few endpoints is not the cable.
  WRENLO_TEST_WINUSB_SHAPE=two-endpoints err_exact="wrenlo: USB device ffff:c0de@1.2 does not look like the cable (its interface 0 has fewer than three endpoints); check that WRENLO_USB names the cable's IDs.
run 'wrenlo doctor' to see why" expect_windows "WinUSB: a device with two endpoints is not the cable" 255 "$banner
$no_cable" fe
  stop_sims "WinUSB: cartridge commands"
fi

echo "== WinUSB: a program run (Windows and native side by side)"
# The script of the driver's program run without its read at the end of a
# file (its second read of the last bytes): a zero-word data phase puts nothing on the bus (docs/usb.md), which
# the simulator, expecting an empty frame, would take for a breach.
awk '/^read fd=@4 count=100$/ && ++seen == 2 { next } { print }' "$work/program-script.txt" > "$work/winusb-program-script.txt"
rm -f "$winusb_log"
if start_sims --script "$work/winusb-program-script.txt" --image-out uploaded.bin; then
  for dir in "$native" "$wine_dir"; do
    rm -rf "$dir/sub" "$dir/made.txt"
    mkdir -p "$dir/sub"
    printf 'kept\r\nas it is\n' > "$dir/kept.txt"
  done
  run_name="WinUSB: program run: upload, text and file requests"
  err_expected="wrenlo: can't open \"missing.txt\": No such file or directory" \
    err_expected_windows="wrenlo: can't open \"missing.txt\": File not found" \
    scenario "$run_name" 255 "made.txt sub/back.txt kept.txt" prog.gba
  problems=()
  [ "$(cat "$wine_dir/made.txt")" = "0123456789AB" ] || problems+=("made.txt: $(cat "$wine_dir/made.txt")")
  cmp -s "$work/sim-wine/uploaded.bin" "$wine_dir/prog.gba" || problems+=("the uploaded image differs from prog.gba")
  diff <(normalized_results "$work/sim-native/results.txt") <(normalized_results "$work/sim-wine/results.txt") \
    > "$work/results.diff" || problems+=("the replies differ (< native, > Windows):" "$(head -20 "$work/results.diff")")
  report "WinUSB: program run: the file requests' effects and replies"
  same_transcripts "WinUSB: program run: the simulators saw the same exchanges"
  winusb_calls_as_expected "WinUSB: program run: the pipes prepared and used as they should be"
  stop_sims "WinUSB: program run"
fi

echo "== WinUSB: the cable lost part-way (Windows and native, same faults)"
for side in "$native" "$wine_dir"; do cp "$work/old-dump.bin" "$side/dump.bin"; done
lost_cable_scenarios "WinUSB: "

echo "== WinUSB: Ctrl-C and the cable gone mid-command (Windows and native, same outcomes)"
for side in "$native" "$wine_dir"; do cp "$work/old-dump.bin" "$side/dump.bin"; done
winusb_path=1
fr_stop_scenario "WinUSB: "
sw_stop_scenario "WinUSB: save write stopped by Ctrl-C" ctrl-c
check "WinUSB: the block held when Ctrl-C came was written whole, once" eval \
  '[ "$(grep -e "^Ctrl-C while data block" -e "^data block" "$winusb_log")" = "Ctrl-C while data block 5 is held
data block 5: 4096 of 4096 bytes written" ]'
sw_stop_scenario "WinUSB: save write, the cable gone" bridge
erase_stop_scenario "WinUSB: flash write with --erase stopped by Ctrl-C" ctrl-c
erase_stop_scenario "WinUSB: flash write with --erase, the cable gone" bridge

echo "== WinUSB: --timeout with a cartridge command (Windows and native, same outcomes)"
timeout_scenarios "WinUSB: "

harness_finish
