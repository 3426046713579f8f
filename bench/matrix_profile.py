"""Matrix profile of velmora's engine (velmora.deps.sesko.ml.subsequence_search.stomp)
against stumpy's `stump` on one random-walk series: n = 65,536 values, m = 50.

Both compute the exact z-normalised profile with the exclusion zone ceil(m / 4); the
script checks that the two profiles agree, then prints the best of --repeat times and the
ratio stumpy / velmora.  Threads: velmora uses every processor the process may use,
stumpy (numba) as many; pin both with `taskset -c 0,1` to time two cores.

    pip install -r bench/requirements.txt
    PYTHONPATH=. .venv/bin/python bench/matrix_profile.py [--n 65536] [--m 50] [--repeat 3]

stumpy compiles its kernels on first use: one small warm-up call runs before the timing.
"""
import argparse
import os

import time

import numpy as np


def best_of(repeat, fn):
    times = []
    out = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--n", type=int, default=65536)
    ap.add_argument("--m", type=int, default=50)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    import stumpy

    from velmora.deps.sesko.data_structures import TimeSeries
    from velmora.deps.sesko.ml import subsequence_search

    x = np.random.default_rng(0).normal(size=args.n).cumsum()
    ts = TimeSeries(x)
    stumpy.stump(x[:2000], args.m)  # numba compilation
    t_v, (P, I) = best_of(args.repeat, lambda: subsequence_search.stomp(ts, args.m))
    t_s, ref = best_of(args.repeat, lambda: stumpy.stump(x, args.m))
    diff = float(np.max(np.abs(np.asarray(P) - ref[:, 0].astype(float))))
    cores = len(os.sched_getaffinity(0))
    print(f"n={args.n} m={args.m} cores={cores}")
    print(f"velmora stomp   {t_v:8.3f} s")
    print(f"stumpy stump    {t_s:8.3f} s")
    print(f"ratio stumpy/velmora {t_s / t_v:6.2f}   max |profile difference| {diff:.2e}")


if __name__ == "__main__":
    main()
