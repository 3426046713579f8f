"""Share of rows each detector flags at its defaults on generated monitoring metrics, and how
the setting that moves its threshold changes it.

    PYTHONPATH=. .venv/bin/python bench/anomaly_monitoring.py [--days N] [--train-days N] [--seed N]
                                                             [--detectors A,B] [--no-grove]
                                                             [--recurring] [--no-stream] [--aim A]
                                                             [--set-params] [--no-settings]

Six metrics of 5-minute rows, made to look like what a monitoring system records, none with
an anomaly put in on purpose (what is flagged is what the detector takes for one):

- "cpu": a percentage with a daily cycle and autocorrelated noise;
- "disk writes": an idle metric, 0 in most rows, with bursts in about 2% of them;
- "latency": log-normal around 120 ms, higher by day;
- "temperature": a machine's temperature, a slow drift with a little noise;
- "traffic speed": a road's speed, with two rush-hour dips a day and noise;
- "tweets": counts per 5 minutes (Poisson) with a daily rate.

With --recurring, two metrics whose pattern recurs (default 21 days, fitted on the first 14,
so that the training rows hold every day's steps 14 times and two weekends) take their place:

- "daily steps": a level of 20 by night and 80 by day (a batch job, a shift), noise 2;
- "weekly cycle": a daily cycle on weekdays (50 +- 20), a flat 20 at weekends, noise 1.

Each detector is fitted on the leading --train-days of a metric, then the rest comes as a
stream in batches of 12 rows (an hour): `predict(batch)` then `partial_fit(batch)`.  The
first table gives the share of the new rows labelled -1 per metric at the detector's
defaults, and the milliseconds per batch (median over the metrics).  The second gives, for
each value of the setting that moves the threshold (`scoring_threshold` for the window
presets and the windowed estimators, `confidence_interval` for the band detectors), labelling
all new rows in one `predict` (the same labels as the stream): the mean share of the new rows
flagged over the metrics; the alarms a day per metric, runs of consecutive flagged rows (a
window model flags every window that holds an odd row, `lookback_win` rows in a row) per day
of new rows, as the mean over the metrics and for the worst metric; and the flagged rows a
day per metric (every row here is clean), which shows what alarms hide: a run that never ends
(a level flagged until the data end) is one alarm however many rows it holds.  A third table
gives the same for the other setting that moves a detector's threshold (`lookback_win` of the
windowed estimators and the window presets), and a fourth for the band detectors a cut of
one's own on `anomaly_score` (the distance from the forecast in band units), for when no
`confidence_interval` gets there.  Last, for an aim of --aim alarms a day per
metric (0.3 by default), the smallest value of the setting at which the worst metric meets
it, and at which the mean over the metrics does.

Each value is labelled by a detector fitted with it; with --set-params each metric is fitted
once and every value of the setting is given to the fitted detector with `set_params` before
labelling, as the guide's `quietest_setting` does (the labels must be the same).  --no-stream
leaves out the first table, --no-settings the others.  `GroveVote` fits two forests of 100 trees six times per metric
(minutes on a busy machine): --no-grove leaves it out.
"""
import argparse
import logging
import statistics
import time
import warnings

import numpy as np
import pandas as pd

ROWS_PER_DAY = 288
BAND_LEVELS = [0.95, 0.99, 0.999, 0.9999, 1 - 1e-6, 1 - 1e-12]
# cuts of one's own on the band detectors' anomaly_score (|value - forecast| in band units)
BAND_CUTS = [4, 6, 8, 10, 15, 20, 50]


