"""Share of clean windows each anomaly family flags at its default threshold.

    PYTHONPATH=. .venv/bin/python bench/anomaly_clean.py [--rows N] [--seeds N] [--quick]

The series holds no anomaly: hourly readings of two related columns (a daily cycle, a
weaker weekly one and noise).  Each detector is trained on the leading rows and labels
the trailing ones, so every window it flags is a false alarm:

- the runner (`surge_console_wrapper`, STREAM mode, the trailing 30% scored window by
  window, lookback 12, every other setting at its default: Chi-Square scoring with
  threshold 10) for each family and estimator that labels windows (the relationship
  family scores only: it needs IID scoring, which gives no labels);
- the preset pipelines and the windowed estimators at their own defaults, fitted on the
  leading 70% and labelling the rest (`prediction_type="sliding"`).

Prints one markdown table: the share of scored windows labelled -1, as the mean over
the seeds (and the largest seed's share).
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd


def clean_series(rows, seed):
    rng = np.random.default_rng(seed)
    hours = np.arange(rows)
    day = np.sin(2 * np.pi * hours / 24)
    week = 0.3 * np.sin(2 * np.pi * hours / (24 * 7))
    cpu = 50 + 10 * day + 5 * week + rng.normal(scale=1.0, size=rows)
    latency = 20 + 0.4 * (cpu - 50) + rng.normal(scale=0.5, size=rows)
    return pd.DataFrame({"Time": pd.date_range("2024-01-01", periods=rows, freq="h"),
                         "cpu": cpu, "latency": latency})


def runner_cases():
    from velmora.deps.zarn.time_series.utils import types

    cases = [("PredAD", "PredAD", {}), ("DeepAD (3 members)", "DeepAD", {"num_estimators": 3})]
    for member in types.WindowADAlgorithmType:
        cases.append((f"WindowAD {member.value}", "WindowAD", {"anomaly_estimator": member}))
    for member in types.ReconstructADAlgorithmType:
        cases.append((f"ReconstructAD {member.value}", "ReconstructAD", {"anomaly_estimator": member}))
    return cases


def runner_share(frame, family, extra):
    from velmora.deps.zarn.time_series.surge_console import surge_console_wrapper

    result = surge_console_wrapper(frame, algorithm_type=family, lookback_win=12, execution_mode="Stream",
                                   train_test_split_ratio=0.3, prediction_type="sliding", time_column="Time",
                                   feature_columns=["cpu", "latency"], target_columns=["cpu", "latency"],
                                   total_execution_time=60, **extra)
    if "result" not in result:
        raise RuntimeError(f"{family} {extra}: {result}")
    labels = np.array([label for r in result["result"] for label in r["value"]["anomaly_label"]])
    return float(np.mean(labels == -1))


def estimator_cases():
    from velmora.anomaly_detection.estimators.marlo_ts.pred_ad._grove_vote import GroveVote
    from velmora.anomaly_detection.estimators.marlo_ts.relationship_ad._tangle_web import TangleWeb
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._sliding_window import SlidingEigen, SlidingNeighbor
    from velmora.anomaly_detection.estimators.marlo_ts.window_ad._solitude_scan import SolitudeScan

    return [("MarginPane", MarginPane), ("SolitudeScan", SolitudeScan), ("GroveVote", GroveVote),
            ("TangleWeb", TangleWeb), ("SlidingEigen", SlidingEigen), ("SlidingNeighbor", SlidingNeighbor)]


def estimator_share(frame, cls):
    X = frame[["cpu", "latency"]].to_numpy()
    cut = int(len(X) * 0.7)
    labels = np.asarray(cls().fit(X[:cut]).predict(X[cut:], prediction_type="sliding"))
    return float(np.mean(labels == -1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--seeds", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="one seed, no DeepAD")
    args = parser.parse_args()
    seeds = range(1 if args.quick else args.seeds)
    frames = [clean_series(args.rows, seed) for seed in seeds]
    rows = []
    warnings.simplefilter("ignore")
    for name, family, extra in runner_cases():
        if args.quick and family == "DeepAD":
            continue
        t0 = time.perf_counter()
        shares = [runner_share(f, family, extra) for f in frames]
        rows.append((f"runner: {name}", shares, time.perf_counter() - t0))
    for name, cls in estimator_cases():
        t0 = time.perf_counter()
        shares = [estimator_share(f, cls) for f in frames]
        rows.append((f"{name}()", shares, time.perf_counter() - t0))
    print(f"clean series: {args.rows} hourly rows, 2 columns, {len(frames)} seed(s); trailing 30% scored\n")
    print("| detector | clean windows flagged (mean) | largest | seconds |")
    print("|---|---|---|---|")
    for name, shares, seconds in rows:
        print(f"| {name} | {100 * np.mean(shares):.1f}% | {100 * np.max(shares):.1f}% | {seconds:.1f} |")


if __name__ == "__main__":
    main()
