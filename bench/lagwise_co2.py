"""Accuracy and speed of the windowed forecaster's presets on a real series, against a
seasonal-naive forecast.

The series is statsmodels' bundled Mauna Loa CO2 record (weekly, 1958-2001, read from
the package's own data file; no download), averaged per month and gaps interpolated:
526 monthly values with a trend and a yearly season.  For each forecast origin (the last
--origins years, one year apart) a preset is fitted on everything before the origin and
forecasts the next 12 months at once (pred_win 12, multi-output); the seasonal-naive
forecast repeats the last 12 observed months.  Both are scored by sMAPE (percent, the
mean of 200 |f - a| / (|f| + |a|)) over all origins; fit and predict times are summed.

    PYTHONPATH=. .venv/bin/python bench/lagwise_co2.py [--origins N] [--lookback L]
        [--budget MINUTES]
"""
import argparse
import time

import numpy as np
import statsmodels.datasets.co2 as co2

from velmora.zarn.estimators.time_series.models.lagwise_models import (
    DifferenceFlattenAutoEnsembler, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)

SEASON = 12


def monthly_co2():
    weekly = co2.load_pandas().data["co2"]
    return weekly.resample("MS").mean().interpolate().to_numpy()


def smape(forecast, actual):
    forecast, actual = np.ravel(forecast).astype(float), np.ravel(actual).astype(float)
    return float(np.mean(200.0 * np.abs(forecast - actual) / (np.abs(forecast) + np.abs(actual))))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--origins", type=int, default=3)
    parser.add_argument("--lookback", type=int, default=24)
    parser.add_argument("--budget", type=float, default=0.25, help="total_execution_time of the ensemble, minutes")
    args = parser.parse_args()

    y = monthly_co2()
    n = len(y)
    origins = [n - SEASON * k for k in range(args.origins, 0, -1)]
    naive_f, actual = [], []
    for o in origins:
        naive_f.append(y[o - SEASON:o])
        actual.append(y[o:o + SEASON])
    naive = smape(naive_f, actual)
    print(f"series: {n} monthly CO2 values; origins {args.origins} x {SEASON} months; lookback {args.lookback}")
    print(f"{'forecaster':34s} {'sMAPE %':>9s} {'fit s':>8s} {'predict s':>10s}")
    print(f"{'seasonal naive':34s} {naive:9.4f} {'-':>8s} {'-':>10s}")
    for cls in (FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler):
        forecasts, fit_s, predict_s = [], 0.0, 0.0
        for o in origins:
            X = y[:o, None]
            est = cls([0], [0], args.lookback, SEASON, multistep_prediction_strategy="multioutput",
                      multistep_prediction_win=SEASON, total_execution_time=args.budget,
                      execution_time_per_pipeline=args.budget / 4, store_lookback_history=True)
            t0 = time.perf_counter()
            est.fit(X)
            t1 = time.perf_counter()
            forecasts.append(est.predict().astype(float))
            t2 = time.perf_counter()
            fit_s += t1 - t0
            predict_s += t2 - t1
        score = smape(forecasts, actual)
        verdict = "beats" if score < naive else "does NOT beat"
        print(f"{cls.__name__:34s} {score:9.4f} {fit_s:8.2f} {predict_s:10.3f}   ({verdict} seasonal naive)")


if __name__ == "__main__":
    main()
