#!/usr/bin/env bash
# Installs what is missing, runs every test in the shared optimised build (build/, which run.sh
# uses too), builds and checks the Debian package from it, then builds everything again with
# ASan + UBSan and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

jobs=$(nproc)
run_suite() { # build-dir
  cmake --build "$1" -j "$jobs"
  (cd "$1" && ctest --output-on-failure -j "$jobs")
}

echo "== plain build"
scripts/configure-build.sh -DBUILD_TESTING=ON -DTRELVO_WERROR=ON
run_suite build
echo "== Debian package"
scripts/package.sh
echo "== Wayland: headless sway and GNOME with the screen-shot portal"
tests/wayland/run-wayland-tests.sh build
echo "== ASan + UBSan build"
cmake -S . -B build-sanitize -G Ninja -DTRELVO_BENCH=OFF -DTRELVO_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
  run_suite build-sanitize
