"""Forecasts of generated hourly series with a strong daily shape, as a demand planner's
hourly set has them: CadenceModel arima, hw and bats with their defaults (the log
transform on), the engine's arima, bats and hws(samples_per_season=24), and bats started
on all the training values of ln(v + 2) and told of the transform (as CadenceModel starts
it), against seasonal naive.

Each series has 700 to 960 hourly values: a daily shape (a few harmonics of the day,
some with a sharp peak), a level that moves in straight pieces (two to four of them), a
noise of its own (AR(1)), and one of four scales: values of about 10 to 24 (a
temperature), counts with quiet nights (20 to 5,000 by day), a load that never comes
near zero, and a reading that sits at 10 at night whose day fades to nothing over the
last days before the held-out ones.  The last 48 values are held out; every method is fitted on the rest and
forecasts 48 steps.  The table gives, per method, the mean and median MASE (mean
absolute error over the in-sample mean absolute difference at lag 24), the mean sMAPE
(percent), the series whose MASE is more than twice seasonal naive's, the series with a
forecast below 0 (every series is >= 0) and the time per series.

--set counts measures another set instead: 700 hourly counts (and 48 held out) with
quiet nights of 20 to 50 and busy days of up to about 4,900, whose size changes from day
to day, some with quieter weekends, a slow rise or fall, a few quiet days (holidays).
--set late: 700 hourly counts (and 48 held out) whose busy hours are 100 times the quiet
ones, and move one to four hours later over the last day before the held-out ones.
--set weekly: 300 to 1,000 weekly values with a level in straight pieces and a yearly
shape of 52 weeks (none, weak or clear); 13 held out, MASE at lag 52.

    PYTHONPATH=. .venv/bin/python bench/hourly_daily_shape.py [--series 60] [--seed 1]
        [--set mixed|counts|late|weekly] [--methods "CadenceModel arima,seasonal naive"]

--seed picks the set: fixes of the engine were tuned on seed 0; report seed 1 (or any
other) as the set they were not tuned on.
"""
import argparse
import time
import warnings

import numpy as np
import pandas as pd

from velmora.deps.sesko import forecasters
from velmora.tolmar.cadence_models import CadenceModel

H = 48
M = 24


def daily_shape(rng):
    """24 values in [0, 1]: one to three harmonics of the day, sometimes a sharp peak."""
    hour = np.arange(M)
    shape = np.zeros(M)
    for k in range(1, rng.integers(2, 4) + 1):
        shape += rng.uniform(0.2, 1.0) / k * np.cos(2 * np.pi * k * hour / M + rng.uniform(0, 2 * np.pi))
    if rng.random() < 0.4:
        shape += rng.uniform(0.5, 1.5) * np.exp(-0.5 * ((hour - rng.uniform(6, 20)) / rng.uniform(1.0, 2.5)) ** 2)
    shape -= shape.min()
    return shape / shape.max()


def level_pieces(rng, n):
    """A level made of two to four straight pieces, starting at 0."""
    cuts = np.sort(rng.choice(np.arange(100, n - 100), size=rng.integers(1, 4), replace=False))
    slopes = rng.normal(scale=1.0, size=len(cuts) + 1) / n
    level = np.zeros(n)
    edges = np.concatenate([[0], cuts, [n]])
    for i, (a, b) in enumerate(zip(edges, edges[1:])):
        start = level[a - 1] if a > 0 else 0.0
        level[a:b] = start + slopes[i] * np.arange(1, b - a + 1)
    return level


def ar1(rng, n, phi, scale):
    e = rng.normal(scale=scale, size=n)
    out = np.empty(n)
    out[0] = e[0]
    for t in range(1, n):
        out[t] = phi * out[t - 1] + e[t]
    return out


