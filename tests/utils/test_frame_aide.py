"""FrameAide: the checks and preparation of a user's time-series frame before training."""
import datetime
import inspect
import re
import statistics
import subprocess
import sys
import textwrap
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest
from dateutil.parser import isoparse, parse
from hypothesis import given, settings
from hypothesis import strategies as st

import velmora.utils.frame_aide as fa
from velmora.utils import constants as C
from velmora.utils.frame_aide import FrameAide
from velmora.utils.messages.messages import Messages

FC = C.LEARNING_TYPE_TIMESERIES_FORECASTING
AD = C.LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION
TARGET = C.COLUMN_ROLE_TARGET
FEATURE = C.COLUMN_ROLE_FEATURE
TIMESTAMP = C.COLUMN_ROLE_TIMESTAMP
LABEL = C.COLUMN_ROLE_ANOMALY_LABEL


def msg(message_id, *values):
    return Messages.get_message(*values, message_id=message_id)


def raises_message(message_id, *values):
    """pytest.raises for Exception carrying exactly this catalogue text."""
    return pytest.raises(Exception, match="^" + _escape(msg(message_id, *values)) + "$")


def raises_repeated(detail=r".+"):
    """pytest.raises for the repeated-timestamp error, followed by which timestamps repeat."""
    return pytest.raises(Exception, match="^" + _escape(msg("VELMORA0075E")) + " " + detail + "$")


def _escape(text):
    import re

    return re.escape(text)


@pytest.fixture
def aide():
    return FrameAide()


@pytest.fixture
def small_limits(monkeypatch):
    """Limits small enough to reach with a few rows, read by the checks at call time."""
    row = {C.MIN: 5, C.THRESHOLD: 8, C.HOLDOUT_MAX_RATIO: Fraction(1, 3)}
    sizes = {s: {C.ROW: {C.MAX: 12}, C.COLUMN: {C.MAX: 4}} for s in ["S", "M", "L", "XL"]}
    anomaly_row = {C.MIN: 5, C.HOLDOUT_MAX_RATIO: 0.5, C.HOLDOUT_MIN: 3, C.HOLDOUT_MAX: 40}
    limits = {FC: {C.ROW: row, **sizes}, AD: {C.ROW: anomaly_row, **sizes}}
    monkeypatch.setattr(fa, "INPUT_DATA_LIMITATION", limits)
    return limits


# The column pandas makes of naive datetimes: nanoseconds on pandas 2, microseconds on 3.
NAIVE = pd.Series([datetime.datetime(2020, 1, 1)]).dtype


def is_utc_column(column):
    return isinstance(column.dtype, pd.DatetimeTZDtype) and str(column.dt.tz) == "UTC"


def hourly(n, start="2021-03-01"):
    return pd.date_range(start, periods=n, freq="h")


def forecasting_frame(n=240, seed=0):
    """Shuffled text timestamps, a target held as text and a float feature."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "ts": hourly(n).strftime("%Y-%m-%d %H:%M:%S"),
        "y": rng.normal(size=n).round(3).astype(str).astype(object),
        "x": rng.normal(size=n),
    })
    # Shuffled rows labelled 0 to n-1 in their shuffled order.
    return frame.sample(frac=1.0, random_state=seed).reset_index(drop=True)


def call(df, learning_type=FC, target_columns="y", feature_columns=None, timestamp_column="ts",
         anomaly_label_column=None, holdout_size=0.2, user_holdout_df=None, tshirt_size="S", warn_msg=None):
    if feature_columns is None:
        feature_columns = ["x"]
    return FrameAide.process_data(
        df=df, learning_type=learning_type, target_columns=target_columns, feature_columns=feature_columns,
        timestamp_column=timestamp_column, anomaly_label_column=anomaly_label_column, holdout_size=holdout_size,
        user_holdout_df=user_holdout_df, tshirt_size=tshirt_size, warn_msg=[] if warn_msg is None else warn_msg)


# ---------------------------------------------------------------- module and class


def test_module_binds_the_imported_names():
    for name in ["Union", "Fraction", "datetime", "pd", "np", "Messages", "DataType", "INPUT_DATA_LIMITATION",
                 "TSHIRT_SIZE_EXTRA_LARGE", "COLUMN_ROLE_SUPPORTING_FEATURE", "HOLDOUT_MAX"]:
        assert hasattr(fa, name)
    assert fa.Fraction is Fraction and fa.pd is pd and fa.np is np


def test_import_fails_when_the_constants_module_lacks_a_name():
    code = textwrap.dedent("""
        import sys, types
        stub = types.ModuleType("velmora.utils.constants")
        import velmora.utils.constants as real
        for name in dir(real):
            if name != "HOLDOUT_MIN":
                setattr(stub, name, getattr(real, name))
        sys.modules["velmora.utils.constants"] = stub
        try:
            import velmora.utils.frame_aide
        except ImportError as e:
            # The extension's initialisation wraps the failing name lookup.
            print("ImportError:", e.__cause__ or e)
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert "ImportError: cannot import name 'HOLDOUT_MIN'" in out


def test_class_shape_and_signatures():
    assert isinstance(inspect.getattr_static(FrameAide, "process_data"), staticmethod)
    assert FrameAide.__doc__ is None
    assert str(inspect.signature(FrameAide.process_data)) == (
        "(df, learning_type, target_columns, feature_columns, timestamp_column, anomaly_label_column, "
        "holdout_size, user_holdout_df, tshirt_size, warn_msg)")
    assert str(inspect.signature(FrameAide.get_cols_idx)) == "(self, df, cols, col_role, learning_type, warn_msg=None)"
    assert inspect.signature(FrameAide.check_missing).parameters["missing_value"].default is np.nan
    assert str(inspect.signature(FrameAide.validate_input_data)) == (
        "(self, df, learning_type, holdout_size, warn_msg, holdout_df=None)")


def test_messages_are_read_from_the_module_at_call_time(monkeypatch, aide):
    class Stub:
        @classmethod
        def get_message(cls, *args, message_id):
            return f"stub {message_id} {args}"

    monkeypatch.setattr(fa, "Messages", Stub)
    with pytest.raises(Exception, match=r"^stub VELMORA0094E \(\)$"):
        aide.validate_input_params(AD, [1], [2], pd.DataFrame(), "S")


# ---------------------------------------------------------------- process_data: main roads


def test_forecasting_main_road():
    df = forecasting_frame()
    warn = []
    out, holdout, holdout_size, targets, features, ts_idx, label = call(df, warn_msg=warn)
    assert (holdout, holdout_size, targets, features, ts_idx, label) == (None, 48, [1], [2], 0, None)
    assert warn == []
    assert out["ts"].dtype == NAIVE
    assert out["ts"].is_monotonic_increasing
    # Sorted rows keep their original labels.
    assert sorted(out.index) == list(range(240)) and list(out.index) != list(range(240))
    # The caller's frame holds the converted target column.
    assert df["y"].dtype == np.float64
    assert out["y"].tolist() == df.loc[out.index, "y"].tolist()


def test_anomaly_main_road():
    n = 60
    rng = np.random.default_rng(1)
    df = pd.DataFrame({
        "a": rng.normal(size=n).astype(str).astype(object),
        "ts": hourly(n),
        "b": rng.normal(size=n),
        "label": ["0"] * (n - 1) + ["1"],
    })
    warn = []
    out, holdout, holdout_size, targets, features, ts_idx, label = call(
        df, learning_type=AD, target_columns=["b", "a"], feature_columns=["b", "a"], anomaly_label_column="label",
        holdout_size=10, warn_msg=warn)
    assert (holdout, holdout_size, targets, features, ts_idx, label) == (None, 10, [0, 2], [0, 2], 1, 3)
    assert warn == []
    assert df["a"].dtype == np.float64 and df["label"].dtype == np.float64
    # A naive date-time column is taken as UTC.
    assert str(out["ts"].dt.tz) == "UTC"
    assert (out["ts"].dt.tz_localize(None) == hourly(n)).all()


def test_user_holdout_is_sorted_checked_and_appended():
    n = 120
    full = forecasting_frame(n + 30)
    full["ts_parsed"] = pd.to_datetime(full["ts"])
    full = full.sort_values("ts_parsed").drop(columns="ts_parsed")
    train, holdout = full.iloc[:n].sample(frac=1.0, random_state=3), full.iloc[n:].iloc[::-1]
    out, hold, holdout_size, *_ = call(train, user_holdout_df=holdout, holdout_size=0.9)
    assert holdout_size == 30 and len(out) == n + 30
    assert list(out.index) == list(range(n + 30))
    assert out["ts"].is_monotonic_increasing
    assert hold["ts"].is_monotonic_increasing and len(hold) == 30


def test_forecasting_returns_the_anomaly_label_unresolved():
    df = forecasting_frame(30)
    df["lab"] = 0.0
    *_, label = call(df, anomaly_label_column=3)
    assert label == 3


def test_forecasting_with_a_named_label_fails_in_the_conversion():
    df = forecasting_frame(30)
    df["lab"] = 0.0
    with pytest.raises(TypeError):
        call(df, anomaly_label_column="lab")


def test_anomaly_label_minus_one_is_a_reference_not_none():
    df = pd.DataFrame({"a": np.arange(30.0), "b": np.arange(30.0)})
    with raises_message("VELMORA00104E", LABEL, ["-1"]):
        call(df, learning_type=AD, target_columns=["a"], feature_columns=["a"], timestamp_column=None,
             anomaly_label_column=-1, holdout_size=5)


