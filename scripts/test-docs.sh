#!/usr/bin/env bash
# The documentation's examples, run as written against the simulator.
#
# Every code block of README.md and docs/*.md is fenced, and its info string
# says what it is:
#   ```console      commands after "$ ", each followed by the output it shows;
#                   run and compared (stdout and stderr together)
#   ```sh           a script; run, and it must end with status 0
#   ```sh skip=WHY  an example that needs what this test cannot give (a real
#                   cable, root, apt, a build, Windows, a package): not run,
#                   a line says so
#   ```text (or any other language) a format, an excerpt, a message: not run
# An example written as an indented block, or a block whose lines start
# with "$ " but is not a console block, fails the test: it would not be run.
#
# Setup of each runnable block (the same for every one, in a fresh folder):
#   - `wrenlo` and `wrenlo-sim` of the build on the PATH (build/release, or
#     the folder given with --build DIR);
#   - the loader files (any bytes do with the simulator) under WRENLO_ROOT;
#   - a simulator at WRENLO_CABLE, started afresh for the block, with a
#     made-up 256 KiB flash cartridge ("WRENLO TEST", game code AWRE,
#     version 2: 192 KiB of text, then blank flash, erase blocks of 64 KiB)
#     and a 32 KiB SRAM save, playing a target script that prints
#     "Hello from the handheld!" and ends the run with status 0;
#   - gba.dat in the folder: a dump database with that cartridge's entry,
#     "Wrenlo Test (World)";
#   - HOME, XDG_RUNTIME_DIR and XDG_STATE_HOME: folders of the block's own.
# Output is compared after the same normalisation on both sides: the value of
# "duration_seconds", dates and times of day (2010/08/01 23:59:07), rates
# (3012 KiB/s), the letters of a temporary name (.wrenlo-Xk3f9a), the time in
# the name of a state file (20261216-180501) and the times of a trace line
# (t=... took=...) are replaced by placeholders, and the block's HOME is shown
# as /home/ann, as a user's would be. A line "..." alone in the shown output
# stands for any number of lines.
#
# Also checked: every option and setting that `wrenlo --help` lists appears
# in README.md.
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$source_dir/build/release
[ "${1:-}" = "--build" ] && build=$(cd "$2" && pwd)

# shellcheck source=lib/checks.sh
. scripts/lib/checks.sh
# shellcheck source=lib/made_up_cartridge.sh
. scripts/lib/made_up_cartridge.sh

wrenlo=$build/src/wrenlo
sim=$build/src/sim/wrenlo-sim
if [ ! -x "$wrenlo" ] || [ ! -x "$sim" ]; then
  echo "test-docs: build wrenlo and wrenlo-sim first (cmake --build build/release)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/setup"
ln -s "$wrenlo" "$work/bin/wrenlo"
ln -s "$sim" "$work/bin/wrenlo-sim"

# ---- the setup every block shares ----
setup=$work/setup
mkdir -p "$setup/root/agb/devkitadv/wramloader" "$setup/root/agb/devkitadv/fwbulib_hs"
head -c 4096 /dev/zero | tr '\0' 'L' > "$setup/root/agb/devkitadv/wramloader/fwlib.bin"
head -c 2048 /dev/zero | tr '\0' 'H' > "$setup/root/agb/devkitadv/fwbulib_hs/fwlib.bin"
made_up_rom "$setup/cart.rom" 'WRENLO TEST' AWRE 2 196608 262144
made_up_save "$setup/cart.sav" 32768
printf 'print "Hello from the handheld!\\n"\nexit 0\n' > "$setup/target.script"
{
  echo '<?xml version="1.0"?>'
  echo '<datafile><header><name>Made-up cartridges</name></header>'
  printf '<game name="Wrenlo Test (World)"><rom name="wrenlo-test.gba" size="262144" crc="%s" sha1="%s"/></game>\n' \
    "$(gzip -c "$setup/cart.rom" | tail -c 8 | od -An -tx4 -N4 | tr -d ' ')" \
    "$(sha1sum "$setup/cart.rom" | cut -d' ' -f1)"
  echo '</datafile>'
} > "$setup/gba.dat"

