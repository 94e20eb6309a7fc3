"""The module surface: registration, argument binding, admission of arrays, errors, hand-over."""
import inspect
import pickle
import threading

import numpy as np
import pytest

import ruva_python as rv


def f32(*shape):
    return np.arange(np.prod(shape, dtype=np.int64), dtype=np.float32).reshape(shape)


def f64(*shape):
    return np.arange(np.prod(shape, dtype=np.int64), dtype=np.float64).reshape(shape)


# (function, positional arguments that succeed, names of the parameters)
CALLS = [
    (rv.add, (f32(2, 3), f32(1, 3)), ("a", "b")),
    (rv.sub, (f32(2, 3), f32(2, 3)), ("a", "b")),
    (rv.mul, (f32(2, 3), f32(2, 1)), ("a", "b")),
    (rv.div, (f32(2, 3) + 1, f32(1, 1) + 1), ("a", "b")),
    (rv.sum, (f32(2, 3),), ("a",)),
    (rv.sum_dyn, (f32(2, 3, 4),), ("a",)),
    (rv.dot, (f32(3), f32(3)), ("a", "b")),
    (rv.matmul, (f32(2, 3), f32(3, 4)), ("a", "b")),
    (rv.batched_matmul, (f32(2, 2, 3), f32(1, 3, 4)), ("a", "b")),
    (rv.kron, (f64(2, 2), f64(2, 3)), ("a", "b")),
    (rv.norm, (f64(2, 2),), ("a", "ord")),
    (rv.trace, (f64(3, 3),), ("a",)),
    (rv.det, (np.eye(3),), ("a",)),
    (rv.inv, (np.eye(3),), ("a",)),
    (rv.solve, (np.eye(3), np.ones(3)), ("a", "b")),
    (rv.matexp, (np.eye(3),), ("a",)),
    (rv.cholesky, (np.eye(3),), ("a",)),
    (rv.cholesky_solve, (np.eye(3), np.ones(3)), ("a", "b")),
    (rv.cholesky_inv, (np.eye(3),), ("a",)),
    (rv.qr, (np.eye(3),), ("a",)),
    (rv.col_piv_qr, (np.eye(3),), ("a",)),
    (rv.full_piv_lu, (np.eye(3),), ("a",)),
    (rv.bunch_kaufman, (np.eye(3),), ("a",)),
    (rv.udu, (np.eye(3),), ("a",)),
    (rv.symmetric_eigen, (np.eye(3),), ("a",)),
    (rv.hessenberg, (np.eye(3),), ("a",)),
    (rv.schur, (np.eye(3),), ("a",)),
    (rv.eigenvalues, (np.eye(3),), ("a",)),
    (rv.svd, (f64(3, 2),), ("a",)),
    (rv.singular_values, (f64(2, 3),), ("a",)),
    (rv.bidiagonalize, (f64(3, 2),), ("a",)),
]


def test_internal_error_is_a_base_exception_not_an_exception():
    assert issubclass(rv.InternalError, BaseException)
    assert not issubclass(rv.InternalError, Exception)
    assert rv.InternalError.__module__ == "ruva_python"


@pytest.mark.parametrize("fn,args,params", CALLS, ids=lambda x: getattr(x, "__name__", ""))
def test_text_signatures(fn, args, params):
    sig = inspect.signature(fn)
    assert tuple(sig.parameters) == params
    assert fn.__text_signature__ is not None


@pytest.mark.parametrize("fn,args,params", CALLS, ids=lambda x: getattr(x, "__name__", ""))
def test_functions_pickle_by_module_and_name(fn, args, params):
    # multiprocessing and dask.distributed send functions to other processes this way.
    assert fn.__module__ == "ruva_python"
    assert pickle.loads(pickle.dumps(fn)) is fn


def test_norm_signature_has_default_none():
    assert str(inspect.signature(rv.norm)) == "(a, ord=None)"


