"""The forecasting road of one request, end to end, on a real series: the monthly mean
atmospheric CO2 at Mauna Loa (statsmodels' co2 data set, public domain) with the month's
calendar position as two future-known exogenous columns.  The frame is validated and
split, a HorizonChain is fitted, forecasts are made from every holdout month, and the
accuracy figures are checked against figures computed here from the forecasts."""
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from velmora.utils.accuracy_ledger import compute_prediction_accuracy
from velmora.utils.horizon_chain import HorizonChain
from velmora.utils.reserve_cut import make_holdout_split
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

LOOKBACK, HORIZON, HOLDOUT = 24, 12, 30


@pytest.fixture(scope="module")
def co2_frame():
    co2 = pytest.importorskip("statsmodels.datasets.co2")
    series = co2.load_pandas().data["co2"].resample("MS").mean().interpolate()["1980":]
    angle = 2 * np.pi * series.index.month / 12
    frame = pd.DataFrame({"month": series.index, "co2": series.to_numpy(), "month_sin": np.sin(angle),
                          "month_cos": np.cos(angle)})
    return frame.iloc[::-1].reset_index(drop=True)  # newest first: the data checks put it in time order


def independent_figures(y, stacked, h):
    """Per-month mean of the forecasts that fall on it, then MAE, MSE, R2 and SMAPE."""
    n = len(y)
    sums, counts = np.zeros(n), np.zeros(n)
    for s, forecast in enumerate(stacked.reshape(-1, h)):
        sums[s:s + h] += forecast
        counts[s:s + h] += 1
    avg, err = sums / counts, sums / counts - y
    r2 = 1.0 - np.sum(err ** 2) / np.sum((y - y.mean()) ** 2)
    smape = 100.0 * np.mean(2.0 * np.abs(err) / (np.abs(y) + np.abs(avg)))
    return avg, [np.mean(np.abs(err)), np.mean(err ** 2), r2, smape]


def test_one_forecasting_request_on_mauna_loa_co2(co2_frame):
    warnings = []
    X_train, X_test, y_train, y_test, Xi_train, Xi_test, yi_train, yi_test = make_holdout_split(
        co2_frame, target_columns=["co2"], feature_columns=["co2", "month_sin", "month_cos"],
        timestamp_column="month", test_size=HOLDOUT, lookback_window=LOOKBACK, warn_msg=warnings)
    rows = len(co2_frame)
    assert X_train.shape == (rows - HOLDOUT, 3) and y_test.shape == (HOLDOUT, 1)
    assert Xi_test[0] == rows - HOLDOUT - LOOKBACK and yi_test[0] == rows - HOLDOUT
    # Time order restored: the holdout is the last months, ending in December 2001.
    assert y_test[-1, 0] == co2_frame["co2"].iloc[0] and np.all(np.diff(X_train[:, 1:], axis=0) != 0)

    window = Flatten(feature_col_index=[0, 1, 2], target_col_index=[0], lookback_win=LOOKBACK, pred_win=HORIZON,
                     look_ahead_fcol_index=[1, 2])
    forecaster = ZARNTimeSeriesEstimator([("window", window), ("linear", LinearRegression())], [0, 1, 2], [0],
                                         look_ahead_fcolumns=[1, 2], lookback_win=LOOKBACK, pred_win=HORIZON)
    chain = HorizonChain([("forecaster", forecaster)], feature_columns=[0, 1, 2], target_columns=[0],
                         prediction_horizon=HORIZON).fit(X_train)
    assert chain.is_exogenous_pipeline_ and np.array_equal(chain.exogenous_state_, X_train[-1, 1:])

    # A forecast from every holdout month where a whole horizon fits: the lookback months
    # before it, and the calendar columns of the months forecast.
    forecasts = [chain.predict(X_test[s:s + LOOKBACK], supporting_features=X_test[LOOKBACK + s:][:HORIZON, 1:])
                 for s in range(HOLDOUT - HORIZON + 1)]
    assert np.array_equal(chain.future_exogenous_cache_, X_test[-HORIZON:, 1:])
    stacked = np.vstack(forecasts).astype(float)
    assert stacked.shape == (HORIZON * (HOLDOUT - HORIZON + 1), 1)

    mae, mse, r2, smape, avg, mts = compute_prediction_accuracy(y_test, stacked, HORIZON)
    expected_avg, expected = independent_figures(y_test[:, 0], stacked[:, 0], HORIZON)
    assert np.allclose(avg[:, 0], expected_avg, rtol=0, atol=1e-9) and mts == {}
    assert np.allclose([mae, mse, r2, smape], expected, rtol=1e-9)

    # The figures of a forecast that knows the trend and the season beat the seasonal-naive
    # forecast (the twelve months before each origin, repeated).
    history = np.concatenate([y_train[:, 0], y_test[:, 0]])
    start = len(y_train)
    naive = np.concatenate([history[start + s - 12:start + s] for s in range(HOLDOUT - HORIZON + 1)])
    naive_mae, _, naive_r2, naive_smape, _, _ = compute_prediction_accuracy(y_test, naive.reshape(-1, 1), HORIZON)
    assert mae < naive_mae and smape < naive_smape and r2 > naive_r2 and r2 > 0.8

    # Value by value: every stacked forecast against its own month.
    truth = np.concatenate([y_test[s:s + HORIZON, 0] for s in range(HOLDOUT - HORIZON + 1)])
    original = compute_prediction_accuracy(y_test, stacked, HORIZON, ppy="original")
    assert np.isclose(original[0], np.mean(np.abs(stacked[:, 0] - truth)), rtol=1e-9)
