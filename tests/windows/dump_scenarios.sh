# Scenarios of scripts/test-windows.sh about dumps, sourced by it once the
# cable is registered: reading twice (equal reads, a bit flipped, a byte
# repeated, into standard output), dumps named from what they are, the
# text report of --report, and --timeout with cartridge commands, at a safe
# point and with a transfer that never completes. Each on both builds side
# by side. The --timeout scenarios are functions, run again through WinUSB.

echo "== end to end: dumps (Windows and native side by side)"

# put_header FILE TITLE CODE MAKER VERSION: a ROM header in FILE, with its
# fixed byte and complement right.
put_header() {
  local file=$1 sum=0 byte
  head -c 32 /dev/zero | dd of="$file" bs=1 seek=$((0xA0)) conv=notrunc status=none
  printf '%s' "$2" | head -c 12 | dd of="$file" bs=1 seek=$((0xA0)) conv=notrunc status=none
  printf '%s' "$3" | head -c 4 | dd of="$file" bs=1 seek=$((0xAC)) conv=notrunc status=none
  printf '%s' "$4" | head -c 2 | dd of="$file" bs=1 seek=$((0xB0)) conv=notrunc status=none
  printf '\x96' | dd of="$file" bs=1 seek=$((0xB2)) conv=notrunc status=none
  printf "\\x$(printf %02x "$5")" | dd of="$file" bs=1 seek=$((0xBC)) conv=notrunc status=none
  for byte in $(od -An -tu1 -j $((0xA0)) -N 29 "$file"); do sum=$((sum + byte)); done
  printf "\\x$(printf %02x $(((-sum - 0x19) & 0xFF)))" | dd of="$file" bs=1 seek=$((0xBD)) conv=notrunc status=none
}
# load_rom FILE: both simulated cartridges' ROM holds FILE (mapped: written
# in place).
load_rom() {
  local side
  for side in native wine; do dd if="$1" of="$work/sim-$side/rom.bin" conv=notrunc status=none; done
}
# same_in_both CONTENT FILE...: each FILE holds CONTENT in both working directories.
same_in_both() {
  local content=$1 file
  shift
  for file in "$@"; do
    printf '%s' "$content" > "$native/$file"
    cp "$native/$file" "$wine_dir/$file"
  done
}
# crc_of FILE, sha1_of FILE: as the hash line shows them.
crc_of() { gzip -c "$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' '; }
sha1_of() { sha1sum < "$1" | cut -d' ' -f1; }
# database_for FILE NAME ROM: a database with one entry, NAME, for the whole
# of ROM, in both working directories.
database_for() {
  same_in_both "<?xml version=\"1.0\"?>
<datafile><game name=\"$2\"><rom name=\"x.gba\" size=\"$(wc -c <"$3")\" crc=\"$(crc_of "$3")\" sha1=\"$(sha1_of "$3")\"/></game></datafile>
" "$1"
}
# without_duration FILE: a --json report with its wall time left out.
without_duration() { sed -E 's/"duration_seconds":[0-9.e+-]+/"duration_seconds":T/' "$1"; }

# json_scenario NAME STATUS "FILES" ARGS...: the same command with --json on
# both builds. Both end with STATUS, write the same messages on standard
# error (CR LF read as LF) and the same report on standard output (its wall
# time aside), the same FILES and the same cartridge.
json_scenario() {
  local name=$1 status=$2 files=$3 side
  shift 3
  run_native "$name" "$@" --json
  run_windows "$name" "$@" --json
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = "$status" ] ||
      problems+=("${side##*/}: exit status $(cat "$side/$name.status"), expected $status" "$(tail -c 300 "$side/$name.err")")
  done
  cmp -s "$native/$name.err" <(tr -d '\r' <"$wine_dir/$name.err") ||
    problems+=("standard error differs (< native, > Windows):" "$(diff "$native/$name.err" <(tr -d '\r' <"$wine_dir/$name.err") | head -20)")
  cmp -s <(without_duration "$native/$name.out") <(without_duration "$wine_dir/$name.out") ||
    problems+=("the JSON reports differ (< native, > Windows):" "$(diff <(without_duration "$native/$name.out") <(without_duration "$wine_dir/$name.out") | head -c 1500)")
  same_files_and_cartridges "$files"
  report "$name"
}
# json_has NAME TEXT...: the Windows run's JSON report holds each TEXT.
json_has() {
  local name=$1 text
  shift
  problems=()
  for text in "$@"; do grep -qF -- "$text" "$wine_dir/$name.out" || problems+=("no $text in: $(head -c 600 "$wine_dir/$name.out")"); done
  report "$name: the report holds $*"
}

