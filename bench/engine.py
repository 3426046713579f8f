"""Accuracy and speed of the native forecasting engine (velmora.deps.sesko.forecasters)
against statsmodels and statsforecast on real series shipped with statsmodels.

For every series the last `h` values are held out; each method is fitted on the rest and
forecasts h steps. The script prints sMAPE (percent; the mean absolute error for a series
whose name ends in "MAE") and the time of fit + forecast per series and method, then the
ratios: peer time / velmora time, and velmora sMAPE / the better peer's sMAPE (below 1
means velmora is more accurate), and counts non-finite forecasts.

Methods (each velmora kind in its default configuration too):
  Holt-Winters   velmora hws (defaults: samples_per_season=m, started on two seasons and
                 fed the rest; season searched up to m and trend chosen at growing
                 checkpoints), velmora hws (season given, started on all the data)
                 statsmodels ExponentialSmoothing(trend="add", seasonal="add")
                 statsforecast AutoETS(season_length=m)
  ARIMA          velmora arima (defaults, orders searched by AICc), started on all data
                 statsmodels ARIMA(order=(1, 1, 1))
                 statsforecast AutoARIMA(season_length=1) and AutoARIMA(season_length=m):
                 order searches like velmora's
  BATS           velmora bats (defaults: started on 24 values and fed the rest), and
                 started on all the data
                 statsforecast AutoTBATS(season_length=m)
  automatic      velmora auto (best recent one-step error among its candidates)
  ARIMAX         velmora arimax, arimax_rar, arimax_rsar, arimax_palr, arimax_dmlr
                 statsmodels SARIMAX(exog, order given per series)
                 statsforecast AutoARIMA(X)
                 on macrodata regressions and a simulated regression with ARMA errors,
                 the future exogenous rows known

Online table: each online kind (hws, bats, arima) started with its defaults and with a
short start-up window and fed the rest of the training values one at a time, against the
same kind started on all of them, seasonal naive and the peers.  The aim: online sMAPE
within 10% of the all-data start, and no more than 10% above seasonal naive where the
all-data start beats it.

Scaling table: a synthetic monthly series (trend, season 12, AR(1) noise) of n = 240 to
61,440 values fed value by value, then 12 forecasts; every kind with its defaults
(`arima fixed` holds ARIMA(1,1,1) with the season), the same fed as a forecasting service
feeds them, with forecasts 1..12 asked after every value ("12 asked each value"), and the
peers fitted on the same n (a method that took over --peer-budget seconds is not run on
longer series).

Updates table (--only updates runs it alone): the cost of the online path itself, microseconds
per value of each kind fed a synthetic monthly series of --update-size values with
update_model(t, value) one value at a time (no forecast asked in between: the checks and the
bookkeeping of every update, and whatever a kind does on absorbing a value), and given the
same values as one batch; the best of --repeat runs, velmora alone.

Recovery table (--only recovery runs it alone): half-hourly counts (a daily and a weekly
cycle, Poisson noise; --recovery-size values) fed one value at a time, with one reading far
beyond the others at the middle, against the same feed without it: whether the reading is
refused, then the worst one-step forecast (and the worst 1 to 200 steps ahead, every 25
steps) as a share of the range of the values given beyond it, the last step after the
reading at which the one-step forecast is still more than 50% (of the clean forecast) away
from the clean run's, and the one-step mean absolute error over the whole run and over its
last quarter, against the clean run's.

Gap table (--only gap runs it alone): generated hourly load (a daily and a weekly cycle, a
wandering level; --gap-size values) fed one value at a time without a forecast, then one
update a few steps after the last (a gap in the stamps, which the model fills with its own
one-step forecasts, so that update estimates the model) and the forecast after it, against
one update at the next step and the forecast after that: seconds of each call, the best of
--repeat runs.

Holt-Winters' choice table (--only hwchoice runs it alone): MASE and time of
CadenceModel(algorithm="hw") and hws with their defaults, where the engine chooses the
season and the trend, against the season given, statsmodels' additive Holt-Winters and
seasonal naive, on monthly wine sales (pmdarima's bundled wineind, last 24 held out), a
generated half-hourly demand with a daily and a weekly season (six weeks, the last held
out) and the first six weeks of pmdarima's half-hourly electricity demand.  Then
CadenceModel(algorithm="hw") with its default log transform, and without it, against
statsforecast AutoETS(season_length=24) and seasonal naive on 400 windows of generated
hourly counts with quiet nights (168 values each, the next 24 forecast; fixed seed): how
many windows forecast above 2x and 3x the largest count seen, and the median MASE (aims:
none above 2x, median MASE within 1.05x AutoETS's), with BATS and the automatic model
under the same transform beside them.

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


# Monthly international airline passengers (thousands), 1949-1960: public-domain data.
AIRLINE = np.array([
    112, 118, 132, 129, 121, 135, 148, 148, 136, 119, 104, 118, 115, 126, 141, 135, 125, 149, 170, 170, 158, 133,
    114, 140, 145, 150, 178, 163, 172, 178, 199, 199, 184, 162, 146, 166, 171, 180, 193, 181, 183, 218, 230, 242,
    209, 191, 172, 194, 196, 196, 236, 235, 229, 243, 264, 272, 237, 211, 180, 201, 204, 188, 235, 227, 234, 264,
    302, 293, 259, 229, 203, 229, 242, 233, 267, 269, 270, 315, 364, 347, 312, 274, 237, 278, 284, 277, 317, 313,
    318, 374, 413, 405, 355, 306, 271, 306, 315, 301, 356, 348, 355, 422, 465, 467, 404, 347, 305, 336, 340, 318,
    362, 348, 363, 435, 491, 505, 404, 359, 310, 337, 360, 342, 406, 396, 420, 472, 548, 559, 463, 407, 362, 405,
    417, 391, 419, 461, 472, 535, 622, 606, 508, 461, 390, 432], float)


def solar_half_hourly(n=241, seed=0):
    """A generated half-hourly solar output (48 values a day): nothing at night, a
    clear-sky arch by day (sunrise near 06:00, sunset near 19:00) scaled by each day's
    cloudiness, and passing clouds as multiplicative AR(1) noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    day, slot = t // 48, t % 48
    days = int(day.max()) + 1
    rise = 12.0 + 0.3 * rng.standard_normal(days)
    sets = 38.0 + 0.3 * rng.standard_normal(days)
    cloud = rng.uniform(0.6, 1.0, days)
    e = rng.standard_normal(n)
    u = np.zeros(n)
    for i in range(1, n):
        u[i] = 0.8 * u[i - 1] + 0.06 * e[i]
    frac = (slot - rise[day]) / (sets[day] - rise[day])
    arch = np.where((frac > 0) & (frac < 1), np.sin(np.pi * np.clip(frac, 0, 1)) ** 1.5, 0.0)
    return 0.8 * arch * cloud[day] * np.exp(u)