@pytest.mark.parametrize("timestamp_column", [None, -1])
def test_no_timestamp_column(timestamp_column):
    df = pd.DataFrame({"y": np.arange(30.0), "x": np.arange(30.0)})
    out, _, holdout_size, _, _, ts_idx, _ = call(df, timestamp_column=timestamp_column, holdout_size=5)
    assert out is df and ts_idx == -1 and holdout_size == 5


@pytest.mark.parametrize("value,expected", [(-1, []), (-1.0, []), (np.int64(-1), []), ("y", [1]), (["y", 2], [1, 2])])
def test_feature_argument_normalisation(value, expected):
    df = forecasting_frame(30)
    *_, features, _, _ = call(df, feature_columns=value)
    assert features == expected


@pytest.mark.parametrize("value", [-1, -1.0])
def test_target_minus_one_means_no_target(value):
    with raises_message("VELMORA0072E", TARGET, []):
        call(forecasting_frame(30), target_columns=value)


def test_array_of_targets_is_refused_by_its_comparison():
    with pytest.raises(ValueError):
        call(forecasting_frame(30), target_columns=np.array(["y", "x"]))


def test_a_target_that_is_also_a_feature_keeps_its_feature_position():
    *_, targets, features, _, _ = call(forecasting_frame(30), feature_columns=["y", "x"])
    assert targets == [1] and features == [1, 2]


@pytest.mark.parametrize("kwargs,param,expected,got", [
    ({"learning_type": np.str_(FC)}, "learning_type", "str", "numpy.str_"),
    ({"tshirt_size": 3}, "tshirt_size", "str", "int"),
    ({"warn_msg": ()}, "warn_msg", "list", "tuple"),
])
def test_entry_types_are_exact(kwargs, param, expected, got):
    args = dict(df=forecasting_frame(30), learning_type=FC, target_columns="y", feature_columns="x",
                timestamp_column="ts", anomaly_label_column=None, holdout_size=0.2, user_holdout_df=None,
                tshirt_size="S", warn_msg=[])
    args.update(kwargs)
    with pytest.raises(TypeError, match=f"^Argument '{param}' has incorrect type \\(expected {expected}, got {got}\\)$"):
        FrameAide.process_data(**args)


def test_every_argument_is_required():
    with pytest.raises(TypeError):
        FrameAide.process_data(forecasting_frame(30), FC, "y", "x", "ts", None, 0.2, None, "S")


def test_converted_columns_stay_converted_when_a_later_check_fails():
    df = forecasting_frame(30)
    df.iloc[3, 0] = df.iloc[4, 0]
    warn = []
    with raises_repeated():
        call(df, feature_columns=["nope", "x"], warn_msg=warn)
    assert df["y"].dtype == np.float64
    assert warn == [msg("VELMORA0016W", "nope")]


def test_unresolved_target_is_reported_when_another_resolves():
    warn = []
    call(forecasting_frame(30), target_columns=["y", "yy"], warn_msg=warn)
    assert msg("VELMORA0016W", "yy") in warn


def test_timestamp_given_as_a_target_too():
    with raises_message("VELMORA0074E", "ts", TARGET):
        call(forecasting_frame(30), target_columns=["y", 0])


@pytest.mark.parametrize("labels", [None, [10, 20, 30], [2, 0, 1]], ids=["range", "ten-twenty", "permuted"])
def test_integer_labelled_frames_resolve_positions(labels):
    # pd.DataFrame(array) labels its columns 0, 1, 2 (numpy integers after a selection):
    # references are positions whatever the labels, and the time column is read by its label.
    t = np.arange(60.0)
    df = pd.DataFrame(np.c_[t * 3600, np.sin(t), np.cos(t)], columns=labels)
    warn = []
    out, holdout, size, targets, features, ts, label = FrameAide.process_data(
        df, FC, [1], [1, 2], 0, None, 12, None, "S", warn)
    assert (targets, features, ts, label) == ([1], [1, 2], 0, None)
    assert list(out.columns) == list(df.columns) and out.iloc[:, 1].tolist() == np.sin(t).tolist()
    # a frame of date-times labelled by numpy integers (a column selection of a wider frame)
    wide = pd.DataFrame({5: hourly(40), 6: np.arange(40.0), 7: np.arange(40.0) * 2})
    dated = wide[[5, 7]].copy()
    out, *_, ts, _ = FrameAide.process_data(dated, FC, 1, -1, 0, None, 8, None, "S", [])
    assert ts == 0 and str(out[5].dt.tz) == "UTC" and out[7].tolist() == (np.arange(40.0) * 2).tolist()


def test_an_integer_label_given_as_a_reference_is_named_in_the_error():
    df = pd.DataFrame(np.ones((40, 3)), columns=[10, 20, 30])
    with pytest.raises(Exception, match=re.escape(msg("VELMORA0072E", TARGET, ["20"])) +
                       r" Integer column references are positions \(0 to 2\), not labels: 20 is the label of "
                       r"the column at position 1\.$"):
        FrameAide.process_data(df, FC, [20], [20, 30], None, None, 8, None, "S", [])
    with pytest.raises(Exception, match="10 is the label of the column at position 0"):
        FrameAide.process_data(df, FC, [1], [1], 10, None, 8, None, "S", [])


@pytest.mark.parametrize("arrow_type, zone", [
    ("timestamp[ns][pyarrow]", None),
    ("timestamp[ms][pyarrow]", None),
    ("timestamp[s, tz=Europe/Paris][pyarrow]", "Europe/Paris"),
])
def test_pyarrow_time_stamps_are_read_as_date_times(arrow_type, zone):
    stamps = hourly(48)
    reference = pd.DataFrame({"ts": stamps if zone is None else stamps.tz_localize("UTC").tz_convert(zone),
                              "y": np.arange(48.0)})
    arrow = reference.assign(ts=reference["ts"].astype(arrow_type))
    expected = call(reference.copy(), feature_columns=-1, holdout_size=5)
    got = call(arrow, feature_columns=-1, holdout_size=5)
    assert str(got[0]["ts"].dtype).startswith("datetime64[") and str(got[0]["ts"].dt.tz) == "UTC"
    assert (got[0]["ts"] == expected[0]["ts"]).all() and got[3:] == expected[3:]


def test_warnings_fall_due_without_a_warning_list(small_limits):
    # Few rows, irregular steps and a cut to the size class's maximum: three warnings,
    # none of which may fail the call when the caller keeps no list.
    stamps = pd.to_datetime(["2021-01-01"]).append(hourly(15, "2021-01-02"))
    df = pd.DataFrame({"ts": stamps, "y": np.arange(16.0), "x": np.arange(16.0)})
    warn = []
    out_listed = call(df.copy(), holdout_size=2, warn_msg=warn)[0]
    assert [w.split(" ")[1] for w in warn] == ["timestamps", "training"]
    out = FrameAide.process_data(df, FC, "y", "x", "ts", None, 2, None, "S", None)[0]
    assert len(out) == len(out_listed) == 12


@pytest.mark.parametrize("learning_type,size,message_id,values", [
    ("regression", "S", "VELMORA0068E", ("forecasting  or timeseries_anomaly_prediction", "regression")),
    (None, "S", "VELMORA0068E", ("forecasting  or timeseries_anomaly_prediction", None)),
    (FC, "XXL", "VELMORA0103E", ("XXL", "[S, M, L, XL]")),
    (FC, None, "VELMORA0103E", (None, "[S, M, L, XL]")),
])
def test_request_errors_reach_the_caller(learning_type, size, message_id, values):
    with raises_message(message_id, *values) as err:
        call(forecasting_frame(30), learning_type=learning_type, tshirt_size=size)
    assert type(err.value) is Exception


# ---------------------------------------------------------------- validate_input_params


@pytest.mark.parametrize("args,message_id,values", [
    (("other", [1], None, None, "S"), "VELMORA0068E", ("forecasting  or timeseries_anomaly_prediction", "other")),
    ((FC, None, [1], None, "S"), "VELMORA0092E", (TARGET, TARGET)),
    ((AD, [1], None, None, "bad"), "VELMORA0092E", (FEATURE, FEATURE)),
    ((AD, None, [1], pd.DataFrame(), "S"), "VELMORA0094E", ()),
    ((FC, [1], None, None, "s"), "VELMORA0103E", ("s", "[S, M, L, XL]")),
    ((FC, [1], None, None, None), "VELMORA0103E", (None, "[S, M, L, XL]")),
])
def test_validate_input_params_errors(aide, args, message_id, values):
    with raises_message(message_id, *values):
        aide.validate_input_params(*args)


def test_validate_input_params_accepts_empty_targets(aide):
    assert aide.validate_input_params(FC, [], 7, None, "XL") is None


def test_size_error_without_size_names_the_supported_sizes(aide):
    with pytest.raises(Exception) as err:
        aide.validate_input_params(FC, [1], None, None, None)
    assert "[S, M, L, XL]" in str(err.value)


# ---------------------------------------------------------------- get_cols_idx

TACB = pd.DataFrame(columns=["t", "a", "b", "c"])
MIXED = ["c", 7, 1.9, None, "a"]


