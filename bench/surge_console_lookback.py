"""What the anomaly runner's automatic lookback costs: one run of surge_console_wrapper
(window-based family, isolation forest, BATCH mode and prediction) with a given lookback
of 24 and with "auto", on hourly series of 1,000 to 20,000 rows and 1 or 4 feature
columns; then the six selection approaches that "auto" runs, one by one, on the largest
grid point's training values.

Times are the best of --repeat runs in this process (after a warm-up run), BLAS held to
one thread.

    OPENBLAS_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/surge_console_lookback.py
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from velmora.deps.zarn.time_series import surge_console as sc

APPROACHES = ("aic", "bic", "t-stat", "cv", "model-cv", "multi-stat")


def frame(rows, columns):
    rng = np.random.RandomState(0)
    t = np.arange(rows)
    data = {"Time": pd.date_range("2024-01-01", periods=rows, freq="h").strftime("%Y-%m-%d %H:%M:%S")}
    for c in range(columns):
        data[f"s{c}"] = np.sin(2 * np.pi * t / 24 + c) + 0.1 * rng.randn(rows)
    return pd.DataFrame(data)


def best_of(repeat, call):
    best, result = None, None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - t0
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--rows", type=int, nargs="+", default=[1000, 5000, 20000])
    a = parser.parse_args()
    warnings.simplefilter("ignore")
    settings = dict(execution_mode="Batch", time_column="Time", prediction_type="batch", algorithm_type="WindowAD")
    sc.surge_console_wrapper(frame(200, 1), feature_columns=["s0"], target_columns=["s0"], lookback_win="auto",
                             **settings)
    for rows in a.rows:
        for columns in (1, 4):
            data = frame(rows, columns)
            names = [f"s{c}" for c in range(columns)]
            kw = dict(feature_columns=names, target_columns=names[:1], **settings)
            fixed, _ = best_of(a.repeat, lambda: sc.surge_console_wrapper(data, lookback_win=24, **kw))
            auto, result = best_of(a.repeat, lambda: sc.surge_console_wrapper(data, lookback_win="auto", **kw))
            print(f"{rows:>6,} rows x {columns} columns: lookback 24 {fixed:7.2f} s, auto {auto:7.2f} s "
                  f"(chose {result.get('lookback_window', result.get('error'))})", flush=True)
    values = frame(max(a.rows), 4)
    values["Time"] = np.arange(len(values))
    X = values.values
    for approach in APPROACHES:
        seconds, chosen = best_of(1, lambda: sc.intelligent_lookback_window(
            X, feature_columns=[1, 2, 3, 4], target_columns=[1], approach=approach, max_lookback=50))
        print(f"  {approach:10s} on {max(a.rows):,} rows x 4 columns: {seconds:7.2f} s (chose {chosen})", flush=True)


if __name__ == "__main__":
    main()