def load_series():
    """(name, values, season, horizon) of every series; a name ending in "MAE" is scored
    by the mean absolute error (sMAPE is 200% on every night hour of a solar series)."""
    import statsmodels.api as sm

    out = [("airline (monthly)", AIRLINE, 12, 12), ("solar (half-hourly), MAE", solar_half_hourly(), 48, 48)]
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
    for col in ("realgdp", "realcons", "cpi", "unemp", "infl"):
        out.append((f"macrodata {col} (quarterly)", macro[col].to_numpy(float), 4, 8))
    return out


# ----------------------------------------------------------------------------- methods


def smape(actual, forecast):
    actual = np.asarray(actual, float)
    forecast = np.asarray(forecast, float)
    denom = np.abs(actual) + np.abs(forecast)
    terms = np.where(denom == 0, 0.0, 2 * np.abs(forecast - actual) / np.where(denom == 0, 1, denom))
    return 100 * float(np.mean(terms))


def mae(actual, forecast):
    return float(np.mean(np.abs(np.asarray(forecast, float) - np.asarray(actual, float))))


def error_of(name):
    """The error measure of a series: MAE where its name says so, else sMAPE."""
    return mae if name.endswith("MAE") else smape


def velmora_model(model, train, h):
    model.update_model(list(range(len(train))), train.tolist())
    last = model.last_time_updated
    return [model.forecast_at(last + k) for k in range(1, h + 1)]


def velmora_hw_defaults(train, m, h):
    # A yearly series has no season to give: the season is searched up to 4.
    return velmora_model(forecasters.hws(samples_per_season=max(m, 4)), train, h)


def velmora_bats_defaults(train, m, h):
    return velmora_model(forecasters.bats(), train, h)


def velmora_hw(train, m, h):
    n = len(train)
    model = forecasters.hws(samples_per_season=m, initial_training_seasons=n // m, algorithm_type="additive",
                            compute_seasonality=False)
    # the training window is n // m whole seasons: feed the rest online as well
    return velmora_model(model, train, h)


def velmora_arima(train, m, h):
    return velmora_model(forecasters.arima(min_training_data=len(train)), train, h)


def velmora_bats(train, m, h):
    return velmora_model(forecasters.bats(training_sample_size=len(train)), train, h)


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


def sf_arima_nonseasonal(m):
    from statsforecast.models import AutoARIMA

    return AutoARIMA(season_length=1)


def sf_tbats(m):
    from statsforecast.models import AutoTBATS

    return AutoTBATS(season_length=m)


GROUPS = [
    ("Holt-Winters", [("velmora hws", velmora_hw_defaults), ("velmora hws (season given)", velmora_hw),
                      ("statsmodels ES", sm_hw), ("statsforecast AutoETS", sf_model(sf_ets))]),
    ("ARIMA", [("velmora arima", velmora_arima), ("statsmodels ARIMA(1,1,1)", sm_arima),
               ("statsforecast AutoARIMA(m=1)", sf_model(sf_arima_nonseasonal)),
               ("statsforecast AutoARIMA", sf_model(sf_arima))]),
    ("BATS", [("velmora bats", velmora_bats_defaults), ("velmora bats (all-data start)", velmora_bats),
              ("statsforecast AutoTBATS", sf_model(sf_tbats))]),
    ("automatic", [("velmora auto", velmora_auto)]),
]


def is_peer(label):
    return not label.startswith("velmora")


def timed(fn, train, m, h, repeat):
    best = math.inf
    forecast = None
    for _ in range(repeat):
        start = time.perf_counter()
        forecast = np.asarray(fn(train, m, h), float)
        best = min(best, time.perf_counter() - start)
    return forecast, best




