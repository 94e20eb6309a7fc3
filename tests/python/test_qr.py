"""qr and col_piv_qr: A = Q·R and A·P = Q·R; NumPy/SciPy as oracles, LAPACK-style residual bounds."""
import numpy as np
import pytest
import scipy.linalg as sla

import ruva_python as rv

EPS = np.finfo(np.float64).eps
RNG = np.random.default_rng(2024)


def residuals(a, q, r):
    """||A - QR||_F / (max(m, n) ||A||_F eps) and ||Q^T Q - I||_F / (m eps), evaluated in a scaled copy so
    that neither overflows near the ends of the range."""
    m, n = a.shape
    scale = np.max(np.abs(a)) if a.size and np.max(np.abs(a)) > 0 else 1.0
    diff = np.linalg.norm(q @ (r / scale) - a / scale)
    norm = np.linalg.norm(a / scale)
    ortho = np.linalg.norm(q.T @ q - np.eye(m)) / (max(m, 1) * EPS)
    return (diff / (max(m, n, 1) * norm * EPS) if norm > 0 else diff), ortho


def check_qr(a, bound=10.0):
    before = a.copy()
    q, r = rv.qr(a)
    m, n = a.shape
    assert q.shape == (m, m) and r.shape == (m, n)
    assert q.dtype == r.dtype == np.float64
    assert q.flags.c_contiguous and r.flags.c_contiguous and q.flags.writeable and r.flags.writeable
    assert np.all(np.tril(r, -1) == 0)
    np.testing.assert_array_equal(a, before)
    rec, ortho = residuals(a, q, r)
    assert rec < bound and ortho < bound, (rec, ortho)
    return q, r


def check_col_piv_qr(a, bound=10.0):
    before = a.copy()
    q, r, perm = rv.col_piv_qr(a)
    m, n = a.shape
    assert q.shape == (m, m) and r.shape == (m, n) and perm.shape == (n,)
    assert perm.dtype == np.uint64 and q.dtype == r.dtype == np.float64
    assert sorted(perm.tolist()) == list(range(n))
    assert np.all(np.tril(r, -1) == 0)
    np.testing.assert_array_equal(a, before)
    rec, ortho = residuals(a[:, perm.astype(np.intp)], q, r)
    assert rec < bound and ortho < bound, (rec, ortho)
    return q, r, perm


def graded(m, n, decades):
    """Random columns scaled from 1 down to 10**-decades."""
    return RNG.standard_normal((m, n)) * np.logspace(0, -decades, n)


def rank_deficient(m, n, rank):
    return RNG.standard_normal((m, rank)) @ RNG.standard_normal((rank, n))


# ---- plain QR -----------------------------------------------------------------------------------

# From 192 columns the reflectors go in panels of 32 and reach the columns to their right as block
# reflectors: (230, 200) ends on a short panel, (256, 256) on a full one.
@pytest.mark.parametrize("shape", [(1, 1), (2, 2), (4, 4), (16, 16), (40, 17), (64, 64), (120, 100), (191, 191),
                                   (230, 200), (256, 256)])
def test_qr_random_against_numpy(shape):
    a = RNG.standard_normal(shape)
    q, r = check_qr(a)
    # The same sign rule as LAPACK's reflectors for a non-zero diagonal entry: R agrees, signs included,
    # except that the last column of a square matrix still gets its (one-entry) reflector here, which
    # flips the sign of the last row of R.
    _, r_np = np.linalg.qr(a, mode="complete")
    if shape[0] == shape[1]:
        r_np[-1] = -r_np[-1]
    np.testing.assert_allclose(r, r_np, rtol=0, atol=50 * max(shape) * EPS * np.linalg.norm(a))


@pytest.mark.parametrize("make", [
    lambda: graded(30, 30, 12),
    lambda: graded(50, 20, 250),
    lambda: np.ascontiguousarray(graded(8, 8, 300).T),
    lambda: rank_deficient(30, 30, 10),
    lambda: rank_deficient(40, 25, 1),
    lambda: RNG.standard_normal((20, 20)) * 1e-300,
    lambda: RNG.standard_normal((30, 12)) * 1e-300,
    lambda: RNG.standard_normal((16, 16)) * 2e-310,
    lambda: RNG.standard_normal((20, 20)) * (1.7e308 / 64),
    lambda: RNG.standard_normal((33, 7)) * (1.7e308 / 64),
    lambda: graded(260, 200, 250),
    lambda: RNG.standard_normal((200, 200)) * 1e-300,
    lambda: RNG.standard_normal((210, 194)) * (1.7e308 / 64),
], ids=["graded 1e-12", "graded 1e-250 tall", "row graded 1e-300", "rank 10", "rank 1", "tiny square",
        "tiny tall", "subnormal", "huge square", "huge tall", "graded 1e-250 in panels", "tiny in panels",
        "huge in panels"])
