"""What the windowed forecasters' door costs per call: a forecast of a Flatten + Ridge
forecaster with a look-ahead driver from rows given as an array, as a frame of numbers and
as a frame with a datetime time column (its stamps carried as numbers; refused by earlier
versions), the same forecast under the "sqrt" scheme (every value of the rows checked
against the scheme), a HorizonChain's forecast of three passes (the rows fed back laid out
as the fit's columns: a time column first, and the plain case of the target first), and building a preset (its keywords checked against its parameters).
On a generated hourly series of a positive price and its load driver.

    PYTHONPATH=. .venv/bin/python bench/windowed_stamps.py
"""
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import Ridge

from _timing import best_of
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import FlattenAutoEnsembler, ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

ROWS, STEPS, LOOKBACK = 2000, 24, 48


def day_ahead(rows):
    t = np.arange(rows, dtype=float)
    rng = np.random.default_rng(11)
    load = 500 + 120 * np.sin(2 * np.pi * (t % 24 - 7) / 24) + rng.normal(0, 15, rows)
    price = 40 + 0.1 * (load - 500) + 10 * np.sin(2 * np.pi * t / 168) + rng.normal(0, 3, rows)
    return pd.DataFrame({"ds": pd.date_range("2025-01-01", periods=rows, freq="h"), "price": price, "load": load})


def forecaster(scheme=None):
    return ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [1, 2], [1], look_ahead_fcolumns=[2],
                                   lookback_win=LOOKBACK, pred_win=STEPS, time_column=0,
                                   data_transformation_scheme=scheme)


def timed(label, fn, repeat=200):
    try:
        print(f"{label:<46}{best_of(fn, repeat)[0] * 1e3:>10.3f}")
    except Exception as refused:  # an earlier version refuses the case
        print(f"{label:<46}{'refused':>10}  ({type(refused).__name__})")


def main():
    frame = day_ahead(ROWS + STEPS)
    numbers = frame.assign(ds=np.arange(len(frame), dtype=float))
    fit, rows, future = numbers.iloc[:ROWS], slice(ROWS - 200, ROWS), frame[["load"]].iloc[ROWS:].to_numpy()
    print(f"best of 200 (ms), {ROWS} rows, lookback {LOOKBACK}, {STEPS} steps")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        plain = forecaster().fit(fit.to_numpy())
        timed("forecast, rows as an array", lambda: plain.predict(numbers.iloc[rows].to_numpy(),
                                                                   supporting_features=future))
        named = forecaster().fit(fit)
        timed("forecast, rows as a frame of numbers", lambda: named.predict(numbers.iloc[rows],
                                                                             supporting_features=future))
        try:
            dated = forecaster().fit(frame.iloc[:ROWS])
            timed("forecast, rows as a frame with datetimes", lambda: dated.predict(frame.iloc[rows],
                                                                                    supporting_features=future))
        except Exception as refused:
            print(f"{'forecast, rows as a frame with datetimes':<46}{'refused':>10}  ({type(refused).__name__})")
        rooted = forecaster("sqrt").fit(fit.to_numpy())
        timed("forecast under 'sqrt', rows as an array", lambda: rooted.predict(numbers.iloc[rows].to_numpy(),
                                                                                 supporting_features=future))
        step = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [1, 2], [1],
                                       look_ahead_fcolumns=[2], lookback_win=LOOKBACK, pred_win=STEPS // 3)
        chain = HorizonChain([("f", step)], feature_columns=[1, 2], target_columns=[1],
                             prediction_horizon=STEPS // 3).fit(fit.to_numpy())
        timed("HorizonChain, 3 passes, rows as an array",
              lambda: chain.predict(numbers.iloc[rows].to_numpy(), forecast_window=STEPS, supporting_features=future))
        first = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0, 1], [0],
                                        look_ahead_fcolumns=[1], lookback_win=LOOKBACK, pred_win=STEPS // 3)
        target_first = HorizonChain([("f", first)], feature_columns=[0, 1], target_columns=[0],
                                    prediction_horizon=STEPS // 3).fit(fit[["price", "load"]].to_numpy())
        timed("HorizonChain, 3 passes, target column first",
              lambda: target_first.predict(numbers[["price", "load"]].iloc[rows].to_numpy(), forecast_window=STEPS,
                                           supporting_features=future))
        timed("FlattenAutoEnsembler(...) built", lambda: FlattenAutoEnsembler([1, 2], [1], LOOKBACK, STEPS,
                                                                               look_ahead_fcolumns=[2]), 2000)


if __name__ == "__main__":
    main()
