"""Timings of velmora.deps.zarn.utils.period_probe against plain numpy/pandas/statsmodels.

    PYTHONPATH=. .venv/bin/python bench/period_probe.py [--repeat N]

1. recommend_lookback on a series of 10,000 points, against a straightforward
   numpy/pandas rendering of the same steps written here (same scipy periodogram,
   same scikit-learn scorers, same joblib back-end), ranked and unranked; then what
   the ranking step (opt_order=True) costs against the unranked answer, at 1,392 rows
   and at 4 x 1,392 rows.
2. acf on 100,000 points against statsmodels.tsa.stattools.acf (one lag, and the
   first 40 lags, with statsmodels' direct and FFT methods).
Each line prints our time, the peer's time and peer / ours (above 1: we are faster).
"""
import argparse
import math
import time
import warnings

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from scipy import signal
from sklearn.ensemble import RandomForestRegressor
from sklearn.feature_selection import f_regression, mutual_info_regression
from sklearn.model_selection import cross_val_score
from statsmodels.tsa import stattools

from velmora.deps.zarn.utils import period_probe as pp


# ---------------------------------------------------------------- reference rendering

def ref_zero_crossing(sig):
    s = sig - np.mean(sig)
    idx = np.nonzero((s[1:] >= 0) & (s[:-1] < 0))[0]
    crossings = idx - s[idx] / (s[idx + 1] - s[idx])
    return np.mean(np.diff(crossings)) if len(crossings) > 1 else float("nan")


def ref_spectrum(sig, fs):
    s = sig - np.mean(sig)
    f, p = signal.periodogram(s, fs, window="hann", scaling="spectrum")
    if len(f) < 2 or not np.all(np.isfinite(p)):
        return float("nan")
    k = np.argsort(np.abs(p))[::-1][1]
    freq = f[k] if f[k] != 0 else f[1]
    return 1 / freq


def ref_importance(ts, lookback=1, step_ahead=1):
    df = pd.DataFrame({"signal": ts})
    names = ["signal"]
    with warnings.catch_warnings():
        # The frame grows column by column, as the steps describe it.
        warnings.simplefilter("ignore", pd.errors.PerformanceWarning)
        for lag in range(1, lookback):
            names.append("signal_" + str(lag))
            df["signal_" + str(lag)] = df["signal"].shift(lag)
        df["y"] = df["signal"].shift(-1 * step_ahead)
    df = df.dropna()
    if len(df) > 3000:
        df = df.sample(n=3000, random_state=1)
    X, y = df[names].values, df["y"].values
    scores = []
    for fn in (lambda: np.max(f_regression(X, y, force_finite=False)[0]),
               lambda: np.max(mutual_info_regression(X, y, random_state=0)),
               lambda: np.mean(cross_val_score(RandomForestRegressor(n_estimators=20, max_depth=4, random_state=0),
                                               X, y, cv=5, scoring="neg_mean_absolute_error"))):
        try:
            scores.append(fn())
        except Exception:
            scores.append(float("nan"))
    return scores + [step_ahead, lookback]


def ref_order(X, column, candidates, n_jobs):
    candidates = [c for c in candidates if c <= 800]
    records = Parallel(n_jobs=n_jobs)(delayed(ref_importance)(X[:, column], lookback=c) for c in candidates)
    df = pd.DataFrame(records).replace([np.inf, -np.inf], np.nan).dropna()
    if len(df) == 0:
        return candidates
    avg = df[[0, 1, 2]].rank().mean(axis=1)
    return list(df[4].loc[avg.sort_values(ascending=False).index].values)


def ref_recommend(X, column, opt_order, max_lookback=200, n_jobs=-1):
    sig = X[:, column]
    cands = []
    v = ref_zero_crossing(sig)
    if not (math.isnan(v) or math.isinf(v)):
        cands.append(int(round(v)))
    for p in (365, 30, 7, 1):
        v = ref_spectrum(sig, p)
        if not (math.isnan(v) or math.isinf(v)):
            cands.append(int(round(v)))
        if p > 1.0:
            cands.append(int(p))
    cands = sorted(c for c in set(cands) if c < X.shape[0])
    cands = [c for c in cands if c not in (0, 1)] if len(cands) > 1 else [1 if c == 0 else c for c in cands]
    if cands and max(cands) > max_lookback > 0:
        cands = [c for c in cands if c <= max_lookback]
    if not cands:
        return [8]
    if opt_order:
        workers = n_jobs if n_jobs != -1 else max(1, __import__("multiprocessing").cpu_count() - 1)
        return ref_order(X, column, cands, workers)
    return cands


