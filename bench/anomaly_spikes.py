"""Spikes among the training rows: does each detector flag them, and how many other rows.

    PYTHONPATH=. .venv/bin/python bench/anomaly_spikes.py [--rows N] [--detectors A,B]

The series: hourly values of a daily sine with noise (sd 0.1), one spike added at a
given row.  Each detector is fitted on the whole series and labels the same rows
(`fit(X).predict(X, prediction_type="sliding")`), as a monitor does that checks the data
it learnt from.  A spike of +5 is about 50 noise standard deviations high.  Prints, per
detector, a table of spike heights x positions: "found" when the spike's row is labelled
-1, and the number of other rows labelled -1 (the same series without the spike gives
the count of the first column's clean run).
"""
import argparse
import time
import warnings

import numpy as np


def detectors():
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
    from velmora.deps.marlo_ts.blocks.transformers import Flatten
    from velmora.deps.zarn.time_series.pipeline import PredAD
    from sklearn.ensemble import ExtraTreesRegressor

    def pred_ad():
        return PredAD(steps=[("flatten", Flatten()), ("trees", ExtraTreesRegressor(n_estimators=50, random_state=0))])

    return {"GroveVote": GroveVote, "PredAD (extra trees)": pred_ad, "MarginPane": MarginPane,
            "SolitudeScan": SolitudeScan, "SlidingEigen": SlidingEigen, "SlidingNeighbor": SlidingNeighbor}


def series(rows, position=None, height=0.0):
    rng = np.random.default_rng(0)
    v = np.sin(2 * np.pi * np.arange(rows) / 24) + rng.normal(scale=0.1, size=rows)
    if position is not None:
        v[position] += height
    return v.reshape(-1, 1)


def flagged_rows(make, X):
    labels = np.asarray(make().fit(X).predict(X, prediction_type="sliding"))
    return set((np.flatnonzero(labels == -1) + len(X) - len(labels)).tolist())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=600)
    parser.add_argument("--detectors", default="")
    args = parser.parse_args()
    rows = args.rows
    positions = [p for p in (150, 260, 400, 470, 550) if p < rows] or [rows // 2]
    heights = [5, 20, 40]
    warnings.simplefilter("ignore")
    chosen = detectors()
    if args.detectors:
        chosen = {k: v for k, v in chosen.items() if k in args.detectors.split(",")}
    print(f"{rows} hourly rows, one spike; cells: found / other rows flagged\n")
    for name, make in chosen.items():
        t0 = time.perf_counter()
        clean = len(flagged_rows(make, series(rows)))
        print(f"### {name} (the series without a spike: {clean} rows flagged)\n")
        print("| height | " + " | ".join(f"row {p}" for p in positions) + " |")
        print("|---|" + "---|" * len(positions))
        for h in heights:
            cells = []
            for p in positions:
                hit = flagged_rows(make, series(rows, p, h))
                cells.append(f"{'found' if p in hit else 'missed'} / {len(hit - {p})}")
            print(f"| +{h} | " + " | ".join(cells) + " |")
        print(f"\n({time.perf_counter() - t0:.0f} s)\n", flush=True)


if __name__ == "__main__":
    main()
