"""cholesky, cholesky_solve and cholesky_inv, with NumPy and SciPy as oracles."""
import numpy as np
import pytest
import scipy.linalg as sla

import ruva_python as rv


def spd(n, seed=0):
    x = np.random.default_rng(seed).standard_normal((n, n))
    a = x @ x.T + n * np.eye(n)
    return (a + a.T) / 2


def test_exact_factors_and_ignored_upper_triangle():
    np.testing.assert_array_equal(rv.cholesky(np.array([[4.0, 12], [12, 37]])), [[2, 0], [6, 1]])
    np.testing.assert_array_equal(rv.cholesky(np.array([[4.0, 999], [12, 37]])), [[2, 0], [6, 1]])
    np.testing.assert_array_equal(rv.cholesky(np.array([[9.0]])), [[3.0]])
    np.testing.assert_array_equal(rv.cholesky_solve(np.array([[4.0, 12], [12, 37]]), np.array([28.0, 86])), [1, 2])
    np.testing.assert_array_equal(rv.cholesky_inv(np.array([[4.0, 12], [12, 37]])), [[9.25, -3], [-3, 1]])


def test_empty_inputs():
    for r in (rv.cholesky(np.zeros((0, 0))), rv.cholesky_inv(np.zeros((0, 0)))):
        assert r.shape == (0, 0) and r.dtype == np.float64
    x = rv.cholesky_solve(np.zeros((0, 0)), np.zeros(0))
    assert x.shape == (0,) and x.dtype == np.float64


@pytest.mark.parametrize("n", [1, 2, 5, 16, 63, 128])
def test_factor_solve_and_inverse_against_oracles(n):
    a = spd(n, n)
    b = np.random.default_rng(n + 1).standard_normal(n)
    l = rv.cholesky(a)
    assert l.flags.c_contiguous and l.dtype == np.float64
    assert np.all(np.triu(l, 1) == 0) and np.all(np.diag(l) > 0)
    np.testing.assert_allclose(l @ l.T, a, rtol=0, atol=1e-12 * np.abs(a).max())
    np.testing.assert_allclose(l, np.linalg.cholesky(a), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(rv.cholesky_solve(a, b), sla.cho_solve(sla.cho_factor(a), b), rtol=1e-11, atol=1e-13)
    np.testing.assert_allclose(rv.cholesky_inv(a), np.linalg.inv(a), rtol=1e-10, atol=1e-13)


def test_inputs_are_not_modified():
    a = spd(6)
    b = np.arange(6.0)
    a0, b0 = a.copy(), b.copy()
    rv.cholesky(a)
    rv.cholesky_solve(a, b)
    rv.cholesky_inv(a)
    np.testing.assert_array_equal(a, a0)
    np.testing.assert_array_equal(b, b0)


PIVOT = "Storage error: Cholesky pivot {} is non-positive: matrix is not positive-definite"
NON_FINITE = "Storage error: Cholesky input contains a non-finite value"


@pytest.mark.parametrize(
    "a,message",
    [
        (np.zeros((2, 3)), "Shape mismatch: lhs [2, 3], rhs [2, 2]"),
        (np.array([[4.0, np.inf], [12, 37]]), NON_FINITE),  # even above the diagonal
        (np.array([[-1.0, 0], [0, np.nan]]), NON_FINITE),  # before any pivot
        (np.array([[1.0, 2], [2, 1]]), PIVOT.format(1)),  # s = 1 - 4 = -3
        (np.array([[0.0, 0], [0, 1]]), PIVOT.format(0)),  # s = 0 is refused
    ],
)
def test_errors(a, message):
    for f in (rv.cholesky, rv.cholesky_inv, lambda a: rv.cholesky_solve(a, np.ones(a.shape[0]))):
        with pytest.raises(ValueError) as e:
            f(a)
        assert str(e.value) == message


def test_solve_length_is_checked_after_the_factorization():
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[3\], rhs \[2\]$"):
        rv.cholesky_solve(np.array([[4.0, 12], [12, 37]]), np.ones(3))
    with pytest.raises(ValueError, match=r"^Storage error: Cholesky pivot 1 is non-positive"):
        rv.cholesky_solve(np.array([[1.0, 2], [2, 1]]), np.ones(3))


def test_argument_admission():
    with pytest.raises(TypeError, match="argument 'a'"):
        rv.cholesky(np.eye(2, dtype=np.float32))
    with pytest.raises(TypeError, match="argument 'b'"):
        rv.cholesky_solve(np.eye(2), np.ones((2, 1)))
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.cholesky(np.asfortranarray(spd(3)))
    # b needs no C-contiguous flag, but a strided b cannot be bridged.
    with pytest.raises(ValueError, match="^Failed to extract contiguous slice from NumPy array$"):
        rv.cholesky_solve(np.eye(2), np.ones(4)[::2])
    np.testing.assert_array_equal(rv.cholesky_solve(a=np.array([[4.0]]), b=np.array([2.0])), [0.5])
