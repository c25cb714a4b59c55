#!/usr/bin/env bash
# The packaging stage: builds the .deb and the Windows zip
# (scripts/package.sh), then
#   - runs lintian on the .deb: any error fails (warnings and notes are shown);
#   - installs the .deb with dpkg into a fresh root whose package database
#     holds only the .deb's dependencies, as this machine has them (so dpkg
#     checks the Depends line), and checks the installed tree with
#     tests/install/installed_tree_test.sh: --version, a flash read through the
#     installed wrenlo-sim, the manual pages against --help, bash completion;
#   - does the same for a .deb built with the udev rule for made-up IDs, and
#     runs its maintainer scripts with a stand-in udevadm;
#   - checks the zip's contents and the DLLs its wrenlo.exe needs, and runs
#     that wrenlo.exe --version under wine.
# Ends with "N passed, N failed"; any failure makes the status 1.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/package.sh deb zip || exit 1

version=$(sed -n 's/^project(wrenlo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
deb=$repo/build/packages/wrenlo_${version}_${arch}.deb
zip=$repo/build/packages/wrenlo-${version}-win64.zip
rule_ids=ffff:c0de  # made up, as the USB tests' faked cable's

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-package.XXXXXX")
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && timeout 30 wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# dpkg wants root even for a root of its own; fakeroot stands in for it.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)

# pass, fail and check, and the closing line.
source scripts/lib/checks.sh

# lint DEB: lintian's every line; fails on an error.
lint() {
  echo "-- lintian $(basename "$1")"
  lintian --display-info --fail-on error "$1" 2>&1 | grep -v '^running with root privileges'
  local status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ]; then pass "lintian reports no error"; else fail "lintian reports errors (status $status)"; fi
}

# install_deb DEB ROOT: dpkg -i into ROOT, a fresh root whose database holds
# the .deb's dependencies with this machine's versions of them.
install_deb() {
  local deb=$1 root=$2 dependencies name
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  dependencies=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g; /^$/d')
  dpkg-query -s $dependencies >"$root/var/lib/dpkg/status" 2>"$work/dpkg-query.err"
  for name in $(dpkg-query -W -f='${binary:Package}\n' $dependencies 2>/dev/null); do
    : >"$root/var/lib/dpkg/info/$name.list"
  done
  # The maintainer scripts run outside the root, with DPKG_ROOT set; the
  # path filter undoes any path-exclude of this machine's dpkg settings.
  if "${as_root[@]}" dpkg --root="$root" --log="$root/dpkg.log" --force-script-chrootless --path-include='*' -i "$deb" >"$work/dpkg.out" 2>&1 &&
    dpkg --root="$root" -s wrenlo 2>/dev/null | grep -qx 'Status: install ok installed'; then
    pass "dpkg installs $(basename "$deb") into a fresh root; Depends: $(dpkg-deb -f "$deb" Depends)"
  else
    fail "dpkg installs $(basename "$deb") into a fresh root" "$(cat "$work/dpkg-query.err" "$work/dpkg.out")"
    return 1
  fi
}

# installed_tree ROOT [ARGS...]: the installed-tree test on ROOT/usr, then
# the package purged again.
installed_tree() {
  local root=$1
  shift
  bash tests/install/installed_tree_test.sh --version "$version" "$@" "$root/usr" | tee "$work/tree.out" | sed 's/^/   /'
  if [ "${PIPESTATUS[0]}" -eq 0 ]; then pass "the installed tree: $(tail -n 1 "$work/tree.out")"; else fail "the installed tree"; fi
  if "${as_root[@]}" dpkg --root="$root" --log="$root/dpkg.log" --force-script-chrootless -P wrenlo >"$work/purge.out" 2>&1 &&
    [ -z "$(find "$root/usr" -type f 2>/dev/null)" ]; then
    pass "dpkg purges it and leaves no file behind"
  else
    fail "dpkg purges it and leaves no file behind" "$(cat "$work/purge.out"; find "$root/usr" -type f)"
  fi
}

echo "== the .deb"
lint "$deb"
if install_deb "$deb" "$work/root"; then
  installed_tree "$work/root"
fi
dpkg-deb -e "$deb" "$work/control"
check "no maintainer scripts without the udev rule" test ! -e "$work/control/postinst" -a ! -e "$work/control/postrm"
check "the shared libraries give the dependencies" eval \
  'dpkg-deb -f "$deb" Depends | grep -q "libusb-1.0-0" && dpkg-deb -f "$deb" Depends | grep -q "libgcrypt20"'

