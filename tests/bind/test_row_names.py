"""Warnings and errors that name rows of X name them as the caller finds them: by the time
stamp where the estimator has a time column, else by the frame's index label, else by
position.  A stream fed in batches names a row by the same stamp whatever batch it came in,
never by its position inside the batch."""
import logging
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from velmora.anomaly_detection.estimators.marlo_ts.window_ad import SlidingEigen, SlidingNeighbor
from velmora.deps.marlo_ts.blocks.anomaly_detection._anomaly_blocks import AnomalyPCA
from velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_smoother import BandGuardSmoother
from velmora.deps.marlo_ts.blocks.transformers import Flatten
from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel
from velmora.deps.zarn.preprocessing.transformer import TSMinMaxScaler
from velmora.deps.zarn.time_series.pipeline._anomaly_pipelines import WindowAD
from velmora.tolmar.cadence_models import CadenceModel
from velmora.tolmar.gap_bridger import GapBridger

UNSCORED = "could not be scored"


def stamp(t):
    return str(pd.Timestamp(t))


def metric(seed, n, start="2024-03-01", freq="h"):
    """An hourly metric: a time column and a value column, indexed 0..n-1."""
    rng = np.random.default_rng(seed)
    return pd.DataFrame({"time": pd.date_range(start, periods=n, freq=freq),
                         "value": 10 + 3 * rng.normal(size=n)})


def wave(seed, n):
    rng = np.random.default_rng(seed)
    return np.sin(np.arange(n) / 7) + 0.1 * rng.normal(size=n)


def two_columns(seed, n):
    return np.c_[wave(seed, n), wave(seed + 5, n)]


def unscored_message(model, X, **kwargs):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        model.predict(X, **kwargs)
    said = [str(w.message) for w in record if UNSCORED in str(w.message)]
    assert len(said) == 1, said
    return said[0]


# ---------------------------------------------------------------- rows a detector cannot score

def band_with_time_column(seed):
    frame = metric(seed, 400)
    model = BandGuardSmoother().fit(frame[:300])
    new = frame[300:].copy()  # index 300..399, as the caller sliced it
    new.loc[[330, 331, 350], "value"] = np.nan
    t = frame["time"]
    return model, new, {}, f"rows {stamp(t[330])} to {stamp(t[331])}, {stamp(t[350])} (its value is missing)"


def neighbor_with_time_column(seed):
    frame = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=300, freq="5min"), "v": wave(seed, 300)})
    model = SlidingNeighbor(store_lookback_history=False, time_column=0).fit(frame[:200])
    t = frame["t"]
    return model, frame[200:], {}, f"rows {stamp(t[200])} to {stamp(t[208])} (no window"


def neighbor_with_dated_index(seed):
    frame = pd.DataFrame({"v": wave(seed, 300)}, index=pd.date_range("2024-01-01", periods=300, freq="D"))
    model = SlidingNeighbor(store_lookback_history=False).fit(frame[:200])
    return model, frame[200:], {}, f"rows {stamp(frame.index[200])} to {stamp(frame.index[208])} (no window"


def hotelling_with_labels(seed):
    X = pd.DataFrame(two_columns(seed, 30), columns=["a", "b"], index=[f"pump-{i}" for i in range(30)])
    X.iloc[[3, 17], 0] = np.nan
    model = HotellingT2().fit(pd.DataFrame(two_columns(seed + 1, 200), columns=["a", "b"]))
    return model, X, {}, "rows 'pump-3', 'pump-17' (X holds NaN in it)"


def hotelling_on_a_slice(seed):
    X = pd.DataFrame(two_columns(seed, 130), columns=["a", "b"])
    X.iloc[[103, 104], 1] = np.nan
    model = HotellingT2().fit(pd.DataFrame(two_columns(seed + 1, 200), columns=["a", "b"]))
    return model, X[100:], {}, "rows with index 103 to 104 (X holds NaN in it)"


def hotelling_on_an_array(seed):
    X = two_columns(seed, 30)
    X[[3, 17], 0] = np.nan
    return HotellingT2().fit(two_columns(seed + 1, 200)), X, {}, "rows 3, 17 (X holds NaN in it)"


def eigen_recent(seed):
    # "recent" labels the last row only: the row named is X's last, not the label's position
    model = SlidingEigen(lookback_win=20, store_lookback_history=False).fit(wave(seed, 400).reshape(-1, 1))
    return model, wave(seed + 1, 12).reshape(-1, 1), {"prediction_type": "recent"}, "row 11 (no window"


