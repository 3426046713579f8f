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

    PYTHONPATH=. .venv/bin/python bench/band_stream.py --stream-rows 1000000 [--batch-rows 100]

A long stream instead: each detector takes `partial_fit(batch)` then `predict(batch)` batch
by batch until --stream-rows rows have followed the training rows.  At a quarter of the
stream and at its end (4 times the rows seen) it prints the median seconds of a batch over
the last 50 batches, `predict` alone among them, the resident memory of the process and the
size of the pickled detector, and the ratio of the two.  A detector whose stream has not
ended after --max-seconds is stopped and the rows it reached are printed.

    PYTHONPATH=. .venv/bin/python bench/band_stream.py --fault-marker [--batch-rows 12]

The stream table of a live metric: an hourly daily cycle, fitted on its first 15% of rows,
then `predict(batch)` and `partial_fit(batch)` batch by batch (batches of 12 rows, an hour of
5-minute readings), on the clean metric, on the same metric with one reading of 1e308 (the
largest double some systems write as a fault marker), and on an idle metric (long runs of 0
with rare bursts), and on the clean metric with late readings: one new row in 40 followed by a
row that repeats its time stamp or goes back half an hour (a late or repeated reading), half
of them reading far outside the band.  Per detector and metric: labels per new row, the share
of new rows flagged, the share of clean rows flagged after the marker, whether the marker is
flagged, the share of the late readings far outside the band that are flagged, the rows left
without a score (NaN), and the median milliseconds of a batch (predict and partial_fit).
"""
import argparse
import pickle
import resource
import statistics
import time
import warnings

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


def resident_mb():
    """The resident memory of this process now, in MB (Linux)."""
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() / 2**20


def stream(cls, frame, train, batch_rows, marks, max_seconds, window=50):
    """{rows seen after training: (median s a batch, median s of predict, RSS MB, pickle MB)}
    at each mark, and the rows the stream reached."""
    detector = cls().fit(frame[:train])
    both, alone, found = [], [], {}
    start, done = time.perf_counter(), 0
    while done < marks[-1]:
        batch = frame[train + done:train + done + batch_rows]
        t0 = time.perf_counter()
        detector.partial_fit(batch)
        t1 = time.perf_counter()
        detector.predict(batch)
        t2 = time.perf_counter()
        both.append(t2 - t0)
        alone.append(t2 - t1)
        both, alone = both[-window:], alone[-window:]
        done += batch_rows
        if done in marks:
            found[done] = (statistics.median(both), statistics.median(alone), resident_mb(),
                           len(pickle.dumps(detector)) / 2**20)
        if time.perf_counter() - start > max_seconds:
            break
    return found, done


def long_stream(args):
    train = args.train_days * 24
    rows = args.stream_rows
    marks = [rows // 4 // args.batch_rows * args.batch_rows, rows // args.batch_rows * args.batch_rows]
    frame = clean_stream(train + marks[-1])
    print(f"{train} training rows, then partial_fit(batch) and predict(batch) in batches of {args.batch_rows} rows")
    print("| detector | rows seen | s a batch | s of predict | resident MB | pickle MB |")
    print("|---|---|---|---|---|---|")
    for cls in (BandGuardSmoother, BandGuardTripleSmooth):
        found, done = stream(cls, frame, train, args.batch_rows, marks, args.max_seconds)
        for mark in marks:
            if mark in found:
                batch, predict, rss, size = found[mark]
                print(f"| {cls.__name__} | {mark} | {batch:.4f} | {predict:.4f} | {rss:.0f} | {size:.2f} |")
            else:
                print(f"| {cls.__name__} | {mark} | not reached in {args.max_seconds:.0f} s ({done} rows) | | | |")
        if len(found) == 2:
            (b1, p1, r1, s1), (b4, p4, r4, s4) = found[marks[0]], found[marks[1]]
            print(f"| {cls.__name__} | ratio x4 | {b4 / b1:.2f} | {p4 / p1:.2f} | {r4 / r1:.2f} | {s4 / s1:.2f} |")


def metric(rows, kind, seed=0):
    """A generated monitoring metric of `rows` hourly readings: "clean" a daily cycle with
    noise, "fault marker" the same with one reading of 1e308 at 60% of the rows, "idle" runs
    of 0 with a burst of a few readings about once a day."""
    rng = np.random.default_rng(seed)
    hours = np.arange(rows)
    values = 20 + 3 * np.sin(2 * np.pi * hours / 24) + 0.3 * rng.normal(size=rows)
    if kind == "idle":
        values = np.zeros(rows)
        for start in rng.choice(rows - 4, size=rows // 24, replace=False):
            values[start:start + rng.integers(1, 4)] = rng.uniform(5, 50)
    marker = int(rows * 0.6) if kind == "fault marker" else None
    if marker is not None:
        values[marker] = 1e308
    frame = pd.DataFrame({"time": pd.date_range("2024-01-01", periods=rows, freq="h"), "value": values})
    return frame, marker


def with_late_readings(frame, start, every=40):
    """`frame` with a late reading after one row in `every` from `start` on: the row's time
    stamp again, or half an hour before it, alternately; every other one reads 10 times the
    series' range above its mean.  Returns the frame and the positions of the loud ones."""
    rows, loud = [], []
    spread = float(frame["value"].max() - frame["value"].min())
    level = float(frame["value"].mean())
    for k, row in enumerate(frame.to_dict("records")):
        rows.append(row)
        if k >= start and (k - start) % every == every - 1:
            n = (k - start) // every
            stamp = row["time"] - (pd.Timedelta("30min") if n % 2 else pd.Timedelta(0))
            value = level + 10 * spread if n % 4 < 2 else row["value"]
            if n % 4 < 2:
                loud.append(len(rows))
            rows.append({"time": stamp, "value": value})
    return pd.DataFrame(rows), loud