@pytest.mark.parametrize("learning_type,expected", [(FC, [3, 1, 1]), (AD, [1, 1, 3])])
def test_get_cols_idx_mixed_references(aide, learning_type, expected):
    warn = []
    assert aide.get_cols_idx(TACB, list(MIXED), TARGET, learning_type, warn) == expected
    assert warn == [msg("VELMORA0016W", "7"), msg("VELMORA0016W", "None")]
    assert aide.get_cols_idx(TACB, list(MIXED), TARGET, learning_type) == expected


@pytest.mark.parametrize("ref,resolves_to", [
    (-1, None), (-0.5, 0), (True, 1), (4, None), (3.99, 3), (np.int64(1), 1), (np.uint8(3), 3), (np.int32(4), None),
    (np.int64(-1), None), (np.float64(2.0), 2), ("zz", None),
])
def test_get_cols_idx_single_references(aide, ref, resolves_to):
    warn = []
    got = aide.get_cols_idx(TACB, [ref], "other role", FC, warn)
    assert got == ([] if resolves_to is None else [resolves_to])
    assert all(type(p) in (int, bool) for p in got)  # a numpy integer position comes back as an int
    assert len(warn) == (resolves_to is None)


def test_get_cols_idx_takes_the_first_of_repeated_labels(aide):
    frame = pd.DataFrame([[1, 2, 3]], columns=["a", "b", "a"])
    assert aide.get_cols_idx(frame, ["a"], TARGET, FC) == [0]


def test_get_cols_idx_timestamp_role_gives_one_int(aide):
    got = aide.get_cols_idx(TACB, ["t", "a"], TIMESTAMP, FC)
    assert got == 0 and type(got) is int
    warn = []
    with raises_message("VELMORA00104E", TIMESTAMP, ["when"]):
        aide.get_cols_idx(TACB, ["when"], TIMESTAMP, FC, warn)
    assert warn == [msg("VELMORA0016W", "when")]


@pytest.mark.parametrize("role,learning_type,raises", [
    (TARGET, FC, True), (TARGET, AD, False), (FEATURE, FC, False), (FEATURE, AD, True),
])
def test_get_cols_idx_empty_by_role(aide, role, learning_type, raises):
    if raises:
        with raises_message("VELMORA0072E", role, ["q"]):
            aide.get_cols_idx(TACB, ["q"], role, learning_type)
    else:
        assert aide.get_cols_idx(TACB, [], role, learning_type) == []


def test_get_cols_idx_argument_errors(aide):
    with pytest.raises(TypeError, match="Argument 'cols' has incorrect type \\(expected list, got tuple\\)"):
        aide.get_cols_idx(TACB, ("a",), TARGET, FC)
    with pytest.raises(TypeError, match="not iterable"):
        aide.get_cols_idx(TACB, None, TARGET, FC)
    with pytest.raises(ValueError):
        aide.get_cols_idx(TACB, [float("nan")], TARGET, FC)


def test_check_time_col_specified_twice(aide):
    with raises_message("VELMORA0074E", "when", FEATURE):
        aide.check_time_col_specified_twice(2, "when", [0, 2], FEATURE)
    assert aide.check_time_col_specified_twice(2, "when", [0, 1], FEATURE) is None
    assert aide.check_time_col_specified_twice(2, "when", [], FEATURE) is None
    with pytest.raises(TypeError):
        aide.check_time_col_specified_twice(2, "when", None, FEATURE)


# ---------------------------------------------------------------- parse_time_col


def test_rows_without_timestamp_are_dropped_by_position(aide):
    # Repeated, out-of-order labels: dropping by label would take the wrong rows.
    df = pd.DataFrame({"ts": [1.0, 2.0, np.nan, 4.0, 5.0, None, 7.0], "v": range(7)},
                      index=[10, 11, 12, 10, 14, 15, 12])
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert list(df.index) == [10, 11, 10, 14, 12]
    assert df["v"].tolist() == [0, 1, 3, 4, 6]
    assert df["ts"].dtype == np.float64


def test_numeric_timestamps_stay_numbers(aide):
    df = pd.DataFrame({"ts": np.arange(5, dtype=np.int32)})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].dtype == np.int32


@pytest.mark.parametrize("texts", [
    ['"2020-01-01"', '"2020-01-02 10:00"', '2020-01-03T10:00:05.25'],
    ["Jan 5 2020", "Feb 6 2020 10:00"],
    ["2020-01-01T10:00:00+02:00", "2020-01-02T10:00:00+02:00"],
    ["2020-01-01T10:00:00,5", "20200101T1200"],
    ["2020-1-5", "2020-01-06 7:05"],
])
def test_text_timestamps_parse_like_the_general_parser(aide, texts):
    df = pd.DataFrame({"ts": texts})
    expected = pd.Series(texts).map(lambda v: parse(str(v).strip('"'), fuzzy=False))
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    pd.testing.assert_series_equal(df["ts"], expected, check_names=False)


def test_text_timestamps_fall_back_to_the_iso_parser_as_a_whole(aide):
    texts = ["2020-01-01T24:00", "2020-001", "2020-01-05"]
    df = pd.DataFrame({"ts": texts})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].tolist() == [pd.Timestamp(isoparse(t)) for t in texts]


def test_text_timestamps_of_mixed_formats_are_parsed_value_by_value(aide):
    # "Jan 5 2020" only the general parser reads, "2020-01-01T24:00" only the ISO parser:
    # the column must not be left as text.
    df = pd.DataFrame({"ts": ["Jan 5 2020", "2020-01-01T24:00", "2020-01-07"], "v": [1, 2, 3]})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].dtype == NAIVE
    assert df["ts"].tolist() == [pd.Timestamp("2020-01-05"), pd.Timestamp("2020-01-02"), pd.Timestamp("2020-01-07")]


def test_mixed_formats_make_a_sortable_frame():
    df = pd.DataFrame({"ts": ["Jan 5 2020", "2020-01-01T24:00", "2020-01-07", "2020-01-03"] * 1,
                       "y": [1.0, 2.0, 3.0, 4.0]})
    out, *_ = FrameAide().process_data_by_time_col(df, None, "ts", FC, 1, [])
    assert out["y"].tolist() == [2.0, 4.0, 1.0, 3.0]


@pytest.mark.parametrize("texts,bad", [
    (["2020-01-01", "not a date", "2020-01-03", "neither"], "not a date"),
    (['"2020-01-01"', '"x1"'], '"x1"'),
])
def test_unreadable_timestamp_is_reported_raw(aide, texts, bad):
    df = pd.DataFrame({"ts": texts})
    with raises_message("VELMORA0076E", "ts", bad):
        aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].tolist() == texts


def test_naive_date_times_are_localised_to_utc(aide):
    df = pd.DataFrame({"ts": hourly(4)})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert str(df["ts"].dt.tz) == "UTC"
    assert (df["ts"].dt.tz_localize(None) == hourly(4)).all()


def test_zone_aware_date_times_are_converted_to_utc(aide):
    stamps = pd.date_range("2021-03-27", periods=48, freq="h", tz="Europe/Berlin")
    df = pd.DataFrame({"ts": stamps})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert str(df["ts"].dt.tz) == "UTC"
    assert (df["ts"] == stamps.tz_convert("UTC")).all()


def test_zone_aware_timestamps_pass_process_data():
    stamps = pd.date_range("2021-03-27", periods=48, freq="h", tz="America/New_York")
    df = pd.DataFrame({"ts": stamps, "y": np.arange(48.0)})
    out, *_ = call(df, feature_columns=-1, holdout_size=5)
    assert str(out["ts"].dt.tz) == "UTC"


def test_date_objects_become_date_times(aide):
    df = pd.DataFrame({"ts": [datetime.date(2020, 1, d) for d in (1, 2, 3)]})
    aide.parse_time_col(df, "ts", C.DataType.HOLDOUT)
    assert pd.api.types.is_datetime64_dtype(df["ts"])  # in seconds on pandas 3
    assert df["ts"].tolist() == [pd.Timestamp(2020, 1, d) for d in (1, 2, 3)]


def test_unsupported_timestamp_type(aide):
    df = pd.DataFrame({"ts": pd.Categorical(["a", "b"])})
    with raises_message("VELMORA0077E", ": category(categorical) in the holdout data"):
        aide.parse_time_col(df, "ts", C.DataType.HOLDOUT)


def test_parse_time_col_takes_integer_labels_and_refuses_other_names(aide):
    df = pd.DataFrame({0: [3, 1], 1.5: [1, 2]})
    aide.parse_time_col(df, np.int64(0), C.DataType.INPUT)
    assert df[0].tolist() == [3, 1]
    for name, got in [(1.5, "float"), (True, "bool"), (("a",), "tuple")]:
        with pytest.raises(TypeError, match=f"Argument 'time_col' has incorrect type \\(expected str, got {got}\\)"):
            aide.parse_time_col(df, name, C.DataType.INPUT)


@st.composite
def iso_like_texts(draw):
    y = draw(st.integers(1690, 2210))
    mo = draw(st.integers(0, 13))
    d = draw(st.integers(0, 32))
    text = f"{y:04d}-{mo:02d}-{d:02d}"
    if draw(st.booleans()):
        text += draw(st.sampled_from(["T", " "])) + f"{draw(st.integers(0, 24)):02d}:{draw(st.integers(0, 60)):02d}"
        if draw(st.booleans()):
            text += f":{draw(st.integers(0, 60)):02d}"
            if draw(st.booleans()):
                text += "." + "".join(draw(st.lists(st.sampled_from("0123456789"), min_size=1, max_size=8)))
    return text


