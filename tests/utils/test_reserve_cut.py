"""make_holdout_split: the forecasting split through the data checks (inputs, targets,
lookback prefix, row positions), the anomaly split through the data processor, the four
tuple forms, the argument type checks and the refusals of impossible splits."""
import numpy as np
import pandas as pd
import pytest

import velmora.utils.reserve_cut as rc
from velmora.utils.constants import (
    GLOBAL_DEFAULT_SEED, LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, LEARNING_TYPE_TIMESERIES_FORECASTING)
from velmora.utils.messages.messages import Messages
from velmora.utils.reserve_cut import make_holdout_split


def frame(n=60):
    """Daily rows, shuffled so that the data checks must sort them: target a, features b and c."""
    t = pd.date_range("2021-03-01", periods=n, freq="D")
    df = pd.DataFrame({"a": np.arange(n, dtype=float), "ts": t, "b": 100.0 + np.arange(n), "c": -np.arange(n) * 1.5})
    return df.sample(frac=1.0, random_state=0).reset_index(drop=True)


def test_forecasting_split_pieces_and_lookback_prefix():
    warnings = []
    X_train, X_test, y_train, y_test, Xi_train, Xi_test, yi_train, yi_test = make_holdout_split(
        frame(), ["a"], test_size=10, feature_columns=["c", "a"], timestamp_column="ts", lookback_window=3,
        warn_msg=warnings)
    # The feature columns a and c (a target that is a feature is not repeated); no timestamp column.
    assert X_train.dtype == np.float64 and X_train.shape == (50, 2) and y_train.shape == (50, 1)
    assert sorted(map(tuple, X_train[:2].T.tolist())) == [(0.0, -1.5), (0.0, 1.0)]
    assert X_test.shape == (13, 2) and y_test.shape == (10, 1)
    assert np.array_equal(X_test[:3], X_train[-3:]) and y_test[:, 0].tolist() == list(range(50, 60))
    assert Xi_train.tolist() == yi_train.tolist() == list(range(50))
    assert Xi_test.tolist() == list(range(47, 60)) and yi_test.tolist() == list(range(50, 60))
    assert Xi_test.dtype == np.int64
    assert warnings  # the data checks warn about a short series


@pytest.mark.parametrize("features, expected_first_row", [
    (None, [0.0]),               # no features: the targets alone
    (["b"], [100.0, 0.0]),       # features, then the target
    (["a", "b"], [0.0, 100.0]),  # a target that is a feature appears once, at its feature place
])
def test_input_columns(features, expected_first_row):
    X_train = make_holdout_split(frame(), ["a"], test_size=5, feature_columns=features, timestamp_column="ts",
                                 return_indices=False)[0]
    assert X_train[0].tolist() == expected_first_row


def test_defaults_twenty_holdout_rows_and_tuple_forms():
    df = frame()
    full = make_holdout_split(df, ["a"], timestamp_column="ts")
    assert len(full) == 8 and full[3].shape == (20, 1) and np.array_equal(full[1], full[3])
    X_train, X_test, y_train, y_test = make_holdout_split(df, ["a"], timestamp_column="ts", return_indices=0)
    assert X_train.shape == (40, 1) and y_test.shape == (20, 1)
    only = make_holdout_split(df, ["a"], timestamp_column="ts", return_only_holdout="yes")
    assert len(only) == 4 and only[2].tolist() == list(range(40, 60))
    pair = make_holdout_split(df, ["a"], timestamp_column="ts", return_only_holdout=1, return_indices="")
    assert len(pair) == 2 and np.array_equal(pair[1], full[3])


def test_user_holdout_frame_rows_follow_the_training_rows():
    df = frame(60)
    train, test = df[df["a"] < 50], df[df["a"] >= 50]
    X_train, X_test, y_train, y_test = make_holdout_split(train, ["a"], timestamp_column="ts", test_dataset=test,
                                                          lookback_window=2, return_indices=False)
    assert y_train[:, 0].tolist() == list(range(50)) and y_test[:, 0].tolist() == list(range(50, 60))
    assert X_test[:, 0].tolist() == list(range(48, 60))


