"""full_piv_lu: P·A·Q = L·U with complete pivoting; SciPy/NumPy as oracles."""
import numpy as np
import pytest
import scipy.linalg as sla

import ruva_python as rv


def check_factorization(a, tol):
    l, u, rows, cols = rv.full_piv_lu(a)
    n = a.shape[0]
    assert l.shape == u.shape == (n, n) and rows.shape == cols.shape == (n,)
    assert l.dtype == u.dtype == np.float64 and rows.dtype == cols.dtype == np.uint64
    assert sorted(rows.tolist()) == list(range(n)) and sorted(cols.tolist()) == list(range(n))
    np.testing.assert_array_equal(np.diag(l), np.ones(n))
    assert np.all(np.triu(l, 1) == 0) and np.all(np.tril(u, -1) == 0)
    assert np.all(np.abs(l) <= 1.0)
    pap = a[np.ix_(rows.astype(np.intp), cols.astype(np.intp))]
    np.testing.assert_allclose(l @ u, pap, rtol=0, atol=tol)
    return l, u, rows, cols


def test_two_by_two():
    l, u, rows, cols = check_factorization(np.array([[1.0, 2], [3, 4]]), 0)
    assert rows.tolist() == [1, 0] and cols.tolist() == [1, 0]
    np.testing.assert_array_equal(l @ u, [[4, 3], [2, 1]])


def test_rank_deficient_stops():
    l, u, rows, cols = check_factorization(np.zeros((3, 3)), 0)
    np.testing.assert_array_equal(l, np.eye(3))
    np.testing.assert_array_equal(u, np.zeros((3, 3)))
    assert rows.tolist() == cols.tolist() == [0, 1, 2]

    l, u, _, _ = check_factorization(np.ones((2, 2)), 0)
    np.testing.assert_array_equal(l, [[1, 0], [1, 1]])
    np.testing.assert_array_equal(u, [[1, 1], [0, 0]])

    # Rank 2 of 3: the last pivot is rounding residue at most 1e-12·max|A|.
    a = np.arange(1.0, 10.0).reshape(3, 3)
    _, u, _, _ = check_factorization(a, 1e-14)
    assert abs(u[2, 2]) <= 9e-12


def test_equal_magnitudes_need_no_exchange():
    a = np.array([[1.0, 1, 1], [1, -1, 1], [1, 1, -1]])
    _, _, rows, cols = check_factorization(a, 0)
    assert rows.tolist() == cols.tolist() == [0, 1, 2]


def test_small_orders():
    l, u, rows, cols = rv.full_piv_lu(np.zeros((0, 0)))
    assert l.shape == u.shape == (0, 0) and rows.shape == cols.shape == (0,)
    assert rows.dtype == np.uint64
    l, u, rows, cols = rv.full_piv_lu(np.array([[-2.5]]))
    assert l.tolist() == [[1.0]] and u.tolist() == [[-2.5]] and rows.tolist() == cols.tolist() == [0]


@pytest.mark.parametrize("n", [2, 3, 8, 33, 100])
def test_random_against_scipy(n):
    a = np.random.default_rng(n).standard_normal((n, n))
    l, u, rows, cols = check_factorization(a, 1e-12 * n)
    # Same determinant magnitude as SciPy's partial-pivoting LU.
    _, _, su = sla.lu(a)
    np.testing.assert_allclose(np.abs(np.prod(np.diag(u))), np.abs(np.prod(np.diag(su))), rtol=1e-9)


def test_errors():
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[3, 1\], rhs \[3, 3\]$"):
        rv.full_piv_lu(np.zeros((3, 1)))
    for bad in (np.nan, np.inf, -np.inf):
        with pytest.raises(ValueError, match="^Storage error: FullPivLU input contains a non-finite value$"):
            rv.full_piv_lu(np.array([[1.0, 2], [bad, 4]]))
