#!/usr/bin/env bash
# Runs the executor's fork-join benchmark against OpenMP (built by bench/meson.build; OpenMP enters
# only the benchmark executable, never the project's own libraries), then the table behind the
# elementwise parallel threshold (one thread against the split, back to back and after idle).
#
#   bash bench/parvex/run.sh [BLOCKS [CALLS_PER_BLOCK [SETTLE_MS]]]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BENCH_BUILD:-build/bench}
bash bench/setup.sh "$BUILD"
"$BUILD/bench/fork_join" "$@"
"$BUILD/bench/split_threshold"
