"""det, inv and solve (LU with partial pivoting), with NumPy as the oracle."""
import numpy as np
import pytest

import ruva_python as rv

EPS = np.finfo(np.float64).eps


def rand(n, seed=0):
    return np.random.default_rng(seed).standard_normal((n, n))


def test_exact_small_cases():
    a = np.array([[2.0, 1.0], [4.0, 3.0]])
    assert rv.det(a) == 2.0
    np.testing.assert_array_equal(rv.inv(a), [[1.5, -0.5], [-2.0, 1.0]])
    np.testing.assert_array_equal(rv.solve(a, np.array([3.0, 7.0])), [1.0, 1.0])
    # A row exchange flips the sign.
    assert rv.det(np.array([[0.0, 1.0], [1.0, 0.0]])) == -1.0
    assert rv.det(np.diag([2.0, -3.0, 0.5])) == -3.0
    assert rv.det(np.array([[5.0]])) == 5.0


def test_empty_matrix():
    assert rv.det(np.zeros((0, 0))) == 1.0
    inv = rv.inv(np.zeros((0, 0)))
    assert inv.shape == (0, 0) and inv.dtype == np.float64
    x = rv.solve(np.zeros((0, 0)), np.zeros(0))
    assert x.shape == (0,) and x.dtype == np.float64


SINGULAR = "Storage error: LU pivot column {} is exactly zero: matrix is singular"
NON_FINITE = "Storage error: LU input contains a non-finite value"


@pytest.mark.parametrize(
    "a,column",
    [
        (np.array([[1.0, 2.0], [2.0, 4.0]]), 1),
        (np.zeros((3, 3)), 0),
        (np.array([[1.0, 0.0, 2.0], [3.0, 0.0, 4.0], [5.0, 0.0, 7.0]]), 1),
    ],
)
def test_singular_matrix_is_zero_for_det_and_an_error_otherwise(a, column):
    assert rv.det(a) == 0.0
    with pytest.raises(ValueError) as e:
        rv.inv(a)
    assert str(e.value) == SINGULAR.format(column)
    with pytest.raises(ValueError) as e:
        rv.solve(a, np.ones(a.shape[0]))
    assert str(e.value) == SINGULAR.format(column)


@pytest.mark.parametrize(
    "a",
    [
        np.array([[1.0, 2.0], [3.0, np.inf]]),
        # A NaN is reported before the zero first column is ever reached: det raises, no 0.0.
        np.array([[0.0, 1.0], [0.0, np.nan]]),
        np.array([[-np.inf]]),
    ],
)
def test_non_finite_input_is_refused_before_elimination(a):
    for f in (rv.det, rv.inv, lambda m: rv.solve(m, np.ones(m.shape[0]))):
        with pytest.raises(ValueError) as e:
            f(a)
        assert str(e.value) == NON_FINITE


def test_shape_errors_and_their_order():
    for f in (rv.det, rv.inv, lambda m: rv.solve(m, np.ones(2))):
        with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[2, 3\], rhs \[2, 2\]$"):
            f(np.full((2, 3), np.nan))
    # b's length is checked after the factorization.
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[3\], rhs \[2\]$"):
        rv.solve(np.eye(2), np.ones(3))
    with pytest.raises(ValueError, match=r"^Storage error: LU pivot column 1 "):
        rv.solve(np.array([[1.0, 2.0], [2.0, 4.0]]), np.ones(3))


# Both methods: orders below the blocked threshold and around and above it.
SIZES = [1, 2, 3, 5, 16, 63, 64, 65, 130, 255, 256, 257, 300]


@pytest.mark.parametrize("n", SIZES)
def test_against_numpy_with_backward_error_bounds(n):
    a = rand(n, n)
    b = np.random.default_rng(n + 100).standard_normal(n)
    norm_a = np.abs(a).sum(axis=1).max()

    x = rv.solve(a, b)
    assert x.dtype == np.float64 and x.flags.c_contiguous and x.flags.writeable
    # Normwise backward error of a stable solve: |A x - b| <= c·n·eps·(|A| |x| + |b|).
    residual = np.abs(a @ x - b).max()
    assert residual <= 8 * n * EPS * (norm_a * np.abs(x).max() + np.abs(b).max())
    np.testing.assert_allclose(x, np.linalg.solve(a, b), rtol=1e-8, atol=1e-10)

    inv = rv.inv(a)
    assert inv.shape == (n, n) and inv.flags.c_contiguous and inv.flags.writeable
    assert np.abs(inv @ a - np.eye(n)).max() <= 8 * n * EPS * np.abs(inv).sum(axis=1).max() * norm_a
    np.testing.assert_allclose(inv, np.linalg.inv(a), rtol=1e-8, atol=1e-10)

    d = rv.det(a)
    sign, logdet = np.linalg.slogdet(a)
    assert np.sign(d) == sign
    assert abs(np.log(abs(d)) - logdet) <= 1e-10 * max(1.0, abs(logdet))


def test_solve_equals_the_inverse_columns_of_unit_vectors():
    # inv's column i is the solve for the i-th unit vector, bit for bit.
    a = rand(70, 7)
    inv = rv.inv(a)
    for i in (0, 1, 33, 69):
        np.testing.assert_array_equal(rv.solve(a, np.eye(70)[i].copy()), inv[:, i])


def test_results_are_repeatable_and_inputs_untouched():
    a = rand(300, 3)
    b = np.arange(300.0)
    a0, b0 = a.copy(), b.copy()
    first = (rv.det(a), rv.inv(a), rv.solve(a, b))
    second = (rv.det(a), rv.inv(a), rv.solve(a, b))
    assert first[0] == second[0]
    np.testing.assert_array_equal(first[1], second[1])
    np.testing.assert_array_equal(first[2], second[2])
    np.testing.assert_array_equal(a, a0)
    np.testing.assert_array_equal(b, b0)


def test_large_orders_against_numpy():
    # The blocked method at 1100 and 2000 (32 MB of factors).
    for n in (1100, 2000):
        a = rand(n, n)
        b = np.random.default_rng(1).standard_normal(n)
        x = rv.solve(a, b)
        residual = np.abs(a @ x - b).max()
        assert residual <= 8 * n * EPS * (np.abs(a).sum(axis=1).max() * np.abs(x).max() + np.abs(b).max())
        sign, logdet = np.linalg.slogdet(a)
        d = rv.det(a)
        assert np.isfinite(d) or abs(logdet) > 700
        if np.isfinite(d) and d != 0:
            assert np.sign(d) == sign and abs(np.log(abs(d)) - logdet) <= 1e-9 * abs(logdet)


def test_argument_admission():
    with pytest.raises(TypeError, match="argument 'a'"):
        rv.det(np.eye(2, dtype=np.float32))
    with pytest.raises(TypeError, match="argument 'b'"):
        rv.solve(np.eye(2), np.ones((2, 1)))
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.inv(np.asfortranarray(rand(3)))
    # b has no contiguity gate, but a strided or reversed b cannot be bridged.
    with pytest.raises(ValueError, match="^Failed to extract contiguous slice from NumPy array$"):
        rv.solve(np.eye(2), np.ones(4)[::2])
    with pytest.raises(ValueError, match=r"^Storage error: layout accesses negative physical offset -2$"):
        rv.solve(np.eye(3), np.arange(3.0)[::-1])
    np.testing.assert_array_equal(rv.solve(b=np.array([2.0]), a=np.array([[4.0]])), [0.5])
    assert rv.det(a=np.array([[4.0]])) == 4.0
