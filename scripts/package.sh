#!/usr/bin/env bash
# Builds the packages into build/packages: the .deb of the Linux build and
# the .zip of the Windows build.
#
#   scripts/package.sh [deb] [zip]        both when none is named
#
#   WRENLO_UDEV_IDS=vvvv:pppp  the .deb installs the udev rule for the cable
#                              with these IDs (default: no rule; its template
#                              goes to the documentation)
#   PACKAGE_DIR=DIR            where the packages go (default build/packages)
#
# The .deb is built in build/package: RelWithDebInfo with Debian's hardening
# flags (dpkg-buildflags), prefix /usr, no tests; CPack strips the programs.
# The zip is built in build-win, configured exactly as scripts/test-windows.sh
# configures it, so after that script the zip holds the wrenlo.exe it tested.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

deb=0
zip=0
[ $# -eq 0 ] && set -- deb zip
for kind in "$@"; do
  case $kind in
    deb) deb=1 ;;
    zip) zip=1 ;;
    *) echo "usage: scripts/package.sh [deb] [zip]" >&2; exit 2 ;;
  esac
done

groups=(package)
[ $zip = 1 ] && groups+=(windows)
scripts/install-deps.sh "${groups[@]}"

out=${PACKAGE_DIR:-build/packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ $deb = 1 ]; then
  echo "== .deb (build/package)"
  # CMake takes no CPPFLAGS; the preprocessor's flags go with the compiler's.
  cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  # Warnings stay warnings in a package build (and build-win may hold the
  # setting of scripts/test-windows.sh, so it is given each time).
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLO_TESTS=OFF -DWRENLO_WERROR=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DWRENLO_UDEV_IDS="${WRENLO_UDEV_IDS:-}" >/dev/null
  cmake --build build/package -j"$jobs"
  (cd build/package && cpack -B "$out")
fi

if [ $zip = 1 ]; then
  echo "== Windows .zip (build-win)"
  # (The toolchain file counts only at the first configure; CMake would
  # warn that it went unused on the later ones.)
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DWRENLO_WERROR=OFF --no-warn-unused-cli >/dev/null
  cmake --build build-win -j"$jobs"
  (cd build-win && cpack -B "$out")
fi

# CPack's staging folder.
rm -rf "$out/_CPack_Packages"
echo "== packages in $out"
ls -l "$out"
