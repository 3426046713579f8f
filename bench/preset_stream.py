"""The presets, window estimators and band detectors fed an idle metric as a live stream.

    PYTHONPATH=. .venv/bin/python bench/preset_stream.py [--rows N] [--batch-rows N] [--seed N]

An idle metric (disk writes): long runs of 0 with rare bursts of one to three rows, 5-minute
rows.  Each detector is fitted on the first 15% of the rows; the rest come as a stream in
batches of --batch-rows (12: an hour), each scored with `predict(batch)` (the window models
with prediction_type "sliding") and then handed over with `partial_fit(batch)`.  Beside it,
one `predict` of all the new rows at once.

Prints, per detector: labels per new row (streamed, and one call), the share of new rows
flagged (streamed), whether the streamed labels equal those of the one call, and the
milliseconds of a batch (predict and partial_fit; median, and the last tenth's median).
"""
import argparse
import statistics
import time
import warnings

import numpy as np
import pandas as pd

from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb
from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth


def idle_metric(rows, seed):
    """A frame of a time column and two idle columns (writes, reads): zeros with rare bursts."""
    rng = np.random.default_rng(seed)
    values = np.zeros((rows, 2))
    for column in range(2):
        for start in rng.choice(rows - 3, max(1, rows // 250), replace=False):
            values[start:start + rng.integers(1, 4), column] = rng.uniform(20, 2000)
    frame = pd.DataFrame(values, columns=["writes", "reads"])
    frame.insert(0, "time", pd.date_range("2024-01-01", periods=rows, freq="5min"))
    return frame


# name: (maker, takes the frame with its time column, prediction keywords)
DETECTORS = {
    "MarginPane": (MarginPane, False, {"prediction_type": "sliding"}),
    "SolitudeScan": (SolitudeScan, False, {"prediction_type": "sliding"}),
    "GroveVote": (GroveVote, False, {"prediction_type": "sliding"}),
    "TangleWeb": (TangleWeb, False, {"prediction_type": "sliding"}),
    "SlidingEigen(lookback_win=48)": (lambda: SlidingEigen(lookback_win=48), False, {"prediction_type": "sliding"}),
    "SlidingNeighbor": (SlidingNeighbor, False, {"prediction_type": "sliding"}),
    "BandGuardSmoother": (lambda: BandGuardSmoother(ts_icol_loc=0, target_column_indices=[1], feature_column_indices=[1]), True, {}),
    "BandGuardTripleSmooth": (lambda: BandGuardTripleSmooth(ts_icol_loc=0, target_column_indices=[1], feature_column_indices=[1]), True, {}),
}


def data_of(frame, with_time):
    return frame if with_time else frame[["writes", "reads"]].to_numpy()


def run(maker, with_time, keywords, frame, cut, batch_rows):
    data = data_of(frame, with_time)
    train, new = data[:cut], data[cut:]
    whole = np.asarray(maker().fit(train).predict(new, **keywords))
    model = maker().fit(train)
    labels, seconds = [], []
    for start in range(0, len(new), batch_rows):
        batch = new[start:start + batch_rows]
        t0 = time.perf_counter()
        labels.append(np.asarray(model.predict(batch, **keywords)))
        model.partial_fit(batch)
        seconds.append(time.perf_counter() - t0)
    streamed = np.concatenate(labels)
    return streamed, whole, seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=4800)
    parser.add_argument("--batch-rows", type=int, default=12)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    frame = idle_metric(args.rows, args.seed)
    cut = int(0.15 * args.rows)
    new_rows = args.rows - cut
    print(f"idle metric of {args.rows} rows (zeros, {int((frame[['writes', 'reads']] != 0).any(axis=1).sum())} rows "
          f"with a burst), fitted on {cut}, {new_rows} new rows in batches of {args.batch_rows}")
    print("| detector | labels per new row, streamed | one call | share flagged | streamed = one call "
          "| ms a batch (median) | ms a batch (last tenth) |")
    print("|---|---|---|---|---|---|---|")
    for name, (maker, with_time, keywords) in DETECTORS.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                streamed, whole, seconds = run(maker, with_time, keywords, frame, cut, args.batch_rows)
            except Exception as e:  # a detector that cannot take this metric says why
                print(f"| {name} | fails: {type(e).__name__}: {str(e)[:120]} | | | | | |")
                continue
        tenth = seconds[-max(1, len(seconds) // 10):]
        same = len(streamed) == len(whole) and bool(np.array_equal(streamed, whole))
        print(f"| {name} | {len(streamed) / new_rows:.3f} | {len(whole) / new_rows:.3f} "
              f"| {np.mean(streamed == -1):.1%} | {'yes' if same else 'no'} "
              f"| {1000 * statistics.median(seconds):.1f} | {1000 * statistics.median(tenth):.1f} |")


if __name__ == "__main__":
    main()
