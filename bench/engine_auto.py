"""The engine's automatic model against its own candidates, each run alone.

For every series the last h values are held out. `auto` is fed the rest one value at a
time with its defaults (and, as bench/engine.py runs it, started on all of them); then
each of its candidates (`candidates()`, copies where the model stands) forecasts the
held-out values alone. The table gives MASE (mean absolute error over the in-sample
mean absolute seasonal difference; lag 1 where the series has no season) and the time of
feeding and forecasting; `auto/best` is auto's MASE over its best candidate's. The aim:
auto within 1.15 times its best candidate. For reference, the engine's Holt-Winters
(season searched up to the series' season) and ARIMA, each alone with its defaults.

A second table scores the same models over several forecast windows instead of one:
the last K windows of h values each (origins h apart), auto fed one value at a time up
to each origin; MASE averaged over the windows, and auto over the candidate with the
least average; and the same for auto started on all the values before each origin.
One window of a few dozen values often favours one candidate by chance
(on co2 ARIMA wins the last window, Holt-Winters the three before it).

A third table: the time of auto with its defaults fed a synthetic monthly series one
value at a time, as n grows 4x. A fourth: on short series (n and 4n, one batch) the time
of auto against its candidates alone and against hws, arima and bats alone, and of
CadenceModel(algorithm="autoforecaster") fitted on the same values and asked for 12, and of
auto given the same values one update at a time (which must give the very model the batch
gives: "same model" compares their pickles).

Series: those of bench/engine.py (airline, a generated half-hourly solar output, the
statsmodels data sets co2, sunspots, nile, elnino, macrodata) and new ones: statsmodels'
danish_data (money, quarterly) and interest_inflation (inflation, quarterly), and
generated half-hourly demand with daily and weekly seasons (six weeks), monthly sales
with a multiplicative season, a minute heart rate (AR(2) around a drifting level) and a
business-day share price (random walk with drift); with pmdarima installed (bench
requirements), the series it bundles: wine sales, wool, half-hourly demand, lynx, heart
rate, population and share prices.

    PYTHONPATH=. .venv/bin/python bench/engine_auto.py
"""
import argparse
import os
import pickle
import statistics
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine import load_series  # noqa: E402

from velmora.deps.sesko import forecasters  # noqa: E402


def half_hourly_demand(weeks=6, seed=1):
    rng = np.random.default_rng(seed)
    n = weeks * 336
    t = np.arange(n)
    slot, day = t % 48, (t // 48) % 7
    daily = 1.0 + 0.35 * np.sin(2 * np.pi * (slot - 14) / 48) + 0.15 * np.sin(4 * np.pi * slot / 48)
    weekly = np.where(day >= 5, 0.8, 1.0)
    e = rng.normal(size=n)
    u = np.zeros(n)
    for i in range(1, n):
        u[i] = 0.9 * u[i - 1] + 0.03 * e[i]
    return 5000 * daily * weekly * np.exp(u)


def monthly_sales(years=15, seed=2):
    rng = np.random.default_rng(seed)
    t = np.arange(12 * years)
    season = 1 + 0.25 * np.sin(2 * np.pi * t / 12) + 0.1 * np.cos(4 * np.pi * t / 12)
    return (20000 + 40 * t) * season * np.exp(rng.normal(scale=0.08, size=t.size))


def heart_rate(n=1000, seed=3):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n)
    u = np.zeros(n)
    for i in range(2, n):
        u[i] = 1.2 * u[i - 1] - 0.35 * u[i - 2] + 0.8 * e[i]
    return 70 + np.cumsum(rng.normal(scale=0.05, size=n)) + u


def share_price(n=980, seed=4):
    rng = np.random.default_rng(seed)
    return 100 * np.exp(np.cumsum(0.0004 + 0.015 * rng.normal(size=n)))