def test_qr_residual_bounds(make):
    a = make()
    q, r = check_qr(a)
    # The factors of a matrix scaled by a power of two are the scaled factors: compare the magnitude of
    # R with NumPy's on a copy brought to unit scale.
    scale = 2.0 ** np.round(np.log2(np.max(np.abs(a))))
    if np.max(np.abs(a)) > 1e-300:  # NumPy's own factorization of a subnormal matrix is not a reference
        _, r_np = np.linalg.qr(a / scale, mode="complete")
        np.testing.assert_allclose(np.abs(np.diag(r)) / scale, np.abs(np.diag(r_np)), rtol=1e-6,
                                   atol=1e-12 * np.linalg.norm(a / scale))


def test_qr_columnwise_accuracy_on_graded_columns():
    # Columns from 1 down to 1e-250: every column is reproduced to its own size, not only to ||A||.
    a = graded(40, 20, 250)
    q, r = check_qr(a)
    size = np.max(np.abs(a), axis=0)  # per-column scale, so that the norms do not underflow
    err = np.linalg.norm((q @ r - a) / size, axis=0) / np.linalg.norm(a / size, axis=0)
    assert np.all(err < 40 * 40 * EPS), err


def test_qr_documented_cases():
    q, r = check_qr(np.array([[1.0, 2], [3, 4], [5, 6]]))
    assert q.shape == (3, 3) and r.shape == (3, 2) and r[2].tolist() == [0.0, 0.0]
    # A zero diagonal entry gives beta = +norm in qr, h = -norm in col_piv_qr.
    e1 = np.array([[0.0], [1.0], [0.0]])
    assert rv.qr(e1)[1][0, 0] == 1.0
    assert rv.col_piv_qr(e1)[1][0, 0] == -1.0
    # A negative diagonal entry gives a positive R entry.
    assert rv.qr(np.array([[-3.0], [4.0]]))[1][0, 0] == 5.0
    q, r = rv.qr(np.zeros((3, 0)))
    np.testing.assert_array_equal(q, np.eye(3))
    assert r.shape == (3, 0)
    q, r = rv.qr(np.array([[-2.0]]))
    assert q.tolist() == [[-1.0]] and r.tolist() == [[2.0]]


@pytest.mark.parametrize("a,message", [
    (np.zeros((2, 3)), "Shape mismatch: lhs [2, 3], rhs [3, 3]"),
    (np.array([[np.nan, 1.0, 2.0]]), "Shape mismatch: lhs [1, 3], rhs [3, 3]"),
    (np.array([[1.0, np.inf], [0, 1]]), "Storage error: QR input contains a non-finite value"),
    (np.array([[0.0, 1], [0, 1]]), "Storage error: QR pivot column 0 has zero norm: matrix is rank-deficient"),
    (np.array([[1.0, 2, 3], [0, 0, 1], [0, 0, 1]]),
     "Storage error: QR pivot column 1 has zero norm: matrix is rank-deficient"),
    (np.zeros((4, 4)), "Storage error: QR pivot column 0 has zero norm: matrix is rank-deficient"),
    (np.full((2, 1), 1.7e308), "Arithmetic overflow in layout calculations: R entry exceeds the scalar range"),
])
def test_qr_errors(a, message):
    with pytest.raises(ValueError) as e:
        rv.qr(a)
    assert str(e.value) == message


# ---- column-pivoting QR -------------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(1, 1), (4, 4), (16, 16), (3, 7), (30, 12), (12, 30), (64, 64), (100, 80)])
def test_col_piv_qr_random_against_scipy(shape):
    a = RNG.standard_normal(shape)
    q, r, perm = check_col_piv_qr(a)
    _, r_sp, perm_sp = sla.qr(a, pivoting=True)
    # The same pivot rule (largest remaining norm) gives the same order on generic matrices.
    assert perm.tolist() == perm_sp.tolist()
    k = min(shape)
    np.testing.assert_allclose(np.abs(np.diag(r)[:k]), np.abs(np.diag(r_sp)[:k]), rtol=1e-10)