# The report of --report.
# The lines of a report that both builds must write alike: all but the
# libraries (each build has its own: libusb and expat, or XmlLite), the
# platform and backend line, and the duration and rate.
report_lines() {
  awk 'NR <= 3 { print; next } /^Platform: / { past = 1; next } !past { next } /^(Duration|Rate): / { next } { print }' "$1"
}
run_native "versions" --version
run_windows "versions" --version
# same_reports NAME FILE [BACKEND]: the report FILE that both runs of NAME
# wrote: the same lines as above (byte for byte: LF line ends on both), each
# build's libraries as its --version lists them, and each its own platform
# and backend (BACKEND on Windows: "Windows driver" unless given).
same_reports() {
  local name=$1 file=$2 backend=${3:-Windows driver} side
  problems=()
  for side in "$native" "$wine_dir"; do
    [ -s "$side/$file" ] || problems+=("${side##*/}: no report $file")
    [ "$(sed -n '/^wrenlo [0-9]/,/^Platform: /p' "$side/$file" | sed '$d')" = "$(tr -d '\r' <"$side/versions.out" | tail -n +2)" ] ||
      problems+=("${side##*/}: the versions are not --version's: $(head -n 8 "$side/$file")")
  done
  grep -qx "Platform: Linux; backend: virtual cable" "$native/$file" || problems+=("native: $(grep '^Platform' "$native/$file")")
  grep -qx "Platform: Windows; backend: $backend" "$wine_dir/$file" || problems+=("Windows: $(grep '^Platform' "$wine_dir/$file")")
  cmp -s <(report_lines "$native/$file") <(report_lines "$wine_dir/$file") ||
    problems+=("the reports differ (< native, > Windows):" "$(diff <(report_lines "$native/$file") <(report_lines "$wine_dir/$file") | head -20)")
  report "$name: the same report on both builds, platform, backend and libraries aside"
}
# report_says NAME FILE LINE...: the Windows report FILE holds each LINE.
report_says() {
  local name=$1 file=$2 line
  shift 2
  problems=()
  for line in "$@"; do grep -qxF -- "$line" "$wine_dir/$file" || problems+=("no line \"$line\" in:" "$(cat "$wine_dir/$file")"); done
  report "$name: the report says ${*}"
}

# ---- Reading twice ---------------------------------------------------------

