# Scenarios of scripts/test-windows.sh about the files of a run, sourced by
# it once the cable is registered: names Windows would change or read as a
# device, outputs that would land on another file of the run, a comparison
# of no bytes, a symbolic link as the output, a reader gone from standard
# output, a program's text as bytes, a second Ctrl-C, and the table of
# database files read by both builds' XML readers.

echo "== end to end: names and the files of a run"

# both_files NAME CONTENT: the same file in both working directories.
both_files() {
  printf '%s' "$2" > "$native/$1"
  cp "$native/$1" "$wine_dir/$1"
}
# listing DIR: the names in DIR, the runs' own records aside.
listing() { (cd "$1" && ls -A | grep -v '\.\(out\|raw\|err\|status\)$'); }

# Names Windows would change (trailing dots and spaces), cannot hold, or
# reads as a device or another drive's current folder: refused before the
# cable as output, input and program file, with the reason; Linux makes
# these names exactly (RunFiles.NamesAreTakenExactly).
refused_names=("trail." "trail..." "sp " "sp. ." "x.gba." "a<b.bin" "a|b.bin" "a*b.bin" 'a"b.bin' "a?b.bin"
  $'a\x01b.bin' "nul.txt" "com1.txt" "AUX" "COM1" "NUL.bin" "NUL:" "CON" "COM¹" "LPT².txt" "C:x.bin")
if start_sims --rom-size 0x20000 --loader-resident; then
  printf 'keep' > "$wine_dir/trail"
  printf 'keep' > "$wine_dir/sp"
  make_data "$wine_dir/x.gba" 0x1000
  before=$(listing "$wine_dir")
  connections=$(grep -c '' "$work/sim-wine/transcript.txt" 2>/dev/null || echo 0)
  for name in "${refused_names[@]}"; do
    for form in output input program; do
      case $form in
        output) args=(fr "$name" 0 0x100) ;;
        input) args=(fw "$name") ;;
        program) args=("$name") ;;
      esac
      run_windows "refused-name" "${args[@]}"
      problems=()
      [ "$(cat "$wine_dir/refused-name.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/refused-name.status")")
      expected="$banner
Can't open $(printf '%s' "$name" | sed 's/\x01/\\x01/') file."
      [ "$form" = program ] && expected="$expected
