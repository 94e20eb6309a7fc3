"""ruva's float32 kernels under dask.array: add, sub, mul, div, sum, dot and matmul of float32 dask
arrays, each one a task graph whose tasks call the matching ruva_python function on chunks.

Dask stays the engine (chunking, scheduling, spilling, distribution); ruva is the kernel. Every
ruva function releases the interpreter lock, so the threaded scheduler runs these tasks on all
cores, and dask.distributed spreads them over worker processes and machines.

What must stay true:
- Results are the same bits for the same chunking on any scheduler and any number of workers:
  every combination of partial results follows the graph's structure, never the order in which
  tasks happen to finish. sum and dot add their per-chunk float32 partials with ruva's sum over
  the matrix of partials (one partial per chunk, in chunk order); matmul adds the partial products
  of the k chunks one after the other in ascending k order.
- Arguments are checked when the graph is built, with ruva's exception types and texts, so a bad
  call fails at once and not deep inside a computation.
- Chunks reach ruva C-contiguous: a chunk that is a strided view (dask.array.from_array over a
  NumPy array hands out such views) is copied first. ruva's refusal of non-C-contiguous arrays is
  about the caller's arrays; a dask user does not choose the memory layout of chunks.

Dask is an optional dependency (the extra `dask`: `pip install '.[dask]'`): without it the module still imports
and each function raises ImportError saying how to install it.
"""
from __future__ import annotations

import numpy as np

import ruva_python as rv

try:
    import dask.array as da
    from dask.base import tokenize
    from dask.highlevelgraph import HighLevelGraph
except ImportError as error:  # the module stays importable; every function says what is missing
    da = None
    _DASK_IMPORT_ERROR: ImportError | None = error
else:
    _DASK_IMPORT_ERROR = None

__all__ = ["add", "sub", "mul", "div", "sum", "dot", "matmul"]

INSTALL_HINT = "ruva_dask needs Dask: pip install 'dask[array]' (or install ruva with its extra: pip install '.[dask]')"

_F32 = np.float32


def _require_dask() -> None:
    if da is None:
        raise ImportError(INSTALL_HINT) from _DASK_IMPORT_ERROR


# ---- admission of arguments, when the graph is built ------------------------------------------


def _type_name(x: object) -> str:
    """The type as ruva_python names it in its conversion errors ('list', 'numpy.ndarray')."""
    t = type(x)
    return t.__qualname__ if t.__module__ == "builtins" else f"{t.__module__}.{t.__qualname__}"


def _dims(shape: tuple[int, ...]) -> str:
    return "[" + ", ".join(str(int(s)) for s in shape) + "]"


def _admit(x: object, name: str, ndim: int):
    """Argument `name` as a float32 dask array with `ndim` axes and known chunk sizes. A NumPy array
    is taken as a dask array of one chunk; anything else is refused with ruva's TypeError."""
    if isinstance(x, np.ndarray) and x.dtype == _F32 and x.ndim == ndim:
        return da.from_array(x, chunks=-1)
    if not isinstance(x, da.Array) or x.dtype != _F32 or x.ndim != ndim:
        raise TypeError(f"argument '{name}': '{_type_name(x)}' object cannot be converted to 'PyArray<T, D>'")
    if any(np.isnan(extent) for extent in x.shape):
        raise ValueError(f"{name} must have known chunk sizes (call {name}.compute_chunk_sizes() first)")
    return x


def _rechunked(x, chunks):
    return x if x.chunks == chunks else x.rechunk(chunks)


# ---- chunk kernels (module-level functions, so that worker processes can unpickle them) --------