def pipeline_with_time_column(seed):
    class BlindAbove:
        """No score (NaN) for a window whose last value is above 1.5."""

        def fit(self, X, y=None):
            return self

        def anomaly_score(self, X):
            last = np.asarray(X, dtype=float)[:, -1]
            return np.where(last > 1.5, np.nan, last)

        def get_params(self, deep=True):
            return {}

        def set_params(self, **params):
            return self

    train = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=300, freq="min"), "v": wave(seed, 300)})
    new = pd.DataFrame({"t": pd.date_range("2024-01-02", periods=60, freq="min"), "v": wave(seed + 1, 60)})
    new.loc[[5, 40], "v"] = 3.0
    model = WindowAD(steps=[("flatten", Flatten()), ("model", BlindAbove())], lookback_win=4, time_column=0)
    t = new["t"]
    return model.fit(train), new, {"prediction_type": "sliding"}, \
        f"rows {stamp(t[5])}, {stamp(t[40])} (the model gave it no score)"


UNSCORED_CASES = {
    "band detector, frame with a time column": band_with_time_column,
    "SlidingNeighbor, frame with a time column": neighbor_with_time_column,
    "SlidingNeighbor, frame indexed by dates": neighbor_with_dated_index,
    "HotellingT2, frame of text labels": hotelling_with_labels,
    "HotellingT2, a frame's slice": hotelling_on_a_slice,
    "HotellingT2, array": hotelling_on_an_array,
    "SlidingEigen, the recent row": eigen_recent,
    "WindowAD, frame with a time column": pipeline_with_time_column,
}


@pytest.mark.parametrize("case", list(UNSCORED_CASES))
def test_rows_left_unscored_are_named_as_the_caller_finds_them(case):
    model, X, kwargs, named = UNSCORED_CASES[case](3)
    message = unscored_message(model, X, **kwargs)
    assert named in message, message
    # the guide's filter still turns the warning into an error
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message=".*could not be scored")
        with pytest.raises(UserWarning, match=re.escape(named)):
            model.predict(X, **kwargs)


def named_rows(message):
    """The rows a warning of unscored rows names, each "A" or "A to B"."""
    listed = message.split("without a judgement: ")[1]
    return [part.split(" (")[0] for part in re.split(r"; (?=rows? )", listed)]


@pytest.mark.parametrize("batch", [7, 20])
def test_a_stream_names_a_row_by_its_stamp_in_every_batch(batch):
    """Each batch's warning names the missing readings of that batch by their stamps: the same
    names a call on every row gives, never a position inside the batch."""
    frame = metric(8, 400)
    missing = [306, 307, 333, 351, 372]
    new = frame[300:].copy()
    new.loc[missing, "value"] = np.nan
    t = frame["time"]
    whole = unscored_message(BandGuardSmoother().fit(frame[:300]), new)
    assert named_rows(whole) == [f"rows {stamp(t[306])} to {stamp(t[307])}, {stamp(t[333])}, {stamp(t[351])}, "
                                 f"{stamp(t[372])}"]
    model = BandGuardSmoother().fit(frame[:300])
    seen = []
    for start in range(300, 400, batch):
        part = new.loc[start:start + batch - 1]
        held = [r for r in missing if start <= r < start + batch]
        if held:
            message = unscored_message(model, part)
            seen += [stamp(t[r]) for r in held if stamp(t[r]) in message]
            assert not re.search(r"rows? \d+\b(?![-:])", message.split("judgement: ")[1]), message
        model.partial_fit(part)
    assert seen == [stamp(t[r]) for r in missing]


def test_a_window_detectors_stream_names_rows_by_stamp_in_every_batch():
    frame = pd.DataFrame({"t": pd.date_range("2024-01-01", periods=400, freq="5min"), "v": wave(2, 400)})
    model = SlidingNeighbor(lookback_win=5, time_column=0).fit(frame[:300])
    t = frame["t"]
    for start in range(300, 400, 25):
        part = frame[start:start + 25].copy()
        part.iloc[10, 1] = np.nan
        with pytest.raises(ValueError, match=re.escape(f"(first at row {stamp(t[start + 10])}, column 'v' (position 1))")):
            model.predict(part)
        model.partial_fit(frame[start:start + 25])


# ---------------------------------------------------------------- other messages naming rows

def with_nan(frame, row, column):
    frame = frame.copy()
    frame.iloc[row, column] = np.nan
    return frame


