#!/usr/bin/env bash
# Runs the linear-algebra C++ benchmarks: the Jacobi pivot search (row cache against the full
# scan, identical results), the two LU methods side by side (where the blocked one starts to
# win), the Cholesky family alone against split over the executor (where splitting pays), and
# the reflectors' row kernels per stored vector in every form (at row lengths of their own).
# Arguments are orders n, passed to each but the last.
#
#   bash bench/linalg/run.sh [N...]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
bash bench/setup.sh "$BUILD"
"$BUILD/bench/jacobi_pivot_search" "$@"
"$BUILD/bench/lu_methods" "$@"
"$BUILD/bench/row_split" "$@"
"$BUILD/bench/reflector_rows"
