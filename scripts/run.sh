#!/usr/bin/env bash
# Installs what is missing, builds Trelvo and starts it. Arguments go to the program.
# Builds only the two programs: the tests are test.sh's affair.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --run
# The test packages may be missing here; test.sh turns the tests on in the same build.
testing=()
[ -f build/CMakeCache.txt ] || testing=(-DBUILD_TESTING=OFF)
scripts/configure-build.sh "${testing[@]}"
cmake --build build --target trelvo trelvo-shrink
exec build/src/app/trelvo "$@"
