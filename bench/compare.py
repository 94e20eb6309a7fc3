"""Side-by-side timings: ruva against NumPy/SciPy in the same process.

Each row times one ruva call and its peer on the same inputs. Samples of the two alternate so
that drift of the machine affects both alike; each sample repeats the call enough times to last
about a millisecond. The table shows medians per call and the ratio ruva/peer (below 1: faster).
Rows marked "after N ms idle" instead sleep N ms before every timed call and time that one call:
the first call after the library's workers have gone quiet, as between other work of a program.
A few elementwise rows set ruva against itself on one thread: the peer is the same call in a
child process pinned to one logical processor, where loops never leave the calling thread.

Both libraries keep their worker threads spinning for a while after a parallel call (OpenBLAS's
for about 110 ms, ruva's for a few milliseconds), and a spinning thread takes a processor from the
other library's next call. Rows whose calls last SETTLE_FROM_S or more therefore pause before
each sample until the other side's threads have gone quiet (SETTLE_BEFORE_OURS_S after a peer
sample, SETTLE_BEFORE_PEER_S after one of ruva's); the pauses are not timed.

    python bench/compare.py            # every row
    python bench/compare.py -k sum     # rows whose name contains "sum"
"""
from __future__ import annotations

import argparse
import statistics
import sys
import time
from dataclasses import dataclass
from typing import Callable

import numpy as np

import ruva_python as rv


@dataclass
class Row:
    name: str
    ours: Callable[[], object]
    peer: Callable[[], object]
    peer_name: str
    idle_s: float = 0.0  # sleep before every timed call, one call per sample
    max_samples: int = 0  # at most this many samples per side when non-zero (rows of seconds per call)


ROWS: list[Row] = []


def row(name: str, peer_name: str, idle_s: float = 0.0, max_samples: int = 0):
    """Registers a row; the decorated function builds inputs and returns (ours, peer) callables."""

    def register(make: Callable[[], tuple[Callable[[], object], Callable[[], object]]]):
        ROWS.append(Row(name, *_lazy(make), peer_name, idle_s, max_samples))
        return make

    return register


class _Lazy:
    """One side of a row, built on first use; forwards timed samples of a remote peer."""

    def __init__(self, get, side):
        self._get, self._side = get, side

    def __call__(self):
        return self._get()[self._side]()

    def sample(self, loops, idle_s):
        return sample(self._get()[self._side], loops, idle_s)


def _lazy(make):
    cache = {}

    def get():
        if "pair" not in cache:
            cache["pair"] = make()
        return cache["pair"]

    return _Lazy(get, 0), _Lazy(get, 1)


def f32(*shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)


def f64(*shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape)


def spd(n, seed=0):
    a = f64(n, n, seed=seed)
    return a @ a.T + n * np.eye(n)


# ---- elementwise arithmetic ------------------------------------------------------------------
# Targets of the parallel runtime, with a fresh result on ruva's side: 2000x2000 at most 0.6x of
# NumPy writing into a preallocated array (its best case); 4000x4000 at most 1/3 of NumPy with a
# fresh result and 0.4x of NumPy into a preallocated array; 6600x6600 under 15 ms; 2x2 (the
# per-call overhead) no slower than NumPy.

_ELEMENTWISE = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "div": np.divide}

for _name, _peer in _ELEMENTWISE.items():
    for _n in (2, 100, 4000):

        @row(f"{_name} f32 {_n}x{_n}", f"numpy.{_peer.__name__}")
        def _elementwise(n=_n, name=_name, peer=_peer):
            a, b = f32(n, n, seed=1), f32(n, n, seed=2)
            ours = getattr(rv, name)
            return (lambda: ours(a, b)), (lambda: peer(a, b))

    for _n in (2000, 4000, 6600):

        @row(f"{_name} f32 {_n}x{_n}", f"numpy.{_peer.__name__}(out=c)")
        def _elementwise_into(n=_n, name=_name, peer=_peer):
            a, b = f32(n, n, seed=1), f32(n, n, seed=2)
            c = np.empty_like(a)
            ours = getattr(rv, name)
            return (lambda: ours(a, b)), (lambda: peer(a, b, out=c))


