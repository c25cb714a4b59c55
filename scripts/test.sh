#!/usr/bin/env bash
# The whole test suite, from a fresh Debian machine: installs what it needs,
# builds, and runs every stage. Any failing stage fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

echo "== native build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLO_WERROR=ON >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

echo "== the builds users and packagers make: Release and Debian's flags, warnings as errors (build only)"
scripts/test-builds.sh Release debian

echo "== the documentation's examples, run as written against the simulator"
scripts/test-docs.sh

echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWRENLO_SANITIZE=ON -DWRENLO_WERROR=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -j"$jobs" --output-on-failure

echo "== fuzzing: each target for a bounded time under ASan and UBSan"
scripts/test-fuzz.sh

echo "== the Windows build under wine: smoke, platform checks, end to end against the native build"
scripts/test-windows.sh

echo "== packages: the .deb (lintian, installed into a fresh root and run) and the Windows zip (run under wine)"
scripts/test-package.sh
