"""What reading the future rows of a forecast costs: a predict given its future driver rows
as an array, as a frame in the fit's column order and as a frame in another order (read by
name), for CadenceModel(algorithm="arimax") and for a HorizonChain around a windowed
forecaster with look-ahead columns, on a generated hourly series with three drivers (one of
them a bool flag).  The gap frame - array is the cost of the read by name; it should be
small beside the predict itself.  Last, the same arimax predict given the last 48 rows of
the series as new rows first (fitted without them).

    PYTHONPATH=. .venv/bin/python bench/future_rows.py
"""
import warnings

import numpy as np
import pandas as pd
from sklearn.linear_model import LinearRegression

from _timing import best_of
from velmora.tolmar.cadence_models import CadenceModel
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

ROWS, STEPS = 720, 24
NEW = 48


def hourly_frame(rows):
    t = np.arange(rows, dtype=float)
    rng = np.random.default_rng(7)
    temperature = 15 + 8 * np.sin(2 * np.pi * (t - 6) / 24) + rng.normal(0, 1, rows)
    holiday = (t // 24) % 7 >= 5
    price = 30 + 0.01 * t + rng.normal(0, 2, rows)
    load = 500 + 12 * temperature - 80 * holiday + 3 * price + rng.normal(0, 10, rows)
    return pd.DataFrame({"load": load, "temperature": temperature, "holiday": holiday.astype(float),
                         "price": price})


def chain():
    steps = [("flatten", Flatten(feature_col_index=[0, 1, 2, 3], target_col_index=[0], lookback_win=24,
                                 pred_win=STEPS, look_ahead_fcol_index=[1, 2, 3])), ("lr", LinearRegression())]
    last = ZARNTimeSeriesEstimator(steps=steps, feature_columns=[0, 1, 2, 3], target_columns=[0], lookback_win=24,
                                   pred_win=STEPS, look_ahead_fcolumns=[1, 2, 3], store_lookback_history=True)
    return HorizonChain([("forecaster", last)], feature_columns=[0, 1, 2, 3], target_columns=[0],
                        prediction_horizon=STEPS)


def main():
    frame = hourly_frame(ROWS + STEPS)
    fit, future = frame.iloc[:ROWS], frame.iloc[ROWS:, 1:]
    cases = {
        "CadenceModel arimax": (
            CadenceModel(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1, 2, 3],
                         prediction_horizon=STEPS, log_transformed=False),
            lambda est, rows: est.predict(supporting_features=rows)),
        "HorizonChain windowed": (chain(), lambda est, rows: est.predict(forecast_window=STEPS,
                                                                         supporting_features=rows)),
    }
    blocks = {"array": future.to_numpy(), "frame": future, "reordered": future[future.columns[::-1]]}
    print(f"predict of {STEPS} steps with {future.shape[1]} drivers, best of 200 (ms)")
    print(f"{'forecaster':<24}" + "".join(f"{k:>11}" for k in blocks) + f"{'gap':>9}")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, (est, predict) in cases.items():
            est.fit(fit)
            times = {k: best_of(lambda: predict(est, rows), 200)[0] * 1e3 for k, rows in blocks.items()}
            print(f"{name:<24}" + "".join(f"{t:>11.3f}" for t in times.values()) +
                  f"{times['frame'] - times['array']:>9.3f}")
        # The last NEW rows given to predict with the future rows: the arimax kinds feed them
        # (values and drivers) to copies of their models before forecasting.
        fitted = CadenceModel(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1, 2, 3],
                              prediction_horizon=STEPS, log_transformed=False).fit(fit.iloc[:-NEW])
        rows = fit.iloc[-NEW:]
        took = best_of(lambda: fitted.predict(rows, supporting_features=future.to_numpy()), 20)[0] * 1e3
        print(f"CadenceModel arimax, {NEW} new rows given first: {took:.3f} ms")


if __name__ == "__main__":
    main()
