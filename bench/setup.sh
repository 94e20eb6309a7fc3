#!/usr/bin/env bash
# Configures (once) and builds the release benchmark build directory: the C++ benchmarks of
# bench/meson.build over the project's own libraries, without the module or the tests.
#
#   bash bench/setup.sh [BUILD_DIR]      (default: build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench}
MESON=${MESON:-meson}
if [ -x .venv/bin/meson ]; then MESON=.venv/bin/meson; fi
[ -d "$BUILD" ] || "$MESON" setup "$BUILD" -Dbenchmarks=true -Dtests=false -Dmodule=false \
  -Dbuildtype=release >/dev/null
ninja -C "$BUILD" -j2 >/dev/null
