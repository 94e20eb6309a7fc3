"""bunch_kaufman (P·A·Pᵀ = L·D·Lᵀ) and udu (A = U·diag(d)·Uᵀ); NumPy/SciPy as oracles."""
import numpy as np
import pytest
import scipy.linalg as sla

import ruva_python as rv


def sym(n, seed):
    x = np.random.default_rng(seed).standard_normal((n, n))
    return (x + x.T) / 2


def check_bunch_kaufman(a, tol):
    l, d, perm = rv.bunch_kaufman(a)
    n = a.shape[0]
    assert l.shape == d.shape == (n, n) and perm.shape == (n,) and perm.dtype == np.uint64
    assert sorted(perm.tolist()) == list(range(n))
    np.testing.assert_array_equal(np.diag(l), np.ones(n))
    assert np.all(np.triu(l, 1) == 0)
    np.testing.assert_array_equal(d, d.T)
    assert np.all(np.triu(d, 2) == 0)
    p = perm.astype(np.intp)
    np.testing.assert_allclose(l @ d @ l.T, a[np.ix_(p, p)], rtol=0, atol=tol)
    return l, d, perm


@pytest.mark.parametrize(
    "a,l,d,perm",
    [
        ([[0.0, 1], [1, 0]], np.eye(2), [[0, 1], [1, 0]], [0, 1]),
        ([[1.0, 2], [2, 1]], np.eye(2), [[1, 2], [2, 1]], [0, 1]),
        ([[1.0, 1], [1, 1]], [[1, 0], [1, 1]], [[1, 0], [0, 0]], [0, 1]),
        ([[0.1, 1, 0], [1, 5, 0], [0, 0, 1]], [[1, 0, 0], [0.2, 1, 0], [0, 0, 1]], np.diag([5, -0.1, 1]), [1, 0, 2]),
        ([[0.0, 1, 2], [1, 0, 3], [2, 3, 0]], [[1, 0, 0], [0, 1, 0], [1.5, 0.5, 1]], [[0, 2, 0], [2, 0, 0], [0, 0, -3]], [0, 2, 1]),
        (np.zeros((3, 3)), np.eye(3), np.zeros((3, 3)), [0, 1, 2]),
        ([[0.0]], [[1.0]], [[0.0]], [0]),
        ([[-7.0]], [[1.0]], [[-7.0]], [0]),
    ],
)
def test_bunch_kaufman_pivot_cases(a, l, d, perm):
    rl, rd, rp = check_bunch_kaufman(np.array(a), 1e-15)
    np.testing.assert_array_equal(rl, l)
    np.testing.assert_array_equal(rd, d)
    assert rp.tolist() == perm


@pytest.mark.parametrize("n", [2, 3, 10, 31, 80])
def test_bunch_kaufman_random_indefinite(n):
    a = sym(n, n)
    l, d, _ = check_bunch_kaufman(a, 1e-12 * n)
    # Sylvester's law of inertia: D has the eigenvalue signs of A.
    np.testing.assert_array_equal(np.sign(np.linalg.eigvalsh(d)), np.sign(np.linalg.eigvalsh(a)))
    # SciPy's LDLᵀ (same pivoting family) reconstructs the same matrix; both agree on det.
    _, sd, _ = sla.ldl(a)
    np.testing.assert_allclose(np.linalg.det(d), np.linalg.det(sd), rtol=1e-8)


def test_bunch_kaufman_zero_diagonal_uses_two_by_two_blocks():
    a = sym(12, 5)
    np.fill_diagonal(a, 0.0)
    _, d, _ = check_bunch_kaufman(a, 1e-11)
    assert np.count_nonzero(np.diag(d, 1)) > 0


def test_bunch_kaufman_empty():
    l, d, perm = rv.bunch_kaufman(np.zeros((0, 0)))
    assert l.shape == d.shape == (0, 0) and perm.shape == (0,) and perm.dtype == np.uint64


@pytest.mark.parametrize(
    "a,message",
    [
        (np.zeros((2, 1)), "Shape mismatch: lhs [2, 1], rhs [2, 2]"),
        (np.array([[1.0, 5], [np.nan, 1]]), "Storage error: {} input contains a non-finite value"),
        (np.array([[1.0, 2], [3, 1]]), "Storage error: {} requires a symmetric matrix"),
    ],
)
def test_common_input_checks(a, message):
    for f, name in ((rv.bunch_kaufman, "Bunch-Kaufman"), (rv.udu, "UDU")):
        with pytest.raises(ValueError) as e:
            f(a)
        assert str(e.value) == message.format(name)


def test_symmetry_tolerance_is_absolute():
    # 1e-4 ≤ 1e-9·1e6: accepted, then the 2×2 block read from the upper side is singular.
    a = np.array([[0.0, 0, 0], [1e-4, 0, 1], [0, 1, 1e6]])
    with pytest.raises(ValueError, match="^Storage error: Bunch-Kaufman encountered a singular 2x2 pivot$"):
        rv.bunch_kaufman(a)
    tol = 1e-9 * 1e9
    at = np.array([[1e9, 0], [tol, 1e9]])
    over = np.array([[1e9, 0], [np.nextafter(tol, 2), 1e9]])
    rv.bunch_kaufman(at)
    rv.udu(at)
    with pytest.raises(ValueError, match="requires a symmetric matrix"):
        rv.bunch_kaufman(over)
    with pytest.raises(ValueError, match="requires a symmetric matrix"):
        rv.udu(over)


def test_udu_exact_and_small():
    u, d = rv.udu(np.array([[4.0, 2], [2, 3]]))
    np.testing.assert_array_equal(u, [[1, 2 / 3], [0, 1]])
    np.testing.assert_allclose(d, [8 / 3, 3], rtol=1e-15)
    u, d = rv.udu(np.array([[-2.5]]))
    assert u.tolist() == [[1.0]] and d.tolist() == [-2.5]
    u, d = rv.udu(np.zeros((0, 0)))
    assert u.shape == (0, 0) and d.shape == (0,) and d.dtype == np.float64


@pytest.mark.parametrize("a", [[[0.0]], [[1.0, 1], [1, 1]], [[0.0, 1], [1, 0]], np.zeros((2, 2)), [[1.0, 0], [0, 1e-13]]])
def test_udu_zero_pivot(a):
    with pytest.raises(ValueError, match=r"^Storage error: UDU encountered a zero pivot \(needs symmetric pivoting\)$"):
        rv.udu(np.array(a))


@pytest.mark.parametrize("n", [1, 2, 7, 32, 90])
def test_udu_random(n):
    x = np.random.default_rng(n).standard_normal((n, n))
    a = x @ x.T + n * np.eye(n)
    a = (a + a.T) / 2
    u, d = rv.udu(a)
    np.testing.assert_array_equal(np.diag(u), np.ones(n))
    assert np.all(np.tril(u, -1) == 0)
    np.testing.assert_allclose(u @ np.diag(d) @ u.T, a, rtol=0, atol=1e-12 * np.abs(a).max())
    # The pivots of a positive definite matrix are positive, and their product is det(A).
    assert np.all(d > 0)
    np.testing.assert_allclose(np.sum(np.log(d)), np.linalg.slogdet(a)[1], rtol=1e-10)


def test_udu_reads_the_upper_triangle():
    u1, d1 = rv.udu(np.array([[4.0, 2], [2, 3]]))
    u2, d2 = rv.udu(np.array([[4.0, 2], [2 + 1e-10, 3]]))
    np.testing.assert_array_equal(u1, u2)
    np.testing.assert_array_equal(d1, d2)