old_dump='the previous dump'
contacts="The reads differ; the cartridge's contacts may be dirty: clean them and read again."
make_data "$work/twice-rom.bin" 0x20000
make_data "$work/twice-save.bin" 0x8000
# twice_sims FAULT...: fresh simulators with the ROM and save above and the
# fault (the second read of a byte goes wrong: each simulator counts its own).
twice_sims() {
  start_sims --rom-size 0x20000 --backup-type 1 --loader-resident "$@" || return 1
  load_rom "$work/twice-rom.bin"
  local side
  for side in native wine; do dd if="$work/twice-save.bin" of="$work/sim-$side/save.bin" conv=notrunc status=none; done
}
if twice_sims; then
  same_in_both "$old_dump" twice.bin twice.sav
  json_scenario "fr --twice: equal reads" 0 "twice.bin" fr twice.bin --twice
  json_has "fr --twice: equal reads" '"reads":2,"reads_differ":null' '"ok":true'
  check "fr --twice: equal reads: the file is the ROM" cmp -s "$wine_dir/twice.bin" "$work/twice-rom.bin"
  check "fr --twice: equal reads: said so after the second read's marks" \
    eval 'tr -d "\r" <"$wine_dir/fr --twice: equal reads.err" | grep -A2 -x "Second read, to compare with the first:" | tail -n 1 | grep -qx "The two reads agree."'
  json_scenario "sr --twice: equal reads" 0 "twice.sav" sr twice.sav --twice
  check "sr --twice: equal reads: the file is the save" cmp -s "$wine_dir/twice.sav" "$work/twice-save.bin"
  # Into standard output: the same bytes on both builds, and the verdict.
  run_native "fr - --twice: equal reads" fr - --twice
  run_windows "fr - --twice: equal reads" fr - --twice
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/fr - --twice: equal reads.status")" = 0 ] || problems+=("${side##*/}: exit status $(cat "$side/fr - --twice: equal reads.status")")
    tr -d '\r' <"$side/fr - --twice: equal reads.err" | grep -qx "The two reads agree." || problems+=("${side##*/}: no agreement said")
  done
  cmp -s "$wine_dir/fr - --twice: equal reads.raw" "$work/twice-rom.bin" || problems+=("Windows: standard output is not the ROM")
  cmp -s "$native/fr - --twice: equal reads.out" "$work/twice-rom.bin" || problems+=("native: standard output is not the ROM")
  cmp -s "$native/fr - --twice: equal reads.err" <(tr -d '\r' <"$wine_dir/fr - --twice: equal reads.err") ||
    problems+=("standard error differs:" "$(diff "$native/fr - --twice: equal reads.err" <(tr -d '\r' <"$wine_dir/fr - --twice: equal reads.err") | head)")
  report "fr - --twice: equal reads: the ROM's bytes and the same verdict on both builds"
  # A database match proves a whole-ROM dump (read by XmlLite on Windows);
  # a dump read once that no entry vouches for suggests --twice.
  database_for twice.xml "Twice Proven (World)" "$work/twice-rom.bin"
  database_for other.xml "Some Other Game (World)" "$work/twice-save.bin"
  json_scenario "fr --twice --dat: a match proves the dump" 0 "twice.bin" fr twice.bin --twice --dat twice.xml
  json_has "fr --twice --dat: a match proves the dump" '"reads":1,' '"result":"match"'
  check "fr --twice --dat: a match proves the dump: said so, no second read" eval \
    'tr -d "\r" <"$wine_dir/fr --twice --dat: a match proves the dump.err" | grep -qx "The dump matches the database: the match proves it, so it is not read a second time." &&
      ! grep -q "Second read" "$wine_dir/fr --twice --dat: a match proves the dump.err"'
  json_scenario "fr --dat: no entry vouches for the dump" 0 "twice.bin" fr twice.bin --dat other.xml
  check "fr --dat: no entry vouches for the dump: --twice suggested" eval \
    'tr -d "\r" <"$wine_dir/fr --dat: no entry vouches for the dump.err" | grep -qx "No database entry vouches for this dump: wrenlo fr --twice reads it a second time and compares."'
  stop_sims "reading twice, equal reads"
fi

# The faults: each in the second read, so the first is right and the reads
# differ. NAME|SIMULATOR FAULT|COMMAND|WHAT THE MESSAGES MUST SAY
twice_faults=(
  "fr --twice, a bit flipped|--flip-bit 0x1234:2 --fault-read 2|fr twice.bin|The two reads differ at 0x1234: first read 0x"
  "fr --twice, a byte repeated|--repeat-byte 0x1234 --fault-read 2|fr twice.bin|Differing ranges: 0x1235-"
  "sr --twice, a bit flipped in the save|--flip-bit 0x123:7 --fault-read 2 --fault-in-save|sr twice.sav|The two reads differ at 0x123: first read 0x"
)
for fault in "${twice_faults[@]}"; do
  IFS='|' read -r name sim_fault command said <<<"$fault"
  # shellcheck disable=SC2086  # the fault's options and the command's words
  twice_sims $sim_fault || continue
  same_in_both "$old_dump" twice.bin twice.sav
  # shellcheck disable=SC2086
  json_scenario "$name" 255 "twice.bin twice.sav" $command --twice --report twice.txt
  problems=()
  for side in "$native" "$wine_dir"; do
    err=$(tr -d '\r' <"$side/$name.err")
    grep -qF "$said" <<<"$err" || problems+=("${side##*/}: the difference is not named: $(tail -c 400 <<<"$err")")
    grep -qxF "$contacts" <<<"$err" || problems+=("${side##*/}: no word of the contacts")
    grep -q "^twice\.\(bin\|sav\) was not written (a previous file of that name is kept)\.$" <<<"$err" ||
      problems+=("${side##*/}: the previous file is not said to be kept")
    [ "$(cat "$side/twice.bin")$(cat "$side/twice.sav")" = "$old_dump$old_dump" ] || problems+=("${side##*/}: the previous file changed")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
    grep -qF '"reads":2,"reads_differ":{"bytes_differing":' "$side/$name.out" && grep -qF '"error":"reads_differ"' "$side/$name.out" ||
      problems+=("${side##*/}: the report: $(head -c 600 "$side/$name.out")")
  done
  report "$name: named, nothing put in place, reads_differ"
  # The report of a failed dump: the same on both builds.
  same_reports "$name" twice.txt
  report_says "$name" twice.txt "Ended: status 255, reads_differ"
  stop_sims "$name"