def new_series():
    import statsmodels.api as sm

    danish = sm.datasets.danish_data.load_pandas().data["lrm"].to_numpy(float)
    inflation = sm.datasets.interest_inflation.load_pandas().data["Dp"].to_numpy(float)
    return [
        ("danish money (quarterly)", danish, 4, 8),
        ("inflation (quarterly)", inflation, 4, 8),
        ("demand (half-hourly, 6 weeks)", half_hourly_demand(), 336, 48),
        ("sales (monthly, multiplicative)", monthly_sales(), 12, 24),
        ("heart rate (minutes)", heart_rate(), 1, 30),
        ("share price (business days)", share_price(), 5, 20),
    ] + bundled_series()


def bundled_series():
    """The data sets bundled with pmdarima (a benchmark requirement: loaded from the
    package, never fetched), when it is installed."""
    try:
        from pmdarima import datasets as pm
    except ImportError:
        print("(pmdarima is not installed: its bundled series are left out)")
        return []
    close = pm.load_msft()["Close"].to_numpy(float)
    return [
        ("pm wineind (monthly)", pm.load_wineind().astype(float), 12, 24),
        ("pm woolyrnq (quarterly)", pm.load_woolyrnq().astype(float), 4, 8),
        ("pm taylor (half-hourly, 12 weeks)", pm.load_taylor().astype(float), 336, 48),
        ("pm lynx (yearly)", pm.load_lynx().astype(float), 1, 10),
        ("pm heartrate (minutes)", pm.load_heartrate().astype(float), 1, 10),
        ("pm austres (quarterly)", pm.load_austres().astype(float), 4, 8),
        ("pm msft (business days, last 980)", close[-980:], 5, 20),
    ]


def mase(train, test, forecast, m):
    m = max(1, m) if len(train) > 2 * max(1, m) else 1
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    return float(np.mean(np.abs(np.asarray(forecast, float) - test)) / scale)


def fed(model, train, h, one_by_one=True):
    if one_by_one:
        for t, v in enumerate(train.tolist()):
            model.update_model(t, v)
    else:
        model.update_model(list(range(len(train))), train.tolist())
    return [model.forecast_ahead(k) for k in range(1, h + 1)]


def kind_of(model):
    """The kind an engine model's repr names: "<engine model hws(...)>" -> "hws"."""
    return repr(model).split("(")[0].split()[-1]


def candidate_scores(model, train, test, h, m):
    """MASE of each of an auto model's candidates (model.candidates()), forecasting alone
    from where the model stands."""
    out = []
    for copy, error in model.candidates():
        forecast = [copy.forecast_ahead(k) for k in range(1, h + 1)]
        out.append((kind_of(copy), mase(train, test, forecast, m), error))
    return out


def rolling_report(only, windows):
    """auto and its candidates over the last `windows` forecast windows of each series:
    fed one value at a time up to each origin, and started on all the values before each
    origin (as CadenceModel(algorithm="autoforecaster") starts it on up to 1,000-2,200 rows)."""
    print(f"\n== over the last {windows} windows of h values: mean MASE")
    print(f"{'series':34s}{'auto (one at a time)':>22s}{'best candidate':>16s}{'auto/best':>10s}"
          f"{'auto (all-data start)':>23s}{'best candidate':>16s}{'auto/best':>10s}   auto (one at a time) per window")
    ratios, ratios_all = [], []
    for name, y, m, h in selected(only):
        y = np.asarray(y, float)
        origins = [len(y) - j * h for j in range(windows, 0, -1)]
        model, fed_to = forecasters.auto(), 0
        scores = {"one": ([], {}), "all": ([], {})}
        for origin in origins:
            for t in range(fed_to, origin):
                model.update_model(t, float(y[t]))
            fed_to = origin
            started = forecasters.auto(min_training_data=origin)
            started.update_model(list(range(origin)), y[:origin].tolist())
            train, test = y[:origin], y[origin:origin + h]
            for mode, auto in (("one", model), ("all", started)):
                auto_scores, by_candidate = scores[mode]
                auto_scores.append(mase(train, test, [auto.forecast_ahead(k) for k in range(1, h + 1)], m))
                for i, (copy, _) in enumerate(auto.candidates()):
                    key = f"{kind_of(copy)}#{i}"
                    forecast = [copy.forecast_ahead(k) for k in range(1, h + 1)]
                    by_candidate.setdefault(key, []).append(mase(train, test, forecast, m))
        cells = []
        for mode, sink in (("one", ratios), ("all", ratios_all)):
            auto_scores, by_candidate = scores[mode]
            # A candidate offered at every origin (the set can differ between starts).
            best = min(float(np.mean(v)) for v in by_candidate.values() if len(v) == windows)
            sink.append(float(np.mean(auto_scores)) / best)
            cells.append(f"{np.mean(auto_scores):22.3f}{best:16.3f}{sink[-1]:10.2f}")
        print(f"{name[:34]:34s}{cells[0]}{cells[1][-49:]:>49s}   " + " ".join(f"{v:.2f}" for v in scores["one"][0]))
    for label, r in (("one at a time", ratios), ("all-data start", ratios_all)):
        print(f"auto ({label}) / its best candidate over {windows} windows: median {statistics.median(r):.2f}, "
              f"worst {max(r):.2f}, within 1.15 on {sum(v <= 1.15 for v in r)} of {len(r)}")


