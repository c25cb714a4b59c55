#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need; only the
# missing ones, so a machine that has them all pays nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  libusb-1.0-0-dev
  umockdev libumockdev-dev  # the faked USB cable of the USB end-to-end tests
  libgcrypt20-dev libexpat1-dev nlohmann-json3-dev
  zlib1g-dev nettle-dev  # the tests' own digests, to check the tool's
)
# Extra groups, asked for by the scripts that need them.
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    windows) packages+=(g++-mingw-w64-x86-64 libgcrypt-mingw-w64-dev wine64 wine) ;;  # wine: the /usr/bin/wine launcher
    bench) packages+=(strace time) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