def test_verbatim_docstrings():
    assert rv.sum.__doc__ in (None, "")
    assert rv.cholesky_solve.__doc__ == "Solve `A x = b` for symmetric positive-definite `A` via its Cholesky factor."
    assert rv.cholesky_inv.__doc__ == "Inverse of a symmetric positive-definite matrix via its Cholesky factor."
    assert rv.full_piv_lu.__doc__ == "Full-pivoting LU: returns `(L, U, row_perm, col_perm)`."
    assert rv.udu.__doc__ == "Pivot-free `A = U D U\u1d40`. Returns `(U, d)` with `d` the diagonal of `D`."
    assert rv.hessenberg.__doc__ == "Hessenberg reduction `A = Q H Q\u1d40`. Returns `(Q, H)`."
    assert rv.eigenvalues.__doc__ == "Eigenvalues of a general real matrix, returned as a complex vector."
    assert rv.schur.__doc__ in (None, "")


def test_registration_order_follows_the_function_table():
    table = ["add", "sub", "mul", "div", "dot", "sum", "matmul", "batched_matmul", "sum_dyn", "det", "inv",
             "solve", "cholesky", "cholesky_solve", "cholesky_inv", "qr", "col_piv_qr", "svd", "symmetric_eigen",
             "singular_values", "norm", "schur", "bunch_kaufman", "matexp", "kron", "trace", "hessenberg",
             "eigenvalues", "full_piv_lu", "udu", "bidiagonalize"]
    exported = [name for name in vars(rv) if callable(getattr(rv, name)) and not name.startswith("_")
                and name != "InternalError"]
    assert exported == [name for name in table if name in exported]