@settings(max_examples=300, deadline=None)
@given(iso_like_texts(), st.sampled_from(["", '"']))
def test_plain_timestamp_texts_match_the_parsers(text, quote):
    def both(value):
        out = []
        for parser in (lambda s: parse(s, fuzzy=False), isoparse):
            try:
                out.append(parser(value))
            except Exception:
                out.append(None)
        return out

    general, iso = both(text)
    df = pd.DataFrame({"ts": [quote + text + quote, "2020-06-01"]})
    if general is None and iso is None:
        with pytest.raises(Exception, match="VELMORA0076E|cannot be read"):
            FrameAide().parse_time_col(df, "ts", C.DataType.INPUT)
        return
    FrameAide().parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].iloc[0] == pd.Timestamp(general if general is not None else iso)


def general_reading(texts):
    """The column the general parser's values make, in UTC when their offsets differ."""
    parsed = pd.Series(texts).map(lambda v: parse(str(v).strip('"'), fuzzy=False))
    if parsed.dtype == object and all(v.utcoffset() is not None for v in parsed):
        parsed = pd.to_datetime(parsed, utc=True)
    return parsed


@st.composite
def zoned_texts(draw):
    designators = draw(st.lists(st.sampled_from(["Z", "+00:00", "-00:00", "+05:30", "-08:00", "+13:45"]),
                                min_size=1, max_size=3))
    seconds = draw(st.lists(st.integers(-5_000_000_000, 5_000_000_000), min_size=1, max_size=12, unique=True))
    texts = []
    for k, s in enumerate(seconds):
        stamp = datetime.datetime(2000, 1, 1) + datetime.timedelta(seconds=s, microseconds=draw(st.integers(0, 999_999)))
        form = draw(st.sampled_from(["%Y-%m-%dT%H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M"]))
        texts.append(stamp.strftime(form) + designators[k % len(designators)])
    return texts, draw(st.sampled_from(["", '"']))


@settings(max_examples=200, deadline=None)
@given(zoned_texts())
def test_texts_with_a_utc_designator_read_as_the_general_parser_reads_them(case):
    texts, quote = case
    df = pd.DataFrame({"ts": [quote + t + quote for t in texts]}, index=np.arange(len(texts)) * 3 + 1)
    FrameAide().parse_time_col(df, "ts", C.DataType.INPUT)
    expected = general_reading(texts)
    expected.index = df.index
    pd.testing.assert_series_equal(df["ts"], expected, check_names=False)


# The zone of "Z" and "+00:00" is the general parser's: dateutil's tzutc(), or tzlocal() where the
# machine's zone is named UTC.
@pytest.mark.parametrize("designators, zone", [(["Z"], None), (["+00:00", "Z"], None), (["-00:00"], None),
                                               (["+02:00"], "tzoffset(None, 7200)"), (["Z", "+01:00"], "UTC")])
def test_texts_with_a_utc_designator_ask_the_general_parser_once_per_designator(monkeypatch, designators, zone):
    import dateutil.parser

    calls = []
    real = dateutil.parser.parse

    def counting(*args, **kwargs):
        calls.append(args[0])
        return real(*args, **kwargs)

    monkeypatch.setattr(dateutil.parser, "parse", counting)
    stamps = pd.date_range("2022-10-29", periods=500, freq="17min")
    texts = [t.strftime("%Y-%m-%dT%H:%M:%S") + designators[k % len(designators)] for k, t in enumerate(stamps)]
    df = pd.DataFrame({"ts": texts})
    FrameAide().parse_time_col(df, "ts", C.DataType.INPUT)
    assert len(calls) == len(designators)
    assert zone is None or zone in (repr(df["ts"].dt.tz), str(df["ts"].dt.tz))
    monkeypatch.setattr(dateutil.parser, "parse", real)
    pd.testing.assert_series_equal(df["ts"], general_reading(texts), check_names=False)


def test_a_designator_among_plain_texts_keeps_the_general_reading(aide):
    texts = ["2021-04-01T10:00:00Z", "2021-04-01T11:00:00", "2021-04-01T12:00:00+00:00"]
    df = pd.DataFrame({"ts": texts})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    pd.testing.assert_series_equal(df["ts"], general_reading(texts), check_names=False)


# ---------------------------------------------------------------- time order and spacing


def test_repeated_raw_timestamps_are_refused_before_any_change(aide):
    df = pd.DataFrame({"ts": ["2020-01-02", "2020-01-01", "2020-01-02"], "v": [1, 2, 3]})
    before = df.copy()
    with raises_repeated(_escape("1 row repeats the timestamp of an earlier row; the first repeated value: "
                                 "'2020-01-02' (2 rows).")):
        aide.process_data_by_time_col(df, None, "ts", FC, 1, [])
    pd.testing.assert_frame_equal(df, before)


def test_two_missing_timestamps_count_as_repeated(aide):
    df = pd.DataFrame({"ts": [1.0, np.nan, 3.0, np.nan]})
    with raises_repeated(_escape("1 row repeats the timestamp of an earlier row; the first repeated value: a "
                                 "missing value (2 rows).")):
        aide.process_data_by_time_col(df, None, "ts", FC, 1, [])


def test_repeated_timestamps_are_named_first_ones_first(aide):
    stamps = [f"2020-01-{d:02d}" for d in (1, 2, 3, 2, 4, 5, 5, 2, 6, 7, 7, 8, 8)]
    df = pd.DataFrame({"ts": stamps, "v": range(len(stamps))})
    with raises_repeated(_escape("5 rows repeat the timestamp of an earlier row; the first repeated values: "
                                 "'2020-01-02' (3 rows), '2020-01-05' (2 rows), '2020-01-07' (2 rows) and 1 more.")):
        aide.process_data_by_time_col(df, None, "ts", FC, 1, [])


@pytest.mark.parametrize(
    "frame,holdout,said",
    [
        (pd.DataFrame({"ts": ["2020-01-01", None, "2020-01-03", "2020-01-04"], "v": range(4)}), None,
         ["Rows without a timestamp are removed in the input data: row 1. Give them their timestamps to keep them."]),
        (pd.DataFrame({"ts": [1.0, 2.0, 3.0, np.nan], "v": range(4)}, index=[10, 11, 12, 13]),
         pd.DataFrame({"ts": [np.nan, 6.0, 7.0, 8.0], "v": range(4)}),
         ["Rows without a timestamp are removed in the training data: row with index 13. Give them their "
          "timestamps to keep them.",
          "Rows without a timestamp are removed in the holdout data: row 0. Give them their timestamps to keep them."]),
    ],
    ids=["input", "training and holdout"],
)
def test_rows_without_a_timestamp_are_removed_with_a_warning_naming_them(aide, frame, holdout, said):
    warn = []
    out, *_ = aide.process_data_by_time_col(frame, holdout, "ts", FC, 1 if holdout is None else 3, warn)
    assert warn[:len(said)] == said
    assert out["ts"].notna().all()


def test_no_timestamp_no_holdout_returns_the_same_frame(aide):
    df = pd.DataFrame({"v": [3, 1, 2]})
    warn = []
    out = aide.process_data_by_time_col(df, None, None, FC, 0.5, warn)
    assert out[0] is df and out[1:] == (None, 0.5) and warn == []


def test_no_timestamp_with_holdout_joins_in_given_order(aide):
    df = pd.DataFrame({"v": [3.0, 1.0, 2.0] * 10}, index=range(100, 130))
    hold = pd.DataFrame({"v": [9.0, 8.0]}, index=[7, 5])
    out, hold_out, size = aide.process_data_by_time_col(df, hold, None, FC, 2, [])
    assert list(out.index) == list(range(32)) and out["v"].tolist()[-2:] == [9.0, 8.0]
    assert size == 2 and hold_out is hold


def test_sorted_frame_keeps_its_labels(aide):
    df = pd.DataFrame({"ts": [3, 1, 2, 4], "v": list("abcd")})
    out, *_ = aide.process_data_by_time_col(df, None, "ts", FC, 1, [])
    assert list(out.index) == [1, 2, 0, 3] and out["v"].tolist() == list("bcad")


def step_frame(steps, start=0, kind="int", unit="s"):
    stamps = np.concatenate([[start], start + np.cumsum(steps)])
    if kind == "datetime":
        stamps = pd.Timestamp("2020-01-01") + pd.to_timedelta(stamps, unit=unit)
    elif kind == "float":
        stamps = stamps.astype(float)
    return pd.DataFrame({"ts": stamps})


@pytest.mark.parametrize("kind", ["int", "float", "datetime"])
@pytest.mark.parametrize("steps,warns", [
    ([5, 5, 5, 5], False),
    ([8, 10, 12], False),          # relative deviation exactly 20.0
    ([8, 10, 12.0001], True),      # just above
    ([8, 10, 12, 8, 10, 12], False),
    ([1, 1, 1, 30], True),
])
def test_validate_time_interval_threshold(aide, kind, steps, warns):
    if kind != "float" and any(isinstance(s, float) for s in steps):
        steps = [s * 10000 for s in steps]  # whole numbers of the unit
    warn = []
    aide.validate_time_interval(step_frame(steps, kind=kind), "ts", warn, C.DataType.HOLDOUT)
    assert warn == ([msg("VELMORA0004W", " in the holdout data")] if warns else [])


