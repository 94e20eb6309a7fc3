"""Throw random objects, dtypes, ranks, shapes and strides at every exported function: each call
either succeeds or raises the documented exception, never crashes or leaks an internal error."""
import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import ruva_python as rv

DTYPES = [np.float32, np.float64, np.float16, np.int32, np.int64, np.complex128, np.uint8, ">f8", ">f4", np.bool_]


@st.composite
def arrays(draw):
    rank = draw(st.integers(0, 4))
    shape = tuple(draw(st.lists(st.integers(0, 5), min_size=rank, max_size=rank)))
    dtype = draw(st.sampled_from(DTYPES))
    a = np.arange(int(np.prod(shape, dtype=np.int64)), dtype=np.float64).reshape(shape).astype(dtype)
    kind = draw(st.sampled_from(["plain", "transpose", "step", "reverse", "fortran", "subclass", "readonly"]))
    if kind == "transpose":
        a = a.T
    elif kind == "step" and rank > 0:
        a = a[(slice(None, None, 2),) * rank]
    elif kind == "reverse" and rank > 0:
        a = a[(slice(None, None, -1),) * rank]
    elif kind == "fortran":
        a = np.asfortranarray(a)
    elif kind == "subclass":
        a = a.view(type("Sub", (np.ndarray,), {}))
    elif kind == "readonly":
        a = a.copy()
        a.flags.writeable = False
    return a


OBJECTS = st.one_of(
    arrays(),
    st.none(),
    st.integers(),
    st.floats(),
    st.text(max_size=4),
    st.lists(st.floats(allow_nan=False), max_size=3),
)

FUNCTIONS = {
    "add": 2, "sub": 2, "mul": 2, "div": 2,
    "sum": 1, "sum_dyn": 1, "dot": 2, "matmul": 2, "batched_matmul": 2, "kron": 2, "norm": 2, "trace": 1,
    "cholesky": 1, "cholesky_solve": 2, "cholesky_inv": 1, "full_piv_lu": 1, "bunch_kaufman": 1,
    "udu": 1, "symmetric_eigen": 1, "hessenberg": 1, "schur": 1, "eigenvalues": 1,
    "svd": 1, "singular_values": 1, "bidiagonalize": 1,
    "det": 1, "inv": 1, "solve": 2, "matexp": 1,
    "qr": 1, "col_piv_qr": 1,
}

ALLOWED = (TypeError, ValueError)


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(name=st.sampled_from(sorted(FUNCTIONS)), args=st.lists(OBJECTS, min_size=0, max_size=3),
       use_keywords=st.booleans())
def test_every_call_succeeds_or_raises_documented_errors(name, args, use_keywords):
    fn = getattr(rv, name)
    params = ["a", "b"] if FUNCTIONS[name] == 2 else ["a"]
    if name == "norm":
        params = ["a", "ord"]
    try:
        if use_keywords and len(args) <= len(params):
            result = fn(**dict(zip(params, args)))
        else:
            result = fn(*args)
    except ALLOWED:
        return
    parts = result if isinstance(result, tuple) else (result,)
    for part in parts:
        assert isinstance(part, (float, np.ndarray))
        if isinstance(part, np.ndarray):
            assert part.flags.c_contiguous and part.flags.writeable