$usage"
      [ "$(cat "$wine_dir/refused-name.out")" = "$expected" ] || problems+=("standard output: $(cat "$wine_dir/refused-name.out")")
      reason=$(tr -d '\r' <"$wine_dir/refused-name.err")
      case $reason in
        "wrenlo: can't open "*": Windows drops the dots and spaces at the end of a name"* | \
          "wrenlo: can't open "*": a name on Windows cannot hold"* | \
          "wrenlo: can't open "*": CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices"* | \
          "wrenlo: can't open "*": a drive letter with no \\ after it"*) ;;
        *) problems+=("standard error: $reason") ;;
      esac
      [ "$(listing "$wine_dir")" = "$before" ] || problems+=("the folder changed: $(listing "$wine_dir" | tr '\n' ' ')")
      report "$form name $(printf '%q' "$name") refused before the cable: ${reason##*: }"
    done
  done
  problems=()
  [ "$(cat "$wine_dir/trail")" = keep ] && [ "$(cat "$wine_dir/sp")" = keep ] || problems+=("trail or sp changed")
  [ "$(grep -c '' "$work/sim-wine/transcript.txt" 2>/dev/null || echo 0)" = "$connections" ] ||
    problems+=("a refused run reached the cable")
  report "no refused name reached the cable or changed trail and sp"
  # NUL itself is the device that keeps nothing, as /dev/null is.
  run_windows "nul-output" fr NUL 0 0x100
  problems=()
  [ "$(cat "$wine_dir/nul-output.status")" = 0 ] || problems+=("exit status $(cat "$wine_dir/nul-output.status")" "$(cat "$wine_dir/nul-output.out")")
  report "fr NUL reads into the empty device"

  # A symbolic link as the output: the file it leads to is replaced, the
  # link stays, on both builds.
  for side in "$native" "$wine_dir"; do
    rm -f "$side/link.bin" "$side/target.bin"
    printf 'old' > "$side/target.bin"
    ln -s target.bin "$side/link.bin"
  done
  scenario "flash read into a symbolic link" 0 "target.bin" fr link.bin 0 0x100
  problems=()
  for side in "$native" "$wine_dir"; do
    [ -L "$side/link.bin" ] && [ "$(readlink "$side/link.bin")" = target.bin ] || problems+=("${side##*/}: the link was replaced")
    [ "$(wc -c <"$side/target.bin")" = 256 ] || problems+=("${side##*/}: target.bin holds $(wc -c <"$side/target.bin") bytes")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
  done
  report "a symbolic link as the output keeps the link and replaces its file, on both builds"

  # Outputs that are a file of the run, by any name; the same refusal on both.
  both_files gba.dat '<datafile/>'
  for side in "$native" "$wine_dir"; do
    rm -f "$side/link.dat" "$side/o.bin"
    ln -s gba.dat "$side/link.dat"
    mkdir -p "$side/d"
  done
  output_refusal() { printf '%s\n%s\n%s' "$banner" "$1" "$usage"; }
  scenario "the database as the output" 255 "gba.dat" fr gba.dat --dat gba.dat
  check "the database as the output: refused with its line" \
    grep -qx "The output file gba.dat is the database file gba.dat: give the output a file of its own." "$wine_dir/the database as the output.out"
  scenario "a link to the database as the output" 255 "gba.dat" fr link.dat --dat gba.dat
  scenario "the trace over the output, through a folder and back" 255 "" fr o.bin 0 16 --trace d/../o.bin
  scenario "the trace over the output, with a leading dot" 255 "" fr o.bin 0 16 --trace ./o.bin
  problems=()
  for side in "$native" "$wine_dir"; do
    [ -e "$side/o.bin" ] && problems+=("${side##*/}: o.bin was made")
    [ "$(cat "$side/gba.dat")" = '<datafile/>' ] || problems+=("${side##*/}: gba.dat changed")
  done
  report "nothing was written over the database or as o.bin"
  # A loader file as the output: the message names its full path, which
  # differs by build; the refusal and the file do not.
  loader_copy=$(cat "$loaders/agb/devkitadv/wramloader/fwlib.bin" | od -An -tx1 | tr -d ' \n')
  run_native "loader-output" fr ../loaders/agb/devkitadv/wramloader/fwlib.bin 0 0x100
  run_windows "loader-output" fr ../loaders/agb/devkitadv/wramloader/fwlib.bin 0 0x100
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/loader-output.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/loader-output.status")")
    grep -q '^The output file ../loaders/agb/devkitadv/wramloader/fwlib.bin is the loader file .*wramloader.fwlib\.bin: give the output a file of its own\.$' \
      "$side/loader-output.out" || problems+=("${side##*/}: $(head -n 3 "$side/loader-output.out")")
  done
  [ "$(od -An -tx1 "$loaders/agb/devkitadv/wramloader/fwlib.bin" | tr -d ' \n')" = "$loader_copy" ] ||
    problems+=("the loader file changed")
  report "a loader file as the output is refused on both builds"
  if [ -n "${state:-}" ]; then
    run_windows "state-output" fr "$state\\dump.bin"
    problems=()
    [ "$(cat "$wine_dir/state-output.status")" = 255 ] || problems+=("exit status $(cat "$wine_dir/state-output.status")")
    grep -qF "The output file $state\\dump.bin lies in the state directory $state, which holds what runs leave for recovery: give it a file elsewhere." \
      "$wine_dir/state-output.out" || problems+=("$(head -n 3 "$wine_dir/state-output.out")")
    report "an output in %LOCALAPPDATA%\\wrenlo is refused"
  fi

  # Comparing with nothing is no "Verify OK.".
  make_input empty.bin 0
  scenario "fv of an empty file" 255 "" fv empty.bin
  scenario "sv of an empty file" 255 "" sv empty.bin
  check "fv of an empty file: said so" \
    grep -qx "empty.bin file is empty: there is nothing to compare." "$wine_dir/fv of an empty file.out"
  stop_sims "names and the files of a run"
fi