@pytest.mark.parametrize("frame", [
    pd.DataFrame({"ts": [7, 7, 7]}),
    pd.DataFrame({"ts": pd.to_datetime(["2020-01-01"] * 4)}),
    pd.DataFrame({"ts": [0.0, 1.5, 0.0, 1.5, 0.0]}),  # steps cancel exactly
])
def test_validate_time_interval_all_equal(aide, frame):
    with raises_message("VELMORA0071E", "ts", " in the input data"):
        aide.validate_time_interval(frame, "ts", [], C.DataType.INPUT)


@pytest.mark.parametrize("stamps", [
    hourly(1), hourly(2), [5, 7], [3.0, 2.5], ["2020-01-01 00:00:00", "2020-01-03 10:00:00"],
], ids=["one row", "two hours", "two numbers", "two floats, a step back", "two texts"])
def test_validate_time_interval_has_nothing_to_judge_in_one_step(aide, stamps):
    # A single step cannot vary: no statistics error, no warning.
    frame = pd.DataFrame({"ts": stamps})
    if isinstance(stamps[0], str):
        frame["ts"] = pd.to_datetime(frame["ts"])
    warn = ["earlier"]
    assert aide.validate_time_interval(frame, "ts", warn, C.DataType.HOLDOUT) is None
    assert warn == ["earlier"]


@pytest.mark.parametrize("stamps", [[4, 4], pd.to_datetime(["2020-01-01"] * 2)], ids=["numbers", "date-times"])
def test_validate_time_interval_refuses_two_equal_timestamps(aide, stamps):
    with raises_message("VELMORA0071E", "ts", " in the holdout data"):
        aide.validate_time_interval(pd.DataFrame({"ts": stamps}), "ts", [], C.DataType.HOLDOUT)


def user_holdout(stamps):
    return pd.DataFrame({"ts": stamps, "y": np.arange(len(stamps), dtype=float).astype(str).astype(object),
                         "x": np.arange(len(stamps), dtype=float)})


AFTER = pd.date_range("2021-03-11", periods=4, freq="h").strftime("%Y-%m-%d %H:%M:%S").tolist()


@pytest.mark.parametrize("stamps,kept,removed", [
    (AFTER[:2], 2, None),
    (AFTER[:1], 1, None),
    ([AFTER[0], None, AFTER[2], None], 2, "rows 1, 3"),  # two rows left once those without a timestamp go
    ([None, AFTER[3], None], 1, "rows 0, 2"),
], ids=["two rows", "one row", "two rows left", "one row left"])
def test_a_short_user_holdout_is_checked_not_crashed_on(stamps, kept, removed):
    warn = []
    out, hold, holdout_size, *_ = call(forecasting_frame(200), user_holdout_df=user_holdout(stamps), warn_msg=warn)
    assert len(hold) == holdout_size == kept and len(out) == 200 + kept
    assert out["ts"].is_monotonic_increasing
    # rows removed for want of a timestamp are said once, never taken for a holdout too long
    assert warn == ([] if removed is None else [msg("VELMORA0107W", " in the holdout data", removed)])


def test_a_user_holdout_without_any_timestamp_is_empty():
    with raises_message("VELMORA0070E", 0, 200):
        call(forecasting_frame(200), user_holdout_df=user_holdout([None, None, None]))


def test_validate_time_interval_object_timestamps(aide):
    # Parsed texts with differing offsets stay objects; their steps are time spans.
    stamps = [datetime.datetime(2020, 3, 28, hour, tzinfo=datetime.timezone(datetime.timedelta(hours=offset)))
              for hour, offset in ((10, 1), (11, 1), (13, 2), (20, 2))]
    df = pd.DataFrame({"ts": stamps}, dtype=object)
    warn = []
    aide.validate_time_interval(df, "ts", warn, C.DataType.INPUT)
    assert warn == [msg("VELMORA0004W", " in the input data")]


def reference_relative_dev(column):
    values = column.to_list()
    steps = [b - a for a, b in zip(values, values[1:])]
    # whole microseconds, as the check counts a time span (pandas 3's own total_seconds
    # counts nanoseconds)
    steps = [((s.days * 86400 + s.seconds) * 10**6 + s.microseconds) / 10**6 if isinstance(s, datetime.timedelta)
             else s for s in steps]
    mean = statistics.mean(steps)
    return None if mean == 0 else 100.0 * statistics.stdev(steps) / mean


@settings(max_examples=200, deadline=None)
@given(st.lists(st.integers(0, 10 ** 12), min_size=2, max_size=30), st.sampled_from(["int", "float", "datetime"]),
       st.integers(-(10 ** 9), 10 ** 9))
def test_validate_time_interval_agrees_with_exact_statistics(steps, kind, start):
    # Date-times in nanoseconds: time spans count whole microseconds only.
    df = step_frame(np.array(steps, dtype=np.int64), start=start, kind=kind, unit="ns")
    expected = reference_relative_dev(df["ts"])
    warn = []
    if expected is None:
        with pytest.raises(Exception, match="are equal"):
            FrameAide().validate_time_interval(df, "ts", warn, C.DataType.INPUT)
    else:
        FrameAide().validate_time_interval(df, "ts", warn, C.DataType.INPUT)
        assert bool(warn) == (expected > 20.0)


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
@pytest.mark.parametrize("steps_s", [[3600] * 5, [3600, 3600, 3600, 7200], [1, 2, 3], [0, 0, 0]])
def test_validate_time_interval_judges_every_unit_as_its_instants(unit, steps_s):
    # pandas 3 makes microsecond columns; a user's may be in seconds or milliseconds
    stamps = pd.Timestamp("2021-03-01") + pd.to_timedelta(np.concatenate([[0], np.cumsum(steps_s)]), unit="s")
    column = pd.DataFrame({"ts": stamps.astype(f"datetime64[{unit}]")})
    as_objects = pd.DataFrame({"ts": pd.Series(list(column["ts"]), dtype=object)})
    outcomes = []
    for frame in (column, as_objects):
        warn = []
        try:
            FrameAide().validate_time_interval(frame, "ts", warn, C.DataType.INPUT)
            outcomes.append(warn)
        except Exception as e:
            outcomes.append(str(e))
    assert outcomes[0] == outcomes[1]


def test_validate_time_interval_counts_whole_microseconds_whatever_holds_the_stamps():
    # one nanosecond apart: the same instant to a time span's microseconds, in a
    # nanosecond column and among Timestamp objects alike (pandas 3's Timestamps count it)
    stamps = pd.Series(pd.to_datetime([0, 0, 1], unit="ns").as_unit("ns") + pd.Timedelta("1D"))
    for column in (stamps, pd.Series(list(stamps), dtype=object)):
        with pytest.raises(Exception, match="are equal"):
            FrameAide().validate_time_interval(pd.DataFrame({"ts": column}), "ts", [], C.DataType.INPUT)


def test_holdout_must_not_start_before_training_ends(aide):
    train = pd.DataFrame({"ts": [1, 2, 3]})
    assert aide.check_user_holdout_newer(train, pd.DataFrame({"ts": [3, 4]}), "ts") is None
    with raises_message("VELMORA0087E"):
        aide.check_user_holdout_newer(train, pd.DataFrame({"ts": [2.5, 4]}), "ts")


def test_holdout_older_than_training_through_process_data():
    df = forecasting_frame(60)
    hold = forecasting_frame(80).iloc[:20]
    with raises_message("VELMORA0087E"):
        call(df, user_holdout_df=hold)


def test_two_spacing_warnings_with_a_holdout(aide):
    train = pd.DataFrame({"ts": [0, 1, 2, 10, 11], "v": 0.0})
    hold = pd.DataFrame({"ts": [30, 12, 13], "v": 0.0})
    warn = []
    out, hold_out, size = aide.process_data_by_time_col(train, hold, "ts", FC, 0.2, warn)
    assert warn == [msg("VELMORA0004W", " in the input data"), msg("VELMORA0004W", " in the holdout data")]
    assert out["ts"].tolist() == [0, 1, 2, 10, 11, 12, 13, 30] and size == 0.2


def test_holdout_with_equal_timestamps(aide):
    train = pd.DataFrame({"ts": [0, 1, 2, 3]})
    hold = pd.DataFrame({"ts": [5, 5, 5]})
    with raises_message("VELMORA0071E", "ts", " in the holdout data"):
        aide.process_data_by_time_col(train, hold, "ts", FC, 1, [])


def test_different_texts_for_one_instant_pass_the_repeat_test(aide):
    df = pd.DataFrame({"ts": ["2020-01-01", "2020-01-01 00:00", "2020-01-01 00:00:00"]})
    with raises_message("VELMORA0071E", "ts", " in the input data"):
        aide.process_data_by_time_col(df, None, "ts", FC, 1, [])


# ---------------------------------------------------------------- row and column limits


@pytest.mark.parametrize("holdout_size,result", [(33, 33), (0.3, 30), (1, 1), (33.0, 33), (0.33, 33)])
def test_forecasting_holdout_within_limits(aide, holdout_size, result):
    got = aide.validate_input_data(pd.DataFrame({"a": range(100)}), FC, holdout_size, [])
    assert got == result and type(got) is int