def one_series(rng):
    n = int(rng.integers(700, 961))
    t = np.arange(n)
    shape = daily_shape(rng)[(t + rng.integers(M)) % M]
    level = level_pieces(rng, n)
    kind = rng.integers(4)
    if kind == 0:
        # about 10 to 24: a daily swing of 5 to 10 on a base of 11 to 14, a level that moves
        # by a few degrees, smooth noise
        low, swing = rng.uniform(11, 14), rng.uniform(5, 10)
        y = low + swing * shape + 3.0 * level + ar1(rng, n, rng.uniform(0.5, 0.95), rng.uniform(0.1, 0.4))
    elif kind == 1:
        # counts with quiet nights: a sharp day over a night of a hundredth of it
        peak = np.exp(rng.uniform(np.log(20), np.log(5000)))
        day = 0.01 + shape ** rng.uniform(1.5, 3.0)
        y = peak * day * np.exp(level + ar1(rng, n, 0.6, rng.uniform(0.05, 0.2)))
        y = np.round(np.maximum(y, 0.0))
    elif kind == 2:
        # a load well away from zero
        base = np.exp(rng.uniform(np.log(50), np.log(2000)))
        y = base * (1.0 + 0.4 * shape + 0.5 * level + ar1(rng, n, rng.uniform(0.5, 0.9), 0.02))
        y = np.maximum(y, 0.0)
    else:
        # a reading of at least 10 (where it sits at night) with a day of 20 to 3,000 above
        # it, whose day fades to nothing over the last one to six days
        fade_from = n - H - int(rng.integers(24, 150))
        fade = np.clip(1.0 - rng.uniform(0.005, 0.03) * (t - fade_from), 0.0, 1.0)
        y = 10 + np.exp(rng.uniform(np.log(20), np.log(3000))) * shape * fade * np.exp(ar1(rng, n, 0.5, 0.05))
        y = np.round(np.maximum(y, 10.0), 1)
    return ("temperature", "counts", "load", "fading")[kind], y


def busy_days(rng, n=700 + H):
    """Hourly counts: nights of 20 to 50, a day of one or two humps whose size changes from
    day to day (quieter weekends, a slow rise or fall, a few quiet days) up to about 4,900."""
    t = np.arange(n)
    hour, day = t % M, t // M
    days = day[-1] + 1
    shape = np.exp(-0.5 * ((hour - rng.uniform(9, 17)) / rng.uniform(1.0, 5.0)) ** 2)
    if rng.random() < 0.5:
        shape += rng.uniform(0.3, 1.0) * np.exp(-0.5 * ((hour - rng.uniform(7, 19)) / rng.uniform(0.8, 2.0)) ** 2)
    size = np.exp(rng.normal(scale=rng.uniform(0.05, 0.6), size=days))
    if rng.random() < 0.5:
        size *= np.exp(np.linspace(0.0, rng.uniform(-1.0, 1.0), days))
    if rng.random() < 0.6:
        size *= np.where((np.arange(days) + rng.integers(7)) % 7 >= 5, rng.uniform(0.05, 1.0), 1.0)
    for _ in range(rng.integers(0, 3)):
        size[rng.integers(days)] *= rng.uniform(0.0, 0.2)
    night = rng.uniform(20, 50, n) if rng.random() < 0.5 else np.full(n, rng.uniform(20, 50))
    rate = night + rng.uniform(1000, 4850) * shape / shape.max() * (size / size.max())[day]
    return "counts", (rng.poisson(rate) if rng.random() < 0.5 else np.round(rate)).astype(float)


def late_days(rng, n=700 + H):
    """Hourly counts whose busy hours are 100 times the quiet ones (nights of 20 to 50), a
    day whose size changes from day to day, and busy hours that move one to four hours
    later over the last day before the held-out ones (a clock change, new opening hours)
    and stay there."""
    t = np.arange(n)
    day = t // M
    centre, width = rng.uniform(10, 14), rng.uniform(2, 3.5)
    hour = (t + rng.integers(M)) % M
    centre = np.where(t >= n - H - rng.integers(12, 36), centre + rng.uniform(1, 4), centre)
    size = np.exp(rng.normal(scale=0.3, size=day[-1] + 1))
    quiet = rng.uniform(20, 50)
    rate = quiet * (1 + 99 * np.exp(-0.5 * ((hour - centre) / width) ** 2) * (size / size.max())[day])
    return "late", rng.poisson(rate).astype(float)


def weekly(rng):
    """Weekly values as a sales or visits series has them: 300 to 1,000 weeks, a level that
    moves in straight pieces, a yearly shape of 52 weeks (weak in some series, none in
    others), noise of its own; the last 13 held out."""
    n = int(rng.integers(300, 1001))
    t = np.arange(n)
    level = np.exp(rng.uniform(np.log(100), np.log(20000)))
    year = rng.choice([0.0, rng.uniform(0.02, 0.1), rng.uniform(0.1, 0.4)])
    shape = np.cos(2 * np.pi * (t + rng.integers(52)) / 52) + 0.5 * np.cos(4 * np.pi * t / 52 + rng.uniform(0, 6))
    y = level * np.exp(2.0 * level_pieces(rng, n) + year * shape + ar1(rng, n, rng.uniform(0.3, 0.9), 0.05))
    return "weekly", np.round(y, 1)


