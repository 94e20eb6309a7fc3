"""A tour of ruva_python: every exported function on small real inputs.

For each call it prints a compact result, the largest deviation from the NumPy/SciPy answer and the
time ratio ruva/peer (median of repeated calls; below 1 means ruva is faster).
"""
from __future__ import annotations

import statistics
import time

import numpy as np

import ruva_python as rv

try:
    import scipy.linalg as sla
except ImportError:  # the tour still runs; SciPy-only comparisons are skipped
    sla = None

rng = np.random.default_rng(2026)
np.set_printoptions(precision=4, suppress=True, linewidth=100)


def median_time(fn, repeat=21):
    fn()
    loops = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(loops):
            fn()
        if time.perf_counter() - t0 > 2e-4 or loops > 1 << 16:
            break
        loops *= 4
    samples = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(loops):
            fn()
        samples.append((time.perf_counter() - t0) / loops)
    return statistics.median(samples)


def deviation(ours, ref):
    if isinstance(ours, tuple):
        return max(deviation(o, r) for o, r in zip(ours, ref))
    ours = np.asarray(ours, dtype=np.complex128 if np.iscomplexobj(ours) else np.float64)
    ref = np.asarray(ref, dtype=ours.dtype)
    if ours.size == 0:
        return 0.0
    return float(np.max(np.abs(ours - ref)))


def compact(value):
    if isinstance(value, tuple):
        return "(" + ", ".join(compact(v) for v in value) + ")"
    if isinstance(value, np.ndarray):
        if value.size <= 6:
            return np.array2string(value, separator=", ").replace("\n", "")
        return f"{value.dtype}{list(value.shape)}"
    return f"{value:.6g}"


def show(name, ours, peer, peer_name, exact=None, timed=None):
    """`ours` gives the value shown, `exact` (default: `peer`) the reference for the deviation;
    `timed` (default: `ours`) and `peer` are the calls whose times are compared."""
    result = ours()
    ref = (exact or peer)()
    ratio = median_time(timed or ours) / median_time(peer)
    print(f"{name:34} {compact(result):44} dev {deviation(result, ref):8.1e}  x{ratio:5.2f} vs {peer_name}")