# ----------------------------------------------------------------------------- exogenous


def load_exogenous_series():
    """(name, y, X, h, order of the statsmodels peer): targets with known regressors."""
    import statsmodels.api as sm

    macro = sm.datasets.macrodata.load_pandas().data
    out = [
        ("realcons ~ realdpi (log)", np.log(macro.realcons.to_numpy(float)), np.log(macro[["realdpi"]].to_numpy(float)), 8, (1, 1, 1)),
        ("realinv ~ realgdp, tbilrate", macro.realinv.to_numpy(float), macro[["realgdp", "tbilrate"]].to_numpy(float), 8, (1, 1, 1)),
        ("cpi ~ m1", macro.cpi.to_numpy(float), macro[["m1"]].to_numpy(float), 8, (1, 1, 1)),
        ("infl ~ unemp, realint", macro.infl.to_numpy(float), macro[["unemp", "realint"]].to_numpy(float), 8, (1, 0, 1)),
    ]
    # A longer regression with ARMA(1, 1) errors and three regressors.
    rng = np.random.default_rng(0)
    n = 2000
    X = np.column_stack([rng.normal(size=n), np.sin(np.arange(n) / 7.0), rng.normal(size=n).cumsum() * 0.05])
    e = rng.normal(size=n + 1)
    u = np.zeros(n)
    for t in range(1, n):
        u[t] = 0.6 * u[t - 1] + e[t + 1] + 0.3 * e[t]
    y = 10 + X @ np.array([1.5, -2.0, 0.8]) + u
    out.append(("simulated, 3 regressors, n=2000", y, X, 20, (1, 0, 1)))
    return out


def velmora_exogenous(kind):
    def run(train, Xtrain, Xtest, order):
        model = getattr(forecasters, kind)()
        model.update_model(train.tolist(), Xtrain.tolist())
        return [model.forecast_ahead(k, Xtest[k - 1].tolist()) for k in range(1, len(Xtest) + 1)]

    return run


def sm_sarimax(train, Xtrain, Xtest, order):
    from statsmodels.tsa.statespace.sarimax import SARIMAX

    trend = "c" if order[1] == 0 else "n"
    return SARIMAX(train, exog=Xtrain, order=order, trend=trend).fit(disp=False).forecast(len(Xtest), exog=Xtest)


def sf_autoarima_exogenous(train, Xtrain, Xtest, order):
    from statsforecast.models import AutoARIMA

    model = AutoARIMA()
    model.fit(train, X=Xtrain)
    return model.predict(len(Xtest), X=Xtest)["mean"]


EXOGENOUS_METHODS = [("velmora " + k, velmora_exogenous(k)) for k in
                     ("arimax", "arimax_rar", "arimax_rsar", "arimax_palr", "arimax_dmlr")] + [
    ("statsmodels SARIMAX", sm_sarimax), ("statsforecast AutoARIMA", sf_autoarima_exogenous)]
PEERS = {"statsmodels SARIMAX", "statsforecast AutoARIMA"}


def exogenous_report(repeat):
    series = load_exogenous_series()
    name, y, X, h, order = series[0]
    for _, fn in EXOGENOUS_METHODS:  # warm-up
        fn(y[:120], X[:120], X[120:123], order)
    rows = []
    for name, y, X, h, order in series:
        train, test, Xtrain, Xtest = y[:-h], y[-h:], X[:-h], X[-h:]
        for label, fn in EXOGENOUS_METHODS:
            best = math.inf
            for _ in range(repeat):
                start = time.perf_counter()
                forecast = np.asarray(fn(train, Xtrain, Xtest, order), float)
                best = min(best, time.perf_counter() - start)
            rows.append((name, label, smape(test, forecast), best, int(np.sum(~np.isfinite(forecast)))))
    table = pd.DataFrame(rows, columns=["series", "method", "smape", "seconds", "non_finite"])
    print("\n== ARIMAX (future exogenous rows known): sMAPE % (time ms)")
    lines = []
    for name in table.series.unique():
        sub = table[table.series == name].set_index("method")
        lines.append(pd.Series({m: f"{sub.loc[m, 'smape']:7.3f} ({1000 * sub.loc[m, 'seconds']:8.2f})" for m, _ in EXOGENOUS_METHODS}, name=name))
    print(pd.DataFrame(lines).T.to_string())
    print("\n   ratios: time peer/velmora arimax, sMAPE velmora kind/best peer")
    ratio_rows = []
    for name in table.series.unique():
        sub = table[table.series == name].set_index("method")
        best_peer = min(sub.loc[p, "smape"] for p in PEERS)
        r = {f"time {p}/arimax": sub.loc[p, "seconds"] / sub.loc["velmora arimax", "seconds"] for p in sorted(PEERS)}
        for m, _ in EXOGENOUS_METHODS:
            if m not in PEERS:
                r[f"sMAPE {m[8:]}/peer"] = sub.loc[m, "smape"] / best_peer if best_peer > 0 else math.nan
        ratio_rows.append(pd.Series(r, name=name))
    ratios = pd.DataFrame(ratio_rows)
    print(ratios.to_string(float_format=lambda v: f"{v:8.2f}"))
    print("   median ratios: " + ", ".join(f"{c} {statistics.median(ratios[c]):.2f}" for c in ratios.columns))
    print("   non-finite forecasts: " + ", ".join(f"{m} {int(table[table.method == m].non_finite.sum())}" for m, _ in EXOGENOUS_METHODS))


