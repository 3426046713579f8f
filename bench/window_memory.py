"""Peak memory of the windowed anomaly estimators on a long series, at a size and 4 times it.

    PYTHONPATH=. .venv/bin/python bench/window_memory.py [--rows 100000] [--cols 2] [--largest 1000000]

Each estimator is fitted on a series of --rows rows x --cols columns (a noisy wave) and then
scores the same rows (`anomaly_score`), in a process of its own; the peak resident memory
above what the process held with the data built is read from the kernel's high-water mark.
Then the same at 4 x --rows, and the ratio of the two.  With --largest, one more run at that
size (the issue's 10^6 rows).  An estimator that fails (memory refused) is reported with
its error.

The estimators: SlidingEigen (its defaults: windows of 150 rows, principal components keeping
90% of the variance, the reconstruction error of each window) and Mssa (the same kind of
score on windows of 150 rows, rank 2).  Numpy runs on one thread.
"""
import argparse
import json
import os
import subprocess
import sys
import time

CHILD = r"""
import json, resource, sys, time
import numpy as np
name, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0

def current_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20

if name == "Mssa":
    from velmora.deps.zarn.anomaly_detection.algorithms._detectors import Mssa
    cls = lambda: Mssa(window_size=150)
else:
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen as cls
t = np.arange(rows, dtype=float)
rng = np.random.default_rng(0)
X = np.column_stack([np.sin(2 * np.pi * t / (50 + 7 * c)) + 0.1 * rng.normal(size=rows) for c in range(cols)])
base = max(peak_mb(), current_mb())
t0 = time.perf_counter()
try:
    est = cls().fit(X)
    scores = np.asarray(est.anomaly_score(X))
    out = {"peak": peak_mb() - base, "seconds": time.perf_counter() - t0, "scored": int(np.isfinite(scores).sum())}
except Exception as e:  # a refused allocation is what is measured
    out = {"peak": peak_mb() - base, "seconds": time.perf_counter() - t0, "error": f"{type(e).__name__}: {str(e)[:90]}"}
print(json.dumps(out))
"""


def measure(name, rows, cols):
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1", MKL_NUM_THREADS="1")
    done = subprocess.run([sys.executable, "-c", CHILD, name, str(rows), str(cols)], capture_output=True, text=True,
                          env=env)
    lines = done.stdout.strip().splitlines()
    if done.returncode != 0 or not lines:
        return {"peak": float("nan"), "seconds": float("nan"),
                "error": f"exit {done.returncode}: {done.stderr.strip().splitlines()[-1:]}"}
    return json.loads(lines[-1])


def cell(r):
    text = f"{r['peak']:.0f} MB, {r['seconds']:.1f} s"
    return text + (f" ({r['error']})" if "error" in r else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--cols", type=int, default=2)
    ap.add_argument("--largest", type=int, default=0)
    ap.add_argument("--only", default="")
    args = ap.parse_args()
    names = [n for n in ("SlidingEigen", "Mssa") if not args.only or n == args.only]
    sizes = [args.rows, 4 * args.rows] + ([args.largest] if args.largest else [])
    print(f"fit then anomaly_score of the same rows, {args.cols} columns; peak memory above the data, seconds")
    print("| estimator | " + " | ".join(f"{s:,} rows" for s in sizes) + " | peak x4 / x1 |")
    print("|---|" + "---|" * len(sizes) + "---|")
    for name in names:
        results = [measure(name, s, args.cols) for s in sizes]
        ratio = results[1]["peak"] / results[0]["peak"] if results[0]["peak"] > 0 else float("nan")
        print(f"| {name} | " + " | ".join(cell(r) for r in results) + f" | {ratio:.2f} |")
        sys.stdout.flush()


if __name__ == "__main__":
    t0 = time.perf_counter()
    main()
    print(f"({time.perf_counter() - t0:.0f} s)")
