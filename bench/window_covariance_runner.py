"""The anomaly runner's window family with the minimum covariance determinant on two
columns, `-al WINDOWAD -ae MIN_COV_DET -lb 48` over examples/data/hourly_load.csv (load and
temperature, 504 hourly rows): the whole run against the estimator fitted by hand on the
same windows, for this tree and, with --before, another build (a checkout built in place).

    PYTHONPATH=. .venv/bin/python bench/window_covariance_runner.py [--before /path/to/build] [--repeat N]

Each run is a fresh interpreter (imports included, as the command's user meets them), the
builds taken in turn.  The time goes to the fits of the covariance of the 96 values of a
window: the pipeline's own and one for each of the five held-out copies that score the
training windows, each a few hundred trial supports of 96 x 96 covariances, where BLAS
threads only cost.  Prints the seconds of every run, then the median per build and the
ratio before / after.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "examples" / "data" / "hourly_load.csv"

RUN = r"""
import contextlib, io, sys, time
start = time.perf_counter()
sys.argv = ["velmora-surge-console", "-df", sys.argv[1], "-tmc", "timestamp", "-fc", "load", "temperature",
            "-tc", "load", "-al", "WINDOWAD", "-ae", "MIN_COV_DET", "-lb", "48"]
from velmora._console import surge_console
with contextlib.redirect_stdout(io.StringIO()) as out:
    surge_console()
assert "error" not in out.getvalue().split("results:")[-1][:20], out.getvalue()[-400:]
print(time.perf_counter() - start)
"""

BY_HAND = r"""
import time, warnings
import numpy as np, pandas as pd
from sklearn.covariance import EllipticEnvelope
rows = pd.read_csv(__import__("sys").argv[1])[["load", "temperature"]].to_numpy(float)
n = int(len(rows) * 0.9)  # the runner's training share
windows = np.lib.stride_tricks.sliding_window_view(rows[:n], 48, axis=0).transpose(0, 2, 1).reshape(n - 47, -1)
start = time.perf_counter()
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    EllipticEnvelope(random_state=42).fit(windows)
print(time.perf_counter() - start)
"""


def timed(code, path):
    env = dict(os.environ, PYTHONPATH=str(path))
    out = subprocess.run([sys.executable, "-c", code, str(DATA)], env=env, capture_output=True, text=True,
                         check=True, cwd=tempfile.gettempdir())  # not the tree: its folder comes first
    return float(out.stdout.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--before", help="a build of the library to compare with (PYTHONPATH of it)")
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    builds = ([("before", a.before)] if a.before else []) + [("after", ROOT)]
    runs = {name: [] for name, _ in builds}
    for _ in range(a.repeat):
        for name, path in builds:
            runs[name].append(timed(RUN, path))
            print(f"{name}: whole run {runs[name][-1]:.2f} s", flush=True)
    print(f"EllipticEnvelope fitted by hand on the training windows: {timed(BY_HAND, ROOT):.2f} s")
    med = {name: statistics.median(v) for name, v in runs.items()}
    for name, v in med.items():
        print(f"{name}: median {v:.2f} s over {len(runs[name])} runs")
    if a.before:
        print(f"before / after: {med['before'] / med['after']:.1f}x")


if __name__ == "__main__":
    main()