echo "== a .deb with the udev rule for $rule_ids"
if PACKAGE_DIR=$work/rule-packages WRENLO_UDEV_IDS=$rule_ids scripts/package.sh deb >"$work/rule-build.log" 2>&1; then
  rule_deb=$work/rule-packages/$(basename "$deb")
  lint "$rule_deb"
  if install_deb "$rule_deb" "$work/rule-root"; then
    installed_tree "$work/rule-root" --udev-ids "$rule_ids"
  fi
  dpkg-deb -e "$rule_deb" "$work/rule-control"
  # A stand-in udevadm records its calls. Where a udev daemon runs (its
  # control socket exists) postinst reloads the rules and applies them to
  # the cable; without one, and in another root, it leaves udev alone. The
  # first run points the script at a socket of this test's own.
  mkdir -p "$work/stub"
  printf '#!/bin/sh\necho "$*" >> "%s/udevadm.calls"\n' "$work" >"$work/stub/udevadm"
  chmod +x "$work/stub/udevadm"
  perl -MSocket -e 'socket(S, PF_UNIX, SOCK_STREAM, 0) or die "$!\n"; bind(S, pack_sockaddr_un($ARGV[0])) or die "$!\n"' \
    "$work/udev-control" || fail "a socket standing for udev's control socket"
  sed "s|/run/udev/control|$work/udev-control|" "$work/rule-control/postinst" >"$work/postinst-here"
  reload_and_trigger="control --reload-rules
trigger --action=change --subsystem-match=usb --attr-match=idVendor=${rule_ids%%:*} --attr-match=idProduct=${rule_ids#*:}"
  # postinst_calls NAME EXPECTED SCRIPT [DPKG_ROOT]
  postinst_calls() {
    : >"$work/udevadm.calls"
    PATH=$work/stub:$PATH DPKG_ROOT=${4:-} sh "$3" configure
    local status=$?
    if [ $status -eq 0 ] && [ "$(cat "$work/udevadm.calls")" = "$2" ]; then
      pass "$1"
    else
      fail "$1 (status $status)" "calls: $(cat "$work/udevadm.calls")"
    fi
  }
  postinst_calls "postinst with a udev daemon: reloads the rules and triggers the cable" "$reload_and_trigger" \
    "$work/postinst-here"
  postinst_calls "postinst into another root (DPKG_ROOT): leaves udev alone" "" "$work/postinst-here" /elsewhere
  if [ -S /run/udev/control ]; then
    postinst_calls "postinst as packaged, udev running here" "$reload_and_trigger" "$work/rule-control/postinst"
  else
    postinst_calls "postinst as packaged, no udev daemon here: leaves udev alone" "" "$work/rule-control/postinst"
  fi
  check "postrm remove ends with 0" env PATH="$work/stub:$PATH" DPKG_ROOT="" sh "$work/rule-control/postrm" remove
else
  fail "building the .deb with the udev rule" "$(tail -n 30 "$work/rule-build.log")"
fi

echo "== the Windows zip"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
top=$work/zip/wrenlo-$version-win64
expected_files=$( (echo README.md; echo wrenlo.exe; cd "$repo" && ls docs/*.md) | LC_ALL=C sort)
got_files=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
if [ "$got_files" = "$expected_files" ]; then
  pass "the zip holds wrenlo.exe, the README and docs/"
else
  fail "the zip's files" "$(diff <(echo "$expected_files") <(echo "$got_files"))"
fi
# Linked statically: only DLLs every Windows has (docs/windows.md).
dlls=$(x86_64-w64-mingw32-objdump -p "$top/wrenlo.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort)
others=$(echo "$dlls" | grep -vx 'KERNEL32.DLL\|MSVCRT.DLL\|SETUPAPI.DLL\|ADVAPI32.DLL\|USER32.DLL\|SHELL32.DLL\|WS2_32.DLL')
if [ -n "$dlls" ] && [ -z "$others" ]; then
  pass "wrenlo.exe needs only system DLLs: $(echo $dlls)"
else
  fail "wrenlo.exe needs only system DLLs" "others: $others"
fi
export WINEPREFIX=$work/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
(cd "$top" && timeout -k 5 300 wine wrenlo.exe --version >"$work/wine.out" 2>"$work/wine.err")
status=$?
if [ $status -eq 0 ] && sed 's/\r$//' "$work/wine.out" | grep -qx "wrenlo $version"; then
  pass "the zip's wrenlo.exe --version under wine: wrenlo $version"
else
  fail "the zip's wrenlo.exe --version under wine (status $status)" "$(cat "$work/wine.out" "$work/wine.err")"
fi

echo
checks_summary
