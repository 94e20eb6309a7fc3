"""matmul and batched_matmul: NumPy as the oracle for values, the routing semantics that show
through non-finite values, and the refusals with their exact texts."""
import numpy as np
import pytest

import ruva_python as rv


def f32(*shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)


def small_ints(*shape, seed=0):
    """Small integers: every summation order gives the exact product."""
    return np.random.default_rng(seed).integers(-4, 5, shape).astype(np.float32)


@pytest.mark.parametrize("m,k,n", [(1, 1, 1), (2, 3, 4), (16, 32, 16), (17, 31, 33), (1, 40, 50), (50, 40, 1),
                                   (64, 64, 64), (100, 7, 130), (130, 200, 90), (257, 129, 300)])
def test_matmul_matches_numpy(m, k, n):
    a, b = f32(m, k, seed=1), f32(k, n, seed=2)
    r = rv.matmul(a, b)
    assert r.dtype == np.float32 and r.shape == (m, n) and r.flags.c_contiguous and r.flags.writeable
    expected = a.astype(np.float64) @ b.astype(np.float64)
    np.testing.assert_allclose(r, expected, rtol=1e-5, atol=1e-4 * np.sqrt(k))


@pytest.mark.parametrize("n", [300, 700])
def test_large_products_are_exact_on_integers_and_reproducible(n):
    a, b = small_ints(n, n + 3, seed=3), small_ints(n + 3, n - 1, seed=4)
    r = rv.matmul(a, b)
    np.testing.assert_array_equal(r, a @ b)
    c, d = f32(n, n, seed=5), f32(n, n, seed=6)
    first = rv.matmul(c, d)
    for _ in range(3):
        np.testing.assert_array_equal(rv.matmul(c, d), first)


def test_empty_extents():
    assert rv.matmul(f32(0, 3), f32(3, 4)).shape == (0, 4)
    assert rv.matmul(f32(3, 4), f32(4, 0)).shape == (3, 0)
    r = rv.matmul(np.zeros((3, 0), np.float32), np.zeros((0, 5), np.float32))
    np.testing.assert_array_equal(r, np.zeros((3, 5)))
    assert not np.signbit(r).any()


def test_zero_times_infinity_depends_on_the_route():
    # Two general matrices: no term is skipped, 0 * inf is NaN.
    a = np.zeros((3, 2), np.float32)
    b = np.full((2, 4), np.inf, np.float32)
    assert np.isnan(rv.matmul(a, b)).all()
    # A 1 x K row of a is also column-major: the outer-product kernel skips exact zeros.
    row = np.array([[0.0, 2.0]], np.float32)
    b = np.array([[np.inf, np.nan], [1.0, 3.0]], np.float32)
    np.testing.assert_array_equal(rv.matmul(row, b), [[2.0, 6.0]])
    # A single column of b is also column-major: dot products, nothing skipped.
    col = np.array([[np.inf], [1.0]], np.float32)
    assert np.isnan(rv.matmul(np.array([[0.0, 1.0], [1.0, 1.0]], np.float32), col)[0, 0])
    # NaN in a is never skipped.
    assert np.isnan(rv.matmul(np.array([[np.nan, 0.0]], np.float32), np.ones((2, 3), np.float32))).all()


def test_matmul_refusals():
    with pytest.raises(ValueError, match=r"^Dimension mismatch for matrix multiplication$"):
        rv.matmul(f32(2, 3), f32(4, 2))
    with pytest.raises(TypeError, match=r"^argument 'a': 'numpy.ndarray' object cannot be converted to 'PyArray<T, D>'$"):
        rv.matmul(f32(2, 2).astype(np.float64), f32(2, 2))
    with pytest.raises(TypeError, match=r"^argument 'b': 'numpy.ndarray' object cannot be converted to 'PyArray<T, D>'$"):
        rv.matmul(f32(2, 2), f32(2, 2, 1))
    with pytest.raises(ValueError, match=r"^b must be C-contiguous$"):
        rv.matmul(f32(2, 3), f32(2, 3).T)


def test_inputs_are_not_modified():
    a, b = f32(70, 80, seed=1), f32(80, 90, seed=2)
    a0, b0 = a.copy(), b.copy()
    rv.matmul(a, b)
    np.testing.assert_array_equal(a, a0)
    np.testing.assert_array_equal(b, b0)


@pytest.mark.parametrize("ba,bb", [(1, 5), (5, 1), (3, 3), (1, 1), (1100, 1), (1, 1030), (1030, 1030)])
def test_batched_broadcasts_like_numpy(ba, bb):
    a, b = f32(ba, 4, 6, seed=1), f32(bb, 6, 5, seed=2)
    r = rv.batched_matmul(a, b)
    assert r.shape == (max(ba, bb), 4, 5) and r.dtype == np.float32
    np.testing.assert_allclose(r, np.matmul(a.astype(np.float64), b.astype(np.float64)), rtol=1e-5, atol=1e-4)
    # Each matrix is matmul of its two factors, with the same bits.
    i = max(ba, bb) - 1
    np.testing.assert_array_equal(r[i], rv.matmul(a[min(i, ba - 1)], b[min(i, bb - 1)]))


def test_batched_empty_and_refused():
    assert rv.batched_matmul(f32(0, 4, 3), f32(0, 3, 5)).shape == (0, 4, 5)
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[2, 4, 3\], rhs \[3, 3, 5\]$"):
        rv.batched_matmul(f32(2, 4, 3), f32(3, 3, 5))
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[0, 4, 3\], rhs \[1, 3, 5\]$"):
        rv.batched_matmul(f32(0, 4, 3), f32(1, 3, 5))
    with pytest.raises(ValueError, match=r"^Inner dimension mismatch for batched matmul$"):
        rv.batched_matmul(f32(2, 4, 3), f32(2, 4, 5))
    with pytest.raises(TypeError, match=r"^argument 'a': 'numpy.ndarray' object cannot be converted to 'PyArray<T, D>'$"):
        rv.batched_matmul(f32(4, 3), f32(2, 3, 5))
    with pytest.raises(ValueError, match=r"^a must be C-contiguous$"):
        rv.batched_matmul(f32(2, 3, 4).transpose(0, 2, 1), f32(2, 3, 5))


def test_batched_result_too_large_to_count():
    a = np.empty((1 << 20, 1 << 21, 0), np.float32)
    b = np.empty((1, 0, 1 << 21), np.float32)
    with pytest.raises(ValueError, match=r"^Arithmetic overflow in layout calculations: layout shape product$"):
        rv.batched_matmul(a, b)


def test_batched_docstring():
    assert rv.batched_matmul.__doc__ == (
        "Batched matrix multiply over 3D arrays `[batch, m, k] @ [batch, k, n] -> [batch, m, n]`.\n"
        "A batch dimension of 1 on either operand broadcasts. Mirrors `numpy.matmul` on 3D inputs.")
    assert rv.matmul.__doc__ in (None, "")
