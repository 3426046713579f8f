"""Where the time of the nearest-neighbour and forest window models goes, beside their
scikit-learn peer times the fits they make, at --rows growing 4x (default 2,500 and
10,000; one column, a sine with noise):

  runner     the anomaly runner with -ae PROXIMITY_SCORER (window-based, lookback 24,
             batch); peer: NearestNeighbors(6) fitted on the windows and queried with them
  neighbor   SlidingNeighbor().fit(X).predict(X) (windows of 10); peer: NearestNeighbors(2)
  solitude   SolitudeScan().fit(X).predict(X) (a forest of 300 trees on windows of 10 rows
             as the preset sets it); peer: IsolationForest() (100 trees) fit and score

Each model's scikit-learn calls are counted and timed while it runs (NearestNeighbors.fit
and .kneighbors, IsolationForest.fit and .score_samples):
  ours s       the whole call
  sklearn s    the time inside those calls; other s: the rest (ours s - sklearn s)
  fits, calls  the model fits, and all the calls counted
  peer s       one fit and one query (or score) of the peer on the same windows
  ours/peer    ours s / peer s; per fit: ours s / (peer s x fits)

The fits are those the models are built to make: each window pipeline fits held-out
copies of its model besides the model itself, so that its training scores are those of
rows it did not learn from. Threads: run with OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 on
a shared machine (the neighbour queries' OpenMP threads otherwise contend with the other
processes and the figures measure the load).

    PYTHONPATH=. OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 .venv/bin/python bench/neighbour_presets.py
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import NearestNeighbors

from _timing import best_of
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
from velmora.deps.zarn.time_series import surge_console as sc
from velmora.deps.zarn.time_series.utils.types import (AnomalyAlgorithmType, AnomalyExecutionModeType,
                                                       WindowADAlgorithmType)
from velmora.pavo.sliding_neighbor import SlidingNeighbor

COUNTED = [(NearestNeighbors, "fit"), (NearestNeighbors, "kneighbors"), (IsolationForest, "fit"),
           (IsolationForest, "score_samples")]


class Counter:
    """Counts and times the scikit-learn calls made inside a `with` block (outermost calls
    only: a fit that scores inside is one call)."""

    def __enter__(self):
        self.calls, self.fits, self.seconds, self._depth, self._saved = 0, 0, 0.0, 0, []
        for cls, name in COUNTED:
            original = getattr(cls, name)
            self._saved.append((cls, name, original))
            setattr(cls, name, self._wrap(original, name == "fit"))
        return self

    def _wrap(self, original, is_fit):
        def counted(*args, **kwargs):
            if self._depth:
                return original(*args, **kwargs)
            self._depth += 1
            t0 = time.perf_counter()
            try:
                return original(*args, **kwargs)
            finally:
                self._depth -= 1
                self.seconds += time.perf_counter() - t0
                self.calls += 1
                self.fits += is_fit
        return counted

    def __exit__(self, *exc):
        for cls, name, original in self._saved:
            setattr(cls, name, original)


def series(n):
    rng = np.random.default_rng(0)
    return np.sin(np.arange(n) / 60.0) + 0.1 * rng.normal(size=n)


def runner_case(n):
    sc.MAX_DATA_SIZE = max(int(sc.MAX_DATA_SIZE), n)
    frame = pd.DataFrame({"Time": pd.date_range("2020-01-01", periods=n, freq="min").strftime("%Y-%m-%d %H:%M:%S"),
                          "sensor_1": series(n)})

    def ours():
        result = sc.surge_console_wrapper(
            frame, feature_columns=["sensor_1"], target_columns=["sensor_1"], time_column="Time",
            algorithm_type=AnomalyAlgorithmType.WINDOWAD, anomaly_estimator=WindowADAlgorithmType.PROXIMITY_SCORER,
            lookback_win=24, execution_mode=AnomalyExecutionModeType.BATCH)
        assert "error" not in result, result.get("error")

    W = np.lib.stride_tricks.sliding_window_view(series(n), 24).copy()
    return ours, lambda: NearestNeighbors(n_neighbors=6).fit(W).kneighbors(W)


def neighbor_case(n):
    X = series(n).reshape(-1, 1)
    W = np.lib.stride_tricks.sliding_window_view(X[:, 0], 10).copy()
    return (lambda: SlidingNeighbor().fit(X).predict(X),
            lambda: NearestNeighbors(n_neighbors=2).fit(W).kneighbors(W))


def solitude_case(n):
    X = series(n).reshape(-1, 1)
    W = np.lib.stride_tricks.sliding_window_view(X[:, 0], 10).copy()
    return (lambda: SolitudeScan().fit(X).predict(X),
            lambda: IsolationForest(random_state=42).fit(W).score_samples(W))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, nargs="+", default=[2_500, 10_000])
    p.add_argument("--cases", nargs="+", default=["runner", "neighbor", "solitude"])
    p.add_argument("--repeat", type=int, default=1)
    a = p.parse_args()
    cases = {"runner": runner_case, "neighbor": neighbor_case, "solitude": solitude_case}
    print(f"{'case':9s} {'rows':>7s} {'ours s':>8s} {'sklearn s':>9s} {'other s':>8s} {'fits':>5s} {'calls':>5s} "
          f"{'peer s':>7s} {'ours/peer':>9s} {'per fit':>8s}")
    warnings.simplefilter("ignore")  # the unscored first rows of each window model
    for name in a.cases:
        for n in a.rows:
            ours, peer = cases[name](n)
            with Counter() as counted:
                t_ours, _ = best_of(ours, 1)
            if a.repeat > 1:
                t_ours = min(t_ours, best_of(ours, a.repeat - 1)[0])
            t_peer, _ = best_of(peer, a.repeat)
            fits = max(counted.fits, 1)
            print(f"{name:9s} {n:7d} {t_ours:8.2f} {counted.seconds:9.2f} {t_ours - counted.seconds:8.2f} "
                  f"{counted.fits:5d} {counted.calls:5d} {t_peer:7.2f} {t_ours / t_peer:9.1f} "
                  f"{t_ours / (t_peer * fits):8.2f}", flush=True)


if __name__ == "__main__":
    main()
