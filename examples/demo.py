"""A tour of velmora on the bundled sample data: three weeks of hourly electricity
load with an outdoor temperature column (examples/data/hourly_load.csv).

It validates and prepares the frame, recommends lookback windows, splits the series
for cross-validation and computes a feature vector of the load."""
import os
import time

import numpy as np
import pandas as pd

import velmora.version
from velmora.deps.zarn.model_selection import TimeSeriesSlidingSplit
from velmora.deps.zarn.utils import period_probe
from velmora.utils.frame_aide import FrameAide
from velmora.zarn.transformers.feature_engineering.timeseries import feature_catalog, functions

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "hourly_load.csv")


def main():
    print(f"velmora {velmora.version.__version__}")
    frame = pd.read_csv(DATA)
    print(f"read {len(frame)} rows from {os.path.basename(DATA)}")

    warnings = []
    prepared, holdout, holdout_size, targets, features, ts_col, _ = FrameAide.process_data(
        df=frame, learning_type="forecasting", target_columns=["load"], feature_columns=["temperature"],
        timestamp_column="timestamp", anomaly_label_column=None, holdout_size=48, user_holdout_df=None,
        tshirt_size="S", warn_msg=warnings,
    )
    print(f"checked: {len(prepared)} rows, holdout {holdout_size}, targets {targets}, "
          f"features {features}, timestamp column {ts_col}")
    for text in warnings:
        print("  warning:", text)

    started = time.perf_counter()
    lookbacks = period_probe.recommend_lookback(prepared, value_column=targets[0], time_column=ts_col, n_jobs=1)
    print(f"recommended lookback windows (best first): {list(map(int, lookbacks))} "
          f"in {time.perf_counter() - started:.2f} s")
    print("seasonal periods of hourly data:", period_probe.recommend_seasonal_period(prepared.iloc[:, ts_col]))

    splitter = TimeSeriesSlidingSplit(training_len=24 * 7, test_len=24, time_gap=0)
    folds = list(splitter.split(prepared))
    print(f"sliding split: {len(folds)} folds of one week's training and one day's test; the last three:")
    for fold, (train, test) in list(enumerate(folds))[-3:]:
        print(f"fold {fold}: train rows {train[0]}..{train[-1]}, test rows {test[0]}..{test[-1]}")

    load = prepared["load"].to_numpy()
    names = [name for name, target in feature_catalog.MAPPING.items() if not isinstance(target, str)]
    started = time.perf_counter()
    vector = {name: feature_catalog.mapper(name)(load) for name in names}
    elapsed = (time.perf_counter() - started) * 1e3
    scalars = {k: v for k, v in vector.items() if np.ndim(v) == 0}
    print(f"computed {len(vector)} features of the load in {elapsed:.1f} ms; a few of them:")
    for name in ("mean", "auto_correlation", "approximate_entropy", "longest_strike_above_mean",
                 "perm_entropy", "augmented_dickey_fuller_p_value"):
        if name in scalars:
            print(f"  {name:32s} {float(scalars[name]):.4f}")
    print("dominant autocorrelation at lag 24:", round(float(functions.auto_correlation(load, lag=24)), 4))


if __name__ == "__main__":
    main()
