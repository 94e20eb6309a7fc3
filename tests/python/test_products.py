"""kron, norm and trace on float64 matrices, NumPy as the oracle."""
import numpy as np
import pytest

import ruva_python as rv


def rng(seed=0):
    return np.random.default_rng(seed)


def test_kron_small_exact():
    a = np.array([[1.0, 2], [3, 4]])
    b = np.array([[0.0, 5], [6, 7]])
    expected = [[0, 5, 0, 10], [6, 7, 12, 14], [0, 15, 0, 20], [18, 21, 24, 28]]
    np.testing.assert_array_equal(rv.kron(a, b), expected)


@pytest.mark.parametrize("sa,sb", [((3, 4), (2, 5)), ((1, 1), (7, 3)), ((64, 64), (64, 64)), ((5, 1), (1, 6))])
def test_kron_bit_identical_to_numpy(sa, sb):
    a = rng(1).standard_normal(sa)
    b = rng(2).standard_normal(sb)
    r = rv.kron(a, b)
    assert r.shape == (sa[0] * sb[0], sa[1] * sb[1])
    np.testing.assert_array_equal(r, np.kron(a, b))


def test_kron_empty_shapes():
    assert rv.kron(np.zeros((0, 3)), np.ones((2, 2))).shape == (0, 6)
    assert rv.kron(np.zeros((2, 0)), np.ones((3, 4))).shape == (6, 0)


def test_kron_zero_skip_and_nan():
    r = rv.kron(np.array([[0.0]]), np.array([[np.inf]]))
    np.testing.assert_array_equal(r, [[0.0]])
    r = rv.kron(np.array([[-0.0]]), np.array([[1.0]]))
    assert r[0, 0] == 0.0 and np.copysign(1, r[0, 0]) == 1
    r = rv.kron(np.array([[np.nan]]), np.array([[0.0, 1.0]]))
    assert np.isnan(r).all()
    c = 2.5
    b = rng(3).standard_normal((3, 2))
    np.testing.assert_array_equal(rv.kron(np.array([[c]]), b), c * b)


NORM_ORDERS = [(None, "fro"), ("fro", "fro"), ("2", "fro"), ("l2", "fro"), ("1", 1), ("l1", 1), ("max", np.inf), ("inf", np.inf)]


def test_norm_small_exact():
    a = np.array([[3.0, -4.0]])
    for ord_, _ in NORM_ORDERS:
        expected = {None: 5.0, "fro": 5.0, "2": 5.0, "l2": 5.0, "1": 7.0, "l1": 7.0, "max": 4.0, "inf": 4.0}[ord_]
        assert rv.norm(a, ord_) == expected
    assert rv.norm(a) == 5.0


@pytest.mark.parametrize("ord_,np_ord", NORM_ORDERS)
@pytest.mark.parametrize("shape", [(1, 1), (3, 5), (31, 33), (2000, 20)])
def test_norm_matches_numpy(ord_, np_ord, shape):
    a = rng(4).standard_normal(shape)
    expected = np.linalg.norm(a.ravel(), np_ord if np_ord != "fro" else None)
    got = rv.norm(a, ord_)
    if np_ord == np.inf:
        assert got == expected
    else:
        assert got == pytest.approx(expected, rel=1e-13)


def test_norm_empty_and_unscaled():
    for shape in [(0, 0), (3, 0)]:
        for ord_, _ in NORM_ORDERS:
            assert rv.norm(np.zeros(shape), ord_) == 0.0
    big = np.array([[1e200, 1e200]])
    assert rv.norm(big) == np.inf
    assert rv.norm(big, "max") == 1e200


@pytest.mark.parametrize("text", ["FRO", "", "nuc", "fro ", "-1", "Inf"])
def test_norm_unsupported_orders(text):
    with pytest.raises(ValueError) as info:
        rv.norm(np.ones((2, 2)), text)
    assert str(info.value) == "Unsupported norm order: " + text


def test_norm_non_ascii_order_text_is_reported_verbatim():
    with pytest.raises(ValueError) as info:
        rv.norm(np.ones((2, 2)), "fröbenius")
    assert str(info.value) == "Unsupported norm order: fröbenius"


def test_trace():
    assert rv.trace(np.array([[1e16, 0, 0], [0, 1, 0], [0, 0, -1e16]])) == 0.0
    assert rv.trace(np.zeros((0, 0))) == 0.0
    z = rv.trace(np.array([[-0.0]]))
    assert z == 0.0 and np.copysign(1, z) == 1
    a = rng(5).standard_normal((50, 50))
    expected = 0.0
    for k in range(50):
        expected = expected + a[k, k]
    assert rv.trace(a) == expected
    for shape, text in [((2, 3), "Shape mismatch: lhs [2, 3], rhs [2, 2]"), ((0, 3), "Shape mismatch: lhs [0, 3], rhs [0, 0]")]:
        with pytest.raises(ValueError) as info:
            rv.trace(np.zeros(shape))
        assert str(info.value) == text


def test_large_kron_writes_every_block_even_on_reused_memory():
    # Outputs above the large-buffer threshold are written with streaming stores into mappings
    # that may be reused; zero entries must still give +0.0 blocks, never stale data.
    g = rng(6)
    a = g.standard_normal((40, 33))
    a[::3, ::2] = 0.0
    a[1::5, 1::4] = -0.0
    b = g.standard_normal((37, 41))
    b[3, 5] = np.inf
    for _ in range(3):
        junk = rv.kron(np.full((40, 33), 7.0), np.full((37, 41), 3.0))  # leaves 21.0 everywhere
        del junk
        r = rv.kron(a, b)
        zero_rows, zero_cols = np.nonzero(a == 0)
        for i, j in zip(zero_rows[:20], zero_cols[:20]):
            block = r[i * 37:(i + 1) * 37, j * 41:(j + 1) * 41]
            assert (block == 0).all() and not np.signbit(block).any()
        nz = a != 0
        with np.errstate(invalid="ignore"):  # numpy's own 0·inf in the blocks compared below
            expected = np.kron(a, b)
        mask = np.kron(nz, np.ones_like(b, dtype=bool))
        np.testing.assert_array_equal(r[mask], expected[mask])