# A program's names: the same rule, with --root and without.
make_input prog.gba 0x100
cat > "$work/program-names.txt" <<'SCRIPT'
open "trail.txt." mode=0x602
open "sp.txt " mode=0x602
open "a<b.txt" mode=0x602
open "com1.txt" mode=0x602
open "made.txt" mode=0x602
close fd=@5
idle
end close
SCRIPT
program_name_refusals='wrenlo: refused to open "trail.txt.": Windows drops the dots and spaces at the end of a name, so another file would be used (such a name can be made only in the \\?\ form, which Explorer and most programs cannot then open or delete)
wrenlo: refused to open "sp.txt ": Windows drops the dots and spaces at the end of a name, so another file would be used (such a name can be made only in the \\?\ form, which Explorer and most programs cannot then open or delete)
wrenlo: refused to open "a<b.txt": a name on Windows cannot hold < > : " | ? * or a control character
wrenlo: refused to open "com1.txt": CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 name devices on Windows, in every folder and with any extension; of them only NUL itself is taken, as the device that keeps nothing'
for root in "" box; do
  start_sims --script "$work/program-names.txt" || break
  rm -rf "$wine_dir/box"
  mkdir -p "$wine_dir/box"
  folder=$wine_dir
  [ -n "$root" ] && folder=$wine_dir/box
  printf 'keep' > "$folder/trail.txt"
  printf 'keep' > "$folder/sp.txt"
  run_windows "program-names" ${root:+--root "$root"} prog.gba
  problems=()
  expected=$program_name_refusals
  # Beneath --root a device name is refused as one that leads out of it.
  [ -n "$root" ] && expected="${program_name_refusals%wrenlo: refused to open \"com1.txt\"*}wrenlo: refused to open \"com1.txt\": a device or network name is outside --root box"
  [ "$(tr -d '\r' <"$wine_dir/program-names.err")" = "$expected" ] ||
    problems+=("standard error:" "$(tr -d '\r' <"$wine_dir/program-names.err")")
  [ "$(grep -c "fd=-1$" "$work/sim-wine/results.txt")" = 4 ] || problems+=("not every refused name got -1")
  [ "$(cat "$folder/trail.txt")" = keep ] && [ "$(cat "$folder/sp.txt")" = keep ] || problems+=("trail.txt or sp.txt changed")
  [ -e "$folder/made.txt" ] || problems+=("made.txt was not made")
  report "a program's names Windows would change are refused${root:+ under --root}"
  stop_sims "a program's names${root:+ under --root}"
done

# A program's text reaches standard output as its bytes on both builds;
# the tool's own lines keep the platform's line ends.
cat > "$work/text-script.txt" <<'SCRIPT'
print "mid\nline\r\n"
idle
end close
SCRIPT
if start_sims --script "$work/text-script.txt"; then
  run_native "program-text" prog.gba
  run_windows "program-text" prog.gba
  hex_text() { od -An -tx1 -v "$1" | tr -d ' \n'; }
  problems=()
  for side in "$native/program-text.out" "$wine_dir/program-text.raw"; do
    [[ $(hex_text "$side") == *6d69640a6c696e650d0a* ]] || problems+=("${side##*/}: $(hex_text "$side" | head -c 400)")
  done
  [[ $(hex_text "$wine_dir/program-text.raw") == *0d0d0a* ]] && problems+=("Windows: CR CR LF")
  [ "$(cat "$native/program-text.status")" = "$(cat "$wine_dir/program-text.status")" ] ||
    problems+=("exit status: native $(cat "$native/program-text.status"), Windows $(cat "$wine_dir/program-text.status")")
  # The tool's own lines: CR LF on Windows; the program's bare LF is its own.
  [ "$(bare_line_feeds "$wine_dir/program-text.raw")" = 1 ] || problems+=("bare LFs: $(bare_line_feeds "$wine_dir/program-text.raw")")
  report "a program's text arrives as its bytes on both builds"
  stop_sims "program text"
fi

# fr - | head -c 10: the reader goes away; both builds stop at a safe point
# with the same line and status 141.
if start_sims --rom-size 0x400000 --loader-resident; then
  (cd "$native" && WRENLO_ROOT=$loaders WRENLO_CABLE=$work/sim-native/cable.sock XDG_STATE_HOME=$work/state-native \
    timeout -k 5 "$guard" "$native_exe" fr - 2> head.err | head -c 10 > head.bin; echo "${PIPESTATUS[0]}" > head.status)
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") timeout -k 5 "$guard" wine "$win_exe" fr - 2> head.err |
    head -c 10 > head.bin; echo "${PIPESTATUS[0]}" > head.status)
  problems=()
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/head.status")" = 141 ] || problems+=("${side##*/}: exit status $(cat "$side/head.status")")
    tr -d '\r' <"$side/head.err" | grep -q '^Interrupted: 0x[0-9A-F]* of 0x400000 bytes read from 0x0, and written to standard output\.$' ||
      problems+=("${side##*/}: $(tr -d '\r' <"$side/head.err" | tail -n 3)")
    [ "$(wc -c <"$side/head.bin")" = 10 ] || problems+=("${side##*/}: head got $(wc -c <"$side/head.bin") bytes")
  done
  report "fr - | head -c 10: a reader gone stops the run at a safe point on both builds"
  stop_sims "a reader gone"
fi

