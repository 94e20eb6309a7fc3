"""sum, sum_dyn and dot against NumPy, with the summation order's consequences."""
import numpy as np
import pytest

import ruva_python as rv


def rng(seed=0):
    return np.random.default_rng(seed)


def pairwise_tolerance(x):
    # float32 accumulation error bound, relative to the sum of magnitudes
    return 4 * np.finfo(np.float32).eps * np.sqrt(x.size + 1) * np.abs(x).astype(np.float64).sum() + 1e-30


@pytest.mark.parametrize("shape", [(1, 1), (3, 4), (17, 1), (1, 17), (100, 100), (1000, 1000), (3, 4099)])
def test_sum_matches_numpy(shape):
    x = rng().standard_normal(shape).astype(np.float32)
    exact = x.astype(np.float64).sum()
    assert abs(rv.sum(x) - exact) <= pairwise_tolerance(x)


def test_sum_small_exact_cases():
    assert rv.sum(np.ones((3, 4), np.float32)) == 12.0
    assert rv.sum(np.array([[2.5]], np.float32)) == 2.5
    z = rv.sum(np.array([[-0.0]], np.float32))
    assert z == 0.0 and np.copysign(1.0, z) == 1.0
    assert rv.sum(np.full((4, 8), -0.0, np.float32)) == 0.0
    assert np.copysign(1.0, rv.sum(np.full((4, 8), -0.0, np.float32))) == 1.0
    assert rv.sum(np.zeros((0, 5), np.float32)) == 0.0


def test_sum_propagates_non_finite_values():
    x = np.ones((4, 40), np.float32)
    x[2, 7] = np.inf
    assert rv.sum(x) == np.inf
    x[3, 1] = np.nan
    assert np.isnan(rv.sum(x))
    assert rv.sum(np.full((2, 2), 3e38, np.float32)) == np.inf


def test_sum_returns_float32_value_widened():
    x = np.full((1, 3), 0.1, np.float32)
    r = rv.sum(x)
    assert type(r) is float
    assert np.float32(r) == r  # exactly representable in float32


def test_sum_dyn_same_value_for_every_contiguous_shape():
    data = rng(3).standard_normal(12).astype(np.float32)
    shapes = [(12,), (3, 4), (2, 2, 3), (1, 1, 1, 1, 1, 12), (2, 3, 2), (1, 12)]
    values = {rv.sum_dyn(data.reshape(s)) for s in shapes}
    assert len(values) == 1
    assert values == {rv.sum(data.reshape(3, 4))}


@pytest.mark.parametrize("rank", range(1, 7))
def test_sum_dyn_every_rank(rank):
    shape = (3, 2, 4, 1, 5, 2)[:rank]
    x = rng(rank).standard_normal(shape).astype(np.float32)
    assert abs(rv.sum_dyn(x) - x.astype(np.float64).sum()) <= pairwise_tolerance(x)


def test_sum_dyn_zero_extent_and_f_order_refusal():
    assert rv.sum_dyn(np.zeros((2, 0, 3), np.float32)) == 0.0
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.sum_dyn(np.asfortranarray(np.ones((2, 3), np.float32)))


@pytest.mark.parametrize("n", [0, 1, 3, 15, 16, 17, 63, 64, 65, 1000, 1_000_003])
def test_dot_matches_numpy(n):
    g = rng(n)
    a = g.standard_normal(n).astype(np.float32)
    b = g.standard_normal(n).astype(np.float32)
    exact = float(np.dot(a.astype(np.float64), b.astype(np.float64)))
    bound = 4 * np.finfo(np.float32).eps * np.sqrt(n + 1) * float(np.abs(a).astype(np.float64) @ np.abs(b)) + 1e-30
    assert abs(rv.dot(a, b) - exact) <= bound


def test_dot_edge_cases():
    assert rv.dot(np.zeros(0, np.float32), np.zeros(0, np.float32)) == 0.0
    assert rv.dot(np.array([1e30], np.float32), np.array([1e30], np.float32)) == np.inf
    with pytest.raises(ValueError) as info:
        rv.dot(np.ones(3, np.float32), np.ones(4, np.float32))
    assert str(info.value) == "Shape mismatch: lhs [3], rhs [4]"


def test_dot_length_one_view_with_any_stride():
    base = np.arange(10, dtype=np.float32)
    assert rv.dot(base[3:4], base[7:8]) == 21.0
    assert rv.dot(base[::-1][:1], base[:1] + 2) == 18.0


def test_results_are_deterministic():
    x = rng(9).standard_normal((513, 77)).astype(np.float32)
    assert len({rv.sum(x) for _ in range(5)}) == 1
    v = x.ravel()
    assert len({rv.dot(v, v) for _ in range(5)}) == 1