def _contiguous(x: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(x)


def _map_block(a: np.ndarray, b: np.ndarray, kernel) -> np.ndarray:
    return kernel(_contiguous(a), _contiguous(b))


def _block_sum(x: np.ndarray) -> np.ndarray:
    # ruva's sum is a float32 value widened to a Python float: the narrowing back is exact.
    return np.full((1, 1), rv.sum(_contiguous(x)), _F32)


def _block_dot(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return np.full((1,), rv.dot(_contiguous(a), _contiguous(b)), _F32)


def _sum_of_partials(partials: np.ndarray) -> np.float32:
    # One partial per chunk, laid out like the chunks: ruva's fixed summation order over them.
    return _F32(rv.sum(_contiguous(partials).reshape(-1, partials.shape[-1])))


def _block_product(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return rv.matmul(_contiguous(a), _contiguous(b))


def _block_product_added(total: np.ndarray, a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return rv.add(total, rv.matmul(_contiguous(a), _contiguous(b)))


# ---- the functions ---------------------------------------------------------------------------


def _elementwise(kernel, a, b):
    _require_dask()
    a, b = _admit(a, "a", 2), _admit(b, "b", 2)
    # ruva broadcasts one way: b takes the shape of a, or extent 1 on an axis it is repeated along.
    if any(extent_b not in (extent_a, 1) for extent_a, extent_b in zip(a.shape, b.shape)):
        raise ValueError(f"Incompatible broadcast: from {_dims(b.shape)} to {_dims(a.shape)}")
    # b's chunks follow a's along every axis it is not repeated along; a b of one block along an
    # axis is handed to every block of a along it.
    b = _rechunked(b, tuple(ca if eb == ea else (eb,) for ca, ea, eb in zip(a.chunks, a.shape, b.shape)))
    return da.blockwise(_map_block, "ij", a, "ij", b, "ij", kernel=kernel, dtype=_F32,
                        meta=np.empty((0, 0), _F32), token=f"ruva-{kernel.__name__}")


def add(a, b):
    """Elementwise sum `a + b` of float32 dask arrays with 2 axes, chunk by chunk with `ruva_python.add`;
    `b` has the shape of `a` or extent 1 on the axes along which it is repeated ((1, n), (m, 1), (1, 1)).

    Returns a lazy float32 dask array with the shape and chunks of `a`, bit for bit what NumPy gives.
    Raises TypeError (argument not a float32 dask array with 2 axes) and ValueError ("Incompatible
    broadcast: from [2, 2] to [2, 3]") when the graph is built. `b` is rechunked to `a`'s chunks
    where they differ. A NumPy array argument is taken as one chunk.
    """
    return _elementwise(rv.add, a, b)


def sub(a, b):
    """Elementwise difference `a - b`, as `add` (chunk kernel `ruva_python.sub`)."""
    return _elementwise(rv.sub, a, b)


def mul(a, b):
    """Elementwise product `a * b`, as `add` (chunk kernel `ruva_python.mul`)."""
    return _elementwise(rv.mul, a, b)


def div(a, b):
    """Elementwise quotient `a / b`, as `add` (chunk kernel `ruva_python.div`); division by zero gives
    an infinity or NaN, no error."""
    return _elementwise(rv.div, a, b)


def _sum_partials(partials, index: str, token: str):
    return da.blockwise(_sum_of_partials, "", partials, index, concatenate=True, dtype=_F32,
                        meta=np.empty((), _F32), token=token)


def sum(a):  # noqa: A001 - the name of ruva's function
    """Sum of all elements of a float32 dask array with 2 axes.

    Each chunk is added up with `ruva_python.sum` (float32, ruva's fixed order); the partials form a
    matrix with one entry per chunk, which `ruva_python.sum` adds up in turn. The result is a lazy
    0-d float32 dask array whose value depends only on the data and the chunking: the same bits on
    every scheduler, every run and any number of workers (it can differ in the last bits from
    `ruva_python.sum` of the whole array, whose order is that of one chunk). Raises TypeError when
    `a` is not a float32 dask array with 2 axes.
    """
    _require_dask()
    a = _admit(a, "a", 2)
    partials = a.map_blocks(_block_sum, chunks=tuple((1,) * n for n in a.numblocks), dtype=_F32,
                            meta=np.empty((0, 0), _F32), token="ruva-sum-chunk")
    return _sum_partials(partials, "ij", "ruva-sum")


def dot(a, b):
    """Dot product of two float32 dask vectors of equal length.

    Each pair of chunks goes through `ruva_python.dot`; the per-chunk partials are added up with
    `ruva_python.sum` in chunk order, so the result (a lazy 0-d float32 dask array) has the same bits
    for the same chunking on any scheduler. `b` is rechunked to `a`'s chunks where they differ.
    Raises TypeError (not float32 dask vectors) and ValueError ("Shape mismatch: lhs [3], rhs [4]")
    when the graph is built.
    """
    _require_dask()
    a, b = _admit(a, "a", 1), _admit(b, "b", 1)
    if a.shape != b.shape:
        raise ValueError(f"Shape mismatch: lhs {_dims(a.shape)}, rhs {_dims(b.shape)}")
    b = _rechunked(b, a.chunks)
    partials = da.blockwise(_block_dot, "i", a, "i", b, "i", adjust_chunks={"i": 1}, dtype=_F32,
                            meta=np.empty((0,), _F32), token="ruva-dot-chunk")
    return _sum_partials(partials, "i", "ruva-dot")


def matmul(a, b):
    """Matrix product `a @ b` of float32 dask arrays with 2 axes, shapes (m, k) and (k, n).

    Block (i, l) of the result is the chain P0 + P1 + ... over the k chunks in ascending order, where
    Pj = `ruva_python.matmul` of block (i, j) of `a` and block (j, l) of `b` and each + is
    `ruva_python.add` (one float32 rounding per element). One task per link of the chain, so only a
    running total and one pair of blocks are held at a time however long the k axis is; the order is
    fixed by the graph, so the result has the same bits for the same chunking on any scheduler and
    any number of workers. With a single k chunk each block is exactly `ruva_python.matmul` of its
    row and column panels.

    Returns a lazy float32 dask array of shape (m, n), chunks (a.chunks[0], b.chunks[1]). The rows of
    `b` are rechunked to the column chunks of `a` where they differ. Raises TypeError (not float32
    dask arrays with 2 axes) and ValueError ("Dimension mismatch for matrix multiplication") when the
    graph is built.
    """
    _require_dask()
    a, b = _admit(a, "a", 2), _admit(b, "b", 2)
    if a.shape[1] != b.shape[0]:
        raise ValueError("Dimension mismatch for matrix multiplication")
    b = _rechunked(b, (a.chunks[1], b.chunks[1]))
    token = tokenize(a, b)
    name, link = f"ruva-matmul-{token}", f"ruva-matmul-partial-{token}"
    a_keys, b_keys = a.__dask_keys__(), b.__dask_keys__()
    rows, depth, cols = a.numblocks[0], a.numblocks[1], b.numblocks[1]
    graph = {}
    for i in range(rows):
        for l in range(cols):
            total = None
            for j in range(depth):
                key = (name, i, l) if j == depth - 1 else (link, i, l, j)
                pair = (a_keys[i][j], b_keys[j][l])
                graph[key] = (_block_product, *pair) if total is None else (_block_product_added, total, *pair)
                total = key
    layers = HighLevelGraph.from_collections(name, graph, dependencies=[a, b])
    return da.Array(layers, name, chunks=(a.chunks[0], b.chunks[1]), meta=np.empty((0, 0), _F32))