class OneThreadRuva:
    """The same ruva call in a child process pinned to one logical processor (P = 1: every loop
    stays on the calling thread). Timed in the child; the parent waits while it runs."""

    CHILD = r"""
import os, sys, time
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import numpy as np, ruva_python as rv
name, n = sys.argv[1], int(sys.argv[2])
a = np.random.default_rng(1).standard_normal((n, n)).astype(np.float32)
b = np.random.default_rng(2).standard_normal((n, n)).astype(np.float32)
fn = getattr(rv, name)
fn(a, b)
for line in sys.stdin:
    loops, idle = line.split()
    if float(idle):
        time.sleep(float(idle))
    t0 = time.perf_counter()
    for _ in range(int(loops)):
        fn(a, b)
    print((time.perf_counter() - t0) / int(loops), flush=True)
"""

    def __init__(self, name, n):
        import subprocess

        self.child = subprocess.Popen([sys.executable, "-c", self.CHILD, name, str(n)], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, text=True)

    def sample(self, loops, idle_s):
        self.child.stdin.write(f"{loops} {idle_s}\n")
        self.child.stdin.flush()
        return float(self.child.stdout.readline())

    def __call__(self):
        self.sample(1, 0.0)


for _n in (100, 1000):
    for _idle in (0.0, 0.002):
        _suffix = f" after {_idle * 1e3:g} ms idle" if _idle else ""

        @row(f"add f32 {_n}x{_n}{_suffix}", "ruva add, one thread", idle_s=_idle)
        def _add_against_one_thread(n=_n):
            a, b = f32(n, n, seed=1), f32(n, n, seed=2)
            return (lambda: rv.add(a, b)), OneThreadRuva("add", n)


@row("add f32 2000x2000 after 2 ms idle", "numpy.add", idle_s=0.002)
def _add_between_other_work():
    a, b = f32(2000, 2000, seed=1), f32(2000, 2000, seed=2)
    return (lambda: rv.add(a, b)), (lambda: np.add(a, b))


for _n in (2000, 4000):

    @row(f"add f32 {_n}x{_n} + (1,{_n})", "numpy.add")
    def _add_row_broadcast(n=_n):
        a, b = f32(n, n, seed=1), f32(1, n, seed=2)
        return (lambda: rv.add(a, b)), (lambda: np.add(a, b))


@row("add f32 4000x4000 + (4000,1)", "numpy.add")
def _add_column_broadcast():
    a, b = f32(4000, 4000, seed=1), f32(4000, 1, seed=2)
    return (lambda: rv.add(a, b)), (lambda: np.add(a, b))


# ---- reductions -------------------------------------------------------------------------------

for _n in (2, 1000, 4000):

    @row(f"sum f32 {_n}x{_n}", "numpy.sum")
    def _sum(n=_n):
        x = f32(n, n)
        return (lambda: rv.sum(x)), (lambda: np.sum(x))


@row("sum_dyn f32 10x100x1000", "numpy.sum")
def _sum_dyn():
    x = f32(10, 100, 1000)
    return (lambda: rv.sum_dyn(x)), (lambda: np.sum(x))


for _n in (1_000, 1_000_000, 16_000_000):

    @row(f"dot f32 {_n:.2g}".replace("e+0", "e"), "numpy.dot")
    def _dot(n=_n):
        a, b = f32(n, seed=1), f32(n, seed=2)
        return (lambda: rv.dot(a, b)), (lambda: np.dot(a, b))


# ---- kron, norm, trace ------------------------------------------------------------------------


@row("kron 64x64 (x) 64x64", "numpy.kron")
def _kron():
    a, b = f64(64, 64, seed=1), f64(64, 64, seed=2)
    return (lambda: rv.kron(a, b)), (lambda: np.kron(a, b))


@row("kron 8x8 (x) 8x8", "numpy.kron")
def _kron_small():
    a, b = f64(8, 8, seed=1), f64(8, 8, seed=2)
    return (lambda: rv.kron(a, b)), (lambda: np.kron(a, b))


@row("norm fro 2000x2000", "numpy.linalg.norm")
def _norm():
    a = f64(2000, 2000)
    return (lambda: rv.norm(a)), (lambda: np.linalg.norm(a))


@row("norm l1 2000x2000", "numpy.abs().sum()")
def _norm_l1():
    a = f64(2000, 2000)
    return (lambda: rv.norm(a, "l1")), (lambda: np.abs(a).sum())


@row("norm max 2000x2000", "numpy.abs().max()")
def _norm_max():
    a = f64(2000, 2000)
    return (lambda: rv.norm(a, "max")), (lambda: np.abs(a).max())


