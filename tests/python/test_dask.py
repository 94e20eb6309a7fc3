"""ruva_dask: ruva's kernels mapped over the chunks of dask arrays. Values against NumPy (elementwise
bit for bit), the same bits on the synchronous scheduler, the threaded scheduler and a
dask.distributed cluster of two worker processes, irregular chunks, the order of matmul's partial
products, and the refusals with ruva's exception types and texts when the graph is built."""
import os
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import ruva_python as rv

da = pytest.importorskip("dask.array")
import ruva_dask as rd  # noqa: E402


def f32(*shape, seed=0):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)


def chunked(x, chunks):
    return da.from_array(x, chunks=chunks)


def blocks(x, chunks):
    """The chunks of a NumPy matrix as a nested list, in block order."""
    rows, cols = np.cumsum((0,) + chunks[0]), np.cumsum((0,) + chunks[1])
    return [[x[r0:r1, c0:c1] for c0, c1 in zip(cols[:-1], cols[1:])] for r0, r1 in zip(rows[:-1], rows[1:])]


A_CHUNKS = ((10, 25, 1, 31), (40, 3, 47))  # irregular, with a chunk of one row
K_CHUNKS = ((40, 3, 47), (17, 1, 52))


def cases():
    """Lazy results over fixed inputs: irregular chunks, operands chunked unlike `a` (rechunked to it),
    every broadcast form, several k chunks. Also built by the distributed scenario's interpreter."""
    a = chunked(f32(67, 90, seed=1), A_CHUNKS)
    same = chunked(f32(67, 90, seed=2), ((67,), (30, 60)))
    row = chunked(f32(1, 90, seed=3), ((1,), (45, 45)))
    col = chunked(f32(67, 1, seed=4) + 3.0, ((60, 7), (1,)))
    one = chunked(np.array([[0.7]], np.float32), 1)
    k = chunked(f32(90, 70, seed=5), ((90,), (35, 35)))
    v, w = chunked(f32(1000, seed=6), (300, 1, 699)), chunked(f32(1000, seed=7), 250)
    return {
        "add": rd.add(a, same), "sub_row": rd.sub(a, row), "mul_one": rd.mul(a, one), "div_col": rd.div(a, col),
        "sum": rd.sum(a), "dot": rd.dot(v, w), "matmul": rd.matmul(a, k),
    }


def compute_all(graphs, **kwargs):
    import dask

    return dict(zip(graphs, dask.compute(*graphs.values(), **kwargs)))


def assert_same_bits(x, y):
    x, y = np.asarray(x), np.asarray(y)
    assert x.dtype == y.dtype == np.float32 and x.shape == y.shape
    assert x.tobytes() == y.tobytes()


# ---- values --------------------------------------------------------------------------------------

ELEMENTWISE = [(rd.add, np.add), (rd.sub, np.subtract), (rd.mul, np.multiply), (rd.div, np.divide)]


@pytest.mark.parametrize("ours,peer", ELEMENTWISE, ids=lambda f: getattr(f, "__name__", ""))
@pytest.mark.parametrize("b_shape,b_chunks", [((67, 90), A_CHUNKS), ((67, 90), ((30, 37), (90,))), ((1, 90), (1, 20)),
                                              ((67, 1), (50, 1)), ((1, 1), 1)])
def test_elementwise_equals_numpy(ours, peer, b_shape, b_chunks):
    x, y = f32(67, 90, seed=1), f32(*b_shape, seed=2)
    r = ours(chunked(x, A_CHUNKS), chunked(y, b_chunks))
    assert isinstance(r, da.Array) and r.dtype == np.float32 and r.chunks == A_CHUNKS
    assert_same_bits(r.compute(scheduler="sync"), peer(x, y))


def test_numpy_arguments_are_taken_as_one_chunk():
    x, row = f32(20, 30, seed=1), f32(1, 30, seed=2)
    assert_same_bits(rd.add(chunked(x, 7), row).compute(scheduler="sync"), x + row)
    assert_same_bits(rd.matmul(x, chunked(f32(30, 5, seed=3), 8)).compute(scheduler="sync"),
                     rv.matmul(x, f32(30, 5, seed=3)))


def test_sum_adds_the_chunk_sums_with_ruva():
    x = f32(67, 90, seed=1)
    r = rd.sum(chunked(x, A_CHUNKS))
    assert r.shape == () and r.dtype == np.float32
    value = r.compute(scheduler="sync")
    # The documented composition: ruva's sum over the matrix of ruva's per-chunk sums.
    partials = np.array([[rv.sum(np.ascontiguousarray(c)) for c in row] for row in blocks(x, A_CHUNKS)], np.float32)
    assert_same_bits(value, np.float32(rv.sum(partials)))
    assert abs(float(value) - x.astype(np.float64).sum()) < 1e-3


