"""Speed of compute_prediction_accuracy (velmora.utils.accuracy_ledger) against the same
per-timestamp averaging written with pandas (a frame of the shifted forecast rows, its
column means with missing values skipped) followed by the same four figures.

A holdout of --rows timestamps (default 2,000) forecast with a horizon of --horizon
steps (default 48) from every position where a whole horizon fits, 2% of the forecast
values NaN.  Prints the best time of --repeat runs, the ratio pandas time / velmora
time, and the largest difference between the two averaged series.

    PYTHONPATH=. .venv/bin/python bench/accuracy.py
"""
import argparse

import numpy as np
import pandas as pd

from _timing import best_of
from velmora.tolmar.cadence_kit import CadenceKit
from velmora.utils.accuracy_ledger import compute_prediction_accuracy


def pandas_average(y, y_pred, h):
    rows = y_pred.reshape(-1, h)
    shifted = [[np.nan] * s + list(row) for s, row in enumerate(rows)]
    avg = pd.DataFrame(shifted).mean(axis=0).to_numpy()
    return CadenceKit.compute_metrics(y, avg), avg


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=2000)
    p.add_argument("--horizon", type=int, default=48)
    p.add_argument("--repeat", type=int, default=3)
    a = p.parse_args()
    rng = np.random.default_rng(0)
    n, h = a.rows, a.horizon
    y = np.sin(np.arange(n) / 25.0) + 10.0
    stacked = np.concatenate([y[s:s + h] + rng.normal(0, 0.1, h) for s in range(n - h + 1)])
    stacked[rng.random(stacked.size) < 0.02] = np.nan
    ours_t, ours = best_of(lambda: compute_prediction_accuracy(y.reshape(-1, 1), stacked.reshape(-1, 1), h), a.repeat)
    peer_t, peer = best_of(lambda: pandas_average(y, stacked, h), a.repeat)
    diff = np.nanmax(np.abs(ours[4][:, 0] - peer[1]))
    print(f"{n} timestamps, horizon {h}, {n - h + 1} forecasts")
    print(f"{'':10s} {'velmora s':>10s} {'pandas s':>10s} {'ratio':>7s} {'max diff':>10s}")
    print(f"{'average':10s} {ours_t:10.4f} {peer_t:10.4f} {peer_t / ours_t:7.1f} {diff:10.2e}")


if __name__ == "__main__":
    main()