@pytest.mark.parametrize("holdout_size,message_id,values", [
    (34, "VELMORA0101E", (34, 33, Fraction(1, 3))),
    (0.34, "VELMORA0102E", (0.34, Fraction(1, 3))),
    (0, "VELMORA0095E", (0,)),
    (-0.1, "VELMORA0095E", (-0.1,)),
])
def test_forecasting_holdout_errors(aide, holdout_size, message_id, values):
    with raises_message(message_id, *values):
        aide.validate_input_data(pd.DataFrame({"a": range(100)}), FC, holdout_size, [])


def test_forecasting_with_too_few_rows_for_any_holdout(aide):
    with raises_message("VELMORA0101E", 0.5, 0, Fraction(1, 3)):
        aide.validate_input_data(pd.DataFrame({"a": range(2)}), FC, 0.5, [])


@pytest.mark.parametrize("holdout_size,result,warnings", [
    (0.6, 40, [("VELMORA0013W", 0.6, 0.4, 0.4)]),          # share above 40 of 100 rows
    (60, 40, [("VELMORA0012W", 60, 40, 40)]),              # count above
    (1, 1, []),
    (1.0, 1, []),
    (0.2, 20, []),
    (3, 3, []),
])
def test_anomaly_holdout(aide, small_limits, holdout_size, result, warnings):
    warn = []
    assert aide.validate_input_data(pd.DataFrame({"a": range(100)}), AD, holdout_size, warn) == result
    assert warn == [msg(w[0], *w[1:]) for w in warnings]


@pytest.mark.parametrize("rows,holdout_size,message_id,values", [
    (100, 0.02, "VELMORA0098E", (0.02, 0.03)),
    (100, 2, "VELMORA0097E", (2, 3)),
])
def test_anomaly_holdout_too_small(aide, small_limits, rows, holdout_size, message_id, values):
    with raises_message(message_id, *values):
        aide.validate_input_data(pd.DataFrame({"a": range(rows)}), AD, holdout_size, [])


def test_anomaly_share_of_an_empty_frame(aide, small_limits):
    with pytest.raises(ZeroDivisionError):
        aide.validate_input_data(pd.DataFrame({"a": []}), AD, 0.5, [])


@pytest.mark.parametrize("holdout_size,result", [(0.25, 50), (10.7, 10), (-3, -3)])
def test_learning_type_without_limits_gets_no_holdout_test(aide, holdout_size, result):
    assert aide.validate_input_data(pd.DataFrame({"a": range(200)}), "other", holdout_size, []) == result


def test_user_holdout_size_is_its_length(aide):
    df = pd.DataFrame({"a": range(50)})
    assert aide.validate_input_data(df, FC, 0.9, [], pd.DataFrame({"a": range(12)})) == 12
    with raises_message("VELMORA0070E", 0, 50):
        aide.validate_input_data(df, FC, 0.9, [], pd.DataFrame({"a": []}))
    with raises_message("VELMORA0069E"):
        aide.validate_input_data(None, FC, 0.2, [], pd.DataFrame({"a": range(12)}))


@pytest.mark.parametrize("holdout,message_id,values", [
    (pd.DataFrame(columns=["a", "b", "c", "d"]), "VELMORA0081E", (4, 3)),
    (pd.DataFrame(columns=["c", "b", "a"]), "VELMORA0082E", (["c", "b", "a"], ["a", "b", "c"])),
])
def test_user_holdout_columns(aide, holdout, message_id, values):
    with raises_message(message_id, *values):
        aide.check_user_holdout_metadata(pd.DataFrame(columns=["a", "b", "c"]), holdout)


def test_user_holdout_column_types_may_differ(aide):
    train = pd.DataFrame({"a": [1.0], "b": ["x"]})
    assert aide.check_user_holdout_metadata(train, pd.DataFrame({"a": ["1"], "b": [2]})) is None


@pytest.mark.parametrize("targets,features,limit,error", [
    (3, 5, 4, ("target and supporting feature", "4")),
    (5, 3, 4, ("target", "4")),
    (4, 4, 4, None),
])
def test_forecasting_column_count(aide, small_limits, targets, features, limit, error):
    args = (FC, "S", list(range(targets)), list(range(features)))
    if error:
        with raises_message("VELMORA0093E", *error):
            aide.validate_input_data_col_num(*args)
    else:
        assert aide.validate_input_data_col_num(*args) is None


def test_anomaly_column_count_and_missing_features(aide, small_limits):
    with raises_message("VELMORA0093E", "feature", "4"):
        aide.validate_input_data_col_num(AD, "M", [0], list(range(5)))
    assert aide.validate_input_data_col_num(AD, "unknown size", [0], list(range(50))) is None
    with pytest.raises(TypeError):
        aide.validate_input_data_col_num(FC, "S", [0])


@pytest.mark.parametrize("rows,learning_type,result_rows,warnings", [
    (5, FC, 5, [("VELMORA0007W",)]),
    (8, FC, 8, [("VELMORA0007W",)]),
    (9, FC, 9, []),
    (12, FC, 12, []),
    (13, FC, 12, [("VELMORA0005W", "12")]),
    (5, AD, 5, []),
    (30, AD, 12, [("VELMORA0005W", "12")]),
])
def test_validate_data_len(aide, small_limits, rows, learning_type, result_rows, warnings):
    df = pd.DataFrame({"a": range(rows)})
    warn = []
    out = aide.validate_data_len(df, learning_type, "S", warn)
    assert len(out) == result_rows and out["a"].iloc[-1] == rows - 1
    assert (out is df) == (rows == result_rows)
    assert warn == [msg(w[0], *w[1:]) for w in warnings]


@pytest.mark.parametrize("learning_type,message_id", [(FC, "VELMORA0084E"), (AD, "VELMORA0096E")])
def test_too_few_rows(aide, small_limits, learning_type, message_id):
    with raises_message(message_id, "5"):
        aide.validate_data_len(pd.DataFrame({"a": range(4)}), learning_type, "S", [])


def test_cut_frame_is_returned_without_a_warning_list(aide, small_limits):
    out = aide.validate_data_len(pd.DataFrame({"a": range(13)}), FC, "S", None)
    assert out["a"].tolist() == list(range(1, 13))


# ---------------------------------------------------------------- user holdout length


@pytest.mark.parametrize("ratio,train,hold,size,kept,new_size,words", [
    (Fraction(1, 3), 70, 40, 40, 35, 35, "one third"),  # 35 of the 105 rows kept: one third
    (1 / 3, 70, 40, 40, 35, 35, str(1 / 3)),
    (Fraction(1, 4), 70, 40, 40, 23, 23, "1/4"),
    (Fraction(1, 3), 70, 30, 30, 30, 30, None),
    (Fraction(1, 3), 70, 40, 0.5, 35, Fraction(1, 3), "one third"),
])
def test_validate_user_holdout_len(aide, monkeypatch, ratio, train, hold, size, kept, new_size, words):
    monkeypatch.setattr(fa, "INPUT_DATA_LIMITATION", {FC: {C.ROW: {C.HOLDOUT_MAX_RATIO: ratio}}})
    holdout = pd.DataFrame({"a": range(hold)})
    warn = []
    out, got_size = aide.validate_user_holdout_len(pd.DataFrame({"a": range(train)}), holdout, FC, size, warn)
    assert out["a"].tolist() == list(range(kept)) and got_size == new_size
    assert (out is holdout) == (words is None)
    assert warn == ([] if words is None else [msg("VELMORA0006W", words)])


def test_user_holdout_len_without_limits_or_list(aide):
    holdout = pd.DataFrame({"a": range(40)})
    assert aide.validate_user_holdout_len(pd.DataFrame({"a": range(10)}), holdout, "other", 40, []) == (holdout, 40)
    out, size = aide.validate_user_holdout_len(pd.DataFrame({"a": range(70)}), holdout, FC, 40, None)
    assert len(out) == size == 35


# ---------------------------------------------------------------- numeric conversion


@pytest.mark.parametrize("cell,expected", [
    ("1.5", 1.5), (" 2", 2.0), ("", np.nan), ('"3"', 3.0), ('""', np.nan), ("nan", np.nan), ("inf", np.inf),
    ("-Infinity", -np.inf), ("1e3", 1000.0), ("+.5", 0.5), ("5.", 5.0), ("1_000", 1000.0), ("\u0661\u0662", 12.0),
    ("1e400", np.inf), ("-1e-400", -0.0), ("0.1", 0.1), ("1234567890123456789", 1.2345678901234568e18),
    ("2.2250738585072011e-308", 2.2250738585072011e-308), (7, 7.0), (np.nan, np.nan), ('"\t4 "', 4.0),
])
def test_str2float_cells(aide, cell, expected):
    df = pd.DataFrame({"v": pd.Series(["0", cell], dtype=object)})
    assert aide.str2float(df, [0], FEATURE) is df
    assert df["v"].dtype == np.float64
    got = df["v"].iloc[1]
    assert (np.isnan(got) and np.isnan(expected)) or (got == expected and np.signbit(got) == np.signbit(expected))


