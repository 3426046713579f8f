"""Accuracy and speed of the native forecasting engine (velmora.deps.sesko.forecasters)
against statsmodels and statsforecast on real series shipped with statsmodels.

For every series the last `h` values are held out; each method is fitted on the rest and
forecasts h steps. The script prints sMAPE (percent) and the time of fit + forecast per
series and method, then the ratios: peer time / velmora time, and velmora sMAPE / the
better peer's sMAPE (below 1 means velmora is more accurate), and counts non-finite
forecasts.

Methods:
  Holt-Winters   velmora hws (season given, trend chosen by AICc)
                 statsmodels ExponentialSmoothing(trend="add", seasonal="add")
                 statsforecast AutoETS(season_length=m)
  ARIMA          velmora arima (order search by AICc)
                 statsmodels ARIMA(order=(1, 1, 1))
                 statsforecast AutoARIMA(season_length=m)
  automatic      velmora auto (best recent one-step error among its candidates)

Set-up: the package (README) plus this benchmark's own requirements:

    pip install -r bench/requirements.txt
    PYTHONPATH=. .venv/bin/python bench/engine.py   # against the in-place build

statsforecast compiles its models on first use; one warm-up fit per method runs before
the timing, so the times are those of a warm process. Times are the best of --repeat runs.
"""
import argparse
import math
import statistics
import time
import warnings

import numpy as np
import pandas as pd

from velmora.deps.sesko import forecasters


# ----------------------------------------------------------------------------- data


def load_series():
    import statsmodels.api as sm

    out = []
    co2 = sm.datasets.co2.load_pandas().data["co2"]
    co2 = co2.resample("MS").mean().ffill()
    out.append(("co2 (monthly)", co2.to_numpy(float), 12, 24))
    sun = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"]
    out.append(("sunspots (yearly)", sun.to_numpy(float), 11, 22))
    nile = sm.datasets.nile.load_pandas().data["volume"]
    out.append(("nile (yearly)", nile.to_numpy(float), 1, 10))
    elnino = sm.datasets.elnino.load_pandas().data.drop(columns="YEAR")
    out.append(("elnino (monthly)", elnino.to_numpy(float).ravel(), 12, 24))
    macro = sm.datasets.macrodata.load_pandas().data
    for col in ("realgdp", "cpi", "unemp", "infl"):
        out.append((f"macrodata {col} (quarterly)", macro[col].to_numpy(float), 4, 8))
    return out


# ----------------------------------------------------------------------------- methods


def smape(actual, forecast):
    actual = np.asarray(actual, float)
    forecast = np.asarray(forecast, float)
    denom = np.abs(actual) + np.abs(forecast)
    terms = np.where(denom == 0, 0.0, 2 * np.abs(forecast - actual) / np.where(denom == 0, 1, denom))
    return 100 * float(np.mean(terms))


def velmora_model(model, train, h):
    model.update_model(list(range(len(train))), train.tolist())
    last = model.last_time_updated
    return [model.forecast_at(last + k) for k in range(1, h + 1)]


def velmora_hw(train, m, h):
    n = len(train)
    model = forecasters.hws(samples_per_season=m, initial_training_seasons=n // m, algorithm_type="additive",
                            compute_seasonality=False)
    # the training window is n // m whole seasons: feed the rest online as well
    return velmora_model(model, train, h)


def velmora_arima(train, m, h):
    return velmora_model(forecasters.arima(min_training_data=len(train)), train, h)


def velmora_auto(train, m, h):
    return velmora_model(forecasters.auto(min_training_data=len(train)), train, h)


def sm_hw(train, m, h):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    model = ExponentialSmoothing(train, trend="add", seasonal="add" if m > 1 else None,
                                 seasonal_periods=m if m > 1 else None)
    return model.fit().forecast(h)


def sm_arima(train, m, h):
    from statsmodels.tsa.arima.model import ARIMA

    return ARIMA(train, order=(1, 1, 1)).fit().forecast(h)


def sf_model(make):
    def run(train, m, h):
        model = make(m)
        model.fit(train)
        return model.predict(h)["mean"]

    return run


def sf_ets(m):
    from statsforecast.models import AutoETS

    return AutoETS(season_length=m)


def sf_arima(m):
    from statsforecast.models import AutoARIMA

    return AutoARIMA(season_length=m)


GROUPS = [
    ("Holt-Winters", [("velmora hws", velmora_hw), ("statsmodels ES", sm_hw), ("statsforecast AutoETS", sf_model(sf_ets))]),
    ("ARIMA", [("velmora arima", velmora_arima), ("statsmodels ARIMA(1,1,1)", sm_arima),
               ("statsforecast AutoARIMA", sf_model(sf_arima))]),
    ("automatic", [("velmora auto", velmora_auto)]),
]


def timed(fn, train, m, h, repeat):
    best = math.inf
    forecast = None
    for _ in range(repeat):
        start = time.perf_counter()
        forecast = np.asarray(fn(train, m, h), float)
        best = min(best, time.perf_counter() - start)
    return forecast, best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    series = load_series()

    # warm-up (numba compilation of the statsforecast models, first imports)
    for _, methods in GROUPS:
        for _, fn in methods:
            fn(series[0][1][:120], 12, 3)

    rows = []
    non_finite = {}
    for name, y, m, h in series:
        train, test = y[:-h], y[-h:]
        for group, methods in GROUPS:
            for label, fn in methods:
                forecast, seconds = timed(fn, train, m, h, args.repeat)
                bad = int(np.sum(~np.isfinite(forecast)))
                non_finite[label] = non_finite.get(label, 0) + bad
                rows.append((name, group, label, smape(test, forecast), seconds))

    table = pd.DataFrame(rows, columns=["series", "group", "method", "smape", "seconds"])
    pd.set_option("display.width", 200)
    for group, methods in GROUPS:
        part = table[table.group == group]
        print(f"\n== {group}: sMAPE % (time ms)")
        lines = []
        for name in part.series.unique():
            cells = {}
            for label, _ in methods:
                r = part[(part.series == name) & (part.method == label)].iloc[0]
                cells[label] = f"{r.smape:7.3f} ({1000 * r.seconds:8.2f})"
            lines.append(pd.Series(cells, name=name))
        print(pd.DataFrame(lines).to_string())
        if len(methods) > 1:
            ours = methods[0][0]
            print(f"\n   ratios for {ours}: time peer/velmora, sMAPE velmora/best peer")
            ratio_rows = []
            for name in part.series.unique():
                sub = part[part.series == name].set_index("method")
                r = {f"time {label}/velmora": sub.loc[label, "seconds"] / sub.loc[ours, "seconds"] for label, _ in methods[1:]}
                best_peer = min(sub.loc[label, "smape"] for label, _ in methods[1:])
                r["sMAPE velmora/best peer"] = sub.loc[ours, "smape"] / best_peer if best_peer > 0 else math.nan
                ratio_rows.append(pd.Series(r, name=name))
            ratios = pd.DataFrame(ratio_rows)
            print(ratios.to_string(float_format=lambda v: f"{v:8.2f}"))
            wins = int((ratios["sMAPE velmora/best peer"] <= 1.0).sum())
            med = {c: statistics.median(ratios[c]) for c in ratios.columns}
            print(f"   median ratios: " + ", ".join(f"{c} {v:.2f}" for c, v in med.items()))
            print(f"   velmora sMAPE no worse than the better peer on {wins} of {len(ratios)} series")
    print("\nnon-finite forecasts:", ", ".join(f"{k} {v}" for k, v in non_finite.items()))


if __name__ == "__main__":
    main()