# ----------------------------------------------------------------------------- online


def fed_one_by_one(model, train, h):
    for t, v in enumerate(train):
        model.update_model(t, float(v))
    return [model.forecast_ahead(k) for k in range(1, h + 1)]


# kind: (defaults, short start-up window, all-data start); m the season, n the training size
ONLINE_KINDS = {
    "hws": (lambda m, n: forecasters.hws(samples_per_season=max(m, 4)),
            lambda m, n: forecasters.hws(samples_per_season=max(m, 4), initial_training_seasons=3),
            lambda m, n: forecasters.hws(samples_per_season=max(m, 4), initial_training_seasons=n // max(m, 4))),
    "bats": (lambda m, n: forecasters.bats(),
             lambda m, n: forecasters.bats(training_sample_size=3 * max(m, 4)),
             lambda m, n: forecasters.bats(training_sample_size=n)),
    "arima": (lambda m, n: forecasters.arima(),
              lambda m, n: forecasters.arima(min_training_data=3 * max(m, 4)),
              lambda m, n: forecasters.arima(min_training_data=n)),
}
ONLINE_PEERS = {"hws": ["statsmodels ES", "statsforecast AutoETS"], "bats": ["statsforecast AutoTBATS"],
                "arima": ["statsforecast AutoARIMA(m=1)", "statsforecast AutoARIMA"]}


def seasonal_naive(train, m, h):
    m = max(m, 1)
    return [train[len(train) - m + (k % m)] for k in range(h)]


def online_report(series, table):
    print("\n== online: sMAPE % (MAE where the series says so) of a model started with its defaults / a short window and fed the rest of the "
          "training values one at a time, against the same kind started on all of them")
    rows, misses = [], []
    for name, y, m, h in series:
        train, test = y[:-h], y[-h:]
        error = error_of(name)
        naive = error(test, seasonal_naive(train, m, h))
        for kind, (defaults, short, whole) in ONLINE_KINDS.items():
            n = len(train)
            r = {"series": name, "kind": kind}
            r["all-data"] = error(test, fed_one_by_one(whole(m, n), train, h))
            r["online (defaults)"] = error(test, fed_one_by_one(defaults(m, n), train, h))
            r["online (short start)"] = error(test, fed_one_by_one(short(m, n), train, h))
            r["seasonal naive"] = naive
            sub = table[table.series == name].set_index("method")
            r["best peer"] = min(sub.loc[p, "smape"] for p in ONLINE_PEERS[kind])
            r["defaults/best peer"] = r["online (defaults)"] / r["best peer"] if r["best peer"] > 0 else math.nan
            worst = max(r["online (defaults)"], r["online (short start)"])
            r["worst online/all-data"] = worst / r["all-data"] if r["all-data"] > 0 else math.nan
            within = worst <= 1.1 * r["all-data"]
            naive_ok = r["all-data"] >= naive or worst <= 1.1 * naive
            r["aim"] = "met" if within and naive_ok else ("naive ok" if naive_ok else "MISSED")
            if not (within and naive_ok):
                misses.append(f"{kind} on {name}")
            rows.append(r)
    out = pd.DataFrame(rows).set_index(["series", "kind"])
    print(out.to_string(float_format=lambda v: f"{v:8.3f}"))
    print(f"   aim met on {len(rows) - len(misses)} of {len(rows)}" + (f"; not on: {', '.join(misses)}" if misses else ""))


# ----------------------------------------------------------------------------- scaling


def synthetic_monthly(n, seed=0):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n)
    u = np.zeros(n)
    for t in range(1, n):
        u[t] = 0.6 * u[t - 1] + e[t]
    t = np.arange(n)
    return 100 + 0.05 * t + 5 * np.sin(2 * np.pi * t / 12) + u


def velmora_online(make):
    def run(y, h):
        model = make()
        for t, v in enumerate(y):
            model.update_model(t, float(v))
        return [model.forecast_ahead(k) for k in range(1, h + 1)]

    return run


def velmora_asked(make):
    """As a forecasting service feeds a model: one value at a time, 12 forecasts asked
    after each once the model has started."""

    def run(y, h):
        model = make()
        for t, v in enumerate(y):
            model.update_model(t, float(v))
            if model.is_initialized():
                for k in range(1, 13):
                    model.forecast_ahead(k)
        return [model.forecast_ahead(k) for k in range(1, h + 1)]

    return run


def peer_fit(make):
    def run(y, h):
        return make(y, h)

    return run


def sm_arima_fit(y, h):
    from statsmodels.tsa.arima.model import ARIMA

    return ARIMA(y, order=(1, 1, 1)).fit().forecast(h)


def sm_es_fit(y, h):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    return ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=12).fit().forecast(h)


def sf_fit(make):
    def run(y, h):
        model = make()
        model.fit(y)
        return model.predict(h)["mean"]

    return run