def fault_table(args):
    rows, train = 4000, 600
    print(f"{rows} hourly rows: fit on the first {train}, then predict(batch) and partial_fit(batch) in batches "
          f"of {args.batch_rows} rows")
    print("| detector | metric | labels per new row | share flagged | clean rows flagged after the marker "
          "| marker flagged | loud late readings flagged | rows without a score | ms a batch |")
    print("|---|---|---|---|---|---|---|---|---|")
    for cls in (BandGuardSmoother, BandGuardTripleSmooth):
        for kind in ("clean", "fault marker", "idle", "late readings"):
            frame, marker = metric(rows, "clean" if kind == "late readings" else kind)
            loud = []
            if kind == "late readings":
                frame, loud = with_late_readings(frame, train)
            detector = cls().fit(frame[:train])
            labels, scores, seconds = [], [], []
            for start in range(train, len(frame), args.batch_rows):
                batch = frame[start:start + args.batch_rows]
                t0 = time.perf_counter()
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", UserWarning)  # rows without a score are counted below
                    labels.append(detector.predict(batch))
                detector.partial_fit(batch)
                seconds.append(time.perf_counter() - t0)
                scores.append(detector.anomaly_score(batch))
            labels, scores = np.concatenate(labels), np.concatenate(scores)
            new = len(frame) - train
            after, hit, late = "", "", ""
            if marker is not None:
                after = f"{np.mean(labels[marker - train + 1:] == -1):.2%}"
                hit = "yes" if labels[marker - train] == -1 else "no"
            if loud:
                late = f"{int(np.sum(labels[np.array(loud) - train] == -1))} of {len(loud)}"
            print(f"| {cls.__name__} | {kind} | {len(labels) / new:.2f} "
                  f"| {np.mean(labels == -1):.2%} | {after} | {hit} | {late} | {int(np.isnan(scores).sum())} "
                  f"| {1000 * statistics.median(seconds):.1f} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--batches", type=int, default=30)
    parser.add_argument("--batch-rows", type=int, default=None, help="24, or 12 with --fault-marker")
    parser.add_argument("--train-days", type=int, default=14)
    parser.add_argument("--stream-rows", type=int, default=0)
    parser.add_argument("--max-seconds", type=float, default=600.0)
    parser.add_argument("--fault-marker", action="store_true")
    args = parser.parse_args()
    if args.fault_marker:
        args.batch_rows = args.batch_rows or 12
        fault_table(args)
        return
    args.batch_rows = args.batch_rows or 24
    if args.stream_rows:
        long_stream(args)
        return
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