# ---- the blocks ----
# One record per fenced block: file, line, info string, then the body.
blocks=$work/blocks
mkdir -p "$blocks"
unfenced=$(awk -v out="$blocks" '
  FNR == 1 { fence = 0; blank = 1 }
  # A fence may be indented (a block inside a list item); its lines lose
  # that indentation.
  /^ *```/ {
    if (!fence) {
      fence = 1; n++; indent = index($0, "`") - 1; info = substr($0, indent + 4)
      printf "%s\n%d\n%s\n", FILENAME, FNR, info > (out "/" n ".head")
      printf "" > (out "/" n ".body")
    } else {
      fence = 0; close(out "/" n ".body"); close(out "/" n ".head")
    }
    next
  }
  fence { line = $0; for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2)
          print line > (out "/" n ".body"); next }
  # An indented line after a blank one that looks like a command: an example
  # the test would never run.
  blank && /^    (\$ |wrenlo|WRENLO_|scripts\/|cmake )/ { print FILENAME ":" FNR ": " $0 }
  { blank = ($0 ~ /^[[:space:]]*$/) || (blank && /^    /) }
' README.md docs/*.md)
if [ -n "$unfenced" ]; then
  fail "every command example is in a fenced block the docs test knows" "$unfenced"
else
  pass "every command example is in a fenced block the docs test knows"
fi

normalise() {
  sed -E \
    -e 's/"duration_seconds":[0-9.eE+-]+/"duration_seconds":<seconds>/g' \
    -e 's#[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}#<clock>#g' \
    -e 's#[0-9.]+ (B|KiB|MiB)/s#<rate>#g' \
    -e 's/\.wrenlo-[A-Za-z0-9]{6}/.wrenlo-<temp>/g' \
    -e 's/[0-9]{8}-[0-9]{6}/<time>/g' \
    -e 's/t=[0-9]+ took=[0-9]+/t=<t> took=<t>/g'
}

# Whether the output $2 is what the document shows in $1 ("..." lines match
# any run of lines).
shows() {
  awk '
    NR == FNR { want[++w] = $0; next }
    { got[++g] = $0 }
    END {
      i = 1; j = 1
      while (i <= w) {
        if (want[i] == "...") {
          if (i == w) exit 0
          while (j <= g && got[j] != want[i + 1]) j++
          if (j > g) exit 1
          i++; continue
        }
        if (j > g || got[j] != want[i]) exit 1
        i++; j++
      }
      exit (j <= g)
    }' <(normalise < "$1") <(normalise < "$2")
}