def scaling_methods():
    from statsforecast.models import AutoARIMA, AutoETS, AutoTBATS

    return [
        ("velmora hws", velmora_online(lambda: forecasters.hws(samples_per_season=12))),
        ("velmora arima", velmora_online(lambda: forecasters.arima())),
        ("velmora arima fixed", velmora_online(lambda: forecasters.arima(p_min=1, p_max=1, q_min=1, q_max=1, d=1,
                                                                         season_length=12))),
        ("velmora arma", velmora_online(lambda: forecasters.arma())),
        ("velmora bats", velmora_online(lambda: forecasters.bats())),
        ("velmora auto", velmora_online(lambda: forecasters.auto())),
        ("velmora hws, 12 asked each value", velmora_asked(lambda: forecasters.hws(samples_per_season=12))),
        ("velmora arima, 12 asked each value", velmora_asked(lambda: forecasters.arima())),
        ("velmora bats, 12 asked each value", velmora_asked(lambda: forecasters.bats())),
        ("velmora auto, 12 asked each value", velmora_asked(lambda: forecasters.auto())),
        ("statsmodels ARIMA(1,1,1)", sm_arima_fit),
        ("statsmodels ES", sm_es_fit),
        ("statsforecast AutoARIMA(m=1)", sf_fit(lambda: AutoARIMA(season_length=1))),
        ("statsforecast AutoARIMA", sf_fit(lambda: AutoARIMA(season_length=12))),
        ("statsforecast AutoETS", sf_fit(lambda: AutoETS(season_length=12))),
        ("statsforecast AutoTBATS", sf_fit(lambda: AutoTBATS(season_length=12))),
    ]


def scaling_report(sizes, budget):
    print("\n== scaling: ms to feed n values one at a time and forecast 12 (velmora; \"12 asked each value\": "
          "with forecasts 1..12 asked after every value), or to fit n values and forecast 12 (peers); synthetic "
          "monthly series")
    methods = scaling_methods()
    for _, fn in methods:  # warm-up
        fn(synthetic_monthly(120), 3)
    times = {label: {} for label, _ in methods}
    skipped = set()
    for n in sizes:
        y = synthetic_monthly(n)
        for label, fn in methods:
            if label in skipped:
                continue
            start = time.perf_counter()
            forecast = np.asarray(fn(y, 12), float)
            seconds = time.perf_counter() - start
            times[label][n] = 1000 * seconds if np.all(np.isfinite(forecast)) else math.nan
            if seconds > budget:
                skipped.add(label)
    table = pd.DataFrame(times).T[sizes]
    steps = pd.DataFrame({f"x{b}/{a}": table[b] / table[a] for a, b in zip(sizes, sizes[1:])})
    print(table.to_string(float_format=lambda v: f"{v:10.1f}", na_rep="    (skip)"))
    print("\n   growth of the time per 4x step of n")
    print(steps.to_string(float_format=lambda v: f"{v:6.2f}", na_rep="     -"))


def updates_report(n, repeat, only_kinds=""):
    print(f"\n== updates: microseconds per value of update_model, {n} values of a synthetic monthly series, "
          f"one at a time / as one batch (best of {repeat})")
    y = synthetic_monthly(n)
    x = np.sin(np.arange(n) / 7.0)
    kinds = {"hws": lambda: forecasters.hws(samples_per_season=12), "arima": forecasters.arima,
             "bats": forecasters.bats, "auto": forecasters.auto, "arimax": forecasters.arimax}
    if only_kinds:
        kinds = {k: kinds[k] for k in only_kinds.split(",")}
    rows = {}
    for kind, make in kinds.items():
        one = batch = math.inf
        for _ in range(repeat):
            model = make()
            start = time.perf_counter()
            if kind == "arimax":
                for t in range(n):
                    model.update_model([float(y[t])], [[float(x[t])]])
            else:
                for t in range(n):
                    model.update_model(t, float(y[t]))
            one = min(one, time.perf_counter() - start)
            model = make()
            start = time.perf_counter()
            if kind == "arimax":
                model.update_model(y.tolist(), x[:, None].tolist())
            else:
                model.update_model(list(range(n)), y.tolist())
            batch = min(batch, time.perf_counter() - start)
        rows[kind] = {"one at a time": 1e6 * one / n, "batch": 1e6 * batch / n}
    print(pd.DataFrame(rows).T.to_string(float_format=lambda v: f"{v:10.3f}"))

