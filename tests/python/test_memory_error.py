"""A result or work buffer that cannot be allocated raises MemoryError naming its size, leaves
nothing allocated behind and keeps the interpreter alive; other Python threads run on.

Every case runs in one child process whose address space is capped with RLIMIT_AS just above what
it already uses (AddressSanitizer reserves terabytes of shadow memory, so the sanitizer build
skips this file)."""
import json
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
worker = threading.Thread(target=busy)
worker.start()

def spd(n):
    return np.eye(n) * 2.0

n = 1500  # an 18 MB matrix against 8 MB of headroom: the first working copy fails
square = spd(n)
vector = np.ones(n)
big = np.ones((4096, 4096), np.float32)  # a 64 MB result against 8 MB of headroom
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
stop.set()
worker.join()
print(json.dumps({"messages": messages, "partial": partial, "after_ok": bool((after == 3.0).all()),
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
])
def test_every_allocating_function_raises_memory_error(child, name, nbytes):
    # The first buffer of the call: the result of add, the working copy of the matrix otherwise.
    assert child["messages"][name] == f"memory allocation of {nbytes} bytes failed"


# The output of each failed kron is freed (into the cache of large buffers, which gives its memory
# back when a later request needs it): the add still finds its 120 MB.
def test_failures_after_partial_allocation_leave_nothing_behind(child):
    assert child["partial"] == ["memory allocation of 100663296 bytes failed"] * 5
    assert child["after_ok"]


def test_other_python_threads_run_on(child):
    assert child["ticks"] > 0