# ---------------------------------------------------------------- timing

def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return min(times), out


def line(name, ours, peer):
    print(f"{name:<58} ours {ours * 1e3:10.3f} ms   peer {peer * 1e3:10.3f} ms   peer/ours {peer / ours:7.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(0)

    n = 10_000
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / 24) + 0.5 * np.sin(2 * np.pi * t / 168) + 0.3 * rng.standard_normal(n)
    X = x.reshape(-1, 1)
    print(f"recommend_lookback, {n} points")
    for opt_order, n_jobs in ((False, 1), (True, 1), (True, -1)):
        # Warm the worker pool once so that both sides time the same steady state.
        pp.recommend_lookback(X, 0, opt_order=opt_order, n_jobs=n_jobs)
        ours, a = best_of(lambda: pp.recommend_lookback(X, 0, opt_order=opt_order, n_jobs=n_jobs), args.repeat)
        peer, b = best_of(lambda: ref_recommend(X, 0, opt_order, n_jobs=n_jobs), args.repeat)
        assert [int(v) for v in a] == [int(v) for v in b], (a, b)
        line(f"  opt_order={opt_order}, n_jobs={n_jobs}", ours, peer)

    print("  cost of the ranking step (ours, one job), an hourly series at n and 4n rows:")
    for rows in (1_392, 4 * 1_392):
        h = np.arange(rows)
        Xr = (np.sin(2 * np.pi * h / 24) + 0.5 * np.sin(2 * np.pi * h / 168)
              + 0.3 * rng.standard_normal(rows)).reshape(-1, 1)
        ranked, cands = best_of(lambda: pp.recommend_lookback(Xr, 0, opt_order=True, n_jobs=1), args.repeat)
        plain, _ = best_of(lambda: pp.recommend_lookback(Xr, 0, opt_order=False), args.repeat)
        print(f"    {rows:>6} rows, {len(cands)} candidates: opt_order=True {ranked:8.3f} s   "
              f"opt_order=False {plain * 1e3:8.3f} ms   ranked/unranked {ranked / plain:9.0f}")

    print("  parts (ranking excluded):")
    ours, _ = best_of(lambda: pp.freq_zero_crossing(x), max(args.repeat, 20))
    peer, _ = best_of(lambda: ref_zero_crossing(x), max(args.repeat, 20))
    line("    freq_zero_crossing", ours, peer)
    ours, _ = best_of(lambda: pp.lookback_feature_importance(x, lookback=168), args.repeat)
    peer, _ = best_of(lambda: ref_importance(x, lookback=168), args.repeat)
    line("    lookback_feature_importance, lookback 168", ours, peer)

    n = 100_000
    y = np.cumsum(rng.standard_normal(n))
    print(f"acf, {n} points")
    reps = max(args.repeat, 10)
    ours, a = best_of(lambda: pp.acf(y, 12), reps)
    peer, b = best_of(lambda: stattools.acf(y, nlags=12, fft=True)[12], reps)
    assert abs(a - b) < 1e-9
    line("  lag 12 (statsmodels fft=True, nlags=12)", ours, peer)
    peer, _ = best_of(lambda: stattools.acf(y, nlags=12, fft=False)[12], reps)
    line("  lag 12 (statsmodels fft=False, nlags=12)", ours, peer)
    ours, a = best_of(lambda: [pp.acf(y, k) for k in range(41)], reps)
    peer, b = best_of(lambda: stattools.acf(y, nlags=40, fft=True), reps)
    assert np.allclose(a, b, rtol=1e-9)
    line("  lags 0..40 (statsmodels fft=True)", ours, peer)
    peer, _ = best_of(lambda: stattools.acf(y, nlags=40, fft=False), reps)
    line("  lags 0..40 (statsmodels fft=False)", ours, peer)


if __name__ == "__main__":
    main()