start_simulator() {
  local dir=$1
  "$sim" --socket "$dir/.cart/cable.sock" --loader-root "$setup/root" --rom "$dir/.cart/cart.rom" --rom-type 2 \
    --erase-block 0x10000 --save "$dir/.cart/cart.sav" --backup-type 1 --script "$setup/target.script" \
    > "$dir/.cart/sim.out" 2> "$dir/.cart/sim.err" &
  sim_pid=$!
  # Up to 60 s: a guard for a loaded machine, not a timing check.
  for _ in $(seq 1 1200); do grep -q '^ready' "$dir/.cart/sim.out" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# Runs a block's script in its folder with the setup's environment, in a
# process group of its own so what it starts in the background goes with it.
run_in_block() {
  local dir=$1 script=$2
  (cd "$dir" && env PATH="$work/bin:$PATH" HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" \
     XDG_STATE_HOME="$dir/state" WRENLO_ROOT="$setup/root" WRENLO_CABLE="$dir/.cart/cable.sock" \
     timeout 120 setsid bash "$script")
}

# What a block starts in the background (a simulator of its own) ends with it.
reap='trap '"'"'kill $(jobs -p) 2>/dev/null || true; wait || true'"'"' EXIT'
run_count=0
skip_count=0
block_count=$(find "$blocks" -name '*.head' | wc -l)
for n in $(seq 1 "$block_count"); do
  head=$blocks/$n.head
  file=$(sed -n 1p "$head"); line=$(sed -n 2p "$head"); info=$(sed -n 3p "$head")
  body=$blocks/$n.body
  kind=${info%% *}
  where="$file:$line"
  case "$info" in
    *skip=*)
      echo "skip $where: needs ${info##*skip=}"
      skip_count=$((skip_count + 1))
      continue ;;
  esac
  if [ "$kind" != console ] && [ "$kind" != sh ]; then
    if grep -q '^\$ ' "$body"; then fail "$where: a block with commands is marked \"$kind\", not console" ""; fi
    continue
  fi

  dir=$work/run-$n
  mkdir -p "$dir/home" "$dir/run" "$dir/state" "$dir/.cart"
  chmod 700 "$dir/run"
  cp "$setup/cart.rom" "$setup/cart.sav" "$dir/.cart/"
  cp "$setup/gba.dat" "$dir/"
  sim_pid=""
  if ! start_simulator "$dir"; then
    fail "$where: the simulator started" "$(cat "$dir/.cart/sim.err")"
    continue
  fi

  run_count=$((run_count + 1))
  if [ "$kind" = sh ]; then
    { echo "$reap"; echo 'set -e'; cat "$body"; } > "$dir/.block.sh"
    if output=$(run_in_block "$dir" "$dir/.block.sh" 2>&1); then
      pass "$where runs with status 0"
    else
      fail "$where runs with status 0" "$output"
    fi
  else
    # Each command runs in one shell, after a marker line, so the output of
    # each can be taken apart and compared with what the document shows.
    echo "$reap" > "$dir/.block.sh"
    awk -v dir="$dir" '
      function flush_command() { if (cmd != "") { printf "printf \"\\036%d\\n\"\n{ %s\n} 2>&1\n", c, cmd >> (dir "/.block.sh") } }
      /^\$ / { if (cont) { cmd = cmd "\n" $0; next } flush_command(); c++; cmd = substr($0, 3); cont = /\\$/;
               printf "" > (dir "/.want." c); next }
      cont { cmd = cmd "\n" $0; cont = /\\$/; next }
      { print > (dir "/.want." c) }
      END { flush_command() }' "$body"
    run_in_block "$dir" "$dir/.block.sh" > "$dir/.got" 2>&1
    awk -v dir="$dir" '/^\036[0-9]+$/ { c = substr($0, 2); printf "" > (dir "/.got." c); next } c { print > (dir "/.got." c) }' "$dir/.got"
    c=1
    for got in "$dir"/.got.*; do
      [ -f "$got" ] && sed -i "s#$dir/home#/home/ann#g" "$got"
    done
    while [ -f "$dir/.want.$c" ]; do
      command_line=$(sed -n "$((c))p" <(grep '^\$ ' "$body"))
      if [ -f "$dir/.got.$c" ] && shows "$dir/.want.$c" "$dir/.got.$c"; then
        pass "$where: $command_line"
      else
        fail "$where: $command_line" "$(diff <(normalise < "$dir/.want.$c") <(normalise < "$dir/.got.$c" 2>/dev/null) | head -40)"
      fi
      c=$((c + 1))
    done
  fi
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
done

# ---- --help against the README ----
help=$("$wrenlo" --help)
missing=""
for name in $(printf '%s\n' "$help" | grep -oE '(^|[[:space:],])--[a-z][a-z-]+' | tr -d ' ,' | sort -u) \
            $(printf '%s\n' "$help" | grep -oE 'WRENLO_[A-Z_]+' | sort -u); do
  grep -qF -- "\`$name" README.md || missing="$missing $name"
done
if [ -z "$missing" ]; then
  pass "every option and setting of --help is in README.md"
else
  fail "every option and setting of --help is in README.md" "missing:$missing"
fi

echo "docs examples: $run_count run, $skip_count skipped"
checks_summary