def half_hourly_counts(n, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    level = 1000 + 800 * np.sin(2 * np.pi * t / 48) + 300 * np.sin(2 * np.pi * t / 336)
    return np.maximum(rng.poisson(np.maximum(level, 20)), 1).astype(float)


def recovery_report(n, readings):
    print(f"\n== recovery: one reading among {n} half-hourly counts (20 to about 2,100), at value {n // 2}, fed one "
          "value at a time; one-step forecasts against the run without it")
    y = half_hourly_counts(n)
    at = n // 2
    kinds = {"hws": lambda: forecasters.hws(samples_per_season=48), "arima": forecasters.arima,
             "bats": forecasters.bats, "auto": forecasters.auto}
    rows = []
    for reading in readings:
        for kind, make in kinds.items():
            clean, faulty = make(), make()
            clean.update_model(list(range(at)), y[:at].tolist())
            faulty.update_model(list(range(at)), y[:at].tolist())
            r = {"reading": f"{reading:g}", "kind": kind}
            try:
                faulty.update_model(at, reading)
                r["refused"] = "no"
            except ValueError:
                r["refused"] = "yes"
            given = np.r_[y, reading] if r["refused"] == "no" else y
            lo, hi = given.min(), given.max()
            width = hi - lo
            worst_one = worst_far = 0.0
            last_off = 0
            errors_clean, errors_faulty = [], []
            for k in range(1, n - at):
                t = at + k
                fc, ff = clean.forecast_ahead(1), faulty.forecast_ahead(1)
                if not math.isfinite(ff):
                    worst_one = math.inf
                else:
                    worst_one = max(worst_one, max(ff - hi, lo - ff, 0.0) / width)
                if k % 25 == 1:
                    path = np.array([faulty.forecast_ahead(h) for h in range(1, 201)])
                    excess = np.maximum(np.maximum(path - hi, lo - path), 0.0) / width
                    worst_far = max(worst_far, float(np.max(np.where(np.isfinite(path), excess, np.inf))))
                if abs(ff - fc) > 0.5 * max(abs(fc), 1.0):
                    last_off = k
                errors_clean.append(abs(fc - y[t]))
                errors_faulty.append(abs(ff - y[t]))
                clean.update_model(t, float(y[t]))
                faulty.update_model(t, float(y[t]))
            quarter = len(errors_clean) // 4
            r["worst 1 step beyond range (widths)"] = worst_one
            r["worst 1..200 beyond range (widths)"] = worst_far
            r["last step off by 50%"] = last_off
            r["MAE clean"] = float(np.mean(errors_clean))
            r["MAE with reading"] = float(np.mean(errors_faulty))
            r["MAE last quarter clean"] = float(np.mean(errors_clean[-quarter:]))
            r["MAE last quarter with reading"] = float(np.mean(errors_faulty[-quarter:]))
            rows.append(r)
            print(pd.DataFrame([r]).to_string(index=False, header=len(rows) == 1,
                                              float_format=lambda v: f"{v:10.4g}"), flush=True)


# ----------------------------------------------------------------------------- Holt-Winters' choice


def wineind():
    """Monthly Australian wine sales, 1980-1994, as bundled with pmdarima (a benchmark
    requirement: loaded from the package, never fetched)."""
    from pmdarima.datasets import load_wineind

    return load_wineind().astype(float)


def taylor_six_weeks():
    """The first six weeks of half-hourly electricity demand (pmdarima's bundled taylor)."""
    from pmdarima.datasets import load_taylor

    return load_taylor().astype(float)[:6 * 336]


def demand_half_hourly(weeks=6, sd=0.05, seed=0):
    """A generated half-hourly demand with a daily and a weekly season: working days with
    morning and evening peaks, quieter weekends of another shape, a level of the day that
    wanders (AR(1) across days) and AR(1) noise of the half-hours."""
    rng = np.random.default_rng(seed)
    days = 7 * weeks
    t = np.arange(48 * days)
    day, hour = t // 48, (t % 48) / 2
    dow = day % 7
    work = 1 + 0.5 * np.exp(-0.5 * ((hour - 9) / 2) ** 2) + 0.7 * np.exp(-0.5 * ((hour - 18.5) / 1.5) ** 2)
    rest = 1 + 0.25 * np.exp(-0.5 * ((hour - 12) / 3) ** 2) + 0.4 * np.exp(-0.5 * ((hour - 19) / 1.5) ** 2)
    shape = np.where(dow < 5, work, np.where(dow == 5, 0.8 * rest, 0.7 * rest))
    level = np.zeros(days)
    for d in range(1, days):
        level[d] = 0.9 * level[d - 1] + rng.normal(scale=sd)
    e = rng.normal(scale=0.01, size=t.size)
    u = np.zeros(t.size)
    for i in range(1, t.size):
        u[i] = 0.9 * u[i - 1] + e[i]
    return 3000 * shape * (1 + level[day]) * (1 + u)


def mase(actual, forecast, train, m):
    """Mean absolute error over that of the seasonal naive forecast in the training data."""
    scale = np.mean(np.abs(train[m:] - train[:-m]))
    return float(np.mean(np.abs(np.asarray(forecast, float) - np.asarray(actual, float))) / scale)


def cadence_hw(train, m, h):
    from velmora.tolmar.cadence_models import CadenceModel

    model = CadenceModel(algorithm="hw", prediction_horizon=h, log_transformed=False)
    model.fit(np.asarray(train, float).reshape(-1, 1))
    return np.asarray(model.predict(), float).ravel()


def hws_searched(train, m, h):
    # the season given as the longest searched (compute_seasonality's default)
    return fed_one_by_one(forecasters.hws(samples_per_season=m), train, h)


def hws_given(train, m, h):
    model = forecasters.hws(samples_per_season=m, initial_training_seasons=len(train) // m, compute_seasonality=False)
    return velmora_model(model, train, h)


def sm_hw_choice(train, m, h):
    from statsmodels.tsa.holtwinters import ExponentialSmoothing

    # a season of hundreds of states is started by the heuristic (estimating them all is slow)
    init = "estimated" if m <= 24 else "heuristic"
    model = ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=m, initialization_method=init)
    return model.fit().forecast(h)


HW_CHOICE_METHODS = [
    ("CadenceModel hw", cadence_hw),
    ("velmora hws(samples_per_season=m)", hws_searched),
    ("velmora hws (season m given)", hws_given),
    ("statsmodels ES", sm_hw_choice),
    ("seasonal naive", seasonal_naive),
]


def hourly_counts(windows=400, n=168, h=24, seed=0):
    """Windows of generated hourly counts (Poisson draws) with a daily shape: morning and
    evening peaks on working days, a midday hump at weekends, near nothing at night (a
    hundredth of the day's peak), a level that wanders from day to day (AR(1) of its
    logarithm), each window at its own scale (20 to 1,500 counts) starting on its own
    day of the week."""
    rng = np.random.default_rng(seed)
    hour = np.arange(24)
    work = 0.01 + np.exp(-0.5 * ((hour - 8) / 1.2) ** 2) + 0.35 * np.exp(-0.5 * ((hour - 13) / 3) ** 2) \
        + 1.1 * np.exp(-0.5 * ((hour - 17.5) / 1.5) ** 2)
    rest = 0.01 + 0.8 * np.exp(-0.5 * ((hour - 14) / 3.5) ** 2)
    out = []
    for _ in range(windows):
        scale = np.exp(rng.uniform(np.log(20), np.log(1500)))
        days = (n + h) // 24
        first = rng.integers(7)
        level = np.zeros(days)
        for d in range(1, days):
            level[d] = 0.7 * level[d - 1] + rng.normal(scale=0.2)
        lam = np.concatenate([scale * (work if (first + d) % 7 < 5 else rest) * np.exp(level[d]) for d in range(days)])
        out.append(rng.poisson(lam).astype(float))
    return out


def cadence_hourly(log, algorithm="hw"):
    def run(train, m, h):
        from velmora.tolmar.cadence_models import CadenceModel

        X = np.column_stack([np.arange(len(train)), train])
        model = CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=h,
                             log_transformed=log)
        return np.asarray(model.fit(X).predict(), float).ravel()

    return run


