"""CadenceModel's cost per target column as columns are added: fit plus predict() on
2,000 hourly rows (a datetime time column) with 4 and with 32 target columns, for each
algorithm.  The 32 columns are the 4 repeated, so every column costs the engine the same
and the ratio shows only what the forecaster adds per column: 8 is linear, 64 quadratic.
Then 30 distinct columns (each its own season phase and random walk, so the engine's
estimates differ from column to column) are fitted at once and one at a time: a forecaster
linear in its columns takes the sum of the single-column times (ratio 1).

    PYTHONPATH=. .venv/bin/python bench/cadence_columns.py [algorithm ...]
"""
import sys

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.tolmar.cadence_models import CadenceModel

ROWS = 2_000
FEW, MANY = 4, 32
DISTINCT = 30


def frame(columns):
    rng = np.random.default_rng(0)
    t = np.arange(ROWS)
    base = np.column_stack([100 + 10 * np.sin(2 * np.pi * t / 24 + j) + rng.normal(size=ROWS) for j in range(FEW)])
    out = pd.DataFrame(np.tile(base, (1, columns // FEW)), columns=[f"c{j}" for j in range(columns)])
    out.insert(0, "time", pd.date_range("2024-01-01", periods=ROWS, freq="h"))
    return out


def distinct_frame(columns):
    rng = np.random.default_rng(1)
    t = np.arange(ROWS)
    out = pd.DataFrame(
        {
            f"c{j}": 100 + 10 * np.sin(2 * np.pi * t / 24 + rng.uniform(0, 6)) + 0.3 * np.cumsum(rng.normal(size=ROWS))
            for j in range(columns)
        }
    )
    out.insert(0, "time", pd.date_range("2024-01-01", periods=ROWS, freq="h"))
    return out


def fit_predict(algorithm, X):
    return CadenceModel(algorithm=algorithm, ts_icol_loc=[0]).fit(X).predict()


def main(algorithms):
    tables = {k: frame(k) for k in (FEW, MANY)}
    print(f"CadenceModel fit + predict(), {ROWS:,} hourly rows, best of 2")
    print(f"{'algorithm':<16}{FEW:>4} columns{MANY:>6} columns   ratio (linear: {MANY // FEW})")
    for algorithm in algorithms:
        few, _ = best_of(lambda: fit_predict(algorithm, tables[FEW]), 2)
        many, _ = best_of(lambda: fit_predict(algorithm, tables[MANY]), 2)
        print(f"{algorithm:<16}{few:>10.2f} s{many:>10.2f} s{many / few:>10.1f}")
    X = distinct_frame(DISTINCT)
    print(f"\n{DISTINCT} distinct columns: at once, one at a time (summed), ratio (linear: 1)")
    for algorithm in algorithms:
        together, _ = best_of(lambda: fit_predict(algorithm, X), 1)
        alone = sum(best_of(lambda: fit_predict(algorithm, X[["time", c]]), 1)[0] for c in X.columns[1:])
        print(f"{algorithm:<16}{together:>10.2f} s{alone:>10.2f} s{together / alone:>10.2f}")


if __name__ == "__main__":
    main(sys.argv[1:] or ["arima", "hw", "bats"])