@pytest.mark.parametrize("holdout_rows", [[50, 51], [55], [50, None, 52, None], [None, 59]],
                         ids=["two rows", "one row", "two rows with a timestamp", "one row with a timestamp"])
def test_a_user_holdout_of_one_or_two_rows_is_split_off(holdout_rows):
    df = frame(60)
    train = df[df["a"] < 50].copy()
    test = pd.DataFrame({"a": [float(r if r is not None else -1) for r in holdout_rows],
                         "ts": [pd.Timestamp("2021-03-01") + pd.Timedelta(days=r) if r is not None else pd.NaT
                                for r in holdout_rows],
                         "b": 0.0, "c": 0.0})
    kept = [float(r) for r in holdout_rows if r is not None]
    warnings = []
    X_train, X_test, y_train, y_test = make_holdout_split(train, ["a"], timestamp_column="ts", test_dataset=test,
                                                          lookback_window=2, return_indices=False,
                                                          warn_msg=warnings)
    assert y_train[:, 0].tolist() == list(range(50)) and y_test[:, 0].tolist() == kept
    assert X_test[:, 0].tolist() == [48.0, 49.0, *kept]
    assert not [w for w in warnings if "shortened" in w], warnings


@pytest.mark.parametrize("lookback", [-1, 51, 1000])
def test_lookback_outside_the_training_rows_is_refused(lookback):
    with pytest.raises(ValueError, match="lookback_window must be between 0 and the number of training rows"):
        make_holdout_split(frame(), ["a"], test_size=10, timestamp_column="ts", lookback_window=lookback)


def test_lookback_equal_to_training_rows_and_non_integer():
    X_test = make_holdout_split(frame(), ["a"], test_size=10, timestamp_column="ts", lookback_window=50,
                                return_only_holdout=True, return_indices=False)[0]
    assert X_test.shape == (60, 1)
    with pytest.raises(TypeError, match="lookback_window must be an integer"):
        make_holdout_split(frame(), ["a"], test_size=10, timestamp_column="ts", lookback_window=2.0)


@pytest.mark.parametrize("learning_type", [None, "", "forecast", "Forecasting"])
def test_unknown_learning_type_is_refused(learning_type):
    warnings = []
    with pytest.raises(ValueError) as err:
        make_holdout_split(frame(), ["a"], learning_type=learning_type, warn_msg=warnings)
    supported = f"{LEARNING_TYPE_TIMESERIES_FORECASTING}  or {LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION}"
    assert str(err.value) == Messages.get_message(supported, learning_type, message_id="VELMORA0068E")
    assert warnings == []


class Text(str):
    pass


@pytest.mark.parametrize("kw, name, expected, got", [
    (dict(learning_type=3, tshirt_size=3), "learning_type", "str", "int"),
    (dict(learning_type=Text("forecasting")), "learning_type", "str", "Text"),
    (dict(tshirt_size=3), "tshirt_size", "str", "int"),
    (dict(warn_msg=()), "warn_msg", "list", "tuple"),
])
def test_argument_types_are_checked_first(kw, name, expected, got):
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type \\(expected {expected}, got {got}\\)"):
        make_holdout_split(None, ["a"], **kw)


def test_data_check_errors_pass_through():
    with pytest.raises(Exception) as err:
        make_holdout_split(frame(), ["nope"], timestamp_column="ts")
    assert type(err.value) is Exception


class FakeProcessor:
    """Records its construction and the calls the anomaly split makes."""
    made = []

    def __init__(self, **kw):
        self.kw = kw
        FakeProcessor.made.append(self)

    def prep_data(self, df, warn_msg=None):
        warn_msg.append("prepared")
        self.prepared = df

    def get_x_y_train(self):
        return np.zeros((80, 2)), np.zeros(79)

    def get_x_y_test(self):
        return np.ones((20, 2)), np.ones(21)