def selected(only):
    series = load_series() + new_series()
    if only:
        words = only.split(",")
        series = [s for s in series if any(w in s[0] for w in words)]
    return series


def standalone(train, h, m):
    """The engine's own kinds, alone, as a user would start them: Holt-Winters with the
    season searched up to m, ARIMA with its defaults."""
    hws = forecasters.hws(samples_per_season=max(2, m), initial_training_seasons=2)
    return {"hws": fed(hws, train, h, False), "arima": fed(forecasters.arima(), train, h, False)}


def scaling_report(sizes):
    """Seconds to feed auto (defaults) n values of a synthetic monthly series one at a
    time and forecast 12, and the growth per 4x n."""
    from engine import synthetic_monthly

    print("\n== auto with its defaults fed n values one at a time, then 12 forecasts: seconds")
    times = []
    for n in sizes:
        y = synthetic_monthly(n).tolist()
        model = forecasters.auto()
        start = time.perf_counter()
        for t, v in enumerate(y):
            model.update_model(t, v)
        [model.forecast_ahead(k) for k in range(1, 13)]
        times.append(time.perf_counter() - start)
    print("".join(f"{n:>12,d}" for n in sizes))
    print("".join(f"{t:12.3f}" for t in times))
    print("growth per 4x n: " + "  ".join(f"{b / a:.2f}" for a, b in zip(times, times[1:])))


