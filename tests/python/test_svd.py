"""svd, singular_values and bidiagonalize; numpy.linalg.svd and LAPACK's own 2x2 step (dlasv2,
reached through scipy.linalg.cython_lapack) as oracles."""
import ctypes

import numpy as np
import pytest
import scipy.linalg.cython_lapack as cython_lapack

import ruva_python as rv

EPS = 2.0**-52


def rng(seed):
    return np.random.default_rng(seed)


def graded(m, n, seed):
    a = rng(seed).standard_normal((m, n))
    i, j = np.indices((m, n))
    return a * 10.0 ** (-20.0 * (i + j) / (m + n))


def rank_deficient(m, n, seed):
    r = max(1, min(m, n) // 2)
    g = rng(seed)
    return g.standard_normal((m, r)) @ g.standard_normal((r, n))


def scaled(a, largest):
    return a / np.abs(a).max() * largest


def frobenius(x, unit):
    return np.sqrt(np.sum((x / unit) ** 2))


def reconstruction_error(a, b):
    """||A - B|| / (max(m, n) ||A|| eps), in units of max|A| so that nothing overflows."""
    unit = np.abs(a).max()
    if unit == 0:
        return np.abs(b).max()
    return frobenius(a - b, unit) / (max(a.shape) * frobenius(a, unit) * EPS)


def orthogonality_error(q):
    """||Q^T Q - I|| / (max(rows, cols) eps) over the columns of q."""
    return np.linalg.norm(q.T @ q - np.eye(q.shape[1])) / (max(q.shape) * EPS)


def check_svd(a, bound=20.0):
    m, n = a.shape
    k = min(m, n)
    u, s, vt = rv.svd(a)
    assert u.shape == (m, k) and s.shape == (k,) and vt.shape == (k, n)
    assert u.dtype == s.dtype == vt.dtype == np.float64
    assert all(x.flags.c_contiguous for x in (u, s, vt))
    assert np.all(s >= 0) and np.all(np.diff(s) <= 0)
    # U·diag(s)·Vt in units of max|A|, so that entries near 1.7e308 do not overflow.
    unit = np.abs(a).max() or 1.0
    assert reconstruction_error(a / unit, (u * (s / unit)) @ vt) < bound
    assert orthogonality_error(u) < bound
    assert orthogonality_error(vt.T) < bound
    return u, s, vt


# ---- the decomposition on matrices of every kind and shape --------------------------------------

SHAPES = [(1, 1), (1, 5), (5, 1), (2, 2), (3, 5), (5, 3), (4, 4), (16, 16), (20, 7), (7, 20), (64, 64), (50, 90)]
KINDS = {
    "gaussian": lambda m, n, s: rng(s).standard_normal((m, n)),
    "graded": graded,
    "rank-deficient": rank_deficient,
    "tiny": lambda m, n, s: scaled(rng(s).standard_normal((m, n)), 1e-300),
    "huge": lambda m, n, s: scaled(rng(s).standard_normal((m, n)), 1.7e308 / max(m, n)),
}


@pytest.mark.parametrize("shape", SHAPES, ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("kind", KINDS)
def test_decomposition_against_numpy(shape, kind):
    m, n = shape
    a = KINDS[kind](m, n, m * 100 + n)
    _, s, _ = check_svd(a)
    values = rv.singular_values(a)
    assert values.shape == (min(m, n),) and values.dtype == np.float64
    unit = np.abs(a).max()
    want = np.linalg.svd(a / unit, compute_uv=False) * unit
    # Absolute accuracy relative to the largest value for every kind (graded matrices are not
    # graded in a way that makes their small values relatively well determined).
    tol = 64 * max(m, n) * EPS * want[0]
    np.testing.assert_allclose(s, want, rtol=0, atol=tol)
    np.testing.assert_allclose(values, want, rtol=0, atol=tol)


# Columns of 512 entries (the tall matrix's, or the wide one's rows) are copied into padded columns
# for the values-only reduction, through the tiled transpose or row by row. A matrix that is not
# square and its transpose reduce the same oriented matrix, so their values are the same bits.
@pytest.mark.parametrize("shape", [(512, 40), (40, 512), (512, 512)], ids=lambda s: f"{s[0]}x{s[1]}")
def test_singular_values_of_columns_a_multiple_of_4_kib_long(shape):
    a = rng(7).standard_normal(shape)
    values = rv.singular_values(a)
    want = np.linalg.svd(a, compute_uv=False)
    np.testing.assert_allclose(values, want, rtol=0, atol=64 * max(shape) * EPS * want[0])
    if shape[0] != shape[1]:
        np.testing.assert_array_equal(rv.singular_values(np.ascontiguousarray(a.T)), values)


# Only a relative-accuracy method gets the small values of a graded bidiagonal right: they lie far
# below ε·‖B‖, where absolute accuracy would leave nothing.
@pytest.mark.parametrize("n", [3, 8, 20])
def test_graded_bidiagonal_small_values_to_relative_accuracy(n):
    d = 10.0 ** (-10.0 * np.arange(n)) * (1 + rng(n).random(n))
    e = 10.0 ** (-10.0 * np.arange(n - 1) - 5) * (1 + rng(n + 1).random(n - 1))
    b = np.diag(d) + np.diag(e, 1)
    want = np.linalg.svd(b, compute_uv=False)
    assert want[-1] / want[0] < 1e-18
    for s in (rv.svd(b)[1], rv.singular_values(b), rv.svd(b.T.copy())[1], rv.singular_values(b.T.copy())):
        np.testing.assert_allclose(s, want, rtol=64 * n * EPS, atol=0)
    check_svd(b)


# ---- the 2x2 step against LAPACK's own routine -----------------------------------------------------

def lapack_dlasv2():
    capsule = cython_lapack.__pyx_capi__["dlasv2"]
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype = ctypes.c_char_p
    get_name.argtypes = [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    address = get_pointer(capsule, get_name(capsule))
    double_p = ctypes.POINTER(ctypes.c_double)
    routine = ctypes.CFUNCTYPE(None, *([double_p] * 9))(address)

    def call(f, g, h):
        args = [ctypes.c_double(f), ctypes.c_double(g), ctypes.c_double(h)] + [ctypes.c_double() for _ in range(6)]
        routine(*[ctypes.byref(x) for x in args])
        return [x.value for x in args[3:]]  # ssmin, ssmax, snr, csr, snl, csl

    return call


TWO_BY_TWO = [(3.0, 1.0, 2.0), (2.0, 1.0, 3.0), (-3.0, 1.0, 2.0), (3.0, -1.0, -2.0), (1.0, 1e20, 1.0),
              (1e-5, 1e20, 2e-7), (1.0, 1.0, 1.0), (5.0, 1e-8, 5.0), (4.0, 3.0, 1e-30), (1e-30, 3.0, 4.0),
              (-1.0, 2.0, -1.0), (7.0, -2e-6, 7.0), (0.5, 0.25, -0.125), (1e200, 1e199, 1e-100)]


def test_two_by_two_step_matches_lapack_bit_for_bit():
    """svd of [[f, g], [0, h]] is exactly one 2x2 step: no reflector is needed, the block is the
    whole matrix, and the finish only fixes signs (U's columns) and keeps the order."""
    dlasv2 = lapack_dlasv2()
    g = rng(3)
    cases = TWO_BY_TWO + [tuple(g.standard_normal(3) * 10.0 ** g.integers(-8, 8, 3)) for _ in range(300)]
    for f, gg, h in cases:
        ssmin, ssmax, snr, csr, snl, csl = dlasv2(f, gg, h)
        u, s, vt = rv.svd(np.array([[f, gg], [0.0, h]]))
        sign = [-1.0 if ssmax < 0 else 1.0, -1.0 if ssmin < 0 else 1.0]
        want = {
            "s": [abs(ssmax), abs(ssmin)],
            "u": [csl * sign[0], -snl * sign[1], snl * sign[0], csl * sign[1]],
            "vt": [csr, snr, -snr, csr],
        }
        got = {"s": s.tolist(), "u": u.ravel().tolist(), "vt": vt.ravel().tolist()}
        for key in want:
            # Bit for bit, signs of zeros included.
            assert np.array(got[key]).tobytes() == np.array(want[key]).tobytes(), (f, gg, h, key, got[key], want[key])



# ---- documented small cases -----------------------------------------------------------------------

def test_one_by_one_carries_the_sign_in_u():
    u, s, vt = rv.svd(np.array([[-3.0]]))
    assert s.tolist() == [3.0] and u.tolist() == [[-1.0]] and vt.tolist() == [[1.0]]
    assert rv.singular_values(np.array([[-3.0]])).tolist() == [3.0]


def test_diagonal_is_sorted_with_the_negative_sign_in_u():
    u, s, vt = rv.svd(np.diag([1.0, -4.0, 2.0]))
    assert s.tolist() == [4.0, 2.0, 1.0]
    np.testing.assert_array_equal(u, [[0, 0, 1], [-1, 0, 0], [0, 1, 0]])
    np.testing.assert_array_equal(vt, [[0, 1, 0], [0, 0, 1], [1, 0, 0]])


def test_equal_values_keep_their_order():
    u, s, vt = rv.svd(np.eye(3))
    assert s.tolist() == [1.0, 1.0, 1.0]
    np.testing.assert_array_equal(u, np.eye(3))
    np.testing.assert_array_equal(vt, np.eye(3))


def test_zero_matrix():
    u, s, vt = check_svd(np.zeros((4, 3)))
    assert s.tolist() == [0.0, 0.0, 0.0]
    assert rv.singular_values(np.zeros((3, 4))).tolist() == [0.0, 0.0, 0.0]


def test_wide_and_tall_shapes():
    u, s, vt = rv.svd(rng(1).standard_normal((3, 5)))
    assert u.shape == (3, 3) and s.shape == (3,) and vt.shape == (3, 5)
    u, s, vt = rv.svd(rng(1).standard_normal((5, 3)))
    assert u.shape == (5, 3) and s.shape == (3,) and vt.shape == (3, 3)


def test_mid_diagonal_zero_is_an_exact_singular_value():
    b = np.diag([2.0, 1.0, 0.0, 3.0, 1.5]) + np.diag([1.0, 0.5, 2.0, 0.25], 1)
    _, s, _ = check_svd(b)
    assert s[-1] == 0.0 and rv.singular_values(b)[-1] == 0.0
    np.testing.assert_allclose(s, np.linalg.svd(b, compute_uv=False), rtol=0, atol=32 * EPS * s[0])


def test_scaled_matrices_come_back_at_their_magnitude():
    base = np.array([[0.3, 0.0], [0.4, 0.5]])
    want = np.linalg.svd(base, compute_uv=False)
    for scale in (1e-300, 1e300, 1e308):
        np.testing.assert_allclose(rv.svd(base * scale)[1] / scale, want, rtol=16 * EPS)
        np.testing.assert_allclose(rv.singular_values(base * scale) / scale, want, rtol=16 * EPS)


ERRORS = [
    (np.zeros((0, 3)), "Shape mismatch: lhs [0, 3], rhs [1, 3]"),
    (np.zeros((2, 0)), "Shape mismatch: lhs [2, 0], rhs [2, 1]"),
    (np.array([[1.0, np.inf], [0.0, 1.0]]), "Storage error: SVD input contains a non-finite value"),
    (np.array([[np.nan]]), "Storage error: SVD input contains a non-finite value"),
    (np.full((2, 2), 1.7e308), "Arithmetic overflow in layout calculations: singular value exceeds the scalar range"),
]


@pytest.mark.parametrize("a,text", ERRORS)
@pytest.mark.parametrize("fn", [rv.svd, rv.singular_values], ids=["svd", "singular_values"])
def test_refusals(fn, a, text):
    with pytest.raises(ValueError) as info:
        fn(a)
    assert str(info.value) == text


# ---- bidiagonalize ----------------------------------------------------------------------------------

def check_bidiagonal(a, bound=10.0):
    m, n = a.shape
    u, b, v = rv.bidiagonalize(a)
    assert u.shape == (m, m) and b.shape == (m, n) and v.shape == (n, n)
    assert u.dtype == b.dtype == v.dtype == np.float64
    off_bands = np.ones((m, n), dtype=bool)
    for k in range(n):
        off_bands[k, k] = False
        if k + 1 < n:
            off_bands[k, k + 1] = False
    assert np.all(b[off_bands] == 0.0) and not np.any(np.signbit(b[off_bands]))
    unit = np.abs(a).max() or 1.0
    assert reconstruction_error(a / unit, u @ (b / unit) @ v.T) < bound
    assert orthogonality_error(u) < bound and orthogonality_error(v) < bound
    return u, b, v


@pytest.mark.parametrize("shape", [(1, 1), (2, 1), (5, 3), (6, 6), (17, 17), (40, 19), (70, 70)],
                         ids=lambda s: f"{s[0]}x{s[1]}")
@pytest.mark.parametrize("kind", KINDS)
def test_bidiagonalize_reproduces_the_matrix(shape, kind):
    m, n = shape
    a = KINDS[kind](m, n, 7 * m + n)
    _, b, _ = check_bidiagonal(a)
    # B has A's singular values.
    unit = np.abs(a).max()
    np.testing.assert_allclose(np.linalg.svd(b / unit, compute_uv=False), np.linalg.svd(a / unit, compute_uv=False),
                               rtol=0, atol=64 * m * EPS * np.linalg.norm(a / unit, 2))


def test_bidiagonalize_small_cases():
    u, b, v = rv.bidiagonalize(np.array([[-2.0]]))
    assert u.tolist() == [[1.0]] and b.tolist() == [[-2.0]] and v.tolist() == [[1.0]]
    u, b, v = rv.bidiagonalize(np.zeros((4, 0)))
    assert b.shape == (4, 0) and v.shape == (0, 0)
    np.testing.assert_array_equal(u, np.eye(4))
    # Already bidiagonal with negative entries: unchanged, identity factors.
    a = np.array([[-1.0, 2, 0], [0, -3, -4], [0, 0, 5], [0, 0, 0]])
    u, b, v = rv.bidiagonalize(a)
    np.testing.assert_array_equal(b, a)
    np.testing.assert_array_equal(u, np.eye(4))
    np.testing.assert_array_equal(v, np.eye(3))


BIDIAGONAL_ERRORS = [
    (np.zeros((3, 5)), "Shape mismatch: lhs [3, 5], rhs [5, 5]"),
    (np.array([[1.0, 2.0], [np.nan, 4.0], [5.0, 6.0]]),
     "Storage error: bidiagonalization input contains a non-finite value"),
    (np.full((2, 1), 1.7e308), "Arithmetic overflow in layout calculations: bidiagonal entry exceeds the scalar range"),
]


@pytest.mark.parametrize("a,text", BIDIAGONAL_ERRORS)
def test_bidiagonalize_refusals(a, text):
    with pytest.raises(ValueError) as info:
        rv.bidiagonalize(a)
    assert str(info.value) == text


def test_bidiagonalize_docstring():
    assert rv.bidiagonalize.__doc__ == "Bidiagonalization `A = U B V\u1d40`. Returns `(U, B, V)`."
    assert rv.svd.__doc__ in (None, "") and rv.singular_values.__doc__ in (None, "")
