#!/usr/bin/env bash
# configure-build.sh [CMAKE-ARGUMENT]...: configures build/, the one optimised build that run.sh,
# test.sh and package.sh share, so that none of them compiles again what another has compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
# Installing (and so packaging) takes what was built; it does not build the tests first.
# Warnings are errors only where test.sh asks for it: a newer compiler on a user's machine must
# not stop the first start.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELVO_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