def test_anomaly_split_through_the_data_processor(monkeypatch):
    monkeypatch.setattr(rc, "DataProcessor", FakeProcessor)
    FakeProcessor.made.clear()
    warnings, df = [], frame()
    out = make_holdout_split(df, ["ignored"], LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, None, ["b"], "ts", 7,
                             warn_msg=warnings)
    proc = FakeProcessor.made[0]
    assert list(proc.kw) == ["df", "holdout_param", "evaluation_param", "target_columns", "feature_columns",
                             "timestamp_column", "anomaly_label_column", "random_state", "sep", "engine", "skiprows",
                             "tshirt_size", "holdout_df", "return_timestamp_column", "learning_type"]
    assert proc.kw["holdout_param"] == 0.2 and proc.kw["target_columns"] == ["b"] == proc.kw["feature_columns"]
    assert proc.kw["sep"] == "[,|\t]" and proc.kw["random_state"] == GLOBAL_DEFAULT_SEED
    assert proc.prepared is df and warnings == ["prepared"]
    X_train, X_test, y_train, y_test, Xi_train, Xi_test, yi_train, yi_test = out
    assert Xi_train.tolist() == list(range(80)) and Xi_test.tolist() == list(range(80, 100))
    assert yi_train.tolist() == list(range(79)) and yi_test.tolist() == list(range(79, 100))


def test_anomaly_split_of_a_real_frame():
    X_train, X_test, y_train, y_test = make_holdout_split(
        frame(), learning_type=LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, feature_columns=["b", "c"],
        timestamp_column="ts", return_indices=False)
    assert X_train.shape == (48, 2) and X_test.shape == (12, 2)
    assert X_test[:, 0].tolist() == [100.0 + k for k in range(48, 60)] and np.array_equal(X_test, y_test)


@pytest.mark.parametrize("learning_type, test_size, expected", [
    (LEARNING_TYPE_TIMESERIES_FORECASTING, 0.2, 4),   # a fifth of the 20 rows kept, not of the 60 given
    (LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, 0.25, 5),  # at least 5 rows: 0.2 of 20 is refused
])
def test_holdout_is_a_share_of_the_rows_the_size_class_keeps(monkeypatch, learning_type, test_size, expected):
    import velmora.utils.frame_aide as fa

    limits = {key: {**value, "S": {"row": {"max": 20}, "column": {"max": 10}}}
              for key, value in fa.INPUT_DATA_LIMITATION.items()}
    for key in limits:
        limits[key]["row"] = {**limits[key]["row"], "min": 5}
    monkeypatch.setattr(fa, "INPUT_DATA_LIMITATION", limits)
    X_train, X_test, y_train, y_test = make_holdout_split(
        frame(), ["a"], learning_type=learning_type, test_size=test_size, feature_columns=["a", "b"],
        timestamp_column="ts", tshirt_size="S", return_indices=False)
    assert len(y_test) == expected and len(X_train) == 20 - expected and len(X_test) >= expected


@pytest.mark.parametrize("learning_type", [LEARNING_TYPE_TIMESERIES_FORECASTING,
                                           LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION])
@pytest.mark.parametrize("given_as", [iter, lambda cols: (c for c in cols)])
def test_column_positions_given_as_an_iterator_split_as_a_list(learning_type, given_as):
    # An iterator was refused as "No target column was found ... '<list_iterator ...>'".
    from pathlib import Path
    load = pd.read_csv(Path(__file__).parents[2] / "examples" / "data" / "hourly_load.csv").iloc[:200, 1:]
    as_list = make_holdout_split(load.copy(), target_columns=[0], learning_type=learning_type, feature_columns=[0, 1])
    got = make_holdout_split(load.copy(), target_columns=given_as([0]), learning_type=learning_type,
                             feature_columns=given_as([0, 1]))
    for a, b in zip(got, as_list):
        np.testing.assert_array_equal(np.asarray(a), np.asarray(b))
