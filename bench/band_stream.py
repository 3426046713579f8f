"""Time per batch of a band detector fed a stream batch by batch, and the batch edges it flags.

    PYTHONPATH=. .venv/bin/python bench/band_stream.py [--batches N] [--batch-rows N] [--train-days N]

A clean hourly series (a daily cycle, a slow rise, noise) is fitted once on its leading days;
then each following batch of rows is scored in turn, two ways:

- "predict only": `predict(batch)` on the detector as fitted.  Every forecast starts from the
  end of the training rows, so it spans every row given since, which the detector never saw.
- "partial_fit": `partial_fit(batch)` hands the batch to the detector, then `predict(batch)`
  reads the forecasts recorded for it: each batch is forecast from the row before it.

Prints, per detector and way, the seconds of batch 1 and of the last batch, their ratio, the
median over the first and the last five batches, and how many batches had their first row
flagged (the series is clean: every flag is false).
"""
import argparse
import statistics
import time

import numpy as np
import pandas as pd

from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth


def clean_stream(rows, seed=0):
    rng = np.random.default_rng(seed)
    hours = np.arange(rows)
    values = 20 + 0.02 * hours + 3 * np.sin(2 * np.pi * hours / 24) + 0.3 * rng.normal(size=rows)
    return pd.DataFrame({"time": pd.date_range("2024-01-01", periods=rows, freq="h"), "load": values})


def run(cls, frame, train, batch_rows, batches, feed):
    detector = cls().fit(frame[:train])
    seconds, edges, flagged = [], 0, 0
    for k in range(batches):
        batch = frame[train + k * batch_rows:train + (k + 1) * batch_rows]
        t0 = time.perf_counter()
        if feed:
            detector.partial_fit(batch)
        labels = detector.predict(batch)
        seconds.append(time.perf_counter() - t0)
        edges += int(labels[0] == -1)
        flagged += int(np.sum(labels == -1))
    return seconds, edges, flagged


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batches", type=int, default=30)
    parser.add_argument("--batch-rows", type=int, default=24)
    parser.add_argument("--train-days", type=int, default=14)
    args = parser.parse_args()
    train = args.train_days * 24
    frame = clean_stream(train + args.batches * args.batch_rows)
    print(f"{train} training rows, {args.batches} batches of {args.batch_rows} rows")
    print("| detector | way | batch 1 | batch N | N / 1 | median first 5 | median last 5 "
          "| batches with the first row flagged | rows flagged |")
    print("|---|---|---|---|---|---|---|---|---|")
    for cls in (BandGuardSmoother, BandGuardTripleSmooth):
        for way, feed in (("predict only", False), ("partial_fit", True)):
            s, edges, flagged = run(cls, frame, train, args.batch_rows, args.batches, feed)
            print(f"| {cls.__name__} | {way} | {s[0]:.4f} s | {s[-1]:.4f} s | {s[-1] / s[0]:.1f} "
                  f"| {statistics.median(s[:5]):.4f} s | {statistics.median(s[-5:]):.4f} s "
                  f"| {edges} of {args.batches} | {flagged} of {args.batches * args.batch_rows} |")


if __name__ == "__main__":
    main()
