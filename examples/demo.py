"""A tour of velmora on the bundled sample data: three weeks of hourly electricity
load with an outdoor temperature column (examples/data/hourly_load.csv).

It validates and prepares the frame, recommends lookback windows, splits the series
for cross-validation and computes a feature vector of the load.

Then it runs the forecasting road on a real series: the monthly mean atmospheric CO2 at
Mauna Loa, March 1958 to December 2001 (Keeling and Whorf, Scripps Institution of
Oceanography; public domain, shipped with statsmodels as statsmodels.datasets.co2),
with the month's position in the year as two future-known exogenous columns.  The data
are validated and split, a forecasting pipeline is fitted on the training years, and
its holdout accuracy is printed beside that of the seasonal-naive forecast (each month
forecast by the same month a year before).

Last it runs the anomaly road: the anomaly runner's command line (the console script
velmora-surge-console) on the bundled load data, which writes its result as JSON; the
demo prints the rows the window-based family flags."""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import velmora.version
from velmora.deps.zarn.model_selection import TimeSeriesSlidingSplit
from velmora.deps.zarn.utils import period_probe
from velmora.utils.accuracy_ledger import Accuracy_ledger, compute_prediction_accuracy
from velmora.utils.frame_aide import FrameAide
from velmora.utils.horizon_chain import HorizonChain
from velmora.utils.reserve_cut import make_holdout_split
from velmora.zarn.estimators.time_series.models.lagwise_models import FlattenAutoEnsembler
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
    print()
    forecasting_road()
    print()
    anomaly_road()


def monthly_co2():
    """The co2 data set of statsmodels (weekly, with gaps) as monthly means, a gap month
    interpolated, and the calendar position of each month as two columns."""
    from statsmodels.datasets import co2

    series = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    angle = 2 * np.pi * series.index.month / 12
    return pd.DataFrame({"month": series.index, "co2": series.to_numpy(), "month_sin": np.sin(angle),
                         "month_cos": np.cos(angle)})


def forecasting_road(lookback=24, horizon=12, holdout=36):
    frame = monthly_co2()
    print(f"forecasting road: monthly mean CO2 at Mauna Loa, {frame['month'].iloc[0]:%Y-%m} to "
          f"{frame['month'].iloc[-1]:%Y-%m} ({len(frame)} months; statsmodels' co2 data set, public domain)")
    warnings = []
    X_train, X_test, y_train, y_test = make_holdout_split(
        frame, target_columns=["co2"], feature_columns=["co2", "month_sin", "month_cos"], timestamp_column="month",
        test_size=holdout, lookback_window=lookback, warn_msg=warnings, return_indices=False)
    for text in warnings:
        print("  warning:", text)
    print(f"split: {len(y_train)} training months, the last {len(y_test)} months held out "
          f"(their inputs prefixed by {lookback} training months)")

    started = time.perf_counter()
    forecaster = FlattenAutoEnsembler([0, 1, 2], [0], lookback, horizon, look_ahead_fcolumns=[1, 2],
                                      total_execution_time=0.05, execution_time_per_pipeline=0.02,
                                      n_leaders_for_ensemble=1, n_estimators_for_pred_interval=2, n_jobs=1)
    chain = HorizonChain([("forecaster", forecaster)], feature_columns=[0, 1, 2], target_columns=[0],
                         prediction_horizon=horizon).fit(X_train)
    name = Accuracy_ledger.get_names_from_zarn_estimator(forecaster)
    print(f"fitted {name} ({Accuracy_ledger.get_ts_model_type(name)}) in {time.perf_counter() - started:.1f} s: "
          f"{lookback} months of lags, a {horizon}-month horizon")

    # A forecast from every holdout month at which a whole horizon fits, stacked.
    origins = range(holdout - horizon + 1)
    stacked = np.vstack([chain.predict(X_test[s:s + lookback], supporting_features=X_test[lookback + s:][:horizon, 1:])
                         for s in origins]).astype(float)
    # The seasonal-naive forecast from a month: the twelve months before it, repeated.
    history = np.concatenate([y_train[:, 0], y_test[:, 0]])
    start = len(y_train)
    naive = np.concatenate([np.resize(history[start + s - 12:start + s], horizon) for s in origins]).reshape(-1, 1)
    print(f"holdout accuracy of {len(origins)} forecasts of {horizon} months, averaged per month:")
    print(f"  {'':24s} {'MAE':>8s} {'MSE':>8s} {'R2':>8s} {'SMAPE %':>8s}")
    for label, forecasts in ((name, stacked), ("seasonal naive", naive)):
        mae, mse, r2, smape, _, _ = compute_prediction_accuracy(y_test, forecasts, horizon)
        print(f"  {label:24s} {mae:8.3f} {mse:8.3f} {r2:8.3f} {smape:8.3f}")
    months = pd.date_range(frame["month"].iloc[-1], periods=horizon + 1, freq="MS")[1:]
    angle = 2 * np.pi * months.month / 12
    ahead = chain.predict(X_test[-lookback:], supporting_features=np.column_stack([np.sin(angle), np.cos(angle)]))
    print(f"forecast for {months[0]:%Y-%m} to {months[-1]:%Y-%m}:",
          " ".join(f"{v:.1f}" for v in np.asarray(ahead, dtype=float).ravel()))


def surge_console_command():
    """The installed console script, or (in the source tree) the same entry through Python."""
    script = os.path.join(os.path.dirname(sys.executable), "velmora-surge-console")
    if os.path.exists(script):
        return [script]
    return [sys.executable, "-c", "from velmora.deps.zarn.time_series.surge_console import _program; _program()"]


def anomaly_road():
    with tempfile.TemporaryDirectory() as folder:
        output = os.path.join(folder, "anomalies.json")
        args = ["-df", DATA, "-output_df", output, "-fc", "load", "temperature", "-tc", "load", "-tmc", "timestamp",
                "-em", "BATCH", "-al", "WINDOWAD", "-ae", "ISOLATION_FOREST", "-pt", "BATCH", "-lb", "24",
                "-st", "6"]
        command = surge_console_command()
        print("anomaly road: velmora-surge-console " + " ".join(os.path.basename(a) if a == DATA else a for a in args))
        started = time.perf_counter()
        done = subprocess.run(command + args, capture_output=True, text=True)
        elapsed = time.perf_counter() - started
        if done.returncode != 0:
            print(done.stdout + done.stderr)
            raise SystemExit(done.returncode)
        with open(output) as f:
            result = json.load(f)
    if "error" in result:
        print("  the runner answered:", result["error"])
        return
    flagged = [r for r in result["result"] if r["value"]["anomaly_label"][0] == -1]
    print(f"  {elapsed:.1f} s end to end; JSON keys {list(result)}; lookback window {result['lookback_window']}; "
          f"{len(result['result'])} rows scored, {len(flagged)} flagged:")
    for record in flagged[:8]:
        value = record["value"]
        print(f"  {record['timestamp']}  score {value['anomaly_score'][0]:8.2f}  threshold {value['anomaly_threshold'][0]:.1f}")
    print("  model:", result["model_summary"])


if __name__ == "__main__":
    main()
