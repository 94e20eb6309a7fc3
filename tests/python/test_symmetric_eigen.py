"""symmetric_eigen: A·V = V·diag(w) by the classical Jacobi method; numpy.linalg.eigh as oracle."""
import numpy as np
import pytest

import ruva_python as rv

EPS = 2.0**-52


def sym(n, seed):
    x = np.random.default_rng(seed).standard_normal((n, n))
    return (x + x.T) / 2


def check(a, w, v):
    n = a.shape[0]
    assert w.shape == (n,) and v.shape == (n, n) and w.dtype == v.dtype == np.float64
    assert np.all(np.diff(w) >= 0)
    scale = max(np.abs(a).max(), np.finfo(float).tiny)
    np.testing.assert_allclose(a @ v, v * w, rtol=0, atol=1e-13 * n * scale)
    np.testing.assert_allclose(v.T @ v, np.eye(n), rtol=0, atol=1e-14 * n)


@pytest.mark.parametrize("n", [1, 2, 3, 8, 17, 64, 100])
def test_random_against_eigh(n):
    a = sym(n, n)
    w, v = rv.symmetric_eigen(a)
    check(a, w, v)
    np.testing.assert_allclose(w, np.linalg.eigh(a)[0], rtol=0, atol=1e-13 * n * np.abs(a).max())


def test_clustered_and_repeated_eigenvalues():
    q, _ = np.linalg.qr(np.random.default_rng(5).standard_normal((12, 12)))
    lam = np.array([1.0] * 5 + [1 + 1e-12] * 4 + [2.0, 3.0, -1.0])
    a = q @ np.diag(lam) @ q.T
    a = (a + a.T) / 2
    w, v = rv.symmetric_eigen(a)
    check(a, w, v)
    np.testing.assert_allclose(w, np.sort(lam), rtol=0, atol=1e-14 * 12)


def test_diagonal_input_is_sorted_without_rotation():
    w, v = rv.symmetric_eigen(np.diag([3.0, -1.0, 2.0]))
    np.testing.assert_array_equal(w, [-1, 2, 3])
    np.testing.assert_array_equal(v, [[0, 0, 1], [1, 0, 0], [0, 1, 0]])
    # Equal eigenvalues keep their index order.
    w, v = rv.symmetric_eigen(np.diag([2.0, 1.0, 2.0]))
    np.testing.assert_array_equal(w, [1, 2, 2])
    np.testing.assert_array_equal(v, [[0, 1, 0], [1, 0, 0], [0, 0, 1]])


def test_two_by_two_and_small_orders():
    w, v = rv.symmetric_eigen(np.array([[2.0, 1], [1, 2]]))
    np.testing.assert_allclose(w, [1, 3], rtol=0, atol=4 * EPS * 3)
    check(np.array([[2.0, 1], [1, 2]]), w, v)
    w, v = rv.symmetric_eigen(np.zeros((0, 0)))
    assert w.shape == (0,) and v.shape == (0, 0)
    for x in (-4.5, 0.0, 1.7e308):
        w, v = rv.symmetric_eigen(np.array([[x]]))
        assert w.tolist() == [x] and v.tolist() == [[1.0]]


def test_extreme_magnitudes():
    # Above the scaling window: scaled by 2^-2, returned exactly.
    w, _ = rv.symmetric_eigen(np.diag([1.7e308, 1.7e308]))
    assert w.tolist() == [1.7e308, 1.7e308]
    for scale in (1e-300, 1e-305, 1e300, 1e307):
        base = sym(6, 11)
        a = base * scale
        w, v = rv.symmetric_eigen(a)
        assert np.all(np.isfinite(w)) and np.all(np.isfinite(v))
        np.testing.assert_allclose(w / scale, np.linalg.eigh(base)[0], rtol=0, atol=1e-13 * 6 * np.abs(base).max())
        np.testing.assert_allclose(v.T @ v, np.eye(6), rtol=0, atol=1e-13)


def test_upper_value_wins_within_tolerance():
    w1, v1 = rv.symmetric_eigen(np.array([[2.0, 1], [1, 2]]))
    w2, v2 = rv.symmetric_eigen(np.array([[2.0, 1], [1 + EPS, 2]]))
    np.testing.assert_array_equal(w1, w2)
    np.testing.assert_array_equal(v1, v2)


@pytest.mark.parametrize(
    "a,message",
    [
        (np.zeros((2, 3)), "Shape mismatch: lhs [2, 3], rhs [2, 2]"),
        (np.array([[1.0, 5], [np.nan, 1]]), "Invalid input: symmetric eigensolver input has a non-finite entry at (1, 0)"),
        (np.array([[1.0, 0, 0], [0, 1, -np.inf], [0, np.nan, 1]]),
         "Invalid input: symmetric eigensolver input has a non-finite entry at (1, 2)"),
        (np.array([[1.0, 2], [2.5, 1]]), "Invalid input: symmetric eigensolver input is not symmetric at (0, 1)"),
        (np.array([[1.0, 0, 1], [0, 1, 1], [2, 2, 1]]),
         "Invalid input: symmetric eigensolver input is not symmetric at (0, 2)"),
        # The Frobenius norm overflows here; the asymmetry is still seen.
        (np.array([[1.7e308, 1], [1e300, 1.7e308]]),
         "Invalid input: symmetric eigensolver input is not symmetric at (0, 1)"),
        (np.full((2, 2), 1e308),
         "Arithmetic overflow in layout calculations: Jacobi eigensolver: an eigenvalue exceeds the scalar range"),
    ],
)
def test_errors(a, message):
    with pytest.raises(ValueError) as e:
        rv.symmetric_eigen(a)
    assert str(e.value) == message


def test_input_not_modified_and_keyword_call():
    a = sym(5, 3)
    a0 = a.copy()
    w, v = rv.symmetric_eigen(a=a)
    np.testing.assert_array_equal(a, a0)
    assert v.flags.c_contiguous and v.flags.writeable
