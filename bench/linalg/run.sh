#!/usr/bin/env bash
# Runs the linear-algebra C++ benchmarks: the Jacobi pivot search (row cache against the full
# scan, identical results) and the two LU methods side by side (where the blocked one starts to
# win). Arguments are orders n, passed to both.
#
#   bash bench/linalg/run.sh [N...]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
bash bench/setup.sh "$BUILD"
"$BUILD/bench/jacobi_pivot_search" "$@"
"$BUILD/bench/lu_methods" "$@"
