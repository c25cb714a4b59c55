# The machinery of scripts/test-windows.sh, sourced by it: the builds, the
# wine prefix's environment and the temporary directory, the pass/fail
# record, the runs of wrenlo.exe under wine and of the native wrenlo, and
# the supervision of the simulators and pipe-bridge.exe they talk to. The
# scenarios themselves stay in test-windows.sh.
#
# Expects the working directory to be the repository's root.

repo=$(pwd)
jobs=$(nproc)
guard=120  # seconds: the bound on any one wait; not a timing check
keep=0     # --keep: leave the temporary directory for a look

win_exe=$repo/build-win/src/wrenlo.exe
bridge_exe=$repo/build-win/tests/windows/pipe-bridge.exe
winusb_dll=$repo/build-win/tests/windows/winusb.dll
platform_test_exe=$repo/build-win/tests/windows/windows-platform-test.exe
native_exe=$repo/build-wintest/src/wrenlo
sim_exe=$repo/build-wintest/src/sim/wrenlo-sim

# The background processes started and not yet reaped. A PID is signalled
# only while it is here and still this shell's child: once reaped, the
# number may belong to any process on the machine (another run's wineserver
# included), and must never be killed.
declare -A running=()
passed=0
failed=0

# ---- Set-up ----------------------------------------------------------------

# harness_start [--keep]: installs what is needed, cross-builds the Windows
# programs (build-win) and builds the native ones (build-wintest), then makes
# the temporary directory, points wine at a prefix inside it and arranges the
# clean-up. Exits on a failed build.
harness_start() {
  [ "${1:-}" = "--keep" ] && keep=1

  scripts/install-deps.sh windows || exit 1

  echo "== cross build (mingw-w64, build-win)"
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DWRENLO_WERROR=ON >/dev/null || exit 1
  cmake --build build-win -j"$jobs" --target wrenlo pipe-bridge windows-platform-test winusb-test || exit 1
  echo "== native build (build-wintest)"
  cmake -S . -B build-wintest -G Ninja -DCMAKE_BUILD_TYPE=Release -DWRENLO_TESTS=OFF >/dev/null || exit 1
  cmake --build build-wintest -j"$jobs" --target wrenlo wrenlo-sim || exit 1

  work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-windows.XXXXXX")
  # winusb=n: wine's own winusb.dll, which reaches no device, is never
  # loaded; the test one is installed in the system folder when needed.
  export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winusb=n"
  unset DISPLAY WAYLAND_DISPLAY WRENLO_ROOT WRENLO_CABLE WRENLO_USB
  trap harness_cleanup EXIT
  trap 'exit 130' INT TERM

  native=$work/native  # working directory of the native runs
  wine_dir=$work/wine  # and of the Windows runs
  loaders=$work/loaders
  mkdir -p "$native" "$wine_dir" "$loaders/agb/devkitadv/wramloader" "$loaders/agb/devkitadv/fwbulib_hs"
  make_data "$loaders/agb/devkitadv/wramloader/fwlib.bin" 768
  make_data "$loaders/agb/devkitadv/fwbulib_hs/fwlib.bin" 4660
}

