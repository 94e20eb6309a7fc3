"""hessenberg, schur and eigenvalues: A = Q·H·Qᵀ, A = Q·T·Qᵀ and the general eigenvalues.

Oracles: scipy.linalg.hessenberg (same reflector sign convention, so H agrees to rounding),
numpy.linalg.eigvals (eigenvalues compared as multisets, each within a tolerance scaled by its
condition number), and scipy.linalg.schur on 2x2 matrices, where LAPACK's Schur form is exactly its
2x2 standardisation.
"""
import numpy as np
import pytest
import scipy.linalg as sla
from scipy.optimize import linear_sum_assignment

import ruva_python as rv

EPS = 2.0**-52


def rng(seed):
    return np.random.default_rng(seed)


def orthogonal_similarity(b, seed):
    n = b.shape[0]
    q, _ = np.linalg.qr(rng(seed).standard_normal((n, n)))
    return q @ b @ q.T


def jordan(n):
    """Jordan blocks of sizes 3, 2, 1, 3, ... for the eigenvalues 1, -2, 0.5, 1, ..."""
    j = np.zeros((n, n))
    start, b = 0, 0
    while start < n:
        size = min(3 - b % 3, n - start)
        j[start:start + size, start:start + size] = np.diag([[1.0, -2.0, 0.5][b % 3]] * size) + np.eye(size, k=1)
        start, b = start + size, b + 1
    return j


def family(name, n, seed=0):
    r = rng(seed)
    if name == "random":
        return r.standard_normal((n, n))
    if name == "companion":
        c = np.eye(n, k=-1)
        c[0, :] = -r.standard_normal(n)
        return c
    if name == "jordan":
        return orthogonal_similarity(jordan(n), seed)
    if name == "graded":
        d = 2.0 ** (-3.0 * np.arange(n))
        return d[:, None] * r.standard_normal((n, n)) * d[None, :]
    if name == "upper":
        return np.triu(r.standard_normal((n, n)))
    if name == "tiny":
        return 1e-300 * r.standard_normal((n, n))
    if name == "huge":
        return 1e300 * r.standard_normal((n, n))
    raise ValueError(name)


FAMILIES = ["random", "companion", "jordan", "graded", "upper", "tiny", "huge"]
SIZES = [1, 2, 3, 5, 12, 40]


def check_orthogonal(q):
    n = q.shape[0]
    assert np.abs(q.T @ q - np.eye(n)).max() <= 30 * max(n, 1) * EPS


def check_reproduces(a, q, m):
    n = a.shape[0]
    scale = np.abs(a).max()
    if scale > 0:
        assert np.abs((q @ m @ q.T) - a).max() <= 30 * n * EPS * scale


def expect_eigenvalues(a, w, jordan_blocks=1):
    """w against numpy.linalg.eigvals as multisets: each pair within c·n·ε·‖A‖·κ (κ the eigenvalue's
    condition number), or within (n·ε)^(1/k)·‖A‖ around Jordan blocks of size k."""
    n = a.shape[0]
    # Compared on copies scaled by an exact power of two into the middle of the range: the
    # condition numbers do not change, and the left vectors of extreme matrices are not reliable.
    s = 2.0 ** np.round(np.log2(np.abs(a).max()))
    a, w = a / s, w / s
    ref = np.linalg.eigvals(a)
    vals, left, right = sla.eig(a, left=True, right=True)
    # The condition numbers belong to scipy's order of the eigenvalues; carried over to numpy's.
    order = linear_sum_assignment(np.abs(ref[:, None] - vals[None, :]))[1]
    left, right = left[:, order], right[:, order]
    norm = np.linalg.norm(a)
    kappa = np.linalg.norm(left, axis=0) * np.linalg.norm(right, axis=0) / np.abs(np.sum(left.conj() * right, axis=0))
    tol = 64 * n * EPS * norm * np.minimum(kappa, 1e16)
    if jordan_blocks > 1:
        tol = np.maximum(tol, 10 * (n * EPS) ** (1.0 / jordan_blocks) * norm)
    cost = np.abs(w[:, None] - ref[None, :])
    rows, cols = linear_sum_assignment(cost)
    assert np.all(cost[rows, cols] <= tol[cols]), (w, ref)


def check_pairs_adjacent(w):
    """Complex eigenvalues come as adjacent conjugate pairs, the positive imaginary part first."""
    j = 0
    while j < len(w):
        if w[j].imag != 0:
            assert w[j].imag > 0 and w[j + 1] == np.conj(w[j]), w
            j += 2
        else:
            j += 1


@pytest.mark.parametrize("name", FAMILIES)
@pytest.mark.parametrize("n", SIZES)
def test_hessenberg_families(name, n):
    a = family(name, n)
    q, h = rv.hessenberg(a)
    assert q.dtype == h.dtype == np.float64 and q.shape == h.shape == (n, n)
    assert np.all(np.tril(h, -2) == 0.0)
    check_orthogonal(q)
    check_reproduces(a, q, h)
    # Where a column below the subdiagonal is rounding noise (the Jordan family, with its rank
    # deficiencies), the reflector is not determined and both results are valid but different.
    if name not in ("tiny", "huge", "jordan"):
        h_ref, q_ref = sla.hessenberg(a, calc_q=True)
        np.testing.assert_allclose(h, h_ref, rtol=0, atol=100 * n * EPS * np.abs(a).max())