SETS = {"mixed": (one_series, 24, 48), "counts": (busy_days, 24, 48), "late": (late_days, 24, 48),
        "weekly": (weekly, 52, 13)}


def series_set(count, seed, which="mixed"):
    rng = np.random.default_rng(seed)
    make = SETS[which][0]
    return [make(rng) for _ in range(count)]


def smape(actual, forecast):
    return float(100 * np.mean(2 * np.abs(actual - forecast) / np.maximum(np.abs(actual) + np.abs(forecast), 1e-12)))


def mase(actual, forecast, train, m=None):
    m = m or M
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    return float(np.mean(np.abs(actual - forecast)) / scale) if scale > 0 else float("nan")


def cadence(algorithm):
    def run(train):
        model = CadenceModel(algorithm=algorithm, prediction_horizon=H)
        model.fit(train.reshape(-1, 1))
        return np.asarray(model.predict(), float).ravel()

    return run


def engine(make):
    def run(train):
        model = make()
        model.update_model(list(range(len(train))), list(train))
        return np.array([model.forecast_ahead(h) for h in range(1, H + 1)])

    return run


def logged(make):
    """The engine on ln(v + 2), started on every training value and told of the transform,
    as CadenceModel starts it; forecasts turned back."""
    def run(train):
        model = make(training_sample_size=len(train), log_offset=2.0)
        model.update_model(list(range(len(train))), list(np.log(train + 2.0)))
        return np.exp([model.forecast_ahead(h) for h in range(1, H + 1)]) - 2.0

    return run


def seasonal_naive(train):
    return np.array([train[len(train) - M + (h - 1) % M] for h in range(1, H + 1)])


METHODS = [
    ("CadenceModel arima", cadence("arima")),
    ("CadenceModel hw", cadence("hw")),
    ("CadenceModel bats", cadence("bats")),
    ("engine arima()", engine(lambda: forecasters.arima())),
    ("engine bats()", engine(lambda: forecasters.bats())),
    ("engine hws(samples_per_season=m)", engine(lambda: forecasters.hws(samples_per_season=M))),
    ("engine bats on ln(v + 2) (started on all; log_offset=2)", logged(forecasters.bats)),
    ("seasonal naive", seasonal_naive),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--series", type=int, default=60, help="series in the set")
    parser.add_argument("--seed", type=int, default=1, help="the set (fixes were tuned on seed 0)")
    parser.add_argument("--set", default="mixed", choices=list(SETS),
                        help="mixed: the four kinds of series; counts: busy days over quiet nights; late: busy "
                             "hours 100 times the quiet ones that move later before the held-out days; weekly: "
                             "weekly values with a yearly shape, 13 held out")
    parser.add_argument("--methods", default="", help="comma-separated labels of the methods to run (default all)")
    args = parser.parse_args()
    global M, H
    M, H = SETS[args.set][1:]
    warnings.simplefilter("ignore")
    chosen = [m for m in METHODS if not args.methods or m[0] in args.methods.split(",")]
    data = series_set(args.series, args.seed, args.set)
    naive = [mase(y[-H:], seasonal_naive(y[:-H]), y[:-H]) for _, y in data]
    rows = []
    for label, fn in chosen:
        scores, percents, below, seconds = [], [], 0, 0.0
        for _, y in data:
            train, test = y[:-H], y[-H:]
            start = time.perf_counter()
            forecast = fn(train)
            seconds += time.perf_counter() - start
            finite = np.all(np.isfinite(forecast))
            scores.append(mase(test, forecast, train) if finite else float("inf"))
            percents.append(smape(test, forecast) if finite else 200.0)
            below += int(np.min(forecast) < 0)
        scores = np.array(scores)
        rows.append({"method": label, "mean MASE": f"{np.mean(scores):.3f}", "median MASE": f"{np.median(scores):.3f}",
                     "mean sMAPE": f"{np.mean(percents):.1f}",
                     "> 2x naive": int(np.sum(scores > 2 * np.array(naive))), "below 0": below,
                     "ms per series": f"{1000 * seconds / len(data):.0f}"})
    kinds = pd.Series([k for k, _ in data]).value_counts().to_dict()
    print(f"== {len(data)} generated series (set {args.set}, seed {args.seed}; {kinds}), "
          f"{H} held out: MASE (lag {M}), series with a forecast below 0")
    pd.set_option("display.width", 200)
    print(pd.DataFrame(rows).set_index("method").to_string())


if __name__ == "__main__":
    main()
