#!/usr/bin/env bash
# Checks an installed wrenlo, from the installed files only: each file is
# where it belongs; the installed programs run (--version, and a flash read
# through the installed wrenlo-sim compared with its ROM); each manual page
# renders without warnings and lists exactly the options its program's
# --help lists; bash completion, found the way bash-completion finds it,
# offers the command words, the options, and file names where a file is
# expected.
#
#   installed_tree_test.sh [options] PREFIX       an installed tree (/usr, or a package unpacked)
#   installed_tree_test.sh [options] --install BUILD_DIR
#                                                 cmake --install into a temporary prefix first
# Options:
#   --udev-ids vvvv:pppp   the build installed the rule for these IDs (empty or
#                          absent: the template is in the documentation)
#   --version VERSION      the version wrenlo --version must report
#
# Ends with "N passed, N failed"; any failure makes the status 1.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

udev_ids=""
version=""
install_from=""
prefix=""
while [ $# -gt 0 ]; do
  case $1 in
    --udev-ids) udev_ids=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --install) install_from=$2; shift 2 ;;
    *) prefix=$1; shift ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-installed.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# The runs' journal and caches in the test's own directory: never the
# developer's, where a change left waiting would be announced by every run.
export XDG_STATE_HOME=$work/state XDG_CACHE_HOME=$work/cache

if [ -n "$install_from" ]; then
  prefix=$work/prefix
  cmake --install "$install_from" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "cmake --install failed"; exit 1; }
fi
[ -n "$prefix" ] || { echo "usage: $0 [--udev-ids IDS] [--version V] PREFIX | --install BUILD_DIR" >&2; exit 2; }
prefix=$(cd "$prefix" 2>/dev/null && pwd) || { echo "$0: no installed tree at $prefix" >&2; exit 2; }
wrenlo=$prefix/bin/wrenlo
sim=$prefix/bin/wrenlo-sim
docdir=$prefix/share/doc/wrenlo

# pass, fail and check, and the closing line.
source "$repo/scripts/lib/checks.sh"

echo "== the installed files under $prefix"
for file in bin/wrenlo bin/wrenlo-sim; do
  check "$file is an executable" test -x "$prefix/$file"
done
for file in share/man/man1/wrenlo.1.gz share/man/man1/wrenlo-sim.1.gz share/bash-completion/completions/wrenlo \
  share/doc/wrenlo/README.md share/doc/wrenlo/docs/usb.md share/doc/wrenlo/docs/simulator.md; do
  check "$file" test -f "$prefix/$file"