# A second Ctrl-C ends the run at once with the status of a Ctrl-C
# (0xC000013A, of which the shell sees 0x3A), in a flash read and in both
# phases of fw --erase (the old blocks being kept, the blocks being
# rewritten). The bridge holds the write HOLD names (transfer_hold.h) and
# never lets it go while the run lives, so the run cannot reach a safe point
# however late the Ctrl-Cs come; it gets them until it is gone: the first is
# only noted.
twice_stopped_run() {  # NAME HOLD ARGS...
  local name=$1 hold=$2
  shift 2
  local held_line
  held_line=$(held_line_of "$hold")
  echo "$hold" > "$work/bridge-hold"
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") exec wine "$win_exe" "$@" > "$name.raw" 2> "$name.err") &
  local run=$! tries=$((guard * 10)) status=0
  wait_for_line "$work/bridge.out" "$held_line" || problems+=("never held: $(tail -c 300 "$work/bridge.out")")
  while [ $tries -gt 0 ] && sed 's/.*) //' "/proc/$run/stat" 2>/dev/null | grep -q '^[^Z]'; do
    kill -INT "$run" 2>/dev/null
    sleep 0.1
    tries=$((tries - 1))
  done
  wait "$run" || status=$?
  rm -f "$work/bridge-hold"
  echo "$status" > "$wine_dir/$name.status"
  sed 's/\r$//' "$wine_dir/$name.raw" > "$wine_dir/$name.out"
}
second_ctrl_c_checks() {  # NAME
  [ "$(cat "$wine_dir/$1.status")" = $((0x3A)) ] || problems+=("exit status $(cat "$wine_dir/$1.status")")
  # A journal entry waiting: its two lines follow, naming wrenlo recover.
  local lines=1
  [ "$(tail -n 1 "$wine_dir/$1.out")" = "To finish the write, power-cycle the handheld, then run: wrenlo recover" ] &&
    tail -n 2 "$wine_dir/$1.out" | head -n 1 | grep -q '^The journal keeps entry .*, cut short\.$' && lines=3
  [ "$(tail -n "$lines" "$wine_dir/$1.out" | head -n 1)" = "$mid_command" ] ||
    problems+=("last line: $(tail -c 300 "$wine_dir/$1.out")")
  grep -q '^Interrupted' "$wine_dir/$1.out" && problems+=("the run stopped at a safe point instead")
}
make_data "$wine_dir/dump.bin" 100
cp "$wine_dir/dump.bin" "$work/old-dump.bin"
if start_sims --rom-size 0x400000 --loader-resident; then
  problems=()
  twice_stopped_run "fr-twice" "read 3" fr dump.bin
  second_ctrl_c_checks "fr-twice"
  cmp -s "$wine_dir/dump.bin" "$work/old-dump.bin" || problems+=("dump.bin changed")
  no_temporary_files "$wine_dir" || problems+=("a temporary file was left")
  report "flash read, Ctrl-C twice: ended at once with the Ctrl-C status, the previous dump kept"
  # The run hung up in the middle of a command, as it says: no breach to look for.
  stop "$bridge_pid"
  stop "$sim_native_pid"
  stop "$sim_wine_pid"
fi
# Long phases (erase blocks of 4 MiB: almost 4 MiB kept after the data, 12
# MiB erased and written), so the run is caught in the phase its mark shows.
make_input erase-twice.bin $((0x800000))
kept_line='The change is recorded in the journal as entry .*; if the run is cut short, wrenlo recover finishes it\.$'
for phase in keeping rewriting; do
  start_sims --rom-size 0x1000000 --erase-block 0x400000 --loader-resident || break
  # Keeping reads the old blocks; every data block is the rewrite's.
  hold="read 3"
  [ $phase = rewriting ] && hold="block 3"
  problems=()
  twice_stopped_run "erase-twice-$phase" "$hold" fw erase-twice.bin 0x4100 0x800000 --erase
  second_ctrl_c_checks "erase-twice-$phase"
  out=$wine_dir/erase-twice-$phase.out
  if [ $phase = keeping ]; then
    grep -q "$kept_line" "$out" && problems+=("the blocks were kept already: $(tail -c 300 "$out")")
  else
    # The journal's entry was named when the erase began; nothing was verified yet.
    grep -q "$kept_line" "$out" || problems+=("no journal entry named: $(tail -c 400 "$out")")
    grep -q 'V' <(tail -n 2 "$out") && problems+=("the run was verifying already: $(tail -c 300 "$out")")
  fi
  report "fw --erase, Ctrl-C twice while the blocks are $phase: ended at once with the Ctrl-C status"
  stop "$bridge_pid"
  stop "$sim_native_pid"
  stop "$sim_wine_pid"
  # The journal's entry this run left is not for the next, whose write over
  # the same range it would refuse.
  [ -n "${unix_state:-}" ] && rm -f "$unix_state"/journal/entry-*.journal
