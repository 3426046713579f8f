"""What one evaluation of the path search costs on `get_tiny_dag()`, at a size and 4 times it.

    PYTHONPATH=. .venv/bin/python bench/path_eval_cost.py [--rows 1000] [--cols 50] [--folds 3] [--light]

An evaluation is what a search worker does for one setting of one path: fit and score the
path's pipeline on every fold of the cross-validation (3 folds by default).  The budget of
a search is checked before an evaluation starts, never during one, so the longest
evaluation is what a search can overrun its budget by (per worker).  Timed here, on one
thread (numpy, the forests and xgboost), for a few paths of the 336 of `get_tiny_dag()` on
--rows and 4 x --rows rows of --cols columns (50 columns become 1,326 after the
polynomial expansion), with the ratio of the two:

- the polynomial expansion, then a random forest's feature, then extra trees;
- the polynomial expansion, then linear regression;
- extra trees and gradient boosting on the columns as given (a graph without the
  polynomial stage);

and, for the first path at 4 x --rows, the ways to keep an evaluation short: a sample of
--rows rows, and 2 folds instead of 3.  The first path is slow (minutes at 1,000 rows):
--light leaves it out and times the sample and the 2 folds on the first path it times.
"""
import argparse
import os
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
from sklearn.base import clone  # noqa: E402
from sklearn.model_selection import KFold, cross_val_score  # noqa: E402
from sklearn.pipeline import Pipeline  # noqa: E402

from velmora.deps.zarn.utils.fitter_menu import get_tiny_dag  # noqa: E402

PATHS = {
    "polynomial, forest feature, extra trees": ("polynomialfeatures", "skipscaling", "skipfeaturepreprocessing",
                                                "randomforestregressorfeature", "extratreesregressor"),
    "polynomial, linear regression": ("polynomialfeatures", "skipscaling", "skipfeaturepreprocessing",
                                      "SkipModelFeatureGeneration", "linearregression"),
    "extra trees alone": ("skiptransformation", "skipscaling", "skipfeaturepreprocessing",
                          "SkipModelFeatureGeneration", "extratreesregressor"),
    "gradient boosting alone": ("skiptransformation", "skipscaling", "skipfeaturepreprocessing",
                                "SkipModelFeatureGeneration", "gradientboostingregressor"),
}


def pipeline(names):
    steps = []
    for stage, name in zip(get_tiny_dag(), names):
        est = clone(dict(stage)[name])
        if "n_jobs" in est.get_params():
            est.set_params(n_jobs=1)
        steps.append((name, est))
    return Pipeline(steps)


def data(rows, cols, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols))
    y = X[:, :5] @ rng.normal(size=5) + np.sin(3 * X[:, 5]) + X[:, 6] * X[:, 7] + 0.1 * rng.normal(size=rows)
    return X, y


def evaluation(names, X, y, folds):
    t0 = time.perf_counter()
    cross_val_score(pipeline(names), X, y, cv=KFold(folds))
    return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1000)
    ap.add_argument("--light", action="store_true")
    ap.add_argument("--cols", type=int, default=50)
    ap.add_argument("--folds", type=int, default=3)
    args = ap.parse_args()
    n = args.rows
    X, y = data(4 * n, args.cols)
    print(f"one evaluation ({args.folds}-fold cross-validation of one path), {args.cols} columns, one thread")
    print(f"| path | {n:,} rows | {4 * n:,} rows | x4 / x1 |")
    print("|---|---|---|---|")
    heavy = None
    for label, names in PATHS.items():
        if args.light and label.startswith("polynomial, forest"):
            continue
        small = evaluation(names, X[:n], y[:n], args.folds)
        large = evaluation(names, X, y, args.folds)
        heavy = heavy or (names, large)
        print(f"| {label} | {small:.1f} s | {large:.1f} s | {large / small:.1f} |", flush=True)
    names, large = heavy
    rows = np.random.default_rng(1).choice(4 * n, size=n, replace=False)
    sample = evaluation(names, X[rows], y[rows], args.folds)
    fewer = evaluation(names, X, y, 2)
    label = next(k for k, v in PATHS.items() if v == names)
    print(f"\n{label} at {4 * n:,} rows: {large:.1f} s; on a sample of {n:,} rows {sample:.1f} s; "
          f"with 2 folds {fewer:.1f} s")


if __name__ == "__main__":
    main()
