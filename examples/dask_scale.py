"""Out-of-core arithmetic: ruva's kernels under dask.array over arrays larger than memory.

The inputs are lazy dask arrays whose chunks are generated when a task needs them, so no array is
ever held whole: dask streams chunks through ruva's kernels and keeps only a few in memory at a
time. Two computations, each with dask's progress bar, on the threaded scheduler:

1. the sum of a + b over two square float32 arrays of SIZE GiB each (`ruva_dask.add`, `ruva_dask.sum`);
2. the sum of A @ B for a tall float32 matrix A of SIZE GiB (8192 columns) and B of 8192x64
   (`ruva_dask.matmul` adds the partial products of its two k chunks in ascending order).

Both results have the same bits on every run and every scheduler for the same chunking. At the end
the peak resident memory of the process is printed beside the amount of data that went through.

    python examples/dask_scale.py             # SIZE = 32 GiB per input (the machine has 24 GiB)
    python examples/dask_scale.py --gib 2     # the size knob: GiB per input array
    python examples/dask_scale.py --check     # also compute both with dask's NumPy kernels in float64

Needs Dask: pip install '.[dask]' in the source tree (or pip install 'dask[array]').
"""
from __future__ import annotations

import argparse
import resource
import sys
import time

import numpy as np

import ruva_dask as rd

CHUNK = 4096  # 64 MiB chunks of the square arrays
K = 8192  # columns of the tall matrix A: two k chunks of 4096
N = 64  # columns of B


def lazy(shape, chunks, seed):
    """Uniform float32 values in [0, 1), each chunk generated when a task needs it."""
    import dask.array as da

    return da.random.default_rng(seed).random(shape, chunks=chunks, dtype=np.float32)


def run(title, graph, check):
    from dask.diagnostics import ProgressBar

    print(title, flush=True)
    start = time.perf_counter()
    with ProgressBar(dt=1.0):
        value = float(graph.compute(scheduler="threads"))
    print(f"  = {value!r}  in {time.perf_counter() - start:.1f} s", flush=True)
    if check is not None:
        with ProgressBar(dt=1.0):
            reference = float(check.compute(scheduler="threads"))
        print(f"  dask + NumPy in float64: {reference!r} (relative difference {abs(value / reference - 1):.1e})")


def main(argv=None) -> int:
    try:
        import dask.array  # noqa: F401
    except ImportError:
        print(rd.INSTALL_HINT, file=sys.stderr)
        return 1
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gib", type=float, default=32.0, help="GiB per input array (default 32)")
    parser.add_argument("--check", action="store_true", help="also compute with dask's NumPy kernels in float64")
    args = parser.parse_args(argv)

    # Square arrays of about --gib GiB, a whole number of chunks on a side.
    side = max(1, round((args.gib * 2**30 / 4) ** 0.5 / CHUNK)) * CHUNK
    a, b = lazy((side, side), CHUNK, 1), lazy((side, side), CHUNK, 2)
    gib = side * side * 4 / 2**30
    run(f"sum(a + b), a and b {side}x{side} float32 ({gib:.1f} GiB each, {a.npartitions} chunks each)",
        rd.sum(rd.add(a, b)), (a.astype(np.float64) + b).sum() if args.check else None)

    # A tall matrix of about --gib GiB in row blocks of 8192 rows and two k chunks.
    rows = max(1, round(args.gib * 2**30 / (4 * K) / 8192)) * 8192
    tall, narrow = lazy((rows, K), (8192, K // 2), 3), lazy((K, N), (K // 2, N), 4)
    run(f"sum(A @ B), A {rows}x{K} float32 ({rows * K * 4 / 2**30:.1f} GiB), B {K}x{N}",
        rd.sum(rd.matmul(tall, narrow)), (tall.astype(np.float64) @ narrow).sum() if args.check else None)

    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20  # kilobytes on Linux
    print(f"peak resident memory {peak:.1f} GiB for {2 * gib + rows * K * 4 / 2**30:.1f} GiB of input data")
    return 0


if __name__ == "__main__":
    sys.exit(main())