def cost_report(sizes):
    """Seconds of auto with its defaults given n values of a synthetic monthly series in one
    batch, then 12 forecasts, against the same work by each of its candidates alone (copies
    taken back to no observations and given the same batch) and by the engine's hws
    (season 12), arima and bats with their defaults; each n and 4n in one run."""
    from engine import synthetic_monthly

    from velmora.tolmar.cadence_models import CadenceModel

    print("\n== cost on short series: one batch of n values, then 12 forecasts: seconds")
    print(f"{'n':>8}{'auto':>9}{'its candidates alone':>22}{'auto / them':>13}"
          f"{'hws+arima+bats alone':>22}{'auto / them':>13}{'CadenceModel autoforecaster':>29}"
          f"{'one at a time':>15}{'same model':>12}")
    rows = []
    for n in sizes:
        y, times = synthetic_monthly(n).tolist(), list(range(n))

        def run(model):
            start = time.perf_counter()
            model.update_model(times, y)
            [model.forecast_ahead(k) for k in range(1, 13)]
            return time.perf_counter() - start

        auto = forecasters.auto()
        auto_s = run(auto)
        alone = 0.0
        for copy, _ in auto.candidates():
            copy.reset_model()
            alone += run(copy)
        kinds = sum(run(m) for m in (forecasters.hws(samples_per_season=12, initial_training_seasons=2),
                                     forecasters.arima(), forecasters.bats()))
        start = time.perf_counter()
        CadenceModel(algorithm="autoforecaster", prediction_horizon=12).fit(np.array(y).reshape(-1, 1)).predict()
        cadence = time.perf_counter() - start
        # the same values one update at a time: the batch must give this very model
        one = forecasters.auto()
        start = time.perf_counter()
        for t, v in zip(times, y):
            one.update_model(t, v)
        [one.forecast_ahead(k) for k in range(1, 13)]
        one_s = time.perf_counter() - start
        same = pickle.dumps(one) == pickle.dumps(auto)
        rows.append(auto_s)
        print(f"{n:>8,d}{auto_s:>9.3f}{alone:>22.3f}{auto_s / alone:>13.1f}{kinds:>22.3f}{auto_s / kinds:>13.1f}"
              f"{cadence:>29.3f}{one_s:>15.3f}{'yes' if same else 'NO':>12}")
    print("growth of auto per 4x n: " + "  ".join(f"{b / a:.2f}" for a, b in zip(rows, rows[1:])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--only", default="", help="comma-separated words; run the series whose name has one")
    parser.add_argument("--sizes", default="960,3840,15360", help="series lengths of the scaling table")
    parser.add_argument("--windows", type=int, default=4, help="forecast windows of the second table")
    parser.add_argument("--cost-sizes", default="100,400", help="series lengths of the cost table")
    parser.add_argument("--skip", default="",
                        help="comma-separated parts to leave out: accuracy, rolling, scaling, cost")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    skip = set(filter(None, args.skip.split(",")))
    if "accuracy" not in skip:
        accuracy_report(args.only)
    if "rolling" not in skip:
        rolling_report(args.only, args.windows)
    if "scaling" not in skip:
        scaling_report([int(v) for v in args.sizes.split(",")])
    if "cost" not in skip:
        cost_report([int(v) for v in args.cost_sizes.split(",")])


def accuracy_report(only):
    series = selected(only)
    print(f"{'series':34s}{'auto (defaults, one at a time)':>32s}{'best candidate':>16s}{'auto/best':>10s}"
          f"{'auto (all-data start)':>26s}{'auto/best':>10s}{'hws alone':>10s}{'arima alone':>12s}   candidates (MASE)")
    ratios, ratios_all = [], []
    for name, y, m, h in series:
        train, test = np.asarray(y[:-h], float), np.asarray(y[-h:], float)
        cells = []
        for make, one_by_one, sink in ((lambda: forecasters.auto(), True, ratios),
                                       (lambda: forecasters.auto(min_training_data=len(train)), False, ratios_all)):
            model = make()
            start = time.perf_counter()
            score = mase(train, test, fed(model, train, h, one_by_one), m)
            seconds = time.perf_counter() - start
            scores = candidate_scores(model, train, test, h, m)
            best = min(s for _, s, _ in scores)
            sink.append(score / best)
            cells.append((score, seconds, best, scores))
        alone = {k: mase(train, test, f, m) for k, f in standalone(train, h, m).items()}
        (a, at, b, scores), (a2, at2, b2, _) = cells
        listed = ", ".join(f"{k} {s:.3f}" for k, s, _ in scores)
        print(f"{name[:34]:34s}{a:15.3f} ({at:7.3f}s)      {b:16.3f}{a / b:10.2f}{a2:14.3f} ({at2:7.3f}s){a2 / b2:10.2f}"
              f"{alone['hws']:10.3f}{alone['arima']:12.3f}   {listed}")
    for label, r in (("defaults, one at a time", ratios), ("all-data start", ratios_all)):
        print(f"auto ({label}) / its best candidate: median {statistics.median(r):.2f}, worst {max(r):.2f}, "
              f"within 1.15 on {sum(v <= 1.15 for v in r)} of {len(r)}")


if __name__ == "__main__":
    main()
