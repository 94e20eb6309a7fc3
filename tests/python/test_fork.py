"""ruva in processes made by fork(): after parallel calls in the parent (its workers exist) and
while other threads allocate, a forked child's parallel calls used to wait for ever on workers that
do not exist in it. multiprocessing forks by default on Linux; spawn and forkserver start fresh
interpreters. Each scenario runs in its own interpreter with a time bound."""
import os
import subprocess
import sys
import textwrap

import pytest

SCRIPT = textwrap.dedent(r"""
    import multiprocessing as mp, os, signal, sys, threading
    import numpy as np, ruva_python as rv

    SHAPE = (7000, 7000)  # large enough for the elementwise functions to split over the workers

    def workers():
        names = (open(f"/proc/self/task/{t}/comm").read().strip() for t in os.listdir("/proc/self/task"))
        return sorted(n for n in names if n.startswith("parvex-worker"))

    def task(k):
        a = np.full(SHAPE, 1.5 + k, np.float32)
        b = np.full(SHAPE, 2.0, np.float32)
        ok = bool((rv.add(a, b) == 3.5 + k).all() and (rv.mul(a, b) == 3.0 + 2 * k).all())
        return ok, workers()

    def forked_children(count):
        # Another thread keeps allocating and calling ruva while the main thread forks.
        stop = threading.Event()
        def busy():
            x = np.ones((300, 300), np.float32)
            while not stop.is_set():
                rv.add(x, x)
                rv.cholesky(np.eye(40) * 2.0)
        thread = threading.Thread(target=busy)
        thread.start()
        codes = []
        for k in range(count):
            pid = os.fork()
            if pid == 0:
                signal.alarm(60)  # a hung child ends here instead of hanging the test
                ok, names = task(k)
                os._exit(0 if ok and names == parent_workers else 1)
            codes.append(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
        stop.set()
        thread.join()
        return codes

    if __name__ == "__main__":
        method = sys.argv[1]
        ok, parent_workers = task(0)
        assert ok and parent_workers, "the parent's calls did not start the workers"
        if method == "os.fork":
            print(forked_children(3))
        else:
            with mp.get_context(method).Pool(2) as pool:
                results = pool.map_async(task, range(4)).get(timeout=240)
            # Fresh workers of the same names in every pool process.
            print([ok and names == parent_workers for ok, names in results])
        assert task(1)[0]  # the parent's executor still works
""")


@pytest.mark.parametrize("method,expected", [
    ("os.fork", "[0, 0, 0]"),
    ("fork", "[True, True, True, True]"),
    ("spawn", "[True, True, True, True]"),
    ("forkserver", "[True, True, True, True]"),
])
def test_parallel_calls_in_processes_made_after_parallel_calls(tmp_path, method, expected):
    if method == "os.fork" and "libasan" in os.environ.get("LD_PRELOAD", ""):
        # AddressSanitizer's own heap takes no lock across fork(): a child forked while the busy
        # thread is inside malloc can wait for ever on the sanitizer's lock, before ruva runs.
        pytest.skip("fork while another thread allocates, under AddressSanitizer")
    script = tmp_path / "scenario.py"
    script.write_text(SCRIPT)
    out = subprocess.run([sys.executable, str(script), method], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == expected