def test_dot_adds_the_chunk_products_with_ruva():
    v, w = f32(1000, seed=6), f32(1000, seed=7)
    value = rd.dot(chunked(v, (300, 1, 699)), chunked(w, 250)).compute(scheduler="sync")
    partials = np.array([[rv.dot(v[s], w[s]) for s in (slice(0, 300), slice(300, 301), slice(301, 1000))]], np.float32)
    assert_same_bits(value, np.float32(rv.sum(partials)))
    assert abs(float(value) - v.astype(np.float64) @ w.astype(np.float64)) < 1e-3


@pytest.mark.parametrize("m,k,n,chunks_a,chunks_b", [
    (67, 90, 70, A_CHUNKS, K_CHUNKS),
    (130, 200, 90, (64, 50), (70, 64)),          # b's rows are rechunked to a's column chunks
    (1, 300, 1, (1, 7), (300, 1)),
])
def test_matmul_matches_numpy(m, k, n, chunks_a, chunks_b):
    x, y = f32(m, k, seed=1), f32(k, n, seed=2)
    r = rd.matmul(chunked(x, chunks_a), chunked(y, chunks_b))
    assert r.shape == (m, n) and r.dtype == np.float32 and r.chunks[0] == chunked(x, chunks_a).chunks[0]
    np.testing.assert_allclose(r.compute(scheduler="sync"), x.astype(np.float64) @ y, rtol=1e-5, atol=1e-4 * np.sqrt(k))
    # Small integers: every order of adding the terms gives the exact product.
    xi, yi = np.rint(x * 2), np.rint(y * 2)
    assert_same_bits(rd.matmul(chunked(xi, chunks_a), chunked(yi, chunks_b)).compute(scheduler="sync"), xi @ yi)


def test_matmul_with_one_k_chunk_is_ruva_matmul_blockwise():
    # Each block is ruva's product of its row and column panels: the bits of the whole product.
    x, y = f32(150, 120, seed=3), f32(120, 110, seed=4)
    r = rd.matmul(chunked(x, ((60, 1, 89), (120,))), chunked(y, ((120,), (33, 77))))
    assert_same_bits(r.compute(scheduler="sync"), rv.matmul(x, y))


def test_matmul_adds_partial_products_in_ascending_k_order():
    # Partial products 1e8, 1, -1e8, 1 over four k chunks: in float32, ((1e8 + 1) - 1e8) + 1 = 1,
    # whereas a pairwise tree (1e8 + 1) + (-1e8 + 1) or the descending order gives 0.
    x = np.array([[1e8, 1.0, -1e8, 1.0]], np.float32)
    r = rd.matmul(chunked(x, 1), chunked(np.ones((4, 1), np.float32), 1))
    assert r.compute(scheduler="sync")[0, 0] == 1.0
    assert r.compute(scheduler="threads")[0, 0] == 1.0


def test_empty_extents():
    empty = chunked(np.zeros((0, 5), np.float32), 2)
    assert rd.add(empty, chunked(np.ones((1, 5), np.float32), 2)).compute(scheduler="sync").shape == (0, 5)
    assert rd.sum(empty).compute(scheduler="sync") == 0.0
    assert rd.dot(chunked(np.zeros(0, np.float32), 1), chunked(np.zeros(0, np.float32), 1)).compute() == 0.0
    zeros = rd.matmul(chunked(np.zeros((3, 0), np.float32), 2), chunked(np.zeros((0, 4), np.float32), 2))
    r = zeros.compute(scheduler="sync")
    assert r.shape == (3, 4) and (r == 0).all() and not np.signbit(r).any()
    assert rd.matmul(empty.T, chunked(f32(0, 4), 2)).compute(scheduler="sync").shape == (5, 4)


# ---- the same bits everywhere ------------------------------------------------------------------


def test_same_bits_on_synchronous_and_threaded_schedulers_and_runs():
    graphs = cases()
    first = compute_all(graphs, scheduler="sync")
    for kwargs in ({"scheduler": "threads", "num_workers": 2}, {"scheduler": "threads", "num_workers": 8},
                   {"scheduler": "threads"}):
        again = compute_all(cases(), **kwargs)
        for name in graphs:
            assert_same_bits(again[name], first[name])


DISTRIBUTED = textwrap.dedent(r"""
    import sys
    import numpy as np
    sys.path.insert(0, sys.argv[1])
    from distributed import Client, LocalCluster, get_task_stream
    from test_dask import cases

    if __name__ == "__main__":
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster, timeout="60s") as client:
            graphs = cases()
            with get_task_stream(client) as stream:
                results = client.gather(client.compute(list(graphs.values())))
            workers = {task["worker"] for task in stream.data}
            np.savez(sys.argv[2], **dict(zip(graphs, results)))
            print(len(workers), len(cluster.workers))
""")