def main():
    print(f"ruva_python tour (numpy {np.__version__})")
    print(f"{'call':34} {'result':44} {'max |dev|':>12}  time ratio ruva/peer")

    x32 = rng.standard_normal((3, 4)).astype(np.float32)
    y32 = rng.standard_normal((1, 4)).astype(np.float32) + 2
    for name, peer in [("add", np.add), ("sub", np.subtract), ("mul", np.multiply), ("div", np.divide)]:
        ours = getattr(rv, name)
        show(f"{name}(3x4, 1x4 float32)", lambda: ours(x32, y32), lambda: peer(x32, y32), f"numpy.{peer.__name__}")
    v32a = rng.standard_normal(1000).astype(np.float32)
    v32b = rng.standard_normal(1000).astype(np.float32)
    cube = rng.standard_normal((2, 3, 4)).astype(np.float32)
    # float32 results are compared with the float64 sums of the same data
    show("sum(3x4 float32)", lambda: rv.sum(x32), lambda: np.sum(x32), "numpy.sum",
         lambda: np.sum(x32, dtype=np.float64))
    show("sum_dyn(2x3x4 float32)", lambda: rv.sum_dyn(cube), lambda: np.sum(cube), "numpy.sum",
         lambda: np.sum(cube, dtype=np.float64))
    show("dot(1000, 1000 float32)", lambda: rv.dot(v32a, v32b), lambda: np.dot(v32a, v32b), "numpy.dot",
         lambda: np.dot(v32a.astype(np.float64), v32b.astype(np.float64)))

    a = np.array([[1.0, 2.0], [3.0, 4.0]])
    b = np.array([[0.0, 5.0], [6.0, 7.0]])
    m = rng.standard_normal((5, 5))
    show("kron(2x2, 2x2)", lambda: rv.kron(a, b), lambda: np.kron(a, b), "numpy.kron")
    show("norm(5x5)", lambda: rv.norm(m), lambda: np.linalg.norm(m), "numpy.linalg.norm")
    show("norm(5x5, 'l1')", lambda: rv.norm(m, "l1"), lambda: np.abs(m).sum(), "numpy abs-sum")
    show("norm(5x5, 'max')", lambda: rv.norm(m, "max"), lambda: np.abs(m).max(), "numpy abs-max")
    show("trace(5x5)", lambda: rv.trace(m), lambda: np.trace(m), "numpy.trace")

    # ---- symmetric and triangular factorizations ----
    g = rng.standard_normal((4, 4))
    spd = g @ g.T + 4 * np.eye(4)
    sym = g + g.T
    rhs = rng.standard_normal(4)
    show("cholesky(4x4 SPD)", lambda: rv.cholesky(spd), lambda: np.linalg.cholesky(spd), "numpy.linalg.cholesky")
    if sla is not None:
        show("cholesky_solve(4x4 SPD, 4)", lambda: rv.cholesky_solve(spd, rhs),
             lambda: sla.cho_solve(sla.cho_factor(spd), rhs), "scipy cho_solve")
    show("cholesky_inv(4x4 SPD)", lambda: rv.cholesky_inv(spd), lambda: np.linalg.inv(spd), "numpy.linalg.inv")

    def plu_product():
        low, up, _, _ = rv.full_piv_lu(g)
        return low @ up

    # P·A·Q = L·U: compared as L·U against A with rows and columns permuted
    _, _, rp, cp = rv.full_piv_lu(g)
    show("full_piv_lu(4x4) -> L·U", plu_product, (lambda: sla.lu(g)) if sla else (lambda: g), "scipy.linalg.lu",
         lambda: g[np.ix_(rp.astype(int), cp.astype(int))], lambda: rv.full_piv_lu(g))

    def ldl_product():
        low, d, _ = rv.bunch_kaufman(sym)
        return low @ d @ low.T

    _, _, perm = rv.bunch_kaufman(sym)
    show("bunch_kaufman(4x4 sym) -> L·D·Lᵀ", ldl_product, (lambda: sla.ldl(sym)) if sla else (lambda: sym),
         "scipy.linalg.ldl", lambda: sym[np.ix_(perm.astype(int), perm.astype(int))], lambda: rv.bunch_kaufman(sym))

    def udu_product():
        u, d = rv.udu(spd)
        return u @ np.diag(d) @ u.T

    show("udu(4x4 SPD) -> U·diag(d)·Uᵀ", udu_product, (lambda: sla.ldl(spd)) if sla else (lambda: spd),
         "scipy.linalg.ldl", lambda: spd, lambda: rv.udu(spd))
    show("symmetric_eigen(4x4 sym) values", lambda: rv.symmetric_eigen(sym)[0], lambda: np.linalg.eigh(sym),
         "numpy.linalg.eigh", lambda: np.linalg.eigvalsh(sym))

    # ---- products ----
    p32 = rng.standard_normal((64, 48)).astype(np.float32)
    q32 = rng.standard_normal((48, 32)).astype(np.float32)
    s32 = rng.standard_normal((50, 8, 8)).astype(np.float32)
    t32 = rng.standard_normal((50, 8, 8)).astype(np.float32)
    show("matmul(64x48, 48x32 float32)", lambda: rv.matmul(p32, q32), lambda: np.matmul(p32, q32), "numpy.matmul",
         lambda: p32.astype(np.float64) @ q32.astype(np.float64))
    show("batched_matmul(50x8x8, 50x8x8)", lambda: rv.batched_matmul(s32, t32), lambda: np.matmul(s32, t32),
         "numpy.matmul", lambda: s32.astype(np.float64) @ t32.astype(np.float64))

    # ---- LU family and the matrix exponential ----
    show("det(4x4)", lambda: rv.det(g), lambda: np.linalg.det(g), "numpy.linalg.det")
    show("inv(4x4)", lambda: rv.inv(g), lambda: np.linalg.inv(g), "numpy.linalg.inv")
    show("solve(4x4, 4)", lambda: rv.solve(g, rhs), lambda: np.linalg.solve(g, rhs), "numpy.linalg.solve")
    if sla is not None:
        show("matexp(4x4)", lambda: rv.matexp(g), lambda: sla.expm(g), "scipy.linalg.expm")

    # ---- orthogonal factorizations: reconstructions compared with the input ----
    w = rng.standard_normal((6, 4))

    def qr_product():
        q, r = rv.qr(w)
        return q @ r

    show("qr(6x4) -> Q·R", qr_product, lambda: np.linalg.qr(w, mode="complete"), "numpy.linalg.qr", lambda: w,
         lambda: rv.qr(w))

    def col_piv_product():
        q, r, perm = rv.col_piv_qr(w)
        return (q @ r)[:, np.argsort(perm.astype(int))]

    show("col_piv_qr(6x4) -> Q·R", col_piv_product, (lambda: sla.qr(w, pivoting=True)) if sla else (lambda: w),
         "scipy.linalg.qr pivoting", lambda: w, lambda: rv.col_piv_qr(w))

    def svd_product():
        u, sv, vt = rv.svd(w)
        return u @ np.diag(sv) @ vt

    show("svd(6x4) -> U·S·Vt", svd_product, lambda: np.linalg.svd(w), "numpy.linalg.svd", lambda: w,
         lambda: rv.svd(w))
    show("singular_values(6x4)", lambda: rv.singular_values(w), lambda: np.linalg.svd(w, compute_uv=False),
         "numpy.linalg.svd(compute_uv=False)")

    def bidiagonal_product():
        u, bd, v = rv.bidiagonalize(w)
        return u @ bd @ v.T

    show("bidiagonalize(6x4) -> U·B·Vᵀ", bidiagonal_product, lambda: np.linalg.svd(w), "numpy.linalg.svd", lambda: w,
         lambda: rv.bidiagonalize(w))

    # ---- Hessenberg, Schur, eigenvalues ----
    def hessenberg_product():
        q, h = rv.hessenberg(g)
        return q @ h @ q.T

    def schur_product():
        q, t = rv.schur(g)
        return q @ t @ q.T

    if sla is not None:
        show("hessenberg(4x4) -> Q·H·Qᵀ", hessenberg_product, lambda: sla.hessenberg(g, calc_q=True),
             "scipy.linalg.hessenberg", lambda: g, lambda: rv.hessenberg(g))
        show("schur(4x4) -> Q·T·Qᵀ", schur_product, lambda: sla.schur(g), "scipy.linalg.schur", lambda: g,
             lambda: rv.schur(g))
    show("eigenvalues(4x4) sorted", lambda: np.sort_complex(rv.eigenvalues(g)), lambda: np.linalg.eigvals(g),
         "numpy.linalg.eigvals", lambda: np.sort_complex(np.linalg.eigvals(g)), lambda: rv.eigenvalues(g))

    try:
        rv.dot(np.ones(3, np.float32), np.ones(4, np.float32))
    except ValueError as exc:
        print(f"\nrefusals are precise: dot(3, 4) -> ValueError: {exc}")
    try:
        rv.sum(np.ones((2, 2)))
    except TypeError as exc:
        print(f"                      sum(float64) -> TypeError: {exc}")


if __name__ == "__main__":
    main()