done
rule=$prefix/lib/udev/rules.d/70-wrenlo.rules
if [ -n "$udev_ids" ]; then
  vendor=${udev_ids%%:*} product=${udev_ids#*:}
  check "the udev rule names the cable $udev_ids" \
    grep -q "^SUBSYSTEM==\"usb\", .*ATTR{idVendor}==\"$vendor\", ATTR{idProduct}==\"$product\", TAG+=\"uaccess\"$" "$rule"
  check "the installed rule has nothing left to fill in" eval '! grep -q "VVVV\|PPPP" "$rule"'
  check "no template beside it in the documentation" test ! -e "$docdir/udev/70-wrenlo.rules"
else
  check "no udev rule without the cable's IDs" test ! -e "$rule"
  check "the rule's template is in the documentation" cmp -s "$docdir/udev/70-wrenlo.rules" "$repo/packaging/udev/70-wrenlo.rules"
  check "with its note" grep -q "is a template" "$docdir/udev/README"
fi

echo "== the installed programs run"
"$wrenlo" --version >"$work/version.out" 2>&1
status=$?
if [ $status -eq 0 ] && sed -n 2p "$work/version.out" | grep -qx "wrenlo ${version:-[0-9][0-9.]*}"; then
  pass "wrenlo --version: $(sed -n 2p "$work/version.out")"
else
  fail "wrenlo --version (status $status)" "$(cat "$work/version.out")"
fi

# A made-up cartridge (never a real game) and made-up loader files, which
# the simulator recognises when they are uploaded.
mkdir -p "$work/run/root/agb/devkitadv/wramloader" "$work/run/root/agb/devkitadv/fwbulib_hs"
head -c 3000 /dev/urandom >"$work/run/root/agb/devkitadv/wramloader/fwlib.bin"
head -c 1500 /dev/urandom >"$work/run/root/agb/devkitadv/fwbulib_hs/fwlib.bin"
head -c $((0x30000)) /dev/urandom >"$work/run/cart.rom"
(cd "$work/run" && exec "$sim" --socket "$work/run/cable.sock" --loader-root "$work/run/root" --rom cart.rom \
  --erase-block 0x10000 >sim.out 2>sim.err) &
sim_pid=$!
# Up to 60 s: a guard for a loaded machine, not a timing check.
for _ in $(seq 1 1200); do grep -q '^ready' "$work/run/sim.out" 2>/dev/null && break; sleep 0.05; done
(cd "$work/run" && WRENLO_ROOT=$work/run/root WRENLO_CABLE=$work/run/cable.sock exec "$wrenlo" fr dump.bin \
  >fr.out 2>fr.err)
status=$?
if [ $status -eq 0 ] && cmp -s "$work/run/dump.bin" "$work/run/cart.rom"; then
  pass "wrenlo fr through wrenlo-sim: the dump is the cartridge's ROM"
else
  fail "wrenlo fr through wrenlo-sim (status $status)" "$(cat "$work/run/fr.out" "$work/run/fr.err" "$work/run/sim.err")"
fi
# gzip's trailer holds the CRC32 of the data (zlib's), little-endian.
crc=$(gzip -c "$work/run/cart.rom" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')
sha1=$(sha1sum <"$work/run/cart.rom" | cut -d' ' -f1)
check "its hash line is the ROM's" grep -qx "CRC32=$crc SHA1=$sha1" "$work/run/fr.out"
kill "$sim_pid" 2>/dev/null
wait "$sim_pid" 2>/dev/null
sim_pid=""

echo "== the installed wrenlo points at the installed files"
# Without WRENLO_USB, and no cable looked for by any other way.
(cd "$work/run" && exec env -u WRENLO_USB -u WRENLO_CABLE WRENLO_ROOT="$work/run/root" "$wrenlo" doctor \
  >doctor.out 2>&1)
check "doctor names no file of the source tree" eval '! grep -qF "$repo" "$work/run/doctor.out"'
if grep -q "^libusb: not in this build" "$work/version.out"; then
  pass "(no libusb in this build: no USB setting to look at)"
elif [ -n "$udev_ids" ]; then
  check "doctor takes the IDs built in for a WRENLO_USB not set" \
    grep -q "^WRENLO_USB: .*the IDs this build was made for" "$work/run/doctor.out"
else
  check "doctor says to keep WRENLO_USB in the shell's profile" \
    grep -q "^WRENLO_USB: not set: .*keep it in your shell's profile" "$work/run/doctor.out"
  # Not set and no IDs built in: the run stops before any device is looked at.
  (cd "$work/run" && exec env -u WRENLO_USB -u WRENLO_CABLE WRENLO_ROOT="$work/run/root" "$wrenlo" fe \
    >fe.out 2>fe.err)
  check "the no-cable message names the installed docs/usb.md" \
    grep -q "(see /[^ ]*/share/doc/wrenlo/docs/usb.md)\.$" "$work/run/fe.err"
  check "and no file of the source tree" eval '! grep -qF "$repo" "$work/run/fe.err"'
fi

echo "== the manual pages list what --help lists"
# The options a program's --help lists: its lines "  --name ...".
help_options() { "$1" --help 2>&1 | sed -n 's/^  \(--[a-z0-9-]*\).*/\1/p' | sort -u; }
# The options a rendered manual page lists: tags "       --name" (in SECTION only, when given).
man_options() {
  awk -v section="${2:-}" 'section == "" { print; next } /^[A-Z]/ { inside = ($0 == section); next } inside' "$1" |
    sed -n 's/^       \(--[a-z0-9-]*\).*/\1/p' | sort -u
}
for program in wrenlo wrenlo-sim; do
  LC_ALL=C MANWIDTH=200 man --warnings -M "$prefix/share/man" "$program" >"$work/$program.man" 2>"$work/$program.man-warnings"
  status=$?
  if [ $status -eq 0 ] && [ ! -s "$work/$program.man-warnings" ]; then
    pass "man $program renders without warnings"
  else
    fail "man $program renders without warnings (status $status)" "$(cat "$work/$program.man-warnings")"
  fi
  section=""
  [ "$program" = wrenlo ] && section=OPTIONS
  help_options "$prefix/bin/$program" >"$work/$program.help-options"
  man_options "$work/$program.man" "$section" >"$work/$program.man-options"
  if [ -s "$work/$program.help-options" ] && cmp -s "$work/$program.help-options" "$work/$program.man-options"; then
    pass "man $program lists the $(wc -l <"$work/$program.help-options") options of $program --help${section:+ in $section}"
  else
    fail "man $program lists the options of $program --help" \
      "$(diff "$work/$program.help-options" "$work/$program.man-options" | sed -n 's/^</--help only:/p; s/^>/man only:  /p')"
  fi
done
for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "JSON REPORT" ENVIRONMENT FILES "SEE ALSO"; do
  check "man wrenlo has $section" grep -qx "$section" "$work/wrenlo.man"
done
check "man wrenlo describes info, fv, sv and doctor once each" eval \
  'for word in info fv sv doctor; do [ "$(sed -n "/^DESCRIPTION/,/^OPTIONS/p" "$work/wrenlo.man" | grep -c "^       wrenlo $word")" = 1 ] || exit 1; done'
check "man wrenlo's synopsis has every command" eval \
  'for word in fr fw fa fe sr sw pgm_file rtc info fv sv; do sed -n "/^SYNOPSIS/,/^DESCRIPTION/p" "$work/wrenlo.man" | grep -q "wrenlo $word" || exit 1; done'

echo "== bash completion"
mkdir -p "$work/files/folder"
touch "$work/files/dump.bin" "$work/files/game.gba" "$work/files/gba.dat" "$work/files/--odd.gba"
help_options "$wrenlo" | tr '\n' ' ' >"$work/options"
# Runs in a shell of its own: bash-completion sets shell options of its own.
(
  cd "$work/files" || exit 1
  export PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_USER_DIR="$work/nowhere"
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # As bash-completion does for a command it meets first.
  __load_completion wrenlo
  registered=$(complete -p wrenlo 2>/dev/null)
  [[ $registered =~ -F\ ([^ ]+)\ wrenlo$ ]] || { echo "FAIL  complete -p wrenlo: '$registered'"; exit 1; }
  function=${BASH_REMATCH[1]}
  echo "ok    bash-completion loads the installed completion: $registered"

  # offered LINE: what completion offers at the end of LINE, sorted, on one
  # line. The words are split as bash splits them (an "=" is a word).
  offered() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    local word
    COMP_WORDS=()
    for word in $COMP_LINE; do
      while [[ $word == *=* ]]; do
        [[ ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
        COMP_WORDS+=("=")
        word=${word#*=}
      done
      [[ $word ]] && COMP_WORDS+=("$word")
    done
    [[ $COMP_LINE == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" wrenlo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
  }
  files='--odd.gba dump.bin folder game.gba gba.dat'
  commands='doctor fa fe fr fv fw info recover rtc sr sv sw'
  options=$(tr ' ' '\n' <"$work/options" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  failures=0
  expect() {
    local got
    got=$(offered "$1")
    if [ "$got" = "$2" ]; then
      echo "ok    completion of '$1': ${2:-nothing}"
    else
      echo "FAIL  completion of '$1'"
      echo "      expected: ${2:-nothing}"
      echo "      offered:  ${got:-nothing}"
      failures=$((failures + 1))
    fi
  }
  for option in --no-verify --erase --fix-header --trim --json --help --version; do
    [[ " $options " == *" $option "* ]] || { echo "FAIL  --help lists $option"; failures=$((failures + 1)); }
  done
  expect "wrenlo " "$(printf '%s\n' $commands $files | sort | tr '\n' ' ' | sed 's/ $//')"
  expect "wrenlo f" "fa fe folder fr fv fw"
  expect "wrenlo fv g" "game.gba gba.dat"
  expect "wrenlo i" "info"
  expect "wrenlo d" "doctor dump.bin"
  expect "wrenlo doctor " ""
  expect "wrenlo --" "$options"
  expect "wrenlo fw dump.bin 0x100 16k --j" "--json"
  # After a command, only the options it takes; before one, all of them.
  expect "wrenlo --no" "--no-backup --no-verify"
  expect "wrenlo sw --no" "--no-backup --no-verify"
  expect "wrenlo FA --no" "--no-verify"
  expect "wrenlo fr --no" ""
  expect "wrenlo fw --e" "--erase"
  expect "wrenlo fe --e" ""
  expect "wrenlo game.gba --r" "--read-only --root"
  expect "wrenlo rtc --t" "--timeout --trace --trace-full"
  expect "wrenlo fr out.bin --t" "--timeout --trace --trace-full --trim --twice"
  # The options of every cartridge command, and of every command but doctor.
  expect "wrenlo fr --re" "--report"
  # --report's FILE may be left out: an option after it is the next option.
  expect "wrenlo fr --report g" "game.gba gba.dat"
  expect "wrenlo fr folder/ --report --tw" "--twice"
  expect "wrenlo fr --report --tw" "--twice"
  expect "wrenlo fr --report r.txt --tw" "--twice"
  expect "wrenlo --report r.txt fr " "$files"
  expect "wrenlo --report --json fr " "$files"
  expect "wrenlo game.gba --re" "--read-only"
  expect "wrenlo info --ti" "--timeout"
  expect "wrenlo game.gba --ti" "--timeout"
  expect "wrenlo doctor --ti" ""
  expect "wrenlo my.gba --ju" "--junit"
  expect "wrenlo --no-verify fr " "$files"
  expect "wrenlo FR g" "game.gba gba.dat"
  expect "wrenlo sw --no-verify d" "dump.bin"
  expect "wrenlo rtc " "$files"
  expect "wrenlo info g" "game.gba gba.dat"
  expect "wrenlo fr dump.bin " ""
  expect "wrenlo fr dump.bin 0 " ""
  expect "wrenlo fe " ""
  expect "wrenlo game.gba " ""
  expect "wrenlo -- --" "--odd.gba"
  expect "wrenlo fr -- --" "--odd.gba"
  if [[ " $options " == *" --dat "* ]]; then
    expect "wrenlo --dat g" "game.gba gba.dat"
    expect "wrenlo --dat=g" "game.gba gba.dat"
    expect "wrenlo --dat gba.dat fr d" "dump.bin"
    expect "wrenlo fr --dat gba.dat " "$files"
    expect "wrenlo --dat=gba.dat f" "fa fe folder fr fv fw"
  fi
  exit $((failures > 0))
) | tee "$work/completion.out"
completion_status=${PIPESTATUS[0]}
passed=$((passed + $(grep -c '^ok' "$work/completion.out")))
failed=$((failed + $(grep -c '^FAIL' "$work/completion.out")))
[ "$completion_status" -eq 0 ] || grep -q '^FAIL' "$work/completion.out" || fail "bash completion (status $completion_status)"

echo
checks_summary