done

# The table of database files, read by expat natively and by XmlLite on
# Windows: the same verdict on the same line.
if start_sims --rom-size 0x8000 --loader-resident; then
  make_input table-rom.bin 0x8000
  scenario "flash write for the database table" 0 "" fw table-rom.bin
  blank_crc=$(gzip -c "$native/table-rom.bin" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')
  entry='<game name="Blank"><rom size="32768" crc="'$blank_crc'"/></game>'
  both_files db-match.xml "<datafile>$entry</datafile>"
  both_files db-subset.xml '<?xml version="1.0"?>
<!DOCTYPE datafile [
<!ENTITY t "Title &amp; Co">
]>
<datafile><game name="&t;"><rom size="32768" crc="'$blank_crc'"/></game></datafile>'
  both_files db-unused-external.xml '<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY e SYSTEM "file:///etc/hostname">]>
'"<datafile>$entry</datafile>"
  both_files db-parameter.xml '<?xml version="1.0"?>
<!DOCTYPE d [<!ENTITY % p "x">]>
'"<datafile>$entry</datafile>"
  both_files db-attlist.xml '<?xml version="1.0"?>
<!DOCTYPE d [<!ATTLIST rom size CDATA "32768">]>
<datafile><game name="Blank"><rom crc="'$blank_crc'"/></game></datafile>'
  printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<datafile><game name="Caf\xe9">%s</game></datafile>\n' \
    "${entry#<game name=\"Blank\">}" > "$native/db-latin1.xml"
  printf '\xef\xbb\xbf<?xml version="1.0" encoding="UTF-8"?>\n<datafile>%s</datafile>\n' "$entry" > "$native/db-bom.xml"
  printf '<?xml version="1.0" encoding="UTF-16"?>\n<datafile>%s</datafile>\n' "$entry" | iconv -f UTF-8 -t UTF-16 \
    > "$native/db-utf16.xml"
  printf '<datafile><game name="a\0b">%s</game></datafile>\n' "${entry#<game name=\"Blank\">}" > "$native/db-nul.xml"
  for db in latin1 bom utf16 nul; do cp "$native/db-$db.xml" "$wine_dir/db-$db.xml"; done
  for db in match bom utf16; do
    scenario "--dat table: $db" 0 "" fr table.bin --dat "db-$db.xml"
    check "--dat table: $db matches" grep -q '^Database: matches "Blank"' "$wine_dir/--dat table: $db.out"
  done
  # The game's 0x4000 bytes, then blank flash: an entry of the game's size
  # matches the dump's first bytes.
  make_input table-game.bin 0x4000
  scenario "flash erase, for the game" 0 "" fe
  scenario "flash write of a game with blank flash after it" 0 "" fw table-game.bin
  game_crc=$(gzip -c "$native/table-game.bin" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')
  both_files db-prefix.xml '<datafile><game name="Game"><rom size="16384" crc="'$game_crc'"/></game></datafile>'
  scenario "--dat table: prefix" 0 "" fr table.bin --dat db-prefix.xml
  check "--dat table: the first bytes match" \
    grep -qx 'Database: the first 0x4000 bytes match "Game"; the rest is blank.' "$wine_dir/--dat table: prefix.out"
  for db in subset unused-external parameter attlist latin1 nul; do
    run_native "dat-table-$db" fr table.bin --dat "db-$db.xml"
    run_windows "dat-table-$db" fr table.bin --dat "db-$db.xml"
    problems=()
    lines=()
    for side in "$native" "$wine_dir"; do
      [ "$(cat "$side/dat-table-$db.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/dat-table-$db.status")")
      lines+=("$(grep "^Error: can't read the dump database db-$db.xml: " "$side/dat-table-$db.out")")
    done
    if [ "$db" = nul ]; then
      # Each reader words a NUL byte its own way; the line is the same.
      [ "${lines[0]##* at line }" = "${lines[1]##* at line }" ] && [ -n "${lines[0]}" ] ||
        problems+=("native: ${lines[0]}" "Windows: ${lines[1]}")
    else
      [ -n "${lines[0]}" ] && [ "${lines[0]}" = "${lines[1]}" ] || problems+=("native: ${lines[0]}" "Windows: ${lines[1]}")
    fi
    report "--dat table: db-$db.xml refused alike on both builds (${lines[1]#*: })"
  done
  stop_sims "the database table"
fi
