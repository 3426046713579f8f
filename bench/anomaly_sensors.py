"""Sensors in mixed units: what the detectors catch of long anomalous stretches, with and
without scaling the columns first, which scoring method flags such stretches, and which
lookback SlidingEigen takes with 400 training rows.

    OMP_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/anomaly_sensors.py [--runs N] [--seed N]
                                                   [--only T1,T2,T3] [--detectors A,B]

(one BLAS thread: on a busy machine SlidingEigen's principal components took 130 s a fit
with a thread per core fighting the other work, 0.8 s with one).

The data: runs of a pump test rig, eight sensors read once a second, 1,150 rows per run:
two vibration sensors (about 0.03 g), motor current (2 A), pressure (1 bar), fluid
temperature (70 C), a thermocouple (28 C), supply voltage (230 V) and flow (30 l/min).
Each sensor wanders around its level (autoregressive noise, coefficient 0.6); the voltage
moves by about 0.75 V, the vibration by about 0.0012 g.  The first 400 rows of a run train
(clean); one anomalous stretch of 330 to 420 rows (about half of the other 750) starts 100
to 250 rows after them.  The runs take three kinds of fault in turn:

- "valve": a valve half closed: flow 1.5 l/min lower, pressure 0.03 bar and current
  0.05 A higher;
- "vibration": a worn bearing: both vibration sensors 0.003 to 0.004 g higher;
- "heating": the fluid heats up: temperature rising by 1 C over the stretch, the
  thermocouple by 0.3 C.

Each is a few standard deviations of the sensors it moves, and smaller than the voltage's
swings in the data's units.  Every detector is fitted on the 400 training rows and labels
the other 750 rows (`fit(train).predict(rest, prediction_type="sliding")`, one label per
row).  "caught" is the share of the stretch's rows labelled -1, "clean flagged" the share
of the other rows of the 750 labelled -1 (false alarms; a window detector also flags the
rows just after a stretch, whose windows still hold it), both the mean over the runs.

T1: each detector at its defaults on the raw columns, and after scikit-learn's
StandardScaler fitted on the training rows (`make_pipeline(StandardScaler(), detector)`).
T2: the scoring methods on the scaled columns (MarginPane, SolitudeScan and GroveVote, set
with `set_params` on one fit), and GroveVote's lower threshold on the raw columns.
T3: SlidingEigen's lookback with 400 training rows (scaled columns), the principal
components its model keeps of the values of a window, and the largest lookback whose fit
gives no warning.
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

TRAIN = 400
ROWS = 1150
KINDS = ("valve", "vibration", "heating")
LEVELS = {  # sensor: (level, innovation scale of its autoregressive noise)
    "vibration_1": (0.030, 0.001),
    "vibration_2": (0.035, 0.001),
    "current": (2.0, 0.02),
    "pressure": (1.0, 0.005),
    "temperature": (70.0, 0.05),
    "thermocouple": (28.0, 0.03),
    "voltage": (230.0, 0.6),
    "flow": (30.0, 0.2),
}


def pump_run(seed, kind, rows=ROWS, train=TRAIN, phi=0.6):
    """(frame of the eight sensors, boolean anomalous flag per row) of one run."""
    rng = np.random.default_rng(seed)
    columns = {}
    for name, (level, scale) in LEVELS.items():
        shocks = rng.normal(scale=scale, size=rows)
        noise = np.zeros(rows)
        for i in range(1, rows):
            noise[i] = phi * noise[i - 1] + shocks[i]
        columns[name] = level + noise
    frame = pd.DataFrame(columns)
    start = train + int(rng.integers(100, 250))
    stop = min(rows, start + int(rng.integers(330, 420)))
    anomalous = np.zeros(rows, bool)
    anomalous[start:stop] = True
    at = frame.index[start:stop]
    if kind == "valve":
        frame.loc[at, "flow"] -= 1.5
        frame.loc[at, "pressure"] += 0.03
        frame.loc[at, "current"] += 0.05
    elif kind == "vibration":
        frame.loc[at, "vibration_1"] += 0.004
        frame.loc[at, "vibration_2"] += 0.003
    else:
        ramp = np.linspace(0.0, 1.0, stop - start)
        frame.loc[at, "temperature"] += ramp
        frame.loc[at, "thermocouple"] += 0.3 * ramp
    return frame, anomalous


def runs(count, seed):
    return [(KINDS[k % len(KINDS)],) + pump_run(seed + k, KINDS[k % len(KINDS)]) for k in range(count)]


def detectors():
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan

    return {
        "MarginPane": MarginPane,
        "SolitudeScan": SolitudeScan,
        "GroveVote": GroveVote,
        "SlidingEigen(lookback_win=50)": lambda: SlidingEigen(lookback_win=50),
        "SlidingNeighbor": SlidingNeighbor,
    }


def shares(labels, anomalous):
    flagged = np.asarray(labels) == -1
    return flagged[anomalous].mean(), flagged[~anomalous].mean()


def scaled(make):
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    return lambda: make_pipeline(StandardScaler(), make())


def table(title, header, rows):
    print(f"\n{title}\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def pct(x):
    return f"{100 * x:.0f}%"


def by_kind(results, data):
    """'caught / clean' per kind and over all runs, from one (caught, clean) per run."""
    cells = []
    for kind in KINDS + (None,):
        picked = [r for r, (k, _, _) in zip(results, data) if kind is None or k == kind]
        cells.append(f"{pct(np.mean([p[0] for p in picked]))} / {pct(np.mean([p[1] for p in picked]))}")
    return cells


def t1(data, chosen):
    rows = []
    for name, make in chosen.items():
        for label, factory in (("raw", make), ("scaled", scaled(make))):
            t0 = time.perf_counter()
            results = []
            for _, frame, anomalous in data:
                model = factory().fit(frame[:TRAIN])
                results.append(shares(model.predict(frame[TRAIN:], prediction_type="sliding"), anomalous[TRAIN:]))
            rows.append([f"`{name}`", label] + by_kind(results, data) + [f"{(time.perf_counter() - t0) / len(data):.1f} s"])
            print("  ", rows[-1], flush=True)
    table("T1: caught / clean flagged, by kind of fault", ["detector", "columns"] + list(KINDS) + ["all", "per run"], rows)


def t2(data, chosen):
    from sklearn.preprocessing import StandardScaler

    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan

    others = [("z-score", 3), ("iqr_label", 1.5), ("Chi-Square", 10), ("Q-Score", 10), ("Sliding-Window", 10),
              ("Adaptive-Sliding-Window", 10)]
    rows = []
    for name, cls in (("MarginPane", MarginPane), ("SolitudeScan", SolitudeScan), ("GroveVote", GroveVote)):
        if chosen and name not in chosen:
            continue
        default = cls().scoring_threshold
        methods = [("otsu_label", default)] + ([("otsu_label", 3)] if default > 3 else []) + others
        # GroveVote's default steps scale its inputs but not its forecast errors: the raw
        # columns at the lower threshold show what the units alone do
        raw_methods = [("otsu_label", 3)] if default > 3 else []
        per_method = {(m, scaled): [] for m in methods for scaled in (True, False)}
        for _, frame, anomalous in data:
            scaler = StandardScaler().fit(frame[:TRAIN])
            for scaled, chosen_methods in ((True, methods), (False, raw_methods)):
                if not chosen_methods:
                    continue
                model = cls().fit(scaler.transform(frame[:TRAIN]) if scaled else frame[:TRAIN])
                rest = scaler.transform(frame[TRAIN:]) if scaled else frame[TRAIN:]
                for method, k in chosen_methods:
                    model.set_params(scoring_method=method, scoring_threshold=k)
                    per_method[((method, k), scaled)].append(
                        shares(model.predict(rest, prediction_type="sliding"), anomalous[TRAIN:]))
        for (method, k), scaled in per_method:
            if per_method[((method, k), scaled)]:
                rows.append([f"`{name}`", "scaled" if scaled else "raw", f'"{method}", {k}']
                            + by_kind(per_method[((method, k), scaled)], data))
                print("  ", rows[-1], flush=True)
    table("T2: scoring methods: caught / clean flagged", ["detector", "columns", "scoring_method, scoring_threshold"]
          + list(KINDS) + ["all"], rows)


def largest_quiet_lookback(rows):
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen

    x = np.random.default_rng(0).normal(size=(rows, 2))
    lo, hi = 1, rows  # a fit with lookback lo warns not; one with hi does
    while hi - lo > 1:
        mid = (lo + hi) // 2
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            SlidingEigen(lookback_win=mid).fit(x)
        if any("Fit on at least" in str(w.message) for w in caught):
            hi = mid
        else:
            lo = mid
    return lo


def t3(data):
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen

    quiet = largest_quiet_lookback(TRAIN)
    print(f"\nlargest SlidingEigen lookback_win fitted on {TRAIN} rows without a warning: {quiet}")
    rows = []
    for lookback in (10, 20, 30, 40, quiet, 150):
        make = scaled(lambda: SlidingEigen(lookback_win=lookback))
        results, kept = [], []
        for _, frame, anomalous in data:
            model = make().fit(frame[:TRAIN])
            results.append(shares(model.predict(frame[TRAIN:], prediction_type="sliding"), anomalous[TRAIN:]))
            kept.append(model[-1].steps_[-1][1].base_learner_.pca_.n_components_)
        directions = f"{np.mean(kept):.0f} of {lookback * len(LEVELS)}"
        rows.append([str(lookback) + (" (default)" if lookback == 150 else ""), directions] + by_kind(results, data))
    table(f"T3: SlidingEigen fitted on {TRAIN} scaled rows: caught / clean flagged",
          ["lookback_win", "principal components kept (mean) of a window's values"] + list(KINDS) + ["all"], rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--seed", type=int, default=100)
    parser.add_argument("--only", default="T1,T2,T3")
    parser.add_argument("--detectors", default="")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    data = runs(args.runs, args.seed)
    share = np.mean([a[TRAIN:].mean() for _, _, a in data])
    print(f"{args.runs} runs of {ROWS} rows, {TRAIN} training; anomalous: {pct(share)} of the other rows")
    only = args.only.split(",")
    chosen = detectors()
    if args.detectors:
        chosen = {k: v for k, v in chosen.items() if k.split("(")[0] in args.detectors.split(",")}
    if "T1" in only:
        t1(data, chosen)
    if "T2" in only:
        t2(data, [k.split("(")[0] for k in chosen] if args.detectors else [])
    if "T3" in only:
        t3(data)


if __name__ == "__main__":
    main()
