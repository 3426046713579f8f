"""Engine arima's season on generated monthly (and weekly) series whose yearly swing grows
with the level, and on series whose swing stays the same: mean MASE of engine arima with
its defaults against seasonal naive, engine hws(samples_per_season=m) and statsforecast
AutoARIMA(season_length=m).

    OMP_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/arima_season.py [--series 60]
        [--seed 1] [--sets growing,steady,weekly] [--jobs 3] [--methods "engine arima,seasonal naive"]

Sets (fixed seed per set; --seed picks another draw, for checking on series nobody tuned on):
  growing  monthly, 48 to 300 values, 12 to 24 forecast, all positive: a level that grows
           (or falls) by 0 to 25% a year, a few of them far more, as a random walk with
           drift in the logarithms, times a yearly shape (one to three harmonics, sometimes
           a sharp peak) whose swing is 20% to 30-fold of the off-season, drifting slowly
           from year to year, and multiplicative noise: the swing grows with the level
  steady   the same lengths and horizons: a level on the same paths plus a swing of fixed
           size (additive), with additive noise
  weekly   weekly values, 110 to 600 of them, 13 forecast, a yearly season of 52 of
           either kind

The table gives per set and method the mean and median MASE (mean absolute error over
the in-sample mean absolute difference at lag m), the series more than 1.5x behind the
best other method, the series with a forecast below 0 (every series is positive) and far
below (beneath minus the least value seen), and the seconds per series.  Aims: engine
arima within 1.1x AutoARIMA's mean MASE on the growing sets, no worse than before on the
steady ones.
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd
from joblib import Parallel, delayed


def yearly_shape(rng, m):
    """m values of a yearly shape, mean 0, largest minus least 1."""
    t = np.arange(m)
    s = np.zeros(m)
    for k in range(1, rng.integers(1, 4) + 1):
        s += rng.uniform(0.2, 1.0) / k * np.cos(2 * np.pi * k * t / m + rng.uniform(0, 2 * np.pi))
    if rng.random() < 0.35:
        s += rng.uniform(0.5, 1.5) * np.exp(-0.5 * ((t - rng.uniform(0, m)) / (m * rng.uniform(0.04, 0.1))) ** 2)
    s -= s.mean()
    return s / (s.max() - s.min())


def level_path(rng, n, m):
    """Logarithm of a positive level: a random walk with drift (per step)."""
    g = rng.uniform(-0.03, 0.25) / m
    if rng.random() < 0.15:
        g = rng.uniform(0.25, 0.45) / m
    step_sd = rng.uniform(0.002, 0.02)
    return np.cumsum(g + rng.normal(0, step_sd, n))


def series(kind, rng, m, lengths, horizons):
    n = int(rng.integers(*lengths))
    h = int(rng.choice(horizons))
    total = n + h
    t = np.arange(total)
    base = rng.choice([30.0, 800.0, 20000.0])
    logl = level_path(rng, total, m)
    shape = yearly_shape(rng, m)
    # The shape drifts a little from year to year.
    drift = np.cumsum(rng.normal(0, 0.03, (total // m + 2, m)), axis=0)[t // m, t % m]
    if kind == "growing":
        amp = np.log(rng.choice([1.2, 2.0, 4.0, 10.0, 30.0]))
        y = base * np.exp(logl + amp * (shape[t % m] + drift) + rng.normal(0, rng.uniform(0.02, 0.1), total))
    else:
        level = base * np.exp(logl)
        amp = rng.uniform(0.2, 1.0) * level[:n].mean()
        y = level + amp * (shape[t % m] + drift) + rng.normal(0, rng.uniform(0.02, 0.08) * level[:n].mean(), total)
        y = y - min(0.0, y.min()) + 0.05 * level[:n].mean()
    return y[:n], y[n:]


def make_set(name, count, seed):
    rng = np.random.default_rng([seed, {"growing": 1, "steady": 2, "weekly": 3}[name]])
    out = []
    for i in range(count):
        if name == "weekly":
            kind = "growing" if i % 2 == 0 else "steady"
            out.append((*series(kind, rng, 52, (110, 601), [13]), 52))
        else:
            out.append((*series(name, rng, 12, (48, 301), [12, 18, 24]), 12))
    return out


def mase(actual, forecast, train, m):
    scale = np.mean(np.abs(train[m:] - train[:-m])) if len(train) > m else np.mean(np.abs(np.diff(train)))
    return float(np.mean(np.abs(np.asarray(forecast, float) - actual)) / scale)


def engine_arima(train, m, h):
    from velmora.deps.sesko import forecasters

    model = forecasters.arima()
    model.update_model(list(range(len(train))), train.tolist())
    last = model.last_time_updated
    return [model.forecast_at(last + k) for k in range(1, h + 1)]


def engine_hws(train, m, h):
    from velmora.deps.sesko import forecasters

    model = forecasters.hws(samples_per_season=m)
    model.update_model(list(range(len(train))), train.tolist())
    last = model.last_time_updated
    return [model.forecast_at(last + k) for k in range(1, h + 1)]


def seasonal_naive(train, m, h):
    return [train[len(train) - m + (k % m)] for k in range(h)]


def auto_arima(train, m, h):
    from statsforecast.models import AutoARIMA

    return AutoARIMA(season_length=m).fit(train).predict(h)["mean"]


METHODS = {"engine arima": engine_arima, "seasonal naive": seasonal_naive, "engine hws(m)": engine_hws,
           "AutoARIMA": auto_arima}


def run_one(train, test, m, methods):
    warnings.simplefilter("ignore")
    out = {}
    for label in methods:
        start = time.perf_counter()
        f = np.asarray(METHODS[label](train, m, len(test)), float)
        seconds = time.perf_counter() - start
        out[label] = (mase(test, f, train, m), bool(np.any(f < 0)), bool(np.any(f < -train.min())), seconds)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--series", type=int, default=60)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--sets", default="growing,steady,weekly")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--methods", default=",".join(METHODS))
    args = parser.parse_args()
    methods = [s.strip() for s in args.methods.split(",") if s.strip()]
    warnings.simplefilter("ignore")
    if "AutoARIMA" in methods:
        auto_arima(np.arange(1.0, 50.0), 12, 3)  # compile once
    pd.set_option("display.width", 200)
    for name in filter(None, args.sets.split(",")):
        data = make_set(name, args.series, args.seed)
        results = Parallel(n_jobs=args.jobs)(delayed(run_one)(tr, te, m, methods) for tr, te, m in data)
        rows = []
        for label in methods:
            scores = np.array([r[label][0] for r in results])
            others = [o for o in methods if o != label]
            behind = sum(r[label][0] > 1.5 * min(r[o][0] for o in others) for r in results) if others else 0
            rows.append(pd.Series({
                "mean MASE": scores.mean(), "median MASE": np.median(scores),
                "> 1.5x best other": behind,
                "forecast < 0": sum(r[label][1] for r in results),
                "far below 0": sum(r[label][2] for r in results),
                "s/series": np.mean([r[label][3] for r in results]),
            }, name=label))
        table = pd.DataFrame(rows)
        print(f"\n== {name}: {len(data)} series (seed {args.seed})")
        print(table.to_string(float_format=lambda v: f"{v:8.3f}"))
        if "AutoARIMA" in methods and "engine arima" in methods:
            a, b = table.loc["engine arima"], table.loc["AutoARIMA"]
            print(f"   engine arima / AutoARIMA: mean MASE {a['mean MASE'] / b['mean MASE']:.3f}, "
                  f"time {a['s/series'] / b['s/series']:.3f}")


if __name__ == "__main__":
    main()