def test_same_bits_on_a_distributed_cluster_of_two_worker_processes(tmp_path):
    pytest.importorskip("distributed")
    out = tmp_path / "results.npz"
    # Its own interpreter and session, so that a hung cluster is ended as a whole at the bound.
    child = subprocess.Popen([sys.executable, "-c", DISTRIBUTED, os.path.dirname(__file__), str(out)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        stdout, stderr = child.communicate(timeout=240)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        pytest.fail("the distributed scenario did not finish within 240 s")
    assert child.returncode == 0, stderr
    # Tasks ran on both worker processes.
    assert stdout.split() == ["2", "2"], stdout + stderr
    expected = compute_all(cases(), scheduler="sync")
    with np.load(out) as results:
        assert sorted(results.files) == sorted(expected)
        for name, value in expected.items():
            assert_same_bits(results[name], value)


# ---- refusals, when the graph is built -----------------------------------------------------------

M = chunked(np.ones((2, 3), np.float32), 2)
V3 = chunked(np.ones(3, np.float32), 2)
CONVERSION = "argument '{}': '{}' object cannot be converted to 'PyArray<T, D>'"

REFUSALS = [
    # (call, exception type, exact text)
    (lambda: rd.add(M.astype(np.float64), M), TypeError, CONVERSION.format("a", "dask.array.core.Array")),
    (lambda: rd.sub(M, V3), TypeError, CONVERSION.format("b", "dask.array.core.Array")),
    (lambda: rd.mul([[1.0]], M), TypeError, CONVERSION.format("a", "list")),
    (lambda: rd.div(M, np.ones((2, 3))), TypeError, CONVERSION.format("b", "numpy.ndarray")),
    (lambda: rd.add(M, chunked(np.ones((3, 3), np.float32), 2)), ValueError, "Incompatible broadcast: from [3, 3] to [2, 3]"),
    (lambda: rd.add(M[:1], M), ValueError, "Incompatible broadcast: from [2, 3] to [1, 3]"),
    (lambda: rd.div(M, M[:, :2]), ValueError, "Incompatible broadcast: from [2, 2] to [2, 3]"),
    (lambda: rd.sum(V3), TypeError, CONVERSION.format("a", "dask.array.core.Array")),
    (lambda: rd.sum(M.astype(np.float16)), TypeError, CONVERSION.format("a", "dask.array.core.Array")),
    (lambda: rd.dot(V3, M), TypeError, CONVERSION.format("b", "dask.array.core.Array")),
    (lambda: rd.dot(V3, chunked(np.ones(4, np.float32), 2)), ValueError, "Shape mismatch: lhs [3], rhs [4]"),
    (lambda: rd.matmul(M, M), ValueError, "Dimension mismatch for matrix multiplication"),
    (lambda: rd.matmul(M, V3), TypeError, CONVERSION.format("b", "dask.array.core.Array")),
    (lambda: rd.matmul(M[M[:, 0] > 0], M.T), ValueError,
     "a must have known chunk sizes (call a.compute_chunk_sizes() first)"),
]


@pytest.mark.parametrize("call,kind,text", REFUSALS)
def test_refusals_are_raised_when_the_graph_is_built(call, kind, text):
    with pytest.raises(kind) as info:
        call()
    assert type(info.value) is kind and str(info.value) == text


def test_refusals_match_ruva_on_the_same_data():
    # The texts above are ruva's own: the same calls on NumPy arrays give them.
    for ours, theirs, args in [(rd.add, rv.add, (np.ones((2, 3), np.float32), np.ones((3, 3), np.float32))),
                               (rd.dot, rv.dot, (np.ones(3, np.float32), np.ones(4, np.float32))),
                               (rd.matmul, rv.matmul, (np.ones((2, 3), np.float32), np.ones((2, 3), np.float32))),
                               (rd.sum, rv.sum, (np.ones((2, 3)),))]:
        with pytest.raises(Exception) as expected:
            theirs(*args)
        with pytest.raises(type(expected.value)) as got:
            ours(*args)
        assert str(got.value) == str(expected.value)


def test_module_imports_without_dask_and_says_how_to_install_it():
    script = textwrap.dedent("""
        import sys
        sys.modules["dask"] = None  # as if Dask were not installed
        import numpy as np, ruva_dask
        try:
            ruva_dask.add(np.ones((2, 2), np.float32), np.ones((2, 2), np.float32))
        except ImportError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == rd.INSTALL_HINT
    assert "pip install 'dask[array]'" in rd.INSTALL_HINT and "pip install '.[dask]'" in rd.INSTALL_HINT
