"""The parallel runtime seen from Python: a process pinned to one logical processor runs its
elementwise work on the calling thread without starting workers, and results are bit-identical
whether a call runs on one thread, two, or every processor the process may use."""
import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest

# Runs in a child: pins itself (when asked) before its first call, computes every op on shapes
# large enough to be split over the workers (equal shapes, a broadcast row, a broadcast column)
# and prints a digest of the results and the names of its threads.
CHILD = r"""
import hashlib, os, sys
cpus = sys.argv[1]
if cpus:
    os.sched_setaffinity(0, {int(c) for c in cpus.split(",")})
import numpy as np, ruva_python as rv

def f32(shape, seed):
    return np.random.default_rng(seed).standard_normal(shape).astype(np.float32)

a = f32((1500, 2100), 1)
operands = [f32((1500, 2100), 2), f32((1, 2100), 3), f32((1500, 1), 4)]
digest = hashlib.sha256()
for op, peer in [(rv.add, np.add), (rv.sub, np.subtract), (rv.mul, np.multiply), (rv.div, np.divide)]:
    for b in operands:
        r = op(a, b)
        assert np.array_equal(r, peer(a, b))
        digest.update(r.tobytes())
names = sorted(open(f"/proc/self/task/{t}/comm").read().strip() for t in os.listdir("/proc/self/task"))
print(digest.hexdigest())
print(",".join(names))
"""


def run_child(cpus):
    out = subprocess.run([sys.executable, "-c", CHILD, ",".join(map(str, cpus))], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr
    digest, names = out.stdout.split("\n")[:2]
    return digest, names.split(",")


def test_a_process_pinned_to_one_processor_starts_no_worker():
    cpu = min(os.sched_getaffinity(0))
    _, names = run_child([cpu])
    assert not [n for n in names if n.startswith("parvex-worker")]


def test_results_are_identical_on_one_two_and_all_processors():
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        pytest.skip("needs two logical processors")
    sets = {tuple(cpus[:1]), tuple(cpus[:2]), tuple(cpus)}
    digests = {}
    for s in sorted(sets, key=len):
        digest, names = run_child(s)
        digests[s] = digest
        workers = [n for n in names if n.startswith("parvex-worker")]
        # Workers exist exactly when the process may use more than one processor.
        assert bool(workers) == (len(s) > 1), (s, names)
    assert len(set(digests.values())) == 1, digests