harness_cleanup() {
  local pid
  for pid in "${!running[@]}"; do our_child "$pid" && kill "$pid" 2>/dev/null; done
  timeout 30 wineserver -k 2>/dev/null
  timeout 30 wineserver -w 2>/dev/null
  if [ $keep = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}

# harness_finish: the closing line "N passed, N failed"; fails when anything did.
harness_finish() {
  echo
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# ---- The record ------------------------------------------------------------

# pass NAME, fail NAME [DETAIL...], check NAME COMMAND...
source scripts/lib/checks.sh
# report NAME: passes when the array `problems` is empty.
report() {
  if [ ${#problems[@]} -eq 0 ]; then pass "$1"; else fail "$1" "${problems[@]}"; fi
}

# ---- Files and paths -------------------------------------------------------

# The DOS name wine gives a Unix path (drive Z: is the root).
winpath() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# wait_for_line FILE PATTERN: up to $guard seconds. Looked for every 10 ms:
# a caller that then holds the simulator still must find the run where the
# line left it, not at its end.
wait_for_line() {
  local tries=$((guard * 100))
  while [ $tries -gt 0 ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
    tries=$((tries - 1))
  done
  return 1
}

# held_what HOLD: how the bridge and the test winusb.dll name the write a
# hold (tests/windows/transfer_hold.h) stops at: "block 5" is "data block
# 5", "read 20" is "read request 20".
held_what() {
  local what=${1/block/data block}
  echo "${what/read/read request}"
}
# held_line_of HOLD: the line either prints once the write is held (the
# bridge's lines end in CR LF).
held_line_of() { echo "^held before $(held_what "$1")"$'\r*$'; }

# make_data FILE BYTES: random contents.
make_data() { head -c $(($2)) /dev/urandom > "$1"; }

# make_input NAME BYTES: the same random input file in both working
# directories.
make_input() {
  make_data "$native/$1" "$2"
  cp "$native/$1" "$wine_dir/$1"
}

# no_temporary_files DIR: nothing left of a read's temporary file (a short
# ".wrenlo-..." name beside the target).
no_temporary_files() { ! compgen -G "$1/.wrenlo-*" >/dev/null && ! compgen -G "$1/*.wrenlo-*" >/dev/null; }

# ---- Running wrenlo --------------------------------------------------------

# run_windows NAME ARGS...: wrenlo.exe under wine in $wine_dir; leaves
# NAME.out (CRLF turned into LF), NAME.raw (the bytes as they came),
# NAME.err and NAME.status there. A run the guard ends gets the status of
# its signal (--preserve-status), never 124, which is --timeout's.
run_windows() {
  local name=$1
  shift
  (cd "$wine_dir" && WRENLO_ROOT=$(winpath "$loaders") timeout --preserve-status -k 5 "$guard" wine "$win_exe" "$@" \
    > "$name.raw" 2> "$name.err")
  echo $? > "$wine_dir/$name.status"
  sed 's/\r$//' "$wine_dir/$name.raw" > "$wine_dir/$name.out"
}

# bare_line_feeds FILE: how many LF bytes in FILE have no CR before them.
bare_line_feeds() { od -An -v -tx1 "$1" | tr -s ' \n' '\n\n' | awk '$1 == "0a" && previous != "0d" { n++ } { previous = $1 } END { print n + 0 }'; }

# run_native NAME ARGS...: the native wrenlo in $native against the native
# simulator.
run_native() {
  local name=$1
  shift
  (cd "$native" && WRENLO_ROOT=$loaders WRENLO_CABLE=$work/sim-native/cable.sock XDG_STATE_HOME=$work/state-native \
    timeout --preserve-status -k 5 "$guard" "$native_exe" "$@" > "$name.out" 2> "$name.err")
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
  # Standard error is empty, or with err_starts set (err_starts=TEXT
  # expect_windows ...) one line that begins with TEXT, or with err_exact
  # set exactly that text (CR LF read as LF).
  if [ -n "${err_exact:-}" ]; then
    [ "$(tr -d '\r' <"$wine_dir/$name.err")" = "$err_exact" ] ||
      problems+=("standard error:" "$(diff <(printf '%s\n' "$err_exact") <(tr -d '\r' <"$wine_dir/$name.err") | head -10)")
  elif [ -n "${err_starts:-}" ]; then
    local err
    err=$(tr -d '\r' <"$wine_dir/$name.err")
    [ "${err#"$err_starts"}" != "$err" ] && [ "$(printf '%s\n' "$err" | wc -l)" = 1 ] ||
      problems+=("standard error, expected one line beginning with $err_starts: $(head -c 300 "$wine_dir/$name.err")")
  else
    [ -s "$wine_dir/$name.err" ] && problems+=("standard error: $(head -c 300 "$wine_dir/$name.err")")
  fi
  report "$name"
}

# ---- The cable in wine's registry ------------------------------------------

# register_cable LINK: registers the cable's device interface with LINK as
# its device path.
register_cable() {
  local link=${1//\\/\\\\} template
  template=$(<"$repo/tests/windows/cable.reg.in")
  printf '%s%s%s\n' "${template%%@LINK@*}" "$link" "${template#*@LINK@}" > "$work/cable.reg"
  timeout -k 5 "$guard" wine reg import "$(winpath "$work/cable.reg")" >/dev/null 2>&1
}

# unregister_cable: the cable's driver gone: its device interface removed.
# (wine reg import, unlike wine regedit, ends only once the registry holds
# it all.)
unregister_cable() {
  printf 'REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\{28B0D529-C559-4697-BC5E-7E18A0DC629B}]\n' \
    > "$work/no-cable.reg"
  timeout -k 5 "$guard" wine reg import "$(winpath "$work/no-cable.reg")" >/dev/null 2>&1
}

# The class an INF for the cable names in DeviceInterfaceGUIDs.
winusb_interface_class='{9A3F1C20-5B7E-4D2A-8C41-2E6F0B9D7A15}'

# multi_sz STRING...: a REG_MULTI_SZ value as REGEDIT4 writes it (hex(7),
# bytes of the ANSI text; the import makes them wide).
multi_sz() {
  printf 'hex(7):%s' "$( { printf '%s\0' "$@"; printf '\0'; } | od -An -tx1 -v | tr -s ' \n' ',' | sed 's/^,//; s/,$//')"
}

# register_usb_device VVVV PPPP INSTANCE PORT SERVICE [LINK]: a USB device at
# hub 1, port PORT, as Windows' registry holds it once a driver is
# installed: its Enum\USB key (hardware IDs, its setup class, the service
# bound, or none when SERVICE is "", its location) and, with LINK, the device interface a
# WinUSB install makes: the class in Device Parameters' DeviceInterfaceGUIDs
# and the interface under DeviceClasses, whose symbolic link (the device
# path) is LINK. (Windows names an interface key after its symbolic link;
# wine reads SymbolicLink only from a key named otherwise.)
register_usb_device() {
  local ids="VID_$1&PID_$2" instance=$3 port=$4 service=$5 link=${6:-}
  local enum="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\$ids\\$instance"
  local classes="HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses\\$winusb_interface_class"
  {
    printf 'REGEDIT4\n\n[%s]\n' "$enum"
    printf '"HardwareID"=%s\n' "$(multi_sz "USB\\$ids&REV_0100" "USB\\$ids")"
    # The device's setup class: WinUSB's "USBDevice", libusbK's own, or, with
    # no driver, "Other devices" (wine lists no device without a class).
    case $service in
      WinUSB) printf '"Class"="USBDevice"\n"ClassGUID"="{88BAE032-5A81-49F0-BC3D-A4FF138216D6}"\n' ;;
      libusbK) printf '"Class"="libusbK USB Devices"\n"ClassGUID"="{ECFB0CFD-74C4-4F52-BBF7-343461CD72AC}"\n' ;;
      "") printf '"ClassGUID"="{4D36E97E-E325-11CE-BFC1-08002BE10318}"\n' ;;
    esac
    [ -n "$service" ] && printf '"Service"="%s"\n' "$service"
    printf '"LocationInformation"="Port_#%04d.Hub_#0001"\n' "$port"
    if [ -n "$link" ]; then
      printf '\n[%s\\Device Parameters]\n"DeviceInterfaceGUIDs"=%s\n' "$enum" "$(multi_sz "$winusb_interface_class")"
      local key="$classes\\wrenlo-test-$2-$port"
      printf '\n[%s]\n"DeviceInstance"="USB\\\\%s\\\\%s"\n' "$key" "$ids" "$instance"
      printf '\n[%s\\#]\n"SymbolicLink"="%s"\n' "$key" "${link//\\/\\\\}"
      printf '\n[%s\\#\\Control]\n"Linked"=dword:00000001\n' "$key"
    fi
  } > "$work/usb-device.reg"
  timeout -k 5 "$guard" wine reg import "$(winpath "$work/usb-device.reg")" >/dev/null 2>&1
}

# ---- Simulators and the bridge ---------------------------------------------

pipe_name=wrenlo-test-cable
sim_native_pid=
sim_wine_pid=
bridge_pid=

# start_sims OPTIONS...: a fresh pair of simulators with the same options
# and a fresh bridge to the second. The array native_sim_options, when set,
# goes to the native one alone (a fault that holds it still, which under
# wine a hold of the bridge or the test winusb.dll stands for).
start_sims() {
  local side
  for side in native wine; do
    rm -rf "$work/sim-$side"
    mkdir -p "$work/sim-$side"
  done
  (cd "$work/sim-native" && exec "$sim_exe" --socket "$work/sim-native/cable.sock" --rom rom.bin --save save.bin \
    --loader-root "$loaders" --results results.txt --transcript transcript.txt "$@" \
    ${native_sim_options[@]+"${native_sim_options[@]}"} > ready.txt 2> errors.txt) &
  sim_native_pid=$!
  (cd "$work/sim-wine" && exec "$sim_exe" --tcp 0 --push --rom rom.bin --save save.bin \
    --loader-root "$loaders" --results results.txt --transcript transcript.txt "$@" \
    > ready.txt 2> errors.txt) &
  sim_wine_pid=$!
  running[$sim_native_pid]=1
  running[$sim_wine_pid]=1
  wait_for_line "$work/sim-native/ready.txt" '^ready' && wait_for_line "$work/sim-wine/ready.txt" '^ready' || {
    fail "simulators start" "$(cat "$work"/sim-*/errors.txt)"
    return 1
  }
  start_bridge "$work/sim-wine/ready.txt"
}

# start_bridge READY_FILE: pipe-bridge.exe to the simulator whose ready line
# (with its TCP port) is in READY_FILE.
start_bridge() {
  local port
  port=$(sed -n 's/.* tcp=\([0-9]*\).*/\1/p' "$1")
  # The last bridge's ready line must not be taken for this one's: the
  # redirection below happens in the background, maybe after the wait.
  rm -f "$work/bridge.out"
  (cd "$work" && exec wine "$bridge_exe" --name "$pipe_name" --port "$port" --hold-file "$(winpath "$work/bridge-hold")" \
    > bridge.out 2> bridge.err) &
  bridge_pid=$!
  running[$bridge_pid]=1
  wait_for_line "$work/bridge.out" '^ready' || {
    fail "pipe-bridge starts" "$(cat "$work/bridge.err")"
    return 1
  }
}

# start_replay_sim TRACE: a simulator that plays TRACE back (wrenlo-sim
# --replay, push mode, one connection) for the Windows side, and the bridge.
start_replay_sim() {
  rm -rf "$work/sim-replay"
  mkdir -p "$work/sim-replay"
  (cd "$work/sim-replay" && exec "$sim_exe" --tcp 0 --push --once --replay "$1" --transcript transcript.txt \
    > ready.txt 2> errors.txt) &
  sim_wine_pid=$!
  running[$sim_wine_pid]=1
  wait_for_line "$work/sim-replay/ready.txt" '^ready' || {
    fail "replaying simulator starts" "$(cat "$work/sim-replay/errors.txt")"
    return 1
  }
  start_bridge "$work/sim-replay/ready.txt"
}

# stop_replay_sim NAME: stops the bridge and the replaying simulator, which
# must have seen the Windows run make exactly the traced operations.
stop_replay_sim() {
  problems=()
  stop "$bridge_pid"
  stop "$sim_wine_pid"
  local status=$?
  [ $status = 0 ] || problems+=("replaying simulator: status $status" "$(head -c 1500 "$work/sim-replay/errors.txt")")
  report "$1: the replaying simulator saw no difference"
}

# our_child PID: PID is still a process this shell started (running or a
# zombie). Once the shell has reaped a child, its ID is free for any new
# process on the machine: a signal sent to it then may end a stranger (a
# run of another test suite, whose tool then dies of SIGTERM).
our_child() {
  local fields
  fields=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  fields=${fields#* }  # the state; the parent's ID follows
  [ "${fields%% *}" = "$$" ]
}

# stop PID: SIGTERM, then SIGKILL if it is still there after $guard
# seconds (a simulator busy on a loaded machine must get to say how it
# ended); returns its exit status. Nothing is sent to a process that has
# already ended (stopped before, or ended by itself), nor to one stopped
# before whose ID a later child of ours has taken.
stop() {
  if [ -z "${running[$1]:-}" ] || ! our_child "$1"; then
    wait "$1" 2>/dev/null
    return
  fi
  unset "running[$1]"
  kill "$1" 2>/dev/null
  local tries=$((guard * 10))
  # Until it is gone or a zombie (the state after the ")" in /proc/PID/stat).
  while [ $tries -gt 0 ] && our_child "$1" && sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^[^Z]'; do
    sleep 0.1
    tries=$((tries - 1))
  done
  our_child "$1" && kill -9 "$1" 2>/dev/null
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

# booted_in CONNECTION: the Windows-side simulator saw the boot handshake
# (REG_BOOT written with the boot pattern) in that connection.
booted_in() { grep -q "^c$1 f[0-9]* > W 0 6 038298badcfe" "$work/sim-wine/transcript.txt"; }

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

# ---- Side-by-side scenarios ------------------------------------------------

# compare_cartridges: the two simulated cartridges hold the same bytes.
compare_cartridges() {
  local file
  for file in rom.bin save.bin; do
    if [ -e "$work/sim-native/$file" ] || [ -e "$work/sim-wine/$file" ]; then
      cmp -s "$work/sim-native/$file" "$work/sim-wine/$file" || problems+=("the simulators' $file differ")
    fi
  done
}

# same_files_and_cartridges "FILES": each of FILES (names in the working
# directories) is the same on both sides, and so are the two cartridges.
same_files_and_cartridges() {
  local file
  for file in $1; do
    cmp -s "$native/$file" "$wine_dir/$file" || problems+=("$file differs")
  done
  compare_cartridges
}

# without_state_paths FILE: the output with the journal's entry ids named
# alike: each is the time and digits of its own.
without_state_paths() { sed -E 's#[0-9]{8}-[0-9]{6}-[0-9a-f]{8}#<entry>#g' "$1"; }

# scenario NAME STATUS "FILES" ARGS...: the same command on both builds.
# Both must end with STATUS, print the same, write the same FILES (names in
# the working directories) and leave the same cartridge. Standard error is
# empty on both, or with err_expected set (err_expected=TEXT scenario ...)
# exactly TEXT on both (CR LF read as LF); err_expected_windows, when set,
# stands for it on the Windows side (where the system words its reasons
# its own way).
scenario() {
  local name=$1 status=$2 files=$3
  shift 3
  run_native "$name" "$@"
  run_windows "$name" "$@"
  problems=()
  local side got file expected
  for side in "$native" "$wine_dir"; do
    got=$(cat "$side/$name.status")
    [ "$got" = "$status" ] || problems+=("${side##*/}: exit status $got, expected $status" "$(tail -c 300 "$side/$name.out")")
    expected=${err_expected:-}
    [ "$side" = "$wine_dir" ] && [ -n "${err_expected_windows:-}" ] && expected=$err_expected_windows
    if [ -n "$expected" ]; then
      [ "$(tr -d '\r' <"$side/$name.err")" = "$expected" ] ||
        problems+=("${side##*/}: standard error: $(head -c 600 "$side/$name.err")")
    else
      [ -s "$side/$name.err" ] && problems+=("${side##*/}: standard error: $(head -c 300 "$side/$name.err")")
    fi
  done
  cmp -s <(without_state_paths "$native/$name.out") <(without_state_paths "$wine_dir/$name.out") ||
    problems+=("standard output differs (< native, > Windows):" "$(diff "$native/$name.out" "$wine_dir/$name.out" | head -20)")
  same_files_and_cartridges "$files"
  report "$name"
}

# transcript_events FILE: a simulator's transcript as the exchanges it saw,
# whatever the mode: a reply the host asked for (R, then its answer) and one
# pushed to it (D) read alike, frame numbers left out.
transcript_events() {
  sed -E -e 's/^(c[0-9]+) f[0-9]+ /\1 /' -e '/^c[0-9]+ > R /d' -e 's/^(c[0-9]+) < R ([0-9]+)/\1 < D 1 \2/' "$1"
}

# descriptors RESULTS: the descriptors a host handed out, as the 4-byte
# little-endian words the protocol carries them in, one a line.
descriptors() { sed -n 's/^open .* fd=\([0-9]\{1,3\}\)$/\1/p' "$1" | sort -un | while read -r fd; do printf '%02x000000\n' "$fd"; done; }

# same_transcripts NAME: the two simulators saw the same exchanges. A
# program's descriptors are the host's own numbers: a 4-byte word that is
# one the native host handed out may stand for one the Windows host did,
# the same one each time.
same_transcripts() {
  problems=()
  transcript_events "$work/sim-native/transcript.txt" > "$work/transcript-native.txt"
  transcript_events "$work/sim-wine/transcript.txt" > "$work/transcript-wine.txt"
  awk -v native_fds="$(descriptors "$work/sim-native/results.txt" 2>/dev/null | tr '\n' ' ')" \
    -v wine_fds="$(descriptors "$work/sim-wine/results.txt" 2>/dev/null | tr '\n' ' ')" '
    BEGIN { n = split(native_fds, a, " "); for (i = 1; i <= n; ++i) native[a[i]] = 1
            n = split(wine_fds, a, " "); for (i = 1; i <= n; ++i) windows[a[i]] = 1 }
    FNR == NR { left[FNR] = $0; lines = FNR; next }
    {
      right = FNR
      if (FNR > lines) { print "only on Windows: " $0; bad = 1; next }
      if (left[FNR] == $0) next
      l = left[FNR]; r = $0
      lp = l; sub(/ [0-9a-f]+$/, "", lp); rp = r; sub(/ [0-9a-f]+$/, "", rp)
      lw = l; sub(/.* /, "", lw); rw = r; sub(/.* /, "", rw)
      if (lp == rp && lp ~ / 4$/ && (lw in native) && (rw in windows) && (!(lw in pair) || pair[lw] == rw)) { pair[lw] = rw; next }
      print "line " FNR ": " l " | " r; bad = 1
    }
    END { if (right < lines) { print "only native from line " right + 1; bad = 1 } exit bad }' \
    "$work/transcript-native.txt" "$work/transcript-wine.txt" > "$work/transcript.diff" ||
    problems+=("the transcripts differ (native | Windows):" "$(head -c 1500 "$work/transcript.diff")")
  report "$1"
}

# trace_lines FILE: a trace without what differs by design between the two
# builds: the times and the backend's name.
trace_lines() { sed -e 's/ t=[0-9]*//' -e 's/ took=[0-9]*//' -e 's/ backend="[^"]*"//' "$1"; }

# same_traces FILE: the trace FILE that the two builds wrote in their working
# directories holds the same lines, times and backend aside.
same_traces() {
  problems=()
  [ -s "$native/$1" ] && [ -s "$wine_dir/$1" ] || problems+=("a trace is missing or empty")
  diff <(trace_lines "$native/$1") <(trace_lines "$wine_dir/$1") > "$work/trace.diff" ||
    problems+=("the traces differ (< native, > Windows):" "$(head -c 1500 "$work/trace.diff")")
  report "$2"
}

# clock_scenario NAME CLOCK_PROGRAM: "rtc CLOCK_PROGRAM" on both builds. The
# stamp differs from run to run, so the clock line is compared as a shape,
# and checked against the uploaded image and the time of the Windows run.
clock_scenario() {
  local name=$1 program=$2
  local clock_pattern='^[0-9]\{4\}/[0-9][0-9]/[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] $'
  local before after side stamp_line from_image differing
  local -a stamp
  run_native rtc rtc "$program"
  before=$(date '+%Y/%m/%d %H:%M:%S')
  run_windows rtc rtc "$program"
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
  differing=$(cmp -l "$work/sim-wine/uploaded.bin" "$wine_dir/$program" | awk '$1 < 161 || $1 > 172' | wc -l)
  [ "$differing" = 0 ] || problems+=("$differing bytes outside the stamp differ from $program")
  report "$name"
}

# fault_scenario NAME ARGS...: both sides fail part-way through the
# transfer (after a progress mark) with the link-failure message (the
# caller's $link_failed) and status 255, and leave the working directory as
# it was ($work/old-dump.bin is what dump.bin held).
fault_scenario() {
  local name=$1
  shift
  run_native "$name" "$@"
  run_windows "$name" "$@"
  problems=()
  local side out
  for side in "$native" "$wine_dir"; do
    [ "$(cat "$side/$name.status")" = 255 ] || problems+=("${side##*/}: exit status $(cat "$side/$name.status")")
    # The power-cycle line, when the cable went inside a command, is not
    # this check's business (the native fault matrix checks it).
    out=$(grep -vxF "$mid_command" "$side/$name.out")
    [ "$(tail -n 1 <<<"$out")" = "${link_failed:?set by test-windows.sh}" ] ||
      problems+=("${side##*/}: standard output ends: $(tail -c 200 "$side/$name.out")")
    tail -n 2 <<<"$out" | head -n 1 | grep -q '^[RW]\+$' ||
      problems+=("${side##*/}: no progress before the failure: $(tail -c 200 "$side/$name.out")")
    cmp -s "$side/dump.bin" "$work/old-dump.bin" || problems+=("${side##*/}: dump.bin changed")
    no_temporary_files "$side" || problems+=("${side##*/}: a temporary file was left")
  done
  report "$name"
}
