"""The automatic lookback on real series: what each approach of intelligent_lookback_window
chooses, how well a window model of that lookback forecasts the held-out end of the series,
and what the choice costs; the season itself as the lookback for comparison; then the
anomaly runner's "auto" (all six approaches, the largest answer) against a given lookback
on the repository's hourly counts.

Series: the repository's hourly counts (tests/tolmar/data, 700 hours to learn, 48 to
forecast) and statsmodels' bundled monthly CO2 at Mauna Loa (weekly values averaged per
month), monthly El Nino sea temperatures, yearly sunspots and quarterly US real investment
growth.  The model: a least-squares regression of the next value on the lookback's values
(a window model, as the approaches fit), forecasting the held-out steps recursively; the
score is the mean absolute error over the held-out steps scaled by the in-sample error of
the seasonal naive forecast (MASE: lower is better, 1 is as good as repeating the last
season one step ahead).  Last, "aic" and "bic" on the first 20 to 60 values of two series:
on short series they choose windows near the series' length.

    OPENBLAS_NUM_THREADS=1 PYTHONPATH=. .venv/bin/python bench/lookback_choice.py
"""
import pathlib
import time
import warnings

import numpy as np
import pandas as pd
import statsmodels.api as sm
from sklearn.linear_model import LinearRegression

from velmora.deps.zarn.time_series import surge_console as sc
from velmora.deps.zarn.time_series.utils.lookback import intelligent_lookback_window

APPROACHES = ("aic", "bic", "t-stat", "cv", "model-cv", "multi-stat")
ROOT = pathlib.Path(__file__).resolve().parents[1]


def series():
    counts = pd.read_csv(ROOT / "tests/tolmar/data/hourly_counts_h158.csv")
    co2 = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    elnino = sm.datasets.elnino.load_pandas().data.drop(columns="YEAR").to_numpy().ravel()
    sunspots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    invest = np.diff(np.log(sm.datasets.macrodata.load_pandas().data["realinv"].to_numpy()))
    # name, values, season, held-out steps
    return [("hourly counts", counts["value"].to_numpy(float), 24, 48),
            ("CO2 monthly", co2.to_numpy(), 12, 24),
            ("El Nino monthly", elnino, 12, 24),
            ("sunspots yearly", sunspots, 11, 11),
            ("investment quarterly", invest, 4, 8)]


def mase(train, actual, forecast, season):
    return np.mean(np.abs(forecast - actual)) / np.mean(np.abs(train[season:] - train[:-season]))


def forecast(train, lookback, steps):
    X = np.array([train[k - lookback:k] for k in range(lookback, len(train))])
    model = LinearRegression().fit(X, train[lookback:])
    history = list(train[-lookback:])
    out = []
    for _ in range(steps):
        out.append(float(model.predict(np.array(history[-lookback:]).reshape(1, -1))[0]))
        history.append(out[-1])
    return np.array(out)


def compare():
    print(f"{'series':22s} {'rows':>5s} " + " ".join(f"{a:>16s}" for a in APPROACHES + ("season",)))
    for name, values, season, steps in series():
        train, test = values[:-steps], values[-steps:]
        cells = []
        for approach in APPROACHES:
            start = time.perf_counter()
            chosen = int(intelligent_lookback_window(train.reshape(-1, 1), approach=approach))
            seconds = time.perf_counter() - start
            cells.append(f"{chosen:3d} {mase(train, test, forecast(train, chosen, steps), season):5.2f} {seconds:5.2f}s")
        cells.append(f"{season:3d} {mase(train, test, forecast(train, season, steps), season):5.2f}       ")
        print(f"{name:22s} {len(train):5d} " + " ".join(f"{c:>16s}" for c in cells), flush=True)
    print("(each cell: lookback chosen, MASE of its forecast of the held-out steps, seconds of the choice)")


def short_series():
    print("\nshort series: the lookback chosen by aic / bic / t-stat / cv on the first n values")
    for name, values, season, _ in series()[:2]:
        cells = []
        for n in (20, 30, 40, 60):
            X = values[:n].reshape(-1, 1)
            chosen = [int(intelligent_lookback_window(X, approach=a)) for a in ("aic", "bic", "t-stat", "cv")]
            cells.append(f"n={n}: {'/'.join(map(str, chosen))}")
        print(f"  {name:15s} (season {season:2d}) " + "   ".join(cells))


def runner_cost(repeat=3):
    counts = pd.read_csv(ROOT / "tests/tolmar/data/hourly_counts_h158.csv")
    frame = pd.DataFrame({"Time": pd.date_range("2024-01-01", periods=len(counts), freq="h")
                          .strftime("%Y-%m-%d %H:%M:%S"), "value": counts["value"].astype(float)})
    settings = dict(feature_columns=["value"], target_columns=["value"], execution_mode="Batch", time_column="Time",
                    prediction_type="batch", algorithm_type="WindowAD")
    print(f"\nanomaly runner on the hourly counts ({len(frame)} rows; window family, batch): best of {repeat}")
    for lookback in (24, "auto"):
        best, result = float("inf"), None
        for _ in range(repeat):
            start = time.perf_counter()
            result = sc.surge_console_wrapper(frame, lookback_win=lookback, **settings)
            best = min(best, time.perf_counter() - start)
        print(f"  lookback_win={lookback!r:7s}: {best:6.2f} s (lookback {result.get('lookback_window')})")


if __name__ == "__main__":
    warnings.simplefilter("ignore")
    compare()
    short_series()
    runner_cost()