def window_frame(seed, n):
    return pd.DataFrame({"t": pd.date_range("2024-05-01", periods=n, freq="min"), "v": wave(seed, n)})


def labelled(values, columns=None):
    return pd.DataFrame(values, columns=columns, index=[f"r{i}" for i in range(len(values))])


def gap_bridger_back_in_time():
    X = pd.DataFrame({"t": pd.to_datetime(["2024-01-01", "2024-01-03", "2024-01-02", "2024-01-04"]),
                      "v": [1.0, np.nan, 3.0, 4.0]})
    GapBridger(ts_icol_loc=[0]).transform(X)


def cadence_text_with_time_column():
    X = pd.DataFrame({"t": pd.date_range("2020-01-01", periods=40, freq="D"),
                      "v": [str(100.0 + i % 7) for i in range(40)]})
    X.loc[5, "v"] = "n/a"
    CadenceModel(algorithm="arima", ts_icol_loc=[0]).fit(X)


def cadence_missing_stamp():
    X = pd.DataFrame({"t": pd.date_range("2020-01-01", periods=40, freq="D"), "v": np.arange(40.0)},
                     index=pd.date_range("2021-01-01", periods=40, freq="D").strftime("d%j"))
    X.iloc[5, 0] = pd.NaT
    CadenceModel(algorithm="arima", ts_icol_loc=[0]).fit(X)


ERROR_CASES = {
    "SlidingEigen, NaN in a frame with a time column": (
        lambda: SlidingEigen(lookback_win=5, time_column=0).fit(window_frame(1, 200)).predict(
            with_nan(window_frame(2, 50), 7, 1)),
        "X holds NaN (first at row 2024-05-01 00:07:00, column 'v' (position 1))"),
    "WindowAD, NaN in a frame with a time column": (
        lambda: WindowAD(steps=[("flatten", Flatten()), ("model", AnomalyPCA())], lookback_win=5, time_column=0)
        .fit(window_frame(1, 200)).predict(
            with_nan(window_frame(2, 50), 9, 1)),
        "X holds NaN (first at row 2024-05-01 00:09:00, column 'v' (position 1))"),
    "GaussianGraphicalModel, NaN in a labelled frame": (
        lambda: GaussianGraphicalModel(sliding_window_size=0).fit(with_nan(labelled(two_columns(1, 60)), 7, 1)),
        "the input holds NaN (first at row 'r7', column 1)"),
    "TSMinMaxScaler, inf in a labelled frame": (
        lambda: TSMinMaxScaler().fit(labelled(np.where(np.arange(40)[:, None] == 12, np.inf, two_columns(1, 40)))),
        "X holds an infinite value (first at row 'r12', column 0)"),
    "AnomalyPCA, NaN in a labelled frame": (
        lambda: AnomalyPCA().fit(with_nan(labelled(two_columns(1, 60)), 4, 0)),
        "X holds NaN or an infinite value (row 'r4')"),
    "GapBridger, a frame's stamps going back": (gap_bridger_back_in_time,
                                               "goes back in time at row 2024-01-02 00:00:00"),
    "GapBridger, an array's stamps going back": (
        lambda: GapBridger(ts_icol_loc=[0]).transform(np.column_stack([[0.0, 2.0, 1.0, 3.0],
                                                                       [1.0, np.nan, 3.0, 4.0]])),
        "goes back in time at row at time 1"),
    "CadenceModel, text in a frame with a time column": (cadence_text_with_time_column,
                                                        "('n/a' at row 2020-01-06 00:00:00)"),
    "CadenceModel, a missing stamp in a labelled frame": (cadence_missing_stamp, "has no time at row 'd006'"),
}


@pytest.mark.parametrize("case", list(ERROR_CASES))
def test_errors_name_the_row_as_the_caller_finds_it(case):
    call, named = ERROR_CASES[case]
    with pytest.raises(ValueError, match=re.escape(named)):
        call()


def test_a_refit_names_the_first_row_it_leaves_out_by_its_stamp(caplog):
    X = pd.DataFrame({"t": pd.date_range("2020-01-01", periods=80, freq="D"), "v": 100 + np.arange(80.0) % 7})
    model = CadenceModel(algorithm="arima", ts_icol_loc=[0]).fit(X[:60])
    more = X[60:].copy()
    more.loc[[64, 70], "v"] = np.nan
    with caplog.at_level(logging.WARNING):
        model.fit(more)
    assert "2 of 20 new rows left out (the first is row 2020-03-05 00:00:00)" in caplog.text