BINDING_ERRORS = [
    (lambda: rv.dot(f32(3)), "dot() missing 1 required positional argument: 'b'"),
    (lambda: rv.dot(), "dot() missing 2 required positional arguments: 'a' and 'b'"),
    (lambda: rv.dot(f32(3), f32(3), f32(3)), "dot() takes 2 positional arguments but 3 were given"),
    (lambda: rv.norm(f64(2, 2), None, None), "norm() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: rv.dot(f32(3), a=f32(3)), "dot() got multiple values for argument 'a'"),
    (lambda: rv.trace(f64(2, 2), c=1), "trace() got an unexpected keyword argument 'c'"),
    (lambda: rv.trace(b=f64(2, 2)), "trace() got an unexpected keyword argument 'b'"),
    (lambda: rv.sum(), "sum() missing 1 required positional argument: 'a'"),
]


@pytest.mark.parametrize("call,message", BINDING_ERRORS)
def test_argument_binding_errors_use_cpython_wording(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_keyword_calls_equal_positional_calls():
    a, b = f32(5) + 1, f32(5) * 0.5
    assert rv.dot(b=b, a=a) == rv.dot(a, b)
    x, y = f64(2, 3), f64(3, 2) + 1
    np.testing.assert_array_equal(rv.kron(b=y, a=x), rv.kron(x, y))
    assert rv.norm(ord="1", a=x) == rv.norm(x, "1")


CONVERSION = "cannot be converted to 'PyArray<T, D>'"

TYPE_ERRORS = [
    (lambda: rv.dot(np.ones(3), np.ones(3, np.float32)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.dot(np.ones(3, np.float32), np.ones(3)), "argument 'b': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.sum(f32(6)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.sum([[1.0]]), "argument 'a': 'list' object " + CONVERSION),
    (lambda: rv.trace(f32(2, 2)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.kron(f64(2, 2), 3.0), "argument 'b': 'float' object " + CONVERSION),
    (lambda: rv.sum_dyn(np.ones((2, 2), np.float16)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.sum_dyn(np.ones((2, 2), np.int32)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.trace(np.ones((2, 2), np.complex128)), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
    (lambda: rv.norm(f64(2, 2), ord=2), "argument 'ord': 'int' object cannot be converted to 'PyString'"),
    (lambda: rv.norm(f32(2, 2), ord=2), "argument 'a': 'numpy.ndarray' object " + CONVERSION),
]


@pytest.mark.parametrize("call,message", TYPE_ERRORS)
def test_type_refusals(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_phase_order_type_of_b_before_contiguity_of_a():
    a_not_contiguous = f32(4, 6)[:, ::2]
    with pytest.raises(TypeError, match="argument 'b'"):
        rv.dot(f32(6)[::2], np.ones(3))
    with pytest.raises(TypeError, match="argument 'b'"):
        rv.kron(f64(4, 6)[:, ::2], f32(2, 2))
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.sum(a_not_contiguous)
    # the ord type check comes before a's contiguity
    with pytest.raises(TypeError, match="argument 'ord'"):
        rv.norm(f64(4, 6)[:, ::2], ord=1.5)
    # a's contiguity comes before the order text
    with pytest.raises(ValueError, match="^a must be C-contiguous$"):
        rv.norm(f64(4, 6)[:, ::2], ord="nuc")


VALUE_ERRORS = [
    (lambda: rv.sum(f32(3, 4).T), "a must be C-contiguous"),
    (lambda: rv.kron(f64(2, 2), f64(3, 4).T), "b must be C-contiguous"),
    (lambda: rv.dot(f32(3), f32(8)[::2][:3]), "b must be C-contiguous"),
    (lambda: rv.sum_dyn(f32(4, 6)[:, ::2]), "a must be C-contiguous"),
    (lambda: rv.sum_dyn(np.ones((), np.float32)), "array rank 0 exceeds the supported dynamic-dispatch rank 6"),
    (lambda: rv.sum_dyn(np.ones((1,) * 7, np.float32)), "array rank 7 exceeds the supported dynamic-dispatch rank 6"),
    (lambda: rv.dot(f32(3), f32(4)), "Shape mismatch: lhs [3], rhs [4]"),
    (lambda: rv.trace(f64(2, 3)), "Shape mismatch: lhs [2, 3], rhs [2, 2]"),
]


@pytest.mark.parametrize("call,message", VALUE_ERRORS)
def test_value_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message
    assert info.type is ValueError


def test_non_element_aligned_stride_is_refused():
    # NumPy ignores the stride of an extent-1 axis when it sets the C-contiguous flag, so a byte
    # stride that is not a multiple of the element size reaches the bridge.
    base = f64(1, 3)
    odd = np.lib.stride_tricks.as_strided(base, shape=(1, 3), strides=(3, 8))
    assert odd.flags.c_contiguous
    with pytest.raises(ValueError) as info:
        rv.trace(odd[:, :1])
    assert str(info.value) == "Non-element-aligned NumPy stride"


def misaligned(array):
    """A copy of `array` whose data pointer is not a multiple of its element size."""
    raw = np.zeros(array.nbytes + 4, dtype=np.uint8)
    start = next(k for k in range(1, 4) if (raw.ctypes.data + k) % array.itemsize)
    out = raw[start:start + array.nbytes].view(array.dtype).reshape(array.shape)
    out[...] = array
    assert not out.flags.aligned
    return out


def same_results(x, y):
    if isinstance(x, tuple):
        return len(x) == len(y) and all(same_results(p, q) for p, q in zip(x, y))
    return np.array_equal(x, y, equal_nan=True) and np.asarray(x).dtype == np.asarray(y).dtype


def spd(n, seed=0):
    m = np.random.default_rng(seed).standard_normal((n, n))
    return m @ m.T + n * np.eye(n)


# Inputs long enough for the vector bodies of the kernels and their tails.
LARGER_CALLS = [
    (rv.add, (f32(37, 41), f32(37, 41) + 1)),
    (rv.div, (f32(37, 41), f32(1, 41) + 1)),
    (rv.sum, (f32(37, 41),)),
    (rv.sum_dyn, (f32(3, 5, 7, 11),)),
    (rv.dot, (f32(1001), f32(1001) * 0.5)),
    (rv.kron, (f64(9, 7), f64(5, 6))),
    (rv.norm, (f64(33, 17), "1")),
    (rv.trace, (f64(33, 33),)),
    (rv.cholesky, (spd(40),)),
    (rv.cholesky_solve, (spd(40), np.arange(40.0))),
    (rv.cholesky_inv, (spd(40),)),
    (rv.symmetric_eigen, (spd(20),)),
    (rv.full_piv_lu, (spd(30),)),
    (rv.bunch_kaufman, (spd(30),)),
    (rv.udu, (spd(30),)),
]


# NumPy arrays need not be aligned (np.frombuffer at an odd offset): every function must read them
# correctly and without undefined behaviour (the sanitizer build checks every load).
@pytest.mark.parametrize("fn,args", [(fn, args) for fn, args, _ in CALLS] + LARGER_CALLS,
                         ids=lambda x: getattr(x, "__name__", ""))
def test_misaligned_inputs_give_the_results_of_aligned_ones(fn, args):
    shifted = tuple(misaligned(a) if isinstance(a, np.ndarray) and a.size else a for a in args)
    assert same_results(fn(*shifted), fn(*args))


def test_subclass_arrays_are_admitted():
    class Sub(np.ndarray):
        pass

    a = f64(3, 3).view(Sub)
    assert rv.trace(a) == 12.0
    class Unit(np.ndarray):
        def __array_finalize__(self, obj):
            self.unit = getattr(obj, "unit", "m")

    r = rv.kron(f64(2, 2).view(Unit), np.eye(2))
    assert type(r) is np.ndarray  # results are plain arrays


def test_byte_order_equivalence():
    # Non-native byte order is not equivalent to the native descriptor: refused without conversion.
    with pytest.raises(TypeError):
        rv.trace(f64(2, 2).astype(">f8"))
    assert rv.trace(f64(2, 2).astype("<f8")) == 3.0
    assert rv.trace(f64(2, 2).astype("=f8")) == 3.0


def test_results_are_new_writeable_contiguous_arrays():
    a, b = f64(2, 2) + 1, f64(2, 3) + 1
    a_copy, b_copy = a.copy(), b.copy()
    r = rv.kron(a, b)
    assert r.dtype == np.float64 and r.flags.c_contiguous and r.flags.writeable
    assert not np.shares_memory(r, a) and not np.shares_memory(r, b)
    r[...] = -1
    np.testing.assert_array_equal(a, a_copy)
    np.testing.assert_array_equal(b, b_copy)


def test_result_buffer_survives_after_intermediate_references_die():
    r = rv.kron(f64(3, 3) + 1, f64(3, 3) + 2)
    expected = np.kron(f64(3, 3) + 1, f64(3, 3) + 2)
    view = r[1:, 1:]
    del r
    np.testing.assert_array_equal(view, expected[1:, 1:])


def test_zero_size_inputs():
    assert rv.sum(np.zeros((0, 3), np.float32)) == 0.0
    assert rv.sum_dyn(np.zeros((2, 0, 3), np.float32)) == 0.0
    assert rv.kron(np.zeros((0, 3)), f64(2, 2)).shape == (0, 6)


HUGE = 2**40
EMPTY_F32 = np.empty((HUGE, 0), np.float32)


# A zero extent makes an array empty whatever its other extents: such calls return at once (the
# elementwise walk used to visit all 2**40 empty rows).
@pytest.mark.parametrize("call,expected", [
    (lambda: rv.add(EMPTY_F32, EMPTY_F32).shape, (HUGE, 0)),
    (lambda: rv.sub(EMPTY_F32, np.empty((1, 0), np.float32)).shape, (HUGE, 0)),
    (lambda: rv.div(np.empty((0, HUGE), np.float32), np.empty((0, HUGE), np.float32)).shape, (0, HUGE)),
    (lambda: rv.sum(EMPTY_F32), 0.0),
    (lambda: rv.sum_dyn(np.empty((HUGE, 0, 2**20), np.float32)), 0.0),
    (lambda: rv.kron(np.empty((HUGE, 0)), np.ones((1, 5))).shape, (HUGE, 0)),
    (lambda: rv.norm(np.empty((0, HUGE))), 0.0),
])
def test_a_zero_extent_returns_at_once_whatever_the_other_extents(call, expected):
    assert call() == expected


def test_interpreter_lock_is_released_during_computation():
    # Several threads call at once on shared inputs; all succeed with identical results.
    a = np.random.default_rng(0).standard_normal((64, 64))
    b = np.random.default_rng(1).standard_normal((32, 32))
    expected = rv.kron(a, b)
    errors = []

    def work():
        try:
            for _ in range(20):
                np.testing.assert_array_equal(rv.kron(a, b), expected)
        except BaseException as exc:  # noqa: BLE001 - reported below
            errors.append(exc)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