@row("trace 2x2", "numpy.trace")
def _trace_small():
    a = f64(2, 2)
    return (lambda: rv.trace(a)), (lambda: np.trace(a))


@row("trace 1000x1000", "numpy.trace")
def _trace_large():
    a = f64(1000, 1000)
    return (lambda: rv.trace(a)), (lambda: np.trace(a))


# ---- rows of later subsystems are added below, one section each -------------------------------


# ---- matrix products --------------------------------------------------------------------------
# The peer is NumPy's OpenBLAS (both cores for matmul; np.matmul of stacks runs on one thread).

for _n in (64, 256, 512, 1000, 2000, 4000):

    @row(f"matmul f32 {_n}x{_n}", "numpy.matmul")
    def _matmul(n=_n):
        a, b = f32(n, n, seed=1), f32(n, n, seed=2)
        return (lambda: rv.matmul(a, b)), (lambda: np.matmul(a, b))


for _batch, _n in ((1000, 16), (100, 64)):

    @row(f"batched_matmul f32 ({_batch},{_n},{_n})", "numpy.matmul")
    def _batched(batch=_batch, n=_n):
        a, b = f32(batch, n, n, seed=1), f32(batch, n, n, seed=2)
        return (lambda: rv.batched_matmul(a, b)), (lambda: np.matmul(a, b))


# ---- Cholesky, full-pivoting LU, Bunch-Kaufman, UDU, symmetric eigensolver --------------------
# symmetric_eigen at n = 1000 is left out: the classical Jacobi method needs about 2·n² rotations
# (tens of seconds there); bench/linalg/jacobi_pivot_search.cpp measures the pivot search alone.

for _n in (4, 16, 256, 1000):

    @row(f"cholesky {_n}x{_n}", "numpy.linalg.cholesky")
    def _cholesky(n=_n):
        a = spd(n)
        return (lambda: rv.cholesky(a)), (lambda: np.linalg.cholesky(a))

    @row(f"cholesky_solve {_n}x{_n}", "scipy cho_solve(cho_factor)")
    def _cholesky_solve(n=_n):
        import scipy.linalg as sla

        a, b = spd(n), f64(n, seed=3)
        return (lambda: rv.cholesky_solve(a, b)), (lambda: sla.cho_solve(sla.cho_factor(a), b))

    @row(f"cholesky_inv {_n}x{_n}", "numpy.linalg.inv")
    def _cholesky_inv(n=_n):
        a = spd(n)
        return (lambda: rv.cholesky_inv(a)), (lambda: np.linalg.inv(a))

    @row(f"full_piv_lu {_n}x{_n}", "scipy.linalg.lu")
    def _full_piv_lu(n=_n):
        import scipy.linalg as sla

        a = f64(n, n)
        return (lambda: rv.full_piv_lu(a)), (lambda: sla.lu(a))

    @row(f"bunch_kaufman {_n}x{_n}", "scipy.linalg.ldl")
    def _bunch_kaufman(n=_n):
        import scipy.linalg as sla

        x = f64(n, n)
        a = x + x.T
        return (lambda: rv.bunch_kaufman(a)), (lambda: sla.ldl(a))

    @row(f"udu {_n}x{_n}", "scipy.linalg.ldl")
    def _udu(n=_n):
        import scipy.linalg as sla

        a = spd(n)
        return (lambda: rv.udu(a)), (lambda: sla.ldl(a))


for _n in (4, 16, 64, 128, 256):

    @row(f"symmetric_eigen {_n}x{_n}", "numpy.linalg.eigh")
    def _symmetric_eigen(n=_n):
        x = f64(n, n)
        a = x + x.T
        return (lambda: rv.symmetric_eigen(a)), (lambda: np.linalg.eigh(a))


# ---- Hessenberg reduction, real Schur form, general eigenvalues ---------------------------------
# The peers run LAPACK's blocked Hessenberg reduction and, from n = 75 on, its multishift iteration
# with aggressive early deflation; ours is the double-shift iteration of the small-bulge form.