@pytest.mark.parametrize("name", FAMILIES)
@pytest.mark.parametrize("n", SIZES)
def test_schur_and_eigenvalues_families(name, n):
    a = family(name, n)
    q, t = rv.schur(a)
    assert q.dtype == t.dtype == np.float64 and q.shape == t.shape == (n, n)
    assert np.all(np.tril(t, -2) == 0.0)
    sub = np.diag(t, -1)
    assert not np.any((sub[:-1] != 0) & (sub[1:] != 0)), "two consecutive subdiagonal entries"
    for j in np.flatnonzero(sub) + 1:  # standardised 2x2 blocks
        assert t[j - 1, j - 1] == t[j, j] and np.sign(t[j - 1, j]) == -np.sign(t[j, j - 1]) != 0
    check_orthogonal(q)
    check_reproduces(a, q, t)

    w = rv.eigenvalues(a)
    assert w.dtype == np.complex128 and w.shape == (n,)
    check_pairs_adjacent(w)
    expect_eigenvalues(a, w, jordan_blocks=3 if name == "jordan" else 1)


def test_larger_random_matrices():
    for n, seed in [(100, 1), (150, 2)]:
        a = rng(seed).standard_normal((n, n))
        q, t = rv.schur(a)
        check_orthogonal(q)
        check_reproduces(a, q, t)
        expect_eigenvalues(a, rv.eigenvalues(a))


def test_documented_small_cases():
    for fn in (rv.hessenberg, rv.schur):
        q, m = fn(np.zeros((0, 0)))
        assert q.shape == m.shape == (0, 0)
    w = rv.eigenvalues(np.zeros((0, 0)))
    assert w.shape == (0,) and w.dtype == np.complex128

    q, t = rv.schur(np.array([[-2.5]]))
    assert q.tolist() == [[1.0]] and t.tolist() == [[-2.5]]
    assert rv.eigenvalues(np.array([[-2.5]])).tolist() == [-2.5 + 0j]

    turn = np.array([[0.0, -1.0], [1.0, 0.0]])
    q, t = rv.schur(turn)
    assert t.tolist() == turn.tolist() and q.tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert rv.eigenvalues(turn).tolist() == [1j, -1j]

    upper = np.array([[3.0, 1, -2, 5], [0, -1, 4, 0.5], [0, 0, 7, 1], [0, 0, 0, 3]])
    q, t = rv.schur(upper)
    assert np.array_equal(t, upper) and np.array_equal(q, np.eye(4))
    assert rv.eigenvalues(upper).tolist() == [3, -1, 7, 3]


def test_two_by_two_blocks_match_lapack_standardisation():
    """For a 2x2 matrix LAPACK's Schur form is its 2x2 standardisation applied once; so is ours."""
    r = rng(7)
    for k in range(3000):
        a = r.standard_normal((2, 2))
        if k % 5 == 1:
            a[1, 1] = a[0, 0]  # equal diagonal
        if k % 5 == 2:
            a[1, 0] = -a[0, 1] * (0.5 + k % 3)  # opposite signs off the diagonal
        if k % 5 == 3:
            a *= 10.0 ** r.integers(-100, 100)  # within the range neither side rescales
        if k % 5 == 4:
            a = np.array([[1.0, 1.0], [r.uniform(-1, 1) * 1e-17, 1.0]])  # nearly equal real eigenvalues
        t_ref, q_ref = sla.schur(a)
        q, t = rv.schur(a)
        assert np.array_equal(t, t_ref) and np.array_equal(q, q_ref), a


def test_scaled_matrices_come_back_at_their_size():
    for m in (1e-300, 1e-310, 1.7e308):
        a = np.array([[m, 0.5 * m], [-0.25 * m, m]])
        w = rv.eigenvalues(a)
        np.testing.assert_allclose(w.real / m, [1, 1], rtol=1e-12)
        np.testing.assert_allclose(w.imag / m, [np.sqrt(0.125), -np.sqrt(0.125)], rtol=1e-12)
        q, t = rv.schur(a)
        assert np.isclose(t[0, 0] / m, 1.0, rtol=1e-12)


ERRORS = [
    (np.zeros((3, 2)), "Shape mismatch: lhs [3, 2], rhs [3, 3]"),
    (np.array([[1.0, np.inf], [0.0, 1.0]]), "Storage error: Hessenberg input contains a non-finite value"),
    (np.array([[1.0, 2, 3], [4, np.nan, 6], [7, 8, 9]]), "Storage error: Hessenberg input contains a non-finite value"),
]


@pytest.mark.parametrize("fn", [rv.hessenberg, rv.schur, rv.eigenvalues], ids=lambda f: f.__name__)
@pytest.mark.parametrize("a,text", ERRORS)
def test_errors(fn, a, text):
    with pytest.raises(ValueError) as e:
        fn(a)
    assert str(e.value) == text


def test_results_beyond_the_range_are_refused():
    h = 1.5e308  # rank one, eigenvalue 2h: computed scaled, refused when scaled back
    a = np.full((2, 2), h)
    with pytest.raises(ValueError) as e:
        rv.schur(a)
    assert str(e.value) == "Arithmetic overflow in layout calculations: Schur form entry exceeds the scalar range"
    with pytest.raises(ValueError) as e:
        rv.eigenvalues(a)
    assert str(e.value) == "Arithmetic overflow in layout calculations: eigenvalue exceeds the scalar range"
    q, hh = rv.hessenberg(a)  # no gate, no iteration: nothing to refuse
    assert np.array_equal(hh, a)