done

# Into standard output the data has gone out: the differing span is named
# in the last lines, and the status says it.
if twice_sims --flip-bit 0x1234:2 --fault-read 2; then
  name="fr - --twice, a bit flipped"
  run_native "$name" fr - --twice
  run_windows "$name" fr - --twice
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/$name.status")")
    tr -d '\r' <"$side/$name.err" | grep -qx "Differing ranges: 0x0-0x1FFFF\." || problems+=("${side##*/}: $(tail -c 400 "$side/$name.err")")
    tr -d '\r' <"$side/$name.err" | grep -qxF "$contacts" || problems+=("${side##*/}: no word of the contacts")
  done
  cmp -s "$wine_dir/$name.raw" "$work/twice-rom.bin" || problems+=("Windows: standard output is not the first read")
  cmp -s "$native/$name.err" <(tr -d '\r' <"$wine_dir/$name.err") ||
    problems+=("standard error differs:" "$(diff "$native/$name.err" <(tr -d '\r' <"$wine_dir/$name.err") | head)")
  report "$name: the span named last, status 255, the same on both builds"
  stop_sims "$name"
fi

# ---- Dumps named from what they are ----------------------------------------

make_data "$work/named-rom.bin" 0x10000
put_header "$work/named-rom.bin" "WRENLO DEMO" AWDE 01 0
# Characters neither file system takes, in the title and the game code.
make_data "$work/odd-rom.bin" 0x10000
put_header "$work/odd-rom.bin" 'A/B:C*? <|>.' 'AW"E' 01 7
# fresh_dumps: an empty dumps/ in both working directories.
fresh_dumps() {
  local side
  for side in "$native" "$wine_dir"; do
    rm -rf "$side/dumps"
    mkdir -p "$side/dumps"
  done
}
# named_scenario NAME ROM EXPECTED ARGS...: the same run on both builds; the
# same message and files in dumps/, and EXPECTED (a name in dumps/) holds
# ROM, or with a .sav name the save. (NAME, which names the runs' records,
# holds no separator.)
named_scenario() {
  local name=$1 rom=$2 expected=$3 side
  shift 3
  scenario "$name" 0 "" "$@"
  problems=()
  diff -r "$native/dumps" "$wine_dir/dumps" >/dev/null ||
    problems+=("dumps/ differs: native $(ls -A "$native/dumps" | tr '\n' '/'), Windows $(ls -A "$wine_dir/dumps" | tr '\n' '/')")
  local content=$rom
  [ "${expected%.sav}" != "$expected" ] && content=$work/named-save.bin
  cmp -s "$wine_dir/dumps/$expected" "$content" || problems+=("dumps/$expected is not the data read: $(ls -A "$wine_dir/dumps" | tr '\n' '/')")
  grep -qxF "Saved as dumps/$expected." "$wine_dir/$name.out" || problems+=("$(tail -n 3 "$wine_dir/$name.out")")
  report "$name: saved as dumps/$expected on both builds"
}
make_data "$work/named-save.bin" 0x8000
if start_sims --rom-size 0x10000 --backup-type 1 --loader-resident; then
  load_rom "$work/named-rom.bin"
  for side in native wine; do dd if="$work/named-save.bin" of="$work/sim-$side/save.bin" conv=notrunc status=none; done
  fresh_dumps
  named_scenario "fr DIR: the ROM header" "$work/named-rom.bin" "WRENLO_DEMO-AWDE-v0.gba" fr dumps/
  named_scenario "fr DIR: the name taken" "$work/named-rom.bin" "WRENLO_DEMO-AWDE-v0 (2).gba" fr dumps/
  named_scenario "fr DIR: two names taken" "$work/named-rom.bin" "WRENLO_DEMO-AWDE-v0 (3).gba" fr dumps/
  check "fr DIR: the first dump kept" cmp -s "$wine_dir/dumps/WRENLO_DEMO-AWDE-v0.gba" "$work/named-rom.bin"
  named_scenario "sr DIR: named after the cartridge" "$work/named-rom.bin" "WRENLO_DEMO-AWDE-v0.sav" sr dumps/
  json_scenario "fr DIR --json: the name chosen" 0 "" fr dumps/
  json_has "fr DIR --json: the name chosen" '"named_file":"dumps/WRENLO_DEMO-AWDE-v0 (4).gba"'
  # Names from the database: each entry's name made one that both file
  # systems take as it stands (on Windows CON.gba would be the console).
  # WHAT#ENTRY NAME#FILE NAME
  for entry in 'a plain name#Wrenlo &amp; Demo (World)#Wrenlo & Demo (World).gba' \
    'characters no file system takes#Demo: &quot;One&quot; / Two \ &lt;Beta&gt; | Three? *#Demo_ _One_ _ Two _ _Beta_ _ Three_ _.gba' \
    'a device name#CON#_CON.gba' 'trailing dots and spaces#Trailing dots. . .#Trailing dots.gba' \
    'letters beyond ASCII#Ωmega 日本 (Japan)#Ωmega 日本 (Japan).gba'; do
    IFS='#' read -r what entry_name file_name <<<"$entry"
    database_for named.xml "$entry_name" "$work/named-rom.bin"
    fresh_dumps
    named_scenario "fr DIR --dat: $what" "$work/named-rom.bin" "$file_name" fr dumps/ --dat named.xml
    check "fr DIR --dat: $what: named after the entry" \
      grep -qx "Named after the database entry." "$wine_dir/fr DIR --dat: $what.out"
  done
  load_rom "$work/odd-rom.bin"
  fresh_dumps
  named_scenario "fr DIR: a title of characters no file system takes" "$work/odd-rom.bin" "A_B_C______.-AW_E-v7.gba" fr dumps/
  stop_sims "dumps named from what they are"
