"""Peak resident memory of one matmul call, against what the three matrices and one packed copy
of b take: the process's peak RSS is reset (Linux clear_refs) after a and b exist, then read after
the call.

    python bench/gemm/peak_memory.py [n ...]      # default 4000
"""
import sys

import numpy as np

import ruva_python as rv


def rss_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(field)


def main(sizes):
    for n in sizes:
        a = np.random.default_rng(1).standard_normal((n, n)).astype(np.float32)
        b = np.random.default_rng(2).standard_normal((n, n)).astype(np.float32)
        rv.matmul(a[:64, :64].copy(), b[:64, :64].copy())  # executor and allocator up before measuring
        matrix_mib = n * n * 4 / 2**20
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        before = rss_kib("VmRSS")
        c = rv.matmul(a, b)
        peak = rss_kib("VmHWM")
        extra_mib = (peak - before) / 1024
        print(f"n={n}: one matrix {matrix_mib:.1f} MiB; the call added at most {extra_mib:.1f} MiB above a and b "
              f"(result + packed b = {2 * matrix_mib:.1f} MiB)")
        del c


if __name__ == "__main__":
    main([int(x) for x in sys.argv[1:]] or [4000])
