#!/usr/bin/env bash
# Builds that users and packagers make, each with warnings as errors
# (WRENLO_WERROR=ON): the tool and its tests, built only (the suite itself
# runs in the other stages). Each build goes to build/check-NAME.
#
#   scripts/test-builds.sh [NAME...]
#
# NAME: Release, RelWithDebInfo, Debug, MinSizeRel (CMake's build types) or
# debian (Debian's default flags from dpkg-buildflags, hardening included,
# with CMake's build type None, as a Debian package is built). Without a
# NAME: Release and debian (what scripts/test.sh checks); "all": every one.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}  # JOBS=N: fewer on a shared machine

names=("$@")
[ ${#names[@]} -eq 0 ] && names=(Release debian)
[ "${names[*]}" = all ] && names=(Release RelWithDebInfo Debug MinSizeRel debian)

for name in "${names[@]}"; do
  build=build/check-$name
  flags=()
  case $name in
    Release | RelWithDebInfo | Debug | MinSizeRel) flags=(-DCMAKE_BUILD_TYPE="$name") ;;
    debian)
      # CMake takes no CPPFLAGS; the preprocessor's flags go with the compiler's.
      cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
      ldflags=$(dpkg-buildflags --get LDFLAGS)
      flags=(-DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
        -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags")
      ;;
    *) echo "test-builds: unknown build $name" >&2; exit 2 ;;
  esac
  echo "== $name build with warnings as errors ($build)"
  cmake -S . -B "$build" -G Ninja -DWRENLO_WERROR=ON "${flags[@]}" >/dev/null
  cmake --build "$build" -j"$jobs"
done