HOURLY_METHODS = [
    ("CadenceModel hw (log, the default)", cadence_hourly(True)),
    ("CadenceModel hw (log_transformed=False)", cadence_hourly(False)),
    ("CadenceModel bats (log)", cadence_hourly(True, "bats")),
    ("CadenceModel autoforecaster (log)", cadence_hourly(True, "autoforecaster")),
    ("statsforecast AutoETS", sf_model(sf_ets)),
    ("seasonal naive", seasonal_naive),
]


def hourly_counts_report(windows):
    """Hourly counts under CadenceModel's default log transform: windows whose forecast
    runs beyond 2x and 3x the largest count seen, median MASE."""
    data = hourly_counts(windows)
    rows = []
    for label, fn in HOURLY_METHODS:
        scores, above2, above3, seconds = [], 0, 0, 0.0
        for y in data:
            train, test = y[:168], y[168:]
            start = time.perf_counter()
            forecast = np.asarray(fn(train, 24, 24), float)
            seconds += time.perf_counter() - start
            scores.append(mase(test, forecast, train, 24))
            above2 += int(forecast.max() > 2 * train.max())
            above3 += int(forecast.max() > 3 * train.max())
        rows.append(pd.Series({"above 2x max": above2, "above 3x max": above3,
                               "median MASE": statistics.median(scores), "mean MASE": float(np.mean(scores)),
                               "ms per window": 1000 * seconds / len(data)}, name=label))
    table = pd.DataFrame(rows)
    print(f"\n== hourly counts with quiet nights ({windows} windows of 168 hourly values, 24 held out, season 24): "
          "windows whose forecast goes above 2x / 3x the largest count seen, MASE")
    print(table.to_string(float_format=lambda v: f"{v:8.3f}"))
    ours, peer = table["median MASE"].iloc[0], table.loc["statsforecast AutoETS", "median MASE"]
    print(f"   median MASE CadenceModel hw (log) / AutoETS: {ours / peer:.3f} (aims: none above 2x, within 1.05)")