fi

# ---- The report of --report ------------------------------------------------

make_data "$work/report-rom.bin" 0x10000
put_header "$work/report-rom.bin" "WRENLO REPT" AWRE 01 2
make_data "$work/report-save.bin" 0x8000
if start_sims --rom-size 0x10000 --backup-type 1 --erase-block 0x8000 --loader-resident; then
  load_rom "$work/report-rom.bin"
  for side in native wine; do dd if="$work/report-save.bin" of="$work/sim-$side/save.bin" conv=notrunc status=none; done
  database_for report.xml "Wrenlo Report (World)" "$work/report-rom.bin"
  scenario "fr --report: a good dump" 0 "good.gba" fr good.gba --dat report.xml --report good.txt
  same_reports "fr --report: a good dump" good.txt
  report_says "fr --report: a good dump" good.txt "Command: fr good.gba" \
    "Header (dump): title \"WRENLO REPT\", game code \"AWRE\", maker \"01\", version 2" "Header check: OK" \
    "Range: 0x10000 bytes from 0x0 of the ROM (last stage: read, 0x10000 bytes of it)" "Reads: 1" \
    "CRC32: $(crc_of "$work/report-rom.bin")" "SHA-1: $(sha1_of "$work/report-rom.bin")" \
    "MD5: $(md5sum <"$work/report-rom.bin" | cut -d' ' -f1)" "SHA-256: $(sha256sum <"$work/report-rom.bin" | cut -d' ' -f1)" \
    'Database: match "Wrenlo Report (World)"' "Ended: status 0, ok"
  scenario "sr --twice --report: a save read twice" 0 "good.sav" sr good.sav --twice --report save.txt
  same_reports "sr --twice --report: a save read twice" save.txt
  report_says "sr --twice --report: a save read twice" save.txt "Reads: 2, they agree" \
    "SHA-256: $(sha256sum <"$work/report-save.bin" | cut -d' ' -f1)"
  # A write and its read-back, then a comparison that differs.
  make_input report-data.bin 0x2000
  scenario "fw --report: a write verified" 0 "" fw report-data.bin 0x8000 0x2000 --erase --report write.txt
  same_reports "fw --report: a write verified" write.txt
  report_says "fw --report: a write verified" write.txt "Verify: ok" "Bytes: 8192 (0x2000)"
  cp "$native/report-data.bin" "$native/report-other.bin"
  printf '\x00' | dd of="$native/report-other.bin" bs=1 seek=$((0x123)) conv=notrunc status=none
  [ "$(od -An -tx1 -j $((0x123)) -N1 "$native/report-data.bin" | tr -d ' ')" = 00 ] &&
    printf '\x01' | dd of="$native/report-other.bin" bs=1 seek=$((0x123)) conv=notrunc status=none
  cp "$native/report-other.bin" "$wine_dir/report-other.bin"
  scenario "fv --report: a file that differs" 1 "" fv report-other.bin 0x8000 0x2000 --report compare.txt
  same_reports "fv --report: a file that differs" compare.txt
  report_says "fv --report: a file that differs" compare.txt "Verify: failed, 0x1 of 0x2000 bytes differ, the first at 0x8123" \
    "Ended: status 1, verify_failed"
  stop_sims "reports"
