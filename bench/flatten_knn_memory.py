"""Time and peak memory of the `flatten_knn` imputer (velmora.transforms.imputers) on one
column with --gaps (default 1%) of its values missing, at --rows (default 5,000 to 40,000,
doubling), beside the previous path: one KNNImputer over every window at scikit-learn's
default working memory (1 GB of distances at once, the whole windows-with-gaps x windows
matrix at these sizes).

Each row prints, best of --repeat runs (peak memory by tracemalloc, numpy included):
  old s / old MB   KNNImputer().fit_transform of the windows, working_memory 1024 MB
  new s / new MB   the same under the imputer's bound (64 MB blocks of distances)
  knn s / knn MB   flatten_knn().fit_transform of the column (the whole imputer)
  MB old/new       old MB / new MB; s old/new: old s / new s
  max diff         the largest difference between the old and the new fills

On a shared machine, OpenBLAS's threads make the many small products of the blocked path
slower than they are alone: run with OPENBLAS_NUM_THREADS=1 to compare the work itself.

    PYTHONPATH=. .venv/bin/python bench/flatten_knn_memory.py
"""
import argparse
import tracemalloc

import numpy as np
import sklearn
from sklearn.impute import KNNImputer

from _timing import best_of
from velmora.transforms.imputers import flatten_knn


def measured(fn, repeat):
    tracemalloc.start()
    try:
        t, out = best_of(fn, repeat, collect=True)
        return t, tracemalloc.get_traced_memory()[1] / 1e6, out
    finally:
        tracemalloc.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, nargs="+", default=[5_000, 10_000, 20_000, 40_000])
    p.add_argument("--gaps", type=float, default=0.01)
    p.add_argument("--order", type=int, default=5)
    p.add_argument("--repeat", type=int, default=2)
    a = p.parse_args()
    print(f"{'rows':>7s} {'old s':>7s} {'old MB':>7s} {'new s':>7s} {'new MB':>7s} {'knn s':>7s} "
          f"{'knn MB':>7s} {'MB old/new':>10s} {'s old/new':>9s} {'max diff':>9s}")
    for n in a.rows:
        rng = np.random.default_rng(0)
        y = np.sin(np.arange(n) / 50.0) + 0.1 * rng.normal(size=n)
        y[rng.random(n) < a.gaps] = np.nan
        H = np.lib.stride_tricks.sliding_window_view(y, a.order).copy()

        def step(mb):
            def run():
                with sklearn.config_context(working_memory=mb):
                    return KNNImputer().fit_transform(H)
            return run

        t_old, mb_old, old = measured(step(1024), a.repeat)
        t_new, mb_new, new = measured(step(64), a.repeat)
        t_knn, mb_knn, _ = measured(lambda: flatten_knn().fit_transform(y.reshape(-1, 1)), a.repeat)
        diff = float(np.max(np.abs(old - new)))
        print(f"{n:7d} {t_old:7.2f} {mb_old:7.0f} {t_new:7.2f} {mb_new:7.0f} {t_knn:7.2f} {mb_knn:7.0f} "
              f"{mb_old / mb_new:10.2f} {t_old / t_new:9.2f} {diff:9.1e}")


if __name__ == "__main__":
    main()