def recurring_metrics(days, seed):
    rng = np.random.default_rng(seed)
    n = days * ROWS_PER_DAY
    t = np.arange(n)
    of_day = t % ROWS_PER_DAY
    weekday = (t // ROWS_PER_DAY) % 7 < 5
    return {
        "daily steps": np.where(of_day < ROWS_PER_DAY // 2, 20.0, 80.0) + 2 * rng.normal(size=n),
        "weekly cycle": np.where(weekday, 50 + 20 * np.sin(2 * np.pi * of_day / ROWS_PER_DAY), 20.0)
        + rng.normal(size=n),
    }


def metrics(days, seed):
    rng = np.random.default_rng(seed)
    n = days * ROWS_PER_DAY
    t = np.arange(n)
    day = np.sin(2 * np.pi * (t / ROWS_PER_DAY - 0.3))
    ar = np.zeros(n)
    shocks = rng.normal(size=n)
    for i in range(1, n):
        ar[i] = 0.9 * ar[i - 1] + shocks[i]
    bursts = np.where(rng.random(n) < 0.02, rng.lognormal(mean=8, sigma=1, size=n), 0.0)
    of_day = t % ROWS_PER_DAY
    rush = np.exp(-((of_day - 96) ** 2) / 150) + np.exp(-((of_day - 210) ** 2) / 150)
    drift = np.cumsum(rng.normal(scale=0.02, size=n))
    return {
        "cpu": np.clip(35 + 15 * day + 1.5 * ar, 0, 100),
        "disk writes": bursts,
        "latency": 120 * np.exp(0.2 * day + 0.15 * rng.normal(size=n)),
        "temperature": 70 + 3 * np.sin(2 * np.pi * t / (3.5 * ROWS_PER_DAY)) + drift + 0.2 * rng.normal(size=n),
        "traffic speed": 64 - 22 * rush + 2.5 * rng.normal(size=n),
        "tweets": rng.poisson(12 + 8 * (day + 1)).astype(float),
    }


def detectors(with_grove):
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan
    from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
    from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_triple_smooth import BandGuardTripleSmooth

    # name: (class, takes a frame with a time column, the setting that moves the threshold, its
    # values, and another setting that moves it with its values, or None)
    chosen = {
        "MarginPane": (MarginPane, False, "scoring_threshold", [2, 3, 4, 6, 10, 20], ("lookback_win", [10, 3, 48])),
        "SolitudeScan": (SolitudeScan, False, "scoring_threshold", [2, 3, 4, 6, 7, 8, 9, 10, 20], None),
        "GroveVote": (GroveVote, False, "scoring_threshold", [10, 20, 40], None),
        "SlidingEigen": (SlidingEigen, False, "scoring_threshold", [0, 1, 2, 4], ("lookback_win", [150, 48, 12])),
        "SlidingNeighbor": (SlidingNeighbor, False, "scoring_threshold", [0, 1, 2, 4], ("lookback_win", [10, 3, 48])),
        "BandGuardSmoother": (BandGuardSmoother, True, "confidence_interval", BAND_LEVELS, None),
        "BandGuardTripleSmooth": (BandGuardTripleSmooth, True, "confidence_interval", BAND_LEVELS, None),
    }
    if not with_grove:
        del chosen["GroveVote"]
    return chosen


def data_of(values, frame):
    if frame:
        return pd.DataFrame({"time": pd.date_range("2024-03-04", periods=len(values), freq="5min"),
                             "value": values})
    return values.reshape(-1, 1)


def stream(make, data, train_rows, batch_rows=12):
    detector = make().fit(data[:train_rows])
    labels, seconds = [], []
    for start in range(train_rows, len(data), batch_rows):
        batch = data[start:start + batch_rows]
        t0 = time.perf_counter()
        got = np.asarray(detector.predict(batch, prediction_type="sliding") if not isinstance(batch, pd.DataFrame)
                         else detector.predict(batch))
        detector.partial_fit(batch)
        seconds.append(time.perf_counter() - t0)
        labels.append(got)
    labels = np.concatenate(labels)
    return labels, statistics.median(seconds)


def labels_of(detector, new):
    got = detector.predict(new) if isinstance(new, pd.DataFrame) else detector.predict(new, prediction_type="sliding")
    return np.asarray(got) == -1


def counts(flagged):
    """(share of the rows flagged, alarms a day: runs of consecutive flagged rows, flagged rows a day)."""
    runs = int(np.sum(flagged[1:] & ~flagged[:-1]) + (flagged[0] if len(flagged) else 0))
    days = len(flagged) / ROWS_PER_DAY
    return float(np.mean(flagged)), runs / days, float(np.sum(flagged)) / days


def setting_counts(cls, frame, setting, values, series, train_rows, set_params):
    """{value: [counts of each metric]}, each value fitted with it, or set after one fit."""
    got = {value: [] for value in values}
    for v in series.values():
        data = data_of(v, frame)
        fitted = cls().fit(data[:train_rows]) if set_params else None
        for value in values:
            if set_params:
                detector = fitted.set_params(**{setting: value})
            else:
                detector = cls(**{setting: value}).fit(data[:train_rows])
            got[value].append(counts(labels_of(detector, data[train_rows:])))
    return got


def setting_rows(name, setting, got):
    for value, per_metric in got.items():
        share = np.mean([c[0] for c in per_metric])
        alarms = [c[1] for c in per_metric]
        rows = np.mean([c[2] for c in per_metric])
        print(f"| `{name}` | `{setting}` {value:.12g} | {100 * share:.1f}% | {np.mean(alarms):.2f} | {max(alarms):.2f} | "
              f"{rows:.1f} |", flush=True)


def cut_counts(cls, frame, cuts, series, train_rows):
    """{cut: [counts of each metric]}: rows whose anomaly_score is above the cut flagged."""
    got = {cut: [] for cut in cuts}
    for v in series.values():
        data = data_of(v, frame)
        scores = np.asarray(cls().fit(data[:train_rows]).anomaly_score(data[train_rows:]), dtype=float)
        for cut in cuts:
            got[cut].append(counts(scores > cut))
    return got


def smallest(got, aim, of):
    for value, per_metric in got.items():
        if of([c[1] for c in per_metric]) <= aim:
            return f"{value:.12g}"
    return "none"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--days", type=int, default=None, help="14, or 21 with --recurring")
    parser.add_argument("--train-days", type=int, default=None, help="4, or 14 with --recurring")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--detectors", default="")
    parser.add_argument("--no-grove", action="store_true")
    parser.add_argument("--recurring", action="store_true", help="the metrics whose pattern recurs")
    parser.add_argument("--no-stream", action="store_true", help="only the tables of settings")
    parser.add_argument("--no-settings", action="store_true", help="only the stream's table")
    parser.add_argument("--aim", type=float, default=0.3, help="alarms a day per metric")
    parser.add_argument("--set-params", action="store_true", help="fit once per metric, set each value after fit")
    args = parser.parse_args()
    if args.days is None:
        args.days = 21 if args.recurring else 14
    if args.train_days is None:
        args.train_days = 14 if args.recurring else 4
    warnings.simplefilter("ignore")
    series = (recurring_metrics if args.recurring else metrics)(args.days, args.seed)
    train_rows = args.train_days * ROWS_PER_DAY
    chosen = detectors(not args.no_grove)
    import velmora.tolmar.cadence_kit  # noqa: F401  (sets its logger's level when imported)

    logging.getLogger("velmora.tolmar.cadence_kit").setLevel(logging.ERROR)  # "Cannot find seasons"
    if args.detectors:
        chosen = {k: v for k, v in chosen.items() if k in args.detectors.split(",")}
    print(f"{len(series)} metrics of {args.days} days of 5-minute rows ({args.days * ROWS_PER_DAY} rows), "
          f"fitted on the first {args.train_days} days ({train_rows} rows), the rest streamed in batches of 12\n")
    print("| detector | " + " | ".join(series) + " | mean | labels per new row | ms per batch |")
    print("|---|" + "---|" * (len(series) + 3))
    for name, (cls, frame, setting, values, _) in chosen.items():
        if args.no_stream:
            break
        shares, per_row, ms = [], [], []
        for values_ in series.values():
            data = data_of(values_, frame)
            labels, median = stream(cls, data, train_rows)
            shares.append(float(np.mean(labels == -1)))
            per_row.append(len(labels) / (len(data) - train_rows))
            ms.append(1000 * median)
        cells = " | ".join(f"{100 * s:.1f}%" for s in shares)
        print(f"| `{name}` | {cells} | {100 * np.mean(shares):.1f}% | {min(per_row):.2f} | "
              f"{statistics.median(ms):.1f} |", flush=True)
    if args.no_settings:
        return
    header = ("| detector | setting | share flagged | alarms a day (mean) | alarms a day (worst metric) | "
              "flagged rows a day |\n|---|---|---|---|---|---|")
    how = "set with set_params after one fit" if args.set_params else "each fitted with it"
    print(f"\nThe setting that moves the threshold ({how}; per metric, the mean over the metrics):\n")
    print(header)
    first = {}
    for name, (cls, frame, setting, values, _) in chosen.items():
        first[name] = (setting, setting_counts(cls, frame, setting, values, series, train_rows, args.set_params))
        setting_rows(name, setting, first[name][1])
    others = {name: entry for name, entry in chosen.items() if entry[4] is not None}
    if others:
        print("\nThe other setting that moves the threshold, the first at its default (each fitted with it):\n")
        print(header)
        for name, (cls, frame, _, _, (other, values)) in others.items():
            setting_rows(name, other, setting_counts(cls, frame, other, values, series, train_rows, False))
    bands = {name: entry for name, entry in chosen.items() if entry[2] == "confidence_interval"}
    if bands:
        print("\nA cut of one's own on anomaly_score (|value - forecast| in band units) of the band detectors:\n")
        print(header)
        for name, (cls, frame, _, _, _) in bands.items():
            first[name + " cut"] = ("anomaly_score >", cut_counts(cls, frame, BAND_CUTS, series, train_rows))
            setting_rows(name, "anomaly_score >", first[name + " cut"][1])
    print(f"\nThe smallest setting for an aim of {args.aim:g} alarms a day per metric:\n")
    print("| detector | setting | the worst metric meets it | the mean meets it |\n|---|---|---|---|")
    for name, (setting, got) in first.items():
        print(f"| `{name}` | `{setting}` | {smallest(got, args.aim, max)} | {smallest(got, args.aim, np.mean)} |")


if __name__ == "__main__":
    main()
