#!/usr/bin/env bash
# The tool's main job on a fresh machine, against the simulated cable: builds
# wrenlo and wrenlo-sim, makes a small made-up cartridge (never a real game),
# starts the simulator, and runs a program load with a short target script
# (confined to a folder, ending itself), a flash read, a comparison of the
# dump with the cartridge and a save read, showing everything the tool prints;
# it ends with how to remove its folder and the next step for a real cable.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$(nproc)" --target wrenlo wrenlo-sim >/dev/null
wrenlo=$PWD/build/release/src/wrenlo
sim=$PWD/build/release/src/sim/wrenlo-sim

demo=$(mktemp -d "${TMPDIR:-/tmp}/wrenlo-demo.XXXXXX")
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
cd "$demo"

# shellcheck source=lib/made_up_cartridge.sh
. "$source_dir/scripts/lib/made_up_cartridge.sh"

# Made-up loader files: the simulator recognises their upload as the loader.
mkdir -p root/agb/devkitadv/wramloader root/agb/devkitadv/fwbulib_hs
head -c 4096 /dev/zero | tr '\0' 'L' > root/agb/devkitadv/wramloader/fwlib.bin
head -c 2048 /dev/zero | tr '\0' 'H' > root/agb/devkitadv/fwbulib_hs/fwlib.bin
export WRENLO_ROOT=$demo/root

# A 256 KiB flash cartridge: a ROM header (title WRENLO DEMO, game code AWDE,
# maker 01, version 0), 192 KiB of text in all, then blank (erased) flash;
# and a 32 KiB SRAM save.
made_up_rom cart.rom 'WRENLO DEMO' AWDE 0 196608 262144
made_up_save cart.sav 32768

# A program for the handheld (any bytes: the virtual target plays the script).
head -c 1024 /dev/zero > hello.gba
cat > hello.script <<'SCRIPT'
print "Hello from the handheld!\n"
open "hello.txt" mode=0x602
write fd=@1 "written on the PC by the program on the handheld\n"
close fd=@1
print "I wrote hello.txt on your PC.\n"
exit 0
SCRIPT
mkdir -p files

"$sim" --socket "$demo/cable.sock" --loader-root "$demo/root" --rom cart.rom --rom-type 2 \
  --erase-block 0x10000 --save cart.sav --backup-type 1 --script hello.script --results hello.results \
  > sim.out 2> sim.err &
sim_pid=$!
for _ in $(seq 1 100); do grep -q '^ready' sim.out 2>/dev/null && break; sleep 0.05; done
export WRENLO_CABLE=$demo/cable.sock

echo "\$ wrenlo --root files --timeout 30 hello.gba      (the program's files stay in files/; it ends itself)"
status=0
"$wrenlo" --root files --timeout 30 hello.gba || status=$?
echo "(exit status $status, the status the program gave)"
echo "files/hello.txt on the PC: $(cat files/hello.txt)"
echo

echo "\$ wrenlo fr dump.bin"
"$wrenlo" fr dump.bin
echo
cmp -s dump.bin cart.rom && echo "(dump.bin matches the cartridge's ROM, $(stat -c %s dump.bin) bytes)"
echo
echo "\$ wrenlo fv dump.bin      (compares the file with the cartridge; nothing is written)"
"$wrenlo" fv dump.bin
echo
echo "\$ wrenlo sr save.bin"
"$wrenlo" sr save.bin
echo
cmp -s save.bin cart.sav && echo "(save.bin matches the cartridge's save memory, $(stat -c %s save.bin) bytes)"
echo
echo "The files are in $demo; remove the folder when you are done:"
printf "  rm -rf '%s'\n" "$demo"
echo
echo "Next, with a real cable: follow \"Your first real cable\" in README.md (the loader files, the"
echo "cable's IDs, the udev rule), then let wrenlo check the set-up without touching any device:"
printf "  '%s' doctor\n" "$wrenlo"
