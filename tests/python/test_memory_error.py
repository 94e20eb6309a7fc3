"""A result or work buffer that cannot be allocated raises MemoryError naming its size, leaves
nothing allocated behind and keeps the interpreter alive; other Python threads run on.

Every case runs in one child process whose address space is capped with RLIMIT_AS just above what
it already uses (AddressSanitizer reserves terabytes of shadow memory, so the sanitizer build
skips this file)."""
import json
import re
import os
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="an address-space cap cannot hold under AddressSanitizer")

MiB = 1 << 20

CHILD = r"""
import json, resource, threading
import numpy as np, ruva_python as rv

MiB = 1 << 20

def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024

def cap(headroom):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, resource.RLIM_INFINITY))

def uncap():
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

def attempt(call):
    try:
        call()
        return None
    except MemoryError as error:
        return str(error)

# A Python thread that keeps running Python code and ruva calls while the failures happen.
ticks = [0]
stop = threading.Event()
small = np.ones((8, 8), np.float32)
def busy():
    while not stop.is_set():
        rv.sum(small)
        ticks[0] += 1
worker = threading.Thread(target=busy, daemon=True)  # a failing child exits instead of waiting for it
worker.start()

def spd(n):
    return np.eye(n) * 2.0

n = 1500  # an 18 MB matrix against 8 MB of headroom: the first working copy fails
square = spd(n)
vector = np.ones(n)
big = np.ones((4096, 4096), np.float32)  # a 64 MB result against 8 MB of headroom
stack = np.ones((4, 1024, 1024), np.float32)  # a 16 MB result
calls = {
    "kron": lambda: rv.kron(np.ones((1, 32768)), np.ones((1, 16384))),
    "add": lambda: rv.add(big, big),
    "cholesky": lambda: rv.cholesky(square),
    "cholesky_solve": lambda: rv.cholesky_solve(square, vector),
    "cholesky_inv": lambda: rv.cholesky_inv(square),
    "symmetric_eigen": lambda: rv.symmetric_eigen(square),
    "full_piv_lu": lambda: rv.full_piv_lu(square),
    "bunch_kaufman": lambda: rv.bunch_kaufman(square),
    "udu": lambda: rv.udu(square),
    "det": lambda: rv.det(square),
    "inv": lambda: rv.inv(square),
    "solve": lambda: rv.solve(square, vector),
    "matexp": lambda: rv.matexp(square),
    "qr": lambda: rv.qr(square),
    "col_piv_qr": lambda: rv.col_piv_qr(square),
    "svd": lambda: rv.svd(square),
    "singular_values": lambda: rv.singular_values(square),
    "bidiagonalize": lambda: rv.bidiagonalize(square),
    "hessenberg": lambda: rv.hessenberg(square),
    "schur": lambda: rv.schur(square),
    "eigenvalues": lambda: rv.eigenvalues(square),
    "matmul": lambda: rv.matmul(big, big),
    "batched_matmul": lambda: rv.batched_matmul(stack, stack),
}
kron_a, kron_b = np.ones((1, 32768)), np.ones((1, 16384))
messages = {}
for name, call in calls.items():
    cap((1 << 30) if name == "kron" else 8 * MiB)
    messages[name] = attempt(call)
    uncap()

# Failures after part of the work is allocated: kron's 96 MB output fits the 160 MB of headroom,
# its copy of b does not. A leaked output per call would leave no room for the 120 MB add below.
column = np.ones((12 * MiB, 1))
one = np.ones((1, 1))
x = np.full((4096, 7680), 1.5, np.float32)
cap(160 * MiB)
partial = [attempt(lambda: rv.kron(one, column)) for _ in range(5)]
after = rv.add(x, x)
uncap()

# Room for the working copy (18 MB) but not for everything the method needs: the failure comes in
# the middle of the computation, with buffers of the call already owned.
midway = {}
for name in ("inv", "matexp", "svd"):
    cap(30 * MiB)
    midway[name] = attempt(calls[name])
    uncap()

stop.set()
worker.join()
print(json.dumps({"messages": messages, "midway": midway, "partial": partial, "after_ok": bool((after == 3.0).all()),
                  "ticks": ticks[0]}))
"""


@pytest.fixture(scope="module")
def child():
    out = subprocess.run([sys.executable, "-c", CHILD], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout.strip().splitlines()[-1])


def test_too_large_kron_raises_memory_error_with_its_size(child):
    # 32768 * 16384 float64 elements: 4 GiB.
    assert child["messages"]["kron"] == "memory allocation of 4294967296 bytes failed"


@pytest.mark.parametrize("name,nbytes", [
    ("add", 4096 * 4096 * 4),
    ("cholesky", 1500 * 1500 * 8),
    ("cholesky_solve", 1500 * 1500 * 8),
    ("cholesky_inv", 1500 * 1500 * 8),
    ("symmetric_eigen", 1500 * 1500 * 8),
    ("full_piv_lu", 1500 * 1500 * 8),
    ("bunch_kaufman", 1500 * 1500 * 8),
    ("udu", 1500 * 1500 * 8),
    *[(name, 1500 * 1500 * 8) for name in ("det", "inv", "solve", "matexp", "qr", "col_piv_qr", "svd",
                                           "singular_values", "bidiagonalize", "hessenberg", "schur",
                                           "eigenvalues")],
    ("matmul", 4096 * 4096 * 4),
    ("batched_matmul", 4 * 1024 * 1024 * 4),
])
def test_every_allocating_function_raises_memory_error(child, name, nbytes):
    # The first buffer of the call: the result of add, the working copy of the matrix otherwise.
    assert child["messages"][name] == f"memory allocation of {nbytes} bytes failed"


def test_failures_in_the_middle_of_a_method_raise_memory_error(child):
    for name, message in child["midway"].items():
        assert message is not None and re.fullmatch(r"memory allocation of \d+ bytes failed", message), name


# The output of each failed kron is freed (into the cache of large buffers, which gives its memory
# back when a later request needs it): the add still finds its 120 MB.
def test_failures_after_partial_allocation_leave_nothing_behind(child):
    assert child["partial"] == ["memory allocation of 100663296 bytes failed"] * 5
    assert child["after_ok"]


def test_other_python_threads_run_on(child):
    assert child["ticks"] > 0


# The first parallel loop of a process under a tight address-space limit: the workers' stacks do
# not fit, so the executor cannot start. The loop runs on the calling thread (same bits), and the
# call ends with its result or a MemoryError, never an internal error; the next call tries again.
FIRST_LOOP = r"""
import resource, numpy as np, ruva_python as rv
a = np.random.default_rng(1).standard_normal((400, 400)) + 400 * np.eye(400)
b = np.ones((800, 800), np.float32)  # an add large enough to split: 2.5 MB of result
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + 4 * (1 << 20), resource.RLIM_INFINITY))
try:
    got = rv.add(b, b)
    print("result", bool((got == 2.0).all()))
except MemoryError as error:
    print("MemoryError", error)
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print("after", bool(np.allclose(rv.inv(a) @ a, np.eye(400))))
"""


def test_first_parallel_loop_without_room_for_workers():
    out = subprocess.run([sys.executable, "-c", FIRST_LOOP], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    first, after = out.stdout.strip().splitlines()[-2:]
    assert first == "result True" or re.fullmatch(r"MemoryError memory allocation of \d+ bytes failed", first)
    assert after == "after True"
