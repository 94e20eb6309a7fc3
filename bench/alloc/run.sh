#!/usr/bin/env bash
# Runs the allocator benchmark (built by bench/meson.build into the benchmark build directory) for
# dorvalith and the C library's heap, beside the loops alone ("harness").
#
#   bench/alloc/run.sh [BUILD_DIR] [RUNS]      (defaults: build/bench, 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/bench}
RUNS=${2:-5}
bash bench/setup.sh "$BUILD"
OUT="$BUILD/bench/bench_alloc"
# Allocators alternate inside every round, so that load from other processes on the machine falls
# on all of them alike; the table shows the median of the rounds.
results=$(for round in $(seq "$RUNS"); do
  "$OUT" dorvalith 1
  "$OUT" glibc 1
  "$OUT" harness 1
done)
python3 - "$results" <<'PY'
import sys
import statistics
samples = {}
extra = []
for line in sys.argv[1].splitlines():
    parts = line.split()
    if len(parts) == 3:
        try:
            samples.setdefault(parts[1], {}).setdefault(parts[0], []).append(float(parts[2]))
            continue
        except ValueError:
            pass
    extra.append(line)
rows = {k: {a: (max(v) if k == "peak_mapped_mib" else statistics.median(v)) for a, v in per.items()}
        for k, per in samples.items()}
names = {"pairs_256_a64": "1 thread, allocate+free pairs, 256 B, align 64",
         "random_2t": "2 threads, random 64..16384 B, align 64, 1000 live per thread",
         "producer_consumer": "producer allocates 512 B blocks, consumer frees them (one by one)",
         "producer_consumer_batched": "producer allocates 512 B blocks, consumer frees them (batches of 64)"}
peers = ["glibc", "harness"]
# "harness": the same loops with no allocation at all, the ceiling any allocator can reach there.
print("| case (M ops/s, median) | dorvalith | " + " | ".join(peers) + " | vs glibc |")
print("|---|---|" + "---|" * len(peers) + "---|")
for key, label in names.items():
    r = rows.get(key, {})
    d = r.get("dorvalith", float("nan"))
    cells = " | ".join(f"{r.get(p, float('nan')):.2f}" for p in peers)
    print(f"| {label} | {d:.2f} | {cells} | {d / r.get('glibc', float('nan')):.2f}x |")
if extra:
    print(extra[-1])  # resident memory of the last dorvalith round
for key in ("peak_mapped_mib", "mapped_after_pass_mib"):
    if key in rows:
        print(f"dorvalith {key}: {rows[key]['dorvalith']:.1f}")
PY