# (A rank stop drops the block below the diagonal that is left unreduced, up to 1e-12 of the largest
# column norm: the graded matrices here stay above that, or have more columns than rows.)
@pytest.mark.parametrize("make", [
    lambda: graded(30, 30, 8),
    lambda: graded(20, 40, 200),
    lambda: RNG.standard_normal((20, 20)) * 1e-300,
    lambda: RNG.standard_normal((9, 21)) * 1e-300,
    lambda: RNG.standard_normal((20, 20)) * (1.7e308 / 64),
    lambda: RNG.standard_normal((7, 13)) * (1.7e308 / 64),
    lambda: RNG.standard_normal((13, 7)) * (1.7e308 / 64),
], ids=["graded", "graded wide", "tiny square", "tiny wide", "huge square", "huge wide", "huge tall"])
def test_col_piv_qr_residual_bounds(make):
    a = make()
    q, r, perm = check_col_piv_qr(a)
    # Scaled by a power of two into range and back: R has its true magnitude.
    scale = 2.0 ** np.round(np.log2(np.max(np.abs(a))))
    _, r_sp, _ = sla.qr(a / scale, pivoting=True)
    k = min(a.shape)
    np.testing.assert_allclose(np.abs(np.diag(r)[:k]) / scale, np.abs(np.diag(r_sp)[:k]), rtol=1e-8,
                               atol=1e-13 * np.linalg.norm(a / scale))


@pytest.mark.parametrize("shape,rank", [((30, 30), 10), ((40, 25), 1), ((12, 30), 5), ((30, 12), 12)])
def test_col_piv_qr_stops_at_the_numerical_rank(shape, rank):
    a = rank_deficient(*shape, rank)
    q, r, perm = check_col_piv_qr(a)
    # Rows from the rank down hold only rounding residue: the rank stop left that block unreduced.
    largest = np.max(np.linalg.norm(a, axis=0))
    assert np.all(np.abs(r[rank:, rank:]) <= 1e-12 * largest)
    assert np.all(np.abs(np.diag(r)[:rank]) > 1e-12 * largest)


def test_col_piv_qr_documented_cases():
    q, r, perm = check_col_piv_qr(np.array([[0.0, 1], [0, 1]]))
    assert perm.tolist() == [1, 0]
    np.testing.assert_allclose(r, [[-np.sqrt(2), 0], [0, 0]], atol=1e-15)
    q, r, perm = check_col_piv_qr(np.zeros((3, 4)))
    np.testing.assert_array_equal(q, np.eye(3))
    np.testing.assert_array_equal(r, np.zeros((3, 4)))
    assert perm.tolist() == [0, 1, 2, 3]
    # Equal column norms: the lowest index wins, an orthogonal matrix keeps its order.
    h = sla.hadamard(8) / np.sqrt(8)
    assert check_col_piv_qr(h)[2].tolist() == list(range(8))
    # Wide matrices are accepted.
    assert check_col_piv_qr(np.array([[1.0, 2, 3], [4, 5, 6]]))[2].tolist() == [2, 0, 1]
    q, r, perm = rv.col_piv_qr(np.zeros((0, 3)))
    assert q.shape == (0, 0) and r.shape == (0, 3) and perm.tolist() == [0, 1, 2]
    # A diagonal matrix needs no reflector: R keeps its signs.
    q, r, perm = rv.col_piv_qr(np.diag([-3.0, 2.0]))
    assert q.tolist() == [[1, 0], [0, 1]] and r.tolist() == [[-3, 0], [0, 2]] and perm.tolist() == [0, 1]


def test_col_piv_qr_scaling_is_exact():
    # A power of two commutes with every step: the window moves A·2^p into range and R comes back as R·2^p.
    a = RNG.standard_normal((6, 5))
    q0, r0, p0 = rv.col_piv_qr(a)
    for p in (1000, -1000):
        q, r, perm = rv.col_piv_qr(np.ldexp(a, p))
        assert perm.tolist() == p0.tolist()
        np.testing.assert_array_equal(q, q0)
        np.testing.assert_array_equal(r, np.ldexp(r0, p))


@pytest.mark.parametrize("a,message", [
    (np.array([[1.0, np.nan]]), "Storage error: ColPivQR input contains a non-finite value"),
    (np.array([[-np.inf], [0.0]]), "Storage error: ColPivQR input contains a non-finite value"),
    (np.full((2, 1), 1.7e308), "Arithmetic overflow in layout calculations: R entry exceeds the scalar range"),
])
def test_col_piv_qr_errors(a, message):
    with pytest.raises(ValueError) as e:
        rv.col_piv_qr(a)
    assert str(e.value) == message