for _n in (4, 16, 64, 256, 1000):

    @row(f"hessenberg {_n}x{_n}", "scipy.linalg.hessenberg(calc_q=True)")
    def _hessenberg(n=_n):
        import scipy.linalg as sla

        a = f64(n, n)
        return (lambda: rv.hessenberg(a)), (lambda: sla.hessenberg(a, calc_q=True))

    @row(f"schur {_n}x{_n}", "scipy.linalg.schur")
    def _schur(n=_n):
        import scipy.linalg as sla

        a = f64(n, n)
        return (lambda: rv.schur(a)), (lambda: sla.schur(a))

    @row(f"eigenvalues {_n}x{_n}", "numpy.linalg.eigvals")
    def _eigenvalues(n=_n):
        a = f64(n, n)
        return (lambda: rv.eigenvalues(a)), (lambda: np.linalg.eigvals(a))


# ---- SVD, singular values, bidiagonalization --------------------------------------------------
# bidiagonalize has no NumPy/SciPy peer; its row sits beside the SVD's with numpy.linalg.svd as the
# reference, so the ratio says what share of the peer's whole SVD our reduction alone takes.

for _n in (4, 16, 64, 256, 1000):

    @row(f"svd {_n}x{_n}", "numpy.linalg.svd")
    def _svd(n=_n):
        a = f64(n, n)
        return (lambda: rv.svd(a)), (lambda: np.linalg.svd(a))

    @row(f"singular_values {_n}x{_n}", "numpy.linalg.svd(compute_uv=False)")
    def _singular_values(n=_n):
        a = f64(n, n)
        return (lambda: rv.singular_values(a)), (lambda: np.linalg.svd(a, compute_uv=False))

    @row(f"bidiagonalize {_n}x{_n}", "numpy.linalg.svd (no peer)")
    def _bidiagonalize(n=_n):
        a = f64(n, n)
        return (lambda: rv.bidiagonalize(a)), (lambda: np.linalg.svd(a))


# ---- LU: det, solve, inv; the matrix exponential ---------------------------------------------
# Standard normal matrices (solve: one right-hand side). The peers use OpenBLAS with its default
# threads; ruva's products inside LU and matexp fan out over the executor, the rest runs on the
# calling thread.

for _n in (4, 16, 64, 256, 1000):

    @row(f"det {_n}x{_n}", "numpy.linalg.det")
    def _det(n=_n):
        a = f64(n, n)
        return (lambda: rv.det(a)), (lambda: np.linalg.det(a))

    @row(f"solve {_n}x{_n}", "numpy.linalg.solve")
    def _solve(n=_n):
        a, b = f64(n, n), f64(n, seed=3)
        return (lambda: rv.solve(a, b)), (lambda: np.linalg.solve(a, b))

    @row(f"inv {_n}x{_n}", "numpy.linalg.inv")
    def _inv(n=_n):
        a = f64(n, n)
        return (lambda: rv.inv(a)), (lambda: np.linalg.inv(a))

    @row(f"matexp {_n}x{_n}", "scipy.linalg.expm")
    def _matexp(n=_n):
        import scipy.linalg as sla

        a = f64(n, n)
        return (lambda: rv.matexp(a)), (lambda: sla.expm(a))


# ---- QR and column-pivoting QR ----------------------------------------------------------------

for _n in (4, 16, 64, 256, 1000):

    @row(f"qr {_n}x{_n}", "numpy.linalg.qr complete")
    def _qr(n=_n):
        a = f64(n, n)
        return (lambda: rv.qr(a)), (lambda: np.linalg.qr(a, mode="complete"))

    @row(f"col_piv_qr {_n}x{_n}", "scipy.linalg.qr pivoting")
    def _col_piv_qr(n=_n):
        import scipy.linalg as sla

        a = f64(n, n)
        return (lambda: rv.col_piv_qr(a)), (lambda: sla.qr(a, pivoting=True))


# ---- dask.array with ruva's kernels (ruva_dask) against dask.array with NumPy's -----------------
# Both on dask's threaded scheduler (two threads here), over the same chunks of 2000x2000 held in
# memory (persisted: each chunk one C-contiguous array, as after loading). "compute" gathers the
# result into one NumPy array (a scalar for sum); "persist" keeps the result's chunks in memory,
# so its time is the tasks' alone. The peer's matmul runs NumPy's OpenBLAS inside each task.
# add is bound by memory traffic, page faults of the results included: the 64 chunk results
# (1 GiB) outgrow ruva's reuse cache of large mappings, so each is a fresh mapping, faulted in huge
# pages (about 500 faults per run; with 4 KiB pages it was about 219 000, and add was 2 to 2.6 times
# slower than the peer). The first run in a process can take seconds on either side while the
# kernel finds huge pages; the medians are of later runs. sum reads 1 GiB and is bound by memory
# bandwidth.


