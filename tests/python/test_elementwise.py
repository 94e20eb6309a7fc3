"""add, sub, mul, div: bit-identical to NumPy on every path (contiguous, broadcast rows and
columns, single element), small and large shapes."""
import numpy as np
import pytest

import ruva_python as rv

OPS = [(rv.add, np.add), (rv.sub, np.subtract), (rv.mul, np.multiply), (rv.div, np.divide)]


def f32(shape, seed):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)


@pytest.mark.parametrize("ours,peer", OPS, ids=lambda f: getattr(f, "__name__", ""))
@pytest.mark.parametrize(
    "a_shape,b_shape",
    [((2, 3), (2, 3)), ((2, 3), (1, 3)), ((2, 3), (2, 1)), ((2, 3), (1, 1)), ((1, 1), (1, 1)),
     ((257, 129), (257, 129)), ((257, 129), (1, 129)), ((257, 129), (257, 1)), ((1, 5000), (1, 1)),
     ((3000, 1100), (3000, 1100)), ((1500, 2100), (1, 2100)), ((2100, 1500), (2100, 1))],
)
def test_bit_identical_to_numpy(ours, peer, a_shape, b_shape):
    a, b = f32(a_shape, 1), f32(b_shape, 2)
    b[b == 0] = 1.0
    r = ours(a, b)
    assert r.shape == a_shape and r.dtype == np.float32 and r.flags.c_contiguous
    np.testing.assert_array_equal(r, peer(a, b))


def test_operand_order_and_special_values():
    x = np.array([[1.0, -2.0, 0.0], [0.0, np.inf, 3.0]], np.float32)
    y = np.array([[0.0, 0.0, 0.0], [0.0, 1.0, -0.0]], np.float32)
    np.testing.assert_array_equal(rv.sub(x, y), x - y)
    with np.errstate(divide="ignore", invalid="ignore"):
        q = rv.div(x, y)
        np.testing.assert_array_equal(q, x / y)
    assert q[0, 0] == np.inf and q[0, 1] == -np.inf and np.isnan(q[0, 2]) and q[1, 2] == -np.inf


@pytest.mark.parametrize(
    "a_shape,b_shape,message",
    [((2, 3), (3, 3), "Incompatible broadcast: from [3, 3] to [2, 3]"),
     ((1, 3), (2, 3), "Incompatible broadcast: from [2, 3] to [1, 3]"),
     ((2, 3), (2, 2), "Incompatible broadcast: from [2, 2] to [2, 3]"),
     ((0, 5), (1, 4), "Incompatible broadcast: from [1, 4] to [0, 5]")],
)
def test_broadcast_is_one_directional(a_shape, b_shape, message):
    for ours, _ in OPS:
        with pytest.raises(ValueError) as info:
            ours(np.ones(a_shape, np.float32), np.ones(b_shape, np.float32))
        assert str(info.value) == message


def test_empty_shapes():
    for ours, _ in OPS:
        r = ours(np.zeros((0, 5), np.float32), np.zeros((0, 5), np.float32))
        assert r.shape == (0, 5) and r.dtype == np.float32
        assert ours(np.zeros((0, 5), np.float32), np.zeros((1, 5), np.float32)).shape == (0, 5)


def test_inputs_untouched_and_results_independent():
    a, b = f32((300, 300), 3), f32((1, 300), 4)
    a0, b0 = a.copy(), b.copy()
    r = rv.mul(a, b)
    r[...] = 0
    np.testing.assert_array_equal(a, a0)
    np.testing.assert_array_equal(b, b0)


def test_repeated_large_results_stay_correct():
    # Large outputs reuse released mappings; stale contents must never show through.
    a, b = f32((2048, 2048), 5), f32((2048, 2048), 6)
    for _ in range(3):
        junk = rv.add(a, a)
        del junk
        np.testing.assert_array_equal(rv.sub(a, b), a - b)
        np.testing.assert_array_equal(rv.div(a, b[:1].copy()), a / b[:1])


def test_wrong_arguments():
    with pytest.raises(TypeError) as info:
        rv.add(np.ones((2, 2)), np.ones((2, 2), np.float32))
    assert str(info.value) == "argument 'a': 'numpy.ndarray' object cannot be converted to 'PyArray<T, D>'"
    with pytest.raises(TypeError) as info:
        rv.add(np.ones((2, 2), np.float32), np.ones((2, 2)))
    assert "argument 'b'" in str(info.value)
    with pytest.raises(ValueError) as info:
        rv.add(np.ones((3, 2), np.float32).T, np.ones((2, 3), np.float32))
    assert str(info.value) == "a must be C-contiguous"
    np.testing.assert_array_equal(rv.add(b=np.ones((1, 2), np.float32), a=np.zeros((2, 2), np.float32)), np.ones((2, 2)))


def test_parallel_paths():
    # Large calls split the work over the executor: contiguous units of 5461 elements, and row
    # ranges of about 64 KiB for a broadcast b. Both must equal NumPy bit for bit, also at a size
    # whose rows and units do not divide evenly among the chunks.
    n = 3001
    a = f32((n, n), 7)
    b = f32((n, n), 8)
    np.testing.assert_array_equal(rv.add(a, b), a + b)
    row = b[:1].copy()
    np.testing.assert_array_equal(rv.div(a, row), a / row)
    col = b[:, :1].copy()
    np.testing.assert_array_equal(rv.mul(a, col), a * col)