@pytest.mark.parametrize("cell", ['1"2', None, "--1", "1e", ".", "0x10", "1,5", "abc", "\ud800"])
def test_str2float_refuses_non_numbers(aide, cell):
    df = pd.DataFrame({"v": pd.Series(['"1"', cell], dtype=object)})
    try:
        float(str(cell).strip('"'))
    except ValueError as ex:
        reason = str(ex)
    with raises_message("VELMORA0073E", TARGET, "v", reason):
        aide.str2float(df, [0], TARGET)
    # The failing column holds the quote pass; it was never converted.
    assert df["v"].tolist() == ["1", str(cell).strip('"')]


@pytest.mark.parametrize("dates", [
    pd.Series(pd.date_range("2024-01-01", periods=3, freq="D")),
    pd.Series(pd.date_range("2024-01-01", periods=3, freq="D", tz="Europe/Paris")),
], ids=["datetimes", "zoned"])
@pytest.mark.parametrize("role", [TARGET, FEATURE])
def test_str2float_refuses_dates(aide, dates, role):
    # They passed through untouched, to be forecast as milliseconds since 1970 by the
    # engine forecaster.  (Date texts are refused as texts that are no numbers.)
    df = pd.DataFrame({"v": dates})
    with raises_message("VELMORA0073E", role, "v", "it holds dates, which would be modelled as numbers; give it as "
                                                   "the timestamp column, or leave it out"):
        aide.str2float(df, [0], role)
    assert df["v"].equals(dates)


def test_process_data_refuses_a_date_column_among_the_values():
    frame = pd.DataFrame({"ts": pd.date_range("2024-01-01", periods=40, freq="D"),
                          "opened": pd.date_range("2023-01-01", periods=40, freq="D"), "y": np.arange(40.0)})
    with pytest.raises(Exception, match=r"The (target|feature) column 'opened' holds values that cannot be converted "
                                        r"to numbers \(it holds dates"):
        FrameAide.process_data(frame, FC, ["opened"], ["y"], "ts", None, 5, None, "S", [])
    with pytest.raises(Exception, match=r"column 'opened' holds values that cannot be converted"):
        FrameAide.process_data(frame, FC, ["y"], ["opened", "y"], "ts", None, 5, None, "S", [])


def test_str2float_state_after_a_failure(aide):
    df = pd.DataFrame({"a": ["1", "2"], "b": ['"x"', "3"], "c": ["4", "5"], "d": [1.5, np.nan]})
    with pytest.raises(Exception, match="'b'"):
        aide.str2float(df, [3, 0, 1, 2], FEATURE)
    assert df["a"].tolist() == [1.0, 2.0]
    assert df["b"].tolist() == ["x", "3"]
    assert df["c"].tolist() == ["4", "5"]
    assert df["d"].dtype == np.float64


def test_str2float_pandas_string_columns(aide):
    df = pd.DataFrame({"v": pd.Series(["1", '"2.5"', ""], dtype="string")})
    aide.str2float(df, [0], FEATURE)
    assert df["v"].dtype == np.float64 and df["v"].tolist()[:2] == [1.0, 2.5] and np.isnan(df["v"].iloc[2])
    # A missing cell has the text <NA>, which is no number.
    df = pd.DataFrame({"v": pd.Series(["1", None], dtype="string")})
    with raises_message("VELMORA0073E", FEATURE, "v", "could not convert string to float: '<NA>'"):
        aide.str2float(df, [0], FEATURE)


def test_str2float_repeated_column_labels(aide):
    df = pd.DataFrame([['"1"', "2"], ["3", '"4"']], columns=["v", "v"], dtype=object)
    aide.str2float(df, [0], FEATURE)
    assert df.dtypes.tolist() == [np.float64, np.float64]
    assert df.to_numpy().tolist() == [[1.0, 2.0], [3.0, 4.0]]


def float_or_error(cell):
    text = str(cell).strip('"')
    if text == "":
        return np.nan
    try:
        return float(text)
    except ValueError as ex:
        return str(ex)


@settings(max_examples=400, deadline=None)
@given(st.lists(st.text(alphabet='0123456789.eE+-" _\tin', max_size=8), min_size=1, max_size=5))
def test_str2float_agrees_with_float(cells):
    df = pd.DataFrame({"v": pd.Series(cells, dtype=object)})
    expected = [float_or_error(c) for c in cells]
    errors = [e for e in expected if isinstance(e, str)]
    if errors:
        with raises_message("VELMORA0073E", FEATURE, "v", errors[0]):
            FrameAide().str2float(df, [0], FEATURE)
        return
    FrameAide().str2float(df, [0], FEATURE)
    got = df["v"].to_numpy()
    assert np.array_equal(got, np.array(expected, dtype=float), equal_nan=True)
    assert np.array_equal(np.signbit(got), np.signbit(np.array(expected, dtype=float)))


def test_str2float_leaves_other_columns_alone(aide):
    df = pd.DataFrame({"f": [1.0, np.nan], "i": [1, 2], "t": pd.to_datetime(["2020-01-01", "2020-01-02"])})
    before = df.copy()
    assert aide.str2float(df, [0, 1], FEATURE) is df
    assert aide.str2float(df, [], FEATURE) is df
    pd.testing.assert_frame_equal(df, before)
    with pytest.raises(Exception, match="it holds dates"):  # a value column of dates: test_str2float_refuses_dates
        aide.str2float(df, [0, 1, 2], FEATURE)
    pd.testing.assert_frame_equal(df, before)


def test_str2float_argument_errors(aide):
    with pytest.raises(TypeError, match="Argument 'col_idx' has incorrect type \\(expected list, got tuple\\)"):
        aide.str2float(pd.DataFrame(), (0,), FEATURE)
    with pytest.raises(TypeError, match="not iterable"):
        aide.str2float(pd.DataFrame(), None, FEATURE)


def test_check_missing(aide):
    df = pd.DataFrame({"a": [1.0, 2.0], "b": [np.nan, 1.0], "c": [0.0, np.nan], "s": ["x", "y"]})
    assert aide.check_missing(df, [0]) is None
    assert aide.check_missing(df, []) is None
    with raises_message("VELMORA0091E", "b"):
        aide.check_missing(df, [0, 1, 2])
    with raises_message("VELMORA0091E", "c"):
        aide.check_missing(df, [1, 2], 0)
    with raises_message("VELMORA0091E", "b"):
        aide.check_missing(df, [1], float("nan"))  # any NaN is the NaN test
    with pytest.raises(TypeError):
        aide.check_missing(df, [3])


@pytest.mark.parametrize("marker", [float("nan"), np.float64("nan"), np.float32("nan"), np.float16("nan"),
                                    -float("nan")], ids=["float", "np.float64", "np.float32", "np.float16", "-nan"])
