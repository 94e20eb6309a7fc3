"""matexp: the [6/6] Padé exponential with scaling and squaring, with scipy.linalg.expm as the oracle."""
import math

import numpy as np
import pytest
import scipy.linalg as sla

import ruva_python as rv

EPS = np.finfo(np.float64).eps


def rand(n, seed=0):
    return np.random.default_rng(seed).standard_normal((n, n))


def test_generators_with_known_exponentials():
    np.testing.assert_array_equal(rv.matexp(np.zeros((4, 4))), np.eye(4))
    np.testing.assert_array_equal(rv.matexp(np.array([[0.0, 1.0], [0.0, 0.0]])), [[1.0, 1.0], [0.0, 1.0]])
    # diag(1, 2): the norm 2 is scaled by 2^-2 and squared back twice.
    np.testing.assert_allclose(rv.matexp(np.diag([1.0, 2.0])), np.diag([math.e, math.exp(2.0)]), rtol=8 * EPS, atol=0)
    c, s = math.cos(1.0), math.sin(1.0)
    np.testing.assert_allclose(rv.matexp(np.array([[0.0, 1.0], [-1.0, 0.0]])), [[c, s], [-s, c]], rtol=0, atol=4 * EPS)
    # The 5x5 shift: e^N = sum of N^k / k!, exactly representable up to 1/24.
    n = np.diag(np.ones(4), 1)
    want = sum(np.linalg.matrix_power(n, k) / math.factorial(k) for k in range(5))
    np.testing.assert_allclose(rv.matexp(n), want, rtol=2 * EPS, atol=0)


def test_empty_and_refusals():
    r = rv.matexp(np.zeros((0, 0)))
    assert r.shape == (0, 0) and r.dtype == np.float64
    with pytest.raises(ValueError, match=r"^Shape mismatch: lhs \[2, 3\], rhs \[2, 2\]$"):
        rv.matexp(np.zeros((2, 3)))
    for bad in (np.array([[0.0, np.inf], [0.0, 0.0]]), np.array([[np.nan]])):
        with pytest.raises(ValueError, match="^Storage error: matrix exponential requires finite entries$"):
            rv.matexp(bad)
    big = np.finfo(np.float64).max
    # An infinite row sum, and a norm of 2^1023 (s = 1024), are refused; 2^1022 (s = 1023) is not.
    for bad in (np.array([[big, big], [0.0, 0.0]]), np.array([[2.0**1023]])):
        with pytest.raises(ValueError, match="^Storage error: matrix exponential scaling exponent overflow$"):
            rv.matexp(bad)
    assert np.isinf(rv.matexp(np.array([[2.0**1022]]))[0, 0])


def test_unscaled_input_is_the_pade_approximant():
    # Norm exactly 1/2: no scaling, no squaring; still within a few ulps of e^A.
    a = rand(6, 1)
    a *= 0.5 / np.abs(a).sum(axis=1).max()
    np.testing.assert_allclose(rv.matexp(a), sla.expm(a), rtol=0, atol=16 * EPS)


# Cases from the literature on computing e^A (Moler and Van Loan; Higham): widely separated
# eigenvalues with strong cancellation, large off-diagonal coupling, a defective matrix, and a
# matrix whose norm needs many squarings.
HARD_CASES = [
    np.array([[-49.0, 24.0], [-64.0, 31.0]]),
    np.array([[1.0, 1e6], [0.0, 1.0]]),
    np.array([[-1.0, 1e4], [0.0, -2.0]]),
    np.array([[0.5, 1e3, 0.0], [0.0, -0.5, 1e3], [0.0, 0.0, 0.25]]),
    np.array([[1e-8, 1.0], [0.0, 1e-8]]),
    np.array([[4.0, 2.0, 0.0], [1.0, 4.0, 1.0], [1.0, 1.0, 4.0]]),
    np.triu(rand(8, 5)) * 30.0,
]


@pytest.mark.parametrize("a", HARD_CASES, ids=range(len(HARD_CASES)))
def test_hard_cases_against_scipy(a):
    want = sla.expm(a)
    got = rv.matexp(a)
    assert np.abs(got - want).max() <= 1e-12 * np.abs(want).max() * max(1.0, np.abs(a).sum(axis=1).max())


@pytest.mark.parametrize("n", [1, 2, 4, 16, 64, 130])
@pytest.mark.parametrize("norm", [0.1, 1.0, 10.0, 100.0])
def test_random_matrices_against_scipy(n, norm):
    a = rand(n, n)
    a *= norm / np.abs(a).sum(axis=1).max()
    want = sla.expm(a)
    got = rv.matexp(a)
    assert got.dtype == np.float64 and got.flags.c_contiguous and got.flags.writeable
    # The error of scaling and squaring grows with the number of squarings (about log2 of the norm).
    assert np.abs(got - want).max() <= 1e-13 * norm * np.abs(want).max() * n


def test_exponential_of_minus_a_is_the_inverse():
    a = rand(40, 3) * 0.1
    np.testing.assert_allclose(rv.matexp(a) @ rv.matexp(-a), np.eye(40), rtol=0, atol=1e-13)


def test_inputs_untouched_and_argument_admission():
    a = rand(5)
    a0 = a.copy()
    rv.matexp(a)
    np.testing.assert_array_equal(a, a0)
    with pytest.raises(TypeError, match="argument 'a'"):
        rv.matexp(np.eye(2, dtype=np.float32))
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.matexp(np.asfortranarray(rand(3)))
    np.testing.assert_array_equal(rv.matexp(a=np.zeros((1, 1))), [[1.0]])