fi

# ---- --timeout with a cartridge command ------------------------------------
#
# A command with --timeout 3 held at one write of its transfer: natively
# the simulator stops itself on that W frame (--stop-on-write), under wine
# the bridge or the test winusb.dll holds it (transfer_hold.h). With HOW
# "safe" the hold lets go once the deadline has passed, and the run stops
# at its next safe point; with HOW "never" it never lets go while the run
# lives, so no safe point comes and the run ends itself after the
# deadline's grace.
#
# The tool shows nothing when the deadline passes, so "passed" is known
# from the clock: the line of the cartridge's size comes after the clock
# started, so the deadline is at most 3 s after that line was seen; the
# hold lets go a second later than that (room for a late timer), which
# leaves about two of the grace's three seconds to reach the safe point.
timeout_seconds=3
make_data "$work/timeout-rom.bin" 0x80000
make_data "$work/timeout-old.bin" 100
# seconds_now: the wall clock, in seconds with a fraction.
seconds_now() { date +%s.%N; }
# wait_until SECONDS: until the wall clock has reached SECONDS (a moment
# computed from a condition seen, not a pause of its own).
wait_until() { while awk -v t="$1" -v now="$(seconds_now)" 'BEGIN { exit !(now < t) }'; do sleep 0.01; done; }
# stopped PID: the process is stopped (state T in /proc/PID/stat).
stopped() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^T'; }
# wait_until_stopped PID: up to $guard seconds.
wait_until_stopped() {
  local tries=$((guard * 100))
  while ! stopped "$1" && [ $tries -gt 0 ]; do sleep 0.01; tries=$((tries - 1)); done
  stopped "$1"
}
# release_moment: when the deadline has certainly passed for a run whose
# size line was seen at $size_seen.
release_moment() { awk -v t="$size_seen" -v limit="$timeout_seconds" 'BEGIN { printf "%.3f", t + limit + 1 }'; }
# write_frame_of TRANSCRIPT HOLD: the number of the W frame, counted in the
# transcript's first connection, of the write HOLD names ("read N": the Nth
# long read request on pipe 0; "block N": the Nth data block on pipe 2).
write_frame_of() {
  awk -v kind="${2% *}" -v n="${2#* }" '$1 == "c1" && $3 == ">" && $4 == "W" {
      frames++
      if (kind == "read" && $5 == 0 && $6 == 64 && substr($7, 1, 2) == "01" && substr($7, 7, 2) == "07") seen++
      else if (kind == "block" && $5 == 2 && $6 > 512) seen++
      else next
      if (seen == n) { print frames; exit }
    }' "$1"
}
# timeout_sims OPTIONS...: fresh simulators with OPTIONS and the ROM above,
# the native one to stop on the held W frame ($held_frame, unless empty) of
# its first connection.
timeout_sims() {
  native_sim_options=()
  [ -n "$held_frame" ] && native_sim_options=(--stop-on-write "$held_frame" --fault-connection 1)
  start_sims --loader-resident "$@"
  local started=$? side
  native_sim_options=()
  [ $started = 0 ] || return 1
  load_rom "$work/timeout-rom.bin"
  for side in "$native" "$wine_dir"; do cp "$work/timeout-old.bin" "$side/dump.bin"; done
  same_in_both "a previous report" timeout.txt
}
# find_held_frame HOLD OPTIONS... -- ARGS...: $held_frame, the W frame that
# HOLD names in a native run of ARGS without a hold, on simulators with
# OPTIONS.
find_held_frame() {
  local hold=$1 options=()
  shift
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  held_frame=
  timeout_sims "${options[@]}" || return 1
  run_native "timeout-clean" "$@"
  held_frame=$(write_frame_of "$work/sim-native/transcript.txt" "$hold")
  stop "$bridge_pid"
  stop "$sim_native_pid"
  stop "$sim_wine_pid"
  [ -n "$held_frame" ] || { fail "the frame of $hold in $*" "$(tail -c 300 "$native/timeout-clean.out")"; return 1; }
}
# timed_native_run NAME HOW ARGS...: the native run, its simulator stopped
# on the held frame and let go as HOW says.
timed_native_run() {
  local name=$1 how=$2 status=0
  shift 2
  (cd "$native" && WRENLO_ROOT=$loaders WRENLO_CABLE=$work/sim-native/cable.sock XDG_STATE_HOME=$work/state-native \
    exec timeout --preserve-status -k 5 "$guard" "$native_exe" "$@" > "$name.out" 2> "$name.err") &
  local run=$!
  wait_for_line "$native/$name.out" "SIZE=" && size_seen=$(seconds_now)
  wait_until_stopped "$sim_native_pid" || problems+=("native: the simulator never stopped on frame $held_frame")
  [ "$how" = safe ] && wait_until "$(release_moment)" && kill -CONT "$sim_native_pid"
  wait "$run" || status=$?
  kill -CONT "$sim_native_pid" 2>/dev/null
  echo "$status" > "$native/$name.status"
}
# timed_windows_run NAME HOW HOLD ARGS...: the Windows run, held at HOLD as
# HOW says, through the bridge, or with winusb_path=1 through the test
# winusb.dll.
timed_windows_run() {
  local name=$1 how=$2 hold=$3 status=0 log=$work/bridge.out release=$work/bridge-hold
  shift 3
  local held_line
  held_line=$(held_line_of "$hold")
  if [ "${winusb_path:-0}" = 1 ]; then
    log=$winusb_log release=$work/hold
    rm -f "$winusb_log"
    : > "$work/hold"
  else
    echo "$hold" > "$work/bridge-hold"
  fi
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") WRENLO_TEST_WINUSB_HOLD=$hold \
    WRENLO_TEST_WINUSB_HOLD_FILE=$(winpath "$work/hold") \
    exec timeout --preserve-status -k 5 "$guard" wine "$win_exe" "$@" > "$name.raw" 2> "$name.err") &
  local run=$!
  wait_for_line "$wine_dir/$name.raw" "SIZE=" && size_seen=$(seconds_now)
  wait_for_line "$log" "$held_line" || problems+=("Windows: never held: $(tail -c 300 "$log")")
  [ "$how" = safe ] && wait_until "$(release_moment)" && rm -f "$release"
  wait "$run" || status=$?
  rm -f "$release"
  echo "$status" > "$wine_dir/$name.status"
  sed 's/\r$//' "$wine_dir/$name.raw" > "$wine_dir/$name.out"
}
# timed_outcome NAME TAIL: both runs of NAME ended with status 124 and the
# lines TAIL (the journal's entries written <entry>), wrote the same, every
# mark of the chunks done included, ended their lines in CR LF on Windows
# and left dump.bin and no temporary file.
timed_outcome() {
  local name=$1 tail=$2 side
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = 124 ] || problems+=("${side##*/}: exit status $(cat "$side/$name.status")" "$(tail -c 300 "$side/$name.out")")
    [ "$(tail -n "$(grep -c '' <<<"$tail")" "$side/$name.out" | without_state_paths /dev/stdin)" = "$tail" ] ||
      problems+=("${side##*/}: last lines: $(tail -n 4 "$side/$name.out")")
    cmp -s "$side/dump.bin" "$work/timeout-old.bin" || problems+=("${side##*/}: dump.bin changed")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
  done
  cmp -s <(without_state_paths "$native/$name.out") <(without_state_paths "$wine_dir/$name.out") ||
    problems+=("standard output differs (< native, > Windows):" "$(diff "$native/$name.out" "$wine_dir/$name.out" | head -20)")
  [ "$(bare_line_feeds "$wine_dir/$name.raw")" = 0 ] || problems+=("Windows: lines end in a bare LF: $(od -c "$wine_dir/$name.raw" | tail -n 8)")
}
at_safe_point="Timeout: the command was still running after $timeout_seconds s (--timeout); it stopped at a safe point."
at_once="Timeout: the command was still running after $timeout_seconds s (--timeout), and no safe point came; it ends now.
$mid_command"

