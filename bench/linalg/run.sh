#!/usr/bin/env bash
# Runs the Jacobi pivot-search benchmark (row cache against the full scan, identical results).
#
#   bash bench/linalg/run.sh [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
bash bench/setup.sh "$BUILD"
"$BUILD/bench/jacobi_pivot_search" "$@"
