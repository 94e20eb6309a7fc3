"""Daemon threads inside ruva calls when the interpreter exits: the interpreter ends each of them as
it re-acquires the lock after its computation, and the process exits normally (it used to abort
with "terminate called without an active exception")."""
import subprocess
import sys

import pytest

# Starts one daemon thread per function, each calling it in a loop, lets them run, and returns from
# the main thread while they are inside their calls.
CHILD = r"""
import sys, threading, time
import numpy as np, ruva_python as rv
n = int(sys.argv[1])
f32 = np.ones((n, n), np.float32)
spd = np.eye(n) * 2.0 + 0.5
calls = [lambda: rv.add(f32, f32), lambda: rv.sum(f32), lambda: rv.cholesky(spd), lambda: rv.symmetric_eigen(spd)]
def loop(call):
    while True:
        call()
for call in calls:
    threading.Thread(target=loop, args=(call,), daemon=True).start()
time.sleep(0.2)
"""


# 50: many short calls; 600: calls that outlast the exit (a parallel add, a long eigensolver).
@pytest.mark.parametrize("n", [50, 600])
def test_daemon_threads_inside_calls_at_exit(n):
    for _ in range(5):
        out = subprocess.run([sys.executable, "-c", CHILD, str(n)], capture_output=True, text=True, timeout=120)
        assert out.returncode == 0 and out.stderr == "", (out.returncode, out.stderr)