def _dask_chunks(n, seed):
    import dask.array as da

    x = da.random.default_rng(seed).standard_normal((n, n), chunks=2000, dtype=np.float32)
    return x.persist(scheduler="threads")


def _on_threads(how, *graphs):
    return tuple((lambda g=g: getattr(g, how)(scheduler="threads")) for g in graphs)


for _how in ("compute", "persist"):

    @row(f"dask add f32 16000x16000 /2000 {_how}", "dask + numpy.add", max_samples=7)
    def _dask_add(how=_how):
        import ruva_dask as rd

        a, b = _dask_chunks(16000, 1), _dask_chunks(16000, 2)
        return _on_threads(how, rd.add(a, b), a + b)


@row("dask sum f32 16000x16000 /2000 compute", "dask + numpy.sum", max_samples=7)
def _dask_sum():
    import ruva_dask as rd

    a = _dask_chunks(16000, 1)
    return _on_threads("compute", rd.sum(a), a.sum())


@row("dask matmul f32 8000x8000 /2000 compute", "dask + numpy.matmul", max_samples=5)
def _dask_matmul():
    import ruva_dask as rd

    a, b = _dask_chunks(8000, 1), _dask_chunks(8000, 2)
    return _on_threads("compute", rd.matmul(a, b), a @ b)


def measure(fn: Callable[[], object], target_s: float = 1e-3) -> int:
    """Calls per sample so that a sample lasts about target_s."""
    fn()
    loops = 1
    while True:
        dt = sample(fn, loops, 0.0) * loops
        if dt >= target_s or loops >= 1 << 20:
            return loops
        loops *= 2 if dt == 0 else max(2, min(100, int(target_s / max(dt, 1e-9)) + 1))


def sample(fn, loops, idle_s=0.0):
    """Seconds per call over `loops` calls, after sleeping idle_s; a remote peer times itself."""
    if hasattr(fn, "sample"):
        return fn.sample(loops, idle_s)
    if idle_s:
        time.sleep(idle_s)
    t0 = time.perf_counter()
    for _ in range(loops):
        fn()
    return (time.perf_counter() - t0) / loops


SETTLE_FROM_S = 20e-6
SETTLE_BEFORE_OURS_S = 0.15
SETTLE_BEFORE_PEER_S = 0.01


def run_row(r: Row, samples: int) -> tuple[float, float]:
    if r.idle_s:
        loops_ours = loops_peer = 1
        r.ours(), r.peer()
        samples = max(samples, 41)  # single calls vary more
    else:
        loops_ours, loops_peer = measure(r.ours), measure(r.peer)
    if r.max_samples:
        samples = min(samples, r.max_samples)
    settle = not r.idle_s and max(sample(r.ours, 1), sample(r.peer, 1)) >= SETTLE_FROM_S
    ours, peer = [], []
    for _ in range(samples):
        if settle:
            time.sleep(SETTLE_BEFORE_OURS_S)
        ours.append(sample(r.ours, loops_ours, r.idle_s))
        if settle:
            time.sleep(SETTLE_BEFORE_PEER_S)
        peer.append(sample(r.peer, loops_peer, r.idle_s))
    return statistics.median(ours), statistics.median(peer)


def fmt(seconds: float) -> str:
    if seconds < 1e-6:
        return f"{seconds * 1e9:8.1f} ns"
    if seconds < 1e-3:
        return f"{seconds * 1e6:8.2f} us"
    return f"{seconds * 1e3:8.3f} ms"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", action="append", default=[], help="only rows whose name contains this text")
    parser.add_argument("--samples", type=int, default=15, help="samples per side (median taken)")
    args = parser.parse_args(argv)
    rows = [r for r in ROWS if not args.k or any(k in r.name for k in args.k)]
    if not rows:
        print("no rows match", file=sys.stderr)
        return 1
    print(f"numpy {np.__version__}; {args.samples} samples per side; ratio = ruva / peer")
    print(f"{'row':40} {'ruva':>11} {'peer':>11} {'ratio':>7}  peer")
    for r in rows:
        ours, peer = run_row(r, args.samples)
        print(f"{r.name:40} {fmt(ours)} {fmt(peer)} {ours / peer:7.3f}  {r.peer_name}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