def hourly_load(n, seed=7):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    level = (500 + 200 * np.sin(2 * np.pi * t / 24 - 1) + 60 * np.sin(4 * np.pi * t / 24) + 80 * ((t // 24) % 7 >= 5)
             + np.cumsum(rng.normal(0, 3, n)))
    return np.maximum(level + rng.normal(0, 20, n), 5.0)


def gap_report(n, repeat, gap=3):
    print(f"\n== gap: seconds of update_model {gap + 1} steps after the last of {n} hourly values fed one at a time "
          f"(a gap of {gap}), and of the forecast after it; against an update at the next step (best of {repeat})")
    y = hourly_load(n)
    kinds = {"hws": lambda: forecasters.hws(samples_per_season=24), "arima": forecasters.arima,
             "bats": forecasters.bats, "auto": forecasters.auto}
    rows = {}
    for kind, make in kinds.items():
        best = {"gap: update": math.inf, "gap: forecast after": math.inf, "next step: update": math.inf,
                "next step: forecast after": math.inf}
        for _ in range(repeat):
            for label, step in (("gap", gap + 1), ("next step", 1)):
                model = make()
                for t in range(n):
                    model.update_model(t, float(y[t]))
                start = time.perf_counter()
                model.update_model(n - 1 + step, float(y[n - 24]))
                middle = time.perf_counter()
                model.forecast_ahead(1)
                end = time.perf_counter()
                best[f"{label}: update"] = min(best[f"{label}: update"], middle - start)
                best[f"{label}: forecast after"] = min(best[f"{label}: forecast after"], end - middle)
        rows[kind] = best
    print(pd.DataFrame(rows).T.to_string(float_format=lambda v: f"{v:8.4f}"))


def hw_choice_report(repeat):
    """MASE (scaled by the seasonal naive errors of the training data) and time of
    Holt-Winters with its defaults, where the engine chooses the season and the trend."""
    series = [("wineind (monthly), m=12", wineind(), 12, 24),
              ("demand (half-hourly, generated), m=336", demand_half_hourly(), 336, 336),
              ("taylor first 6 weeks (half-hourly), m=336", taylor_six_weeks(), 336, 336)]
    print("\n== Holt-Winters' choice: MASE (time ms), the last h values held out; m is the season given to "
          "hws and statsmodels (CadenceModel searches its own)")
    rows, ratios = [], []
    for name, y, m, h in series:
        train, test = y[:-h], y[-h:]
        cells, scores = {}, {}
        for label, fn in HW_CHOICE_METHODS:
            forecast, seconds = timed(fn, train, m, h, repeat)
            scores[label] = mase(test, forecast, train, m)
            cells[label] = f"{scores[label]:6.3f} ({1000 * seconds:8.1f})"
        rows.append(pd.Series(cells, name=name))
        ratios.append(pd.Series({
            "CadenceModel/statsmodels": scores["CadenceModel hw"] / scores["statsmodels ES"],
            "hws(m)/statsmodels": scores["velmora hws(samples_per_season=m)"] / scores["statsmodels ES"],
            "CadenceModel/season given": scores["CadenceModel hw"] / scores["velmora hws (season m given)"],
        }, name=name))
    print(pd.DataFrame(rows).to_string())
    print("\n   MASE ratios (aims: within 1.1 of statsmodels on wineind, within 1.5 of the weekly season given)")
    print(pd.DataFrame(ratios).to_string(float_format=lambda v: f"{v:8.2f}"))
    hourly_counts_report(400)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="240,960,3840,15360,61440", help="series lengths of the scaling table")
    parser.add_argument("--peer-budget", type=float, default=60.0,
                        help="seconds after which a method is not run on longer series in the scaling table")
    parser.add_argument("--skip", default="",
                        help="comma-separated parts to leave out: online, exogenous, scaling, hwchoice")
    parser.add_argument("--only", default="", help="run this part alone: hwchoice, updates, recovery, gap")
    parser.add_argument("--recovery-size", type=int, default=6000, help="values fed in the recovery table")
    parser.add_argument("--readings", default="1e300,1e100,-1e100,1e6",
                        help="comma-separated readings of the recovery table")
    parser.add_argument("--update-size", type=int, default=20000, help="values fed in the updates table")
    parser.add_argument("--kinds", default="", help="comma-separated kinds of the updates table (default: all)")
    parser.add_argument("--gap-size", type=int, default=4700, help="values fed before the gap in the gap table")
    args = parser.parse_args()
    skip = set(filter(None, args.skip.split(",")))
    warnings.simplefilter("ignore")
    pd.set_option("display.width", 200)
    if args.only == "hwchoice":
        hw_choice_report(args.repeat)
        return
    if args.only == "updates":
        updates_report(args.update_size, args.repeat, args.kinds)
        return
    if args.only == "gap":
        gap_report(args.gap_size, args.repeat)
        return
    if args.only == "recovery":
        recovery_report(args.recovery_size, [float(v) for v in args.readings.split(",")])
        return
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
                rows.append((name, group, label, error_of(name)(test, forecast), seconds))

    table = pd.DataFrame(rows, columns=["series", "group", "method", "smape", "seconds"])
    pd.set_option("display.width", 200)
    for group, methods in GROUPS:
        part = table[table.group == group]
        print(f"\n== {group}: sMAPE %, MAE where the series says so (time ms)")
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
            peers = [label for label, _ in methods if is_peer(label)]
            for name in part.series.unique():
                sub = part[part.series == name].set_index("method")
                r = {f"time {label}/velmora": sub.loc[label, "seconds"] / sub.loc[ours, "seconds"] for label in peers}
                best_peer = min(sub.loc[label, "smape"] for label in peers)
                r["sMAPE velmora/best peer"] = sub.loc[ours, "smape"] / best_peer if best_peer > 0 else math.nan
                ratio_rows.append(pd.Series(r, name=name))
            ratios = pd.DataFrame(ratio_rows)
            print(ratios.to_string(float_format=lambda v: f"{v:8.2f}"))
            wins = int((ratios["sMAPE velmora/best peer"] <= 1.0).sum())
            med = {c: statistics.median(ratios[c]) for c in ratios.columns}
            print(f"   median ratios: " + ", ".join(f"{c} {v:.2f}" for c, v in med.items()))
            print(f"   velmora sMAPE no worse than the better peer on {wins} of {len(ratios)} series")
    print("\nnon-finite forecasts:", ", ".join(f"{k} {v}" for k, v in non_finite.items()))
    if "online" not in skip:
        online_report(series, table)
    if "exogenous" not in skip:
        exogenous_report(args.repeat)
    if "scaling" not in skip:
        scaling_report([int(v) for v in args.sizes.split(",")], args.peer_budget)
    if "hwchoice" not in skip:
        hw_choice_report(args.repeat)


if __name__ == "__main__":
    main()
