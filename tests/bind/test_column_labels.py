"""Errors that name a column of X name it as the caller finds it: by its label, with its
position, where X is a frame with column labels; by its position where X has none (an
array, or a frame whose labels are its positions 0, 1, 2, ...)."""
import logging
import re

import numpy as np
import pandas as pd
import pytest

from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingNeighbor
from velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane import MarginPane
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel
from velmora.deps.zarn.preprocessing.transformer import TSMinMaxScaler
from velmora.tolmar.cadence_models import CadenceModel
from velmora.tolmar.gap_bridger import GapBridger

# How each kind of X names its columns 0 and 1.
KINDS = {
    "array": ("column 0", "column 1"),
    "frame of default labels": ("column 0", "column 1"),
    "frame of text labels": ("column 'temp' (position 0)", "column 'pressure' (position 1)"),
    "frame of number labels": ("column 10 (position 0)", "column 20 (position 1)"),
}


def two_columns(n=80):
    rng = np.random.default_rng(3)
    return np.c_[np.sin(np.arange(n) / 5) + 0.1 * rng.normal(size=n), rng.normal(size=n)]


def as_kind(values, kind):
    if kind == "array":
        return values
    columns = {"frame of default labels": None, "frame of text labels": ["temp", "pressure"],
               "frame of number labels": [10, 20]}[kind]
    return pd.DataFrame(values, columns=columns)


def put(values, row, column, value):
    values = values.copy()
    values[row, column] = value
    return values


def constant_second(values):
    values = values.copy()
    values[:, 1] = 3.0
    return values


# case -> (call on X, the values X is made of, the column named, the text around it)
CASES = {
    "MarginPane, NaN": (lambda X: MarginPane().fit(X), put(two_columns(), 5, 1, np.nan), 1,
                        "MarginPane: X holds NaN (first at row 5, {})"),
    "MarginPane, beyond float32": (lambda X: MarginPane().fit(X), put(two_columns(), 5, 0, 1e39), 0,
                                   "X holds a value beyond float32's range (1e+39) (first at row 5, {})"),
    "SlidingNeighbor, NaN in a new batch": (
        lambda X: SlidingNeighbor().fit(X[:90]).predict(X[90:]), put(two_columns(120), 94, 1, np.nan), 1,
        "SlidingNeighbor: X holds NaN (first at row {row}, {})"),
    "GaussianGraphicalModel, NaN": (lambda X: GaussianGraphicalModel(sliding_window_size=0).fit(X),
                                    put(two_columns(), 7, 1, np.nan), 1, "the input holds NaN (first at row 7, {})"),
    "GaussianGraphicalModel, inf": (lambda X: GaussianGraphicalModel(sliding_window_size=0).fit(X),
                                    put(two_columns(), 9, 0, np.inf), 0,
                                    "The training data hold inf (first at row 9, {})"),
    "GaussianGraphicalModel, a constant column": (
        lambda X: GaussianGraphicalModel(sliding_window_size=0).fit(X), constant_second(two_columns()), 1,
        "GaussianGraphicalModel: {} holds one value (3.0) in every training row"),
    "TSMinMaxScaler, inf": (lambda X: TSMinMaxScaler().fit(X), put(two_columns(), 12, 1, np.inf), 1,
                            "X holds an infinite value (first at row 12, {})"),
}


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("case", list(CASES))
def test_a_column_is_named_by_its_label_where_x_has_labels(case, kind):
    call, values, column, said = CASES[case]
    X = as_kind(values, kind)
    row = "4" if kind == "array" else "with index 94"  # a batch sliced from a frame keeps its labels
    with pytest.raises(Exception, match=re.escape(said.format(KINDS[kind][column], row=row))):
        call(X)


def test_a_stream_batch_names_its_row_by_stamp_and_its_column_by_label():
    X = pd.DataFrame({"time": pd.date_range("2024-06-06", periods=120, freq="10min")})
    X[["temp", "pressure"]] = put(two_columns(120), 94, 1, np.nan)
    model = SlidingNeighbor(time_column=0).fit(X[:90])
    with pytest.raises(ValueError, match=re.escape(
            "X holds NaN (first at row 2024-06-06 15:40:00, column 'pressure' (position 2))")):
        model.predict(X[90:])


def daily(n=40):
    return pd.DataFrame({"when": pd.date_range("2020-01-01", periods=n, freq="D"),
                         "load": 100.0 + np.arange(n) % 7, "spare": 50.0 + np.arange(n) % 5})


def missing_stamp():
    X = daily()
    X.iloc[5, 0] = pd.NaT
    CadenceModel(algorithm="arima", ts_icol_loc=[0]).fit(X)


def back_in_time():
    X = daily().iloc[[*range(10), 20, *range(10, 20), *range(21, 40)]].reset_index(drop=True)
    CadenceModel(algorithm="arima", ts_icol_loc=[0]).fit(X)


def dates_modelled():
    X = daily()[["load", "when"]]
    GapBridger().transform(X)


@pytest.mark.parametrize("call, said", [
    (missing_stamp, "the time-stamp column 'when' (position 0) has no time at row 5"),
    (back_in_time, "sort the rows by the time column (column 'when' (position 0)) first"),
    (dates_modelled, "column 'when' (position 1) holds dates"),
])
def test_the_engine_model_names_its_time_column_by_label(call, said):
    with pytest.raises(ValueError, match=re.escape(said)):
        call()


def test_the_engine_model_names_a_target_it_cannot_log_by_label(caplog):
    X = daily()
    X.loc[3, "spare"] = -5.0
    with caplog.at_level(logging.WARNING):
        CadenceModel(algorithm="arima", ts_icol_loc=[0], log_transformed=True).fit(X)
    assert "log_transformed switched off: target column 'spare' (position 2) (smallest value -5" in caplog.text