# timeout_scenarios PREFIX: side by side, fr with --timeout at a safe point
# and with a transfer that never completes (a ROM of 0x80000 bytes, two
# commands of 0x40000, held at the read request of the 64th chunk, the last
# of the first command), and sw with a transfer that never completes (64
# KiB over a FLASH1M save, held at its fifth block; its save backup,
# whose name holds the time, left out): its journal entry, named, undoes it
# after a power cycle.
timeout_scenarios() {
  local prefix=$1 name backend="Windows driver"
  [ "${winusb_path:-0}" = 1 ] && backend=WinUSB
  local fr_sims=(--rom-size 0x80000)
  find_held_frame "read 64" "${fr_sims[@]}" -- fr clean.bin || return

  name="${prefix}fr --timeout, at a safe point"
  timeout_sims "${fr_sims[@]}" || return
  problems=()
  timed_native_run "$name" safe fr dump.bin --timeout $timeout_seconds --report timeout.txt
  timed_windows_run "$name" safe "read 64" fr dump.bin --timeout $timeout_seconds --report timeout.txt
  timed_outcome "$name" "$at_safe_point
Interrupted: 0x40000 of 0x80000 bytes read from 0x0; dump.bin was not written (a previous file of that name is kept)."
  report "$name: status 124 and the account of a stop, the previous dump kept, on both builds"
  same_reports "$name" timeout.txt "$backend"
  report_says "$name" timeout.txt "Range: 0x80000 bytes from 0x0 of the ROM (last stage: read, 0x40000 bytes of it)" \
    "Ended: status 124, timeout"
  stop_sims "$name"

  name="${prefix}fr --timeout, a transfer that never completes"
  timeout_sims "${fr_sims[@]}" || return
  problems=()
  timed_native_run "$name" never fr dump.bin --timeout $timeout_seconds --report timeout.txt
  timed_windows_run "$name" never "read 64" fr dump.bin --timeout $timeout_seconds --report timeout.txt
  # The 63 chunks before the held request, each with its mark.
  timed_outcome "$name" "$(printf 'R%.0s' {1..63})
$at_once"
  for side in "$native" "$wine_dir"; do
    # Ended at once: no report; the previous one stays.
    [ "$(cat "$side/timeout.txt")" = "a previous report" ] || problems+=("${side##*/}: the previous report changed")
  done
  report "$name: ended at once after the grace, the power-cycle line, status 124, on both builds"
  # The run hung up in the middle of a command, as it says: no breach to look for.
  stop "$bridge_pid"
  stop "$sim_native_pid"
  stop "$sim_wine_pid"

  local sw_sims=(--rom-size 0x100000 --backup-type 6)
  make_input timeout-save.bin $((0x10000))
  find_held_frame "block 5" "${sw_sims[@]}" -- sw timeout-save.bin --no-backup || return
  name="${prefix}sw --timeout, a transfer that never completes"
  timeout_sims "${sw_sims[@]}" || return
  problems=()
  timed_native_run "$name" never sw timeout-save.bin --no-backup --timeout $timeout_seconds
  timed_windows_run "$name" never "block 5" sw timeout-save.bin --no-backup --timeout $timeout_seconds
  timed_outcome "$name" "WWWW
$at_once
The journal keeps entry <entry>: the sw of 0x10000 bytes at 0x0 of the save, cut short.
Power-cycle the handheld, then: wrenlo recover writes the new save; wrenlo recover --undo <entry> puts the old one back."
  report "$name: ended at once after the grace, the power-cycle line and the journal's entry, status 124, on both builds"
  # After a power cycle the entry each run named undoes the write.
  power_cycle save.bin "${sw_sims[@]}" || return
  load_rom "$work/timeout-rom.bin"
  run_native "$name-undo" recover --undo "$(restore_args "$native/$name.out")"
  run_windows "$name-undo" recover --undo "$(restore_args "$wine_dir/$name.out")"
  problems=()
  for side in native wine; do
    cmp -s "$work/sim-$side/save.bin" <(head -c $((0x20000)) /dev/zero | tr '\0' '\377') ||
      problems+=("$side: recover --undo did not bring the blank save back")
  done
  report "$name: recover --undo, after a power cycle, brings the old save back"
  stop_sims "$name, undone"
}
timeout_scenarios ""