@pytest.mark.parametrize("dtype", ["float64", "float32", "Float64", "float32[pyarrow]"])
def test_any_nan_given_as_the_marker_finds_the_gaps(aide, marker, dtype):
    y = pd.Series([1.5, None, 4.0], dtype=dtype)
    with raises_message("VELMORA0091E", "y"):
        aide.check_missing(pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": y}), [0, 1], marker)
    assert aide.check_missing(pd.DataFrame({"y": [1.5, 2.5, 4.0]}, dtype=dtype), [0], marker) is None


@pytest.mark.parametrize("dtype", ["float32", "Float32", "float16", "float32[pyarrow]"])
@pytest.mark.parametrize("marker", [-999.9, np.float64(-999.9), np.float64(0.1)], ids=str)
def test_a_number_marker_is_found_at_the_column_s_width(aide, dtype, marker):
    # -999.9 is -999.900024 in float32 (and -1000 in float16): the marker is compared there
    load = pd.Series([7.25, float(marker), 3.5], dtype=dtype)
    with raises_message("VELMORA0091E", "load"):
        aide.check_missing(pd.DataFrame({"load": load}), [0], marker)
    assert aide.check_missing(pd.DataFrame({"load": load.iloc[[0, 2]]}), [0], marker) is None


@pytest.mark.parametrize("dtype", ["float64", "float32", "bool", "Float64", "float32[pyarrow]"])
def test_a_repeated_label_checks_every_column_under_it(aide, dtype):
    if dtype == "bool":
        whole, gap = [[True, False], [False, True]], [[True, None], [False, True]]
        gap = pd.DataFrame(gap, columns=["a", "a"]).astype({"a": "boolean"})
    else:
        whole, gap = [[1.0, 2.0], [3.0, 4.0]], pd.DataFrame([[1.0, 2.0], [3.0, None]], columns=["a", "a"], dtype=dtype)
    whole = pd.DataFrame(whole, columns=["a", "a"]).astype(dtype if dtype != "bool" else bool)
    assert aide.check_missing(whole, [0]) is None
    assert aide.check_missing(whole, [1], 9.5) is None
    with raises_message("VELMORA0091E", "a"):
        aide.check_missing(gap, [0])
    with raises_message("VELMORA0091E", "a"):
        aide.check_missing(whole, [0], whole.iloc[1, 1] if dtype != "bool" else True)


def test_anomaly_targets_must_be_complete():
    n = 40
    df = pd.DataFrame({"a": np.arange(n, dtype=float), "b": np.arange(n, dtype=float)})
    df.loc[7, "b"] = np.nan
    with raises_message("VELMORA0091E", "b"):
        call(df, learning_type=AD, target_columns=["a", "b"], feature_columns=["a"], timestamp_column=None,
             holdout_size=5)


@pytest.mark.parametrize("target", [
    pd.array([3.5, 1.25, None, 8.0] * 10, dtype="Float64"),
    pd.array([3, 1, 4, None] * 10, dtype="Int64"),
    pd.array([0.5, None, 2.0, 7.5] * 10, dtype="double[pyarrow]"),
    pd.array([0.5, np.nan, 2.0, 7.5] * 10, dtype="float32[pyarrow]"),
])
def test_anomaly_target_missing_in_a_nullable_or_pyarrow_column_is_refused_as_nan(target):
    n = len(target)
    df = pd.DataFrame({"a": np.arange(n, dtype=float), "y": target})
    with raises_message("VELMORA0091E", "y"):
        call(df, learning_type=AD, target_columns=["y"], feature_columns=["a"], timestamp_column=None,
             holdout_size=5)


@pytest.mark.parametrize("dtype", ["Float64", "Int32", "int64[pyarrow]"])
def test_complete_nullable_anomaly_targets_pass(aide, dtype):
    df = pd.DataFrame({"y": pd.array([4, 2, 9, 1], dtype=dtype), "s": ["p", "q", "r", "s"]})
    assert aide.check_missing(df, [0]) is None
    df.loc[2, "y"] = None
    with raises_message("VELMORA0091E", "y"):
        aide.check_missing(df, [0])


@pytest.mark.parametrize("column", [
    pd.array([False, True, None, True, False], dtype="bool[pyarrow]"),
    pd.array([True, None, False, False, True], dtype="boolean"),
    pd.Series([4.5, 1.0, pd.NA, 2.0, 3.5], dtype=object),
    pd.Series(["on", "off", None, "on", "off"], dtype=object),
    pd.array(["north", pd.NA, "south", "east", "west"], dtype="string"),
    pd.array(["north", "south", None, "east", "west"], dtype="string[pyarrow]"),
    pd.Categorical(["lo", "hi", "lo", None, "hi"]),
    pd.to_timedelta(["1h", None, "3h", "2h", "1h"]),
], ids=lambda c: str(c.dtype))
def test_a_missing_value_of_any_dtype_is_refused_in_the_library_s_words(aide, column):
    df = pd.DataFrame({"load": [7.0, 8.5, 9.0, 6.5, 7.5], "y": column})
    assert aide.check_missing(df, [0]) is None
    with raises_message("VELMORA0091E", "y"):
        aide.check_missing(df, [0, 1])


@pytest.mark.parametrize("column", [
    pd.array([False, True, True], dtype="bool[pyarrow]"),
    pd.array([True, False, False], dtype="boolean"),
    np.array([True, False, True]),
])
def test_a_complete_boolean_column_holds_no_missing_value(aide, column):
    assert aide.check_missing(pd.DataFrame({"flag": column}), [0]) is None


# ---------------------------------------------------------------- day-first and offsets


def co2_frame(n=300):
    from statsmodels.datasets import co2

    data = co2.load_pandas().data.iloc[:n]
    return pd.DataFrame({"ts": data.index.strftime("%d/%m/%Y"), "y": data["co2"].to_numpy(), "x": np.arange(n, dtype=float)})


def test_day_first_texts_are_read_day_first_as_a_whole():
    df = co2_frame()
    expected = pd.to_datetime(df["ts"], dayfirst=True)
    out, *_ = call(df, holdout_size=10)
    assert out["ts"].dt.tz_localize(None).tolist() == expected.tolist()
    assert out["x"].tolist() == list(range(len(df)))  # the original order


def test_day_first_reading_applies_to_the_parsed_column(aide):
    texts = ["01/11/1958", "08/11/1958", "15/11/1958", "22/11/1958"]
    df = pd.DataFrame({"ts": texts})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].tolist() == pd.to_datetime(pd.Series(texts), dayfirst=True).tolist()


@pytest.mark.parametrize("texts,dayfirst", [
    (["01/02/2020", "02/02/2020", "03/02/2020"], False),  # every value ambiguous: month-first
    (["01/02/2020", "13/02/2020 10:00", "Feb 3 2020"], True),  # one value only day-first
    (["05/06/2020", "2020/01/13"], False),  # a leading year is not a day
])
def test_day_first_only_when_some_value_forces_it(aide, texts, dayfirst):
    df = pd.DataFrame({"ts": texts})
    expected = [pd.Timestamp(parse(t, fuzzy=False, dayfirst=dayfirst)) for t in texts]
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].tolist() == expected


def test_mixed_offsets_become_a_utc_column(aide):
    texts = ["2020-01-01T10:00:00+05:00", "2020-01-01T12:00:00-03:00", "2020-01-01 20:00:00+00:00"]
    df = pd.DataFrame({"ts": texts})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert is_utc_column(df["ts"])
    assert df["ts"].tolist() == [pd.Timestamp(t).tz_convert("UTC") for t in texts]


def test_one_offset_keeps_its_zone(aide):
    df = pd.DataFrame({"ts": ["2020-01-01T10:00:00+05:00", "2020-01-02T10:00:00+05:00"]})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert df["ts"].dt.tz.utcoffset(None) == datetime.timedelta(hours=5)


def test_date_time_objects_of_several_zones_become_a_utc_column(aide):
    # What a column of values gathered from systems in different places holds.
    stamps = pd.date_range("2024-10-26 22:00", periods=8, freq="h", tz="Europe/Berlin")
    mixed = [t.tz_convert("America/New_York") if i % 2 else t.to_pydatetime() for i, t in enumerate(stamps)]
    df = pd.DataFrame({"ts": pd.Series(mixed, dtype=object)})
    aide.parse_time_col(df, "ts", C.DataType.INPUT)
    assert is_utc_column(df["ts"])
    assert (df["ts"] == stamps.tz_convert("UTC")).all()


# ---------------------------------------------------------------- holdout of the rows kept


def plain_frame(n, start=0):
    return pd.DataFrame({"ts": hourly(n + start)[start:], "y": np.arange(start, start + n, dtype=float),
                         "x": np.arange(n, dtype=float)})


@pytest.mark.parametrize("learning_type,rows,holdout_size,expected,warnings", [
    (FC, 30, 0.25, 3, []),   # 0.25 of the 12 rows kept, not 7 of the 30 given
    (FC, 30, 4, 4, []),      # a count within a third of the rows kept
    (FC, 12, 0.25, 3, []),   # nothing cut: as before
    (AD, 30, 0.25, 3, []),
    (AD, 30, 0.9, 6, [("VELMORA0013W", 0.9, 0.5, 0.5)]),  # the share capped on the rows kept
])
def test_holdout_is_sized_from_the_rows_the_size_class_keeps(small_limits, learning_type, rows, holdout_size,
                                                             expected, warnings):
    warn = []
    out, _, size, *_ = call(plain_frame(rows), learning_type=learning_type, target_columns=["y"],
                            feature_columns=["y", "x"], holdout_size=holdout_size, warn_msg=warn)
    assert len(out) == min(rows, 12) and out["y"].iloc[-1] == rows - 1
    assert size == expected and size <= len(out) * float(small_limits[learning_type][C.ROW][C.HOLDOUT_MAX_RATIO])
    cut = [msg("VELMORA0005W", "12")] if rows > 12 else []
    assert warn == [msg(w[0], *w[1:]) for w in warnings] + cut  # the holdout's warnings first, once


def test_holdout_count_is_checked_against_the_rows_kept(small_limits):
    # 6 rows are within a third of the 30 rows given, not of the 12 rows kept.
    with pytest.raises(Exception, match=_escape(msg("VELMORA0101E", 6, 4, Fraction(1, 3))) +
                       " The size class S keeps the most recent 12 of the 30 rows"):
        call(plain_frame(30), target_columns=["y"], holdout_size=6)


@pytest.mark.parametrize("train_rows,holdout_rows,kept_holdout,kept_rows", [
    (20, 10, 4, 12),  # a third of all 30 rows, more than a third of the 12 kept
    (25, 5, 4, 12),
    (30, 3, 3, 12),   # fits the rows kept: the newest 9 training rows and the 3 holdout rows
    (16, 20, 4, 12),  # shortened against all rows (to 8 of 24), then against the 12 kept
    (4, 20, 2, 6),    # a third of the 6 rows that remain: 4 training and 2 holdout rows
])
def test_user_holdout_is_checked_against_the_rows_kept(small_limits, train_rows, holdout_rows, kept_holdout,
                                                       kept_rows):
    train, holdout = plain_frame(train_rows), plain_frame(holdout_rows, start=train_rows)
    warn = []
    out, hold, size, *_ = call(train, target_columns=["y"], user_holdout_df=holdout, holdout_size=0.2,
                               warn_msg=warn)
    assert (size, len(hold), len(out)) == (kept_holdout, kept_holdout, kept_rows)
    assert size <= len(out) / 3
    # One stretch of time: the newest training rows, then the first rows of the holdout.
    last = train_rows + kept_holdout - 1
    assert out["y"].tolist() == list(np.arange(last - kept_rows + 1, last + 1, dtype=float))
    assert hold["y"].tolist() == out["y"].tolist()[-kept_holdout:]
    assert out["ts"].is_monotonic_increasing and len(warn) == len(set(warn))
    assert (msg("VELMORA0005W", "12") in warn) == (train_rows + holdout_rows > 12 and kept_rows == 12)
