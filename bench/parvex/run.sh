#!/usr/bin/env bash
# Builds and runs the executor's fork-join benchmark against OpenMP.
#
#   bash bench/parvex/run.sh [BLOCKS [CALLS_PER_BLOCK [SETTLE_MS]]]
#
# The runtime libraries come from a release meson build in build/bench-parvex (configured on first
# use); the benchmark itself is compiled with -fopenmp here, so OpenMP never enters the project's
# own build.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-parvex
MESON=${MESON:-meson}
if [ -x .venv/bin/meson ]; then MESON=.venv/bin/meson; fi
[ -d "$BUILD" ] || "$MESON" setup "$BUILD" -Dtests=false -Dmodule=false -Dbuildtype=release >/dev/null
ninja -C "$BUILD" -j2 src/parvex/libparvex.a src/quarne/libquarne.a src/dorvalith/libdorvalith.a \
  src/platform/libplatform.a >/dev/null
${CXX:-g++} -std=c++23 -O2 -ffp-contract=off -fopenmp -Isrc bench/parvex/fork_join.cpp \
  "$BUILD/src/parvex/libparvex.a" "$BUILD/src/quarne/libquarne.a" \
  "$BUILD/src/dorvalith/libdorvalith.a" "$BUILD/src/platform/libplatform.a" \
  -pthread -o "$BUILD/fork_join"
"$BUILD/fork_join" "$@"
