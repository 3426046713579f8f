"""Future driver rows (`supporting_features`) given as a frame are read by the names of the
drivers in the fit frame: the same names in another order are the same columns, a wrong,
missing or unseen name is refused naming both lists, arrays are read by position, and a
forecaster fitted without names reads a frame by position with scikit-learn's warning.  A
bool driver (pd.read_csv makes a TRUE/FALSE column bool) is the number 0 or 1 in fit,
predict and future rows, as scikit-learn reads it."""
import contextlib
import io
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from velmora.deps.zarn.time_series.models.DriftFanPredictor import DriftFanPredictor
from velmora.deps.zarn.time_series.models.T2RForecaster import T2RForecaster
from velmora.deps.zarn.time_series.pipeline._forecaster import Forecaster
from velmora.tolmar.cadence_chain import ForecastingPipeline
from velmora.tolmar.cadence_models import CadenceModel
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator
from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

COUNTS = Path(__file__).parent / "tolmar" / "data" / "hourly_counts_h158.csv"

STEPS, LOOKBACK, ROWS = 12, 8, 336
DRIVERS = ["temp", "weekend"]


def hourly(dtype=bool):
    """Two weeks of the hourly counts with a temperature-like driver and a weekend flag."""
    counts = pd.read_csv(COUNTS)["value"].to_numpy(dtype=float)[:ROWS + 2 * STEPS]
    hour = np.arange(len(counts))
    weekend = pd.Series((hour // 24) % 7 >= 5)
    frame = pd.DataFrame({"count": counts, "temp": 11 + 5 * np.sin(2 * np.pi * (hour - 8) / 24) + 0.02 * hour,
                          "weekend": weekend.astype(dtype)})
    return frame.iloc[:ROWS], frame.iloc[ROWS:, 1:]


def windows():
    return Flatten(feature_col_index=[0, 1, 2], target_col_index=[0], lookback_win=LOOKBACK, pred_win=STEPS,
                   look_ahead_fcol_index=[1, 2])


def windowed():
    return ZARNTimeSeriesEstimator(steps=[("flatten", windows()), ("lr", LinearRegression())],
                                   feature_columns=[0, 1, 2], target_columns=[0], lookback_win=LOOKBACK,
                                   pred_win=STEPS, look_ahead_fcolumns=[1, 2], store_lookback_history=True)


def future(est, rows):
    return est.predict(supporting_features=rows)


# name: (make, predict with future rows, whether the forecast reads them)
ENTRIES = {
    "CadenceModel": (lambda: CadenceModel(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1, 2],
                                          prediction_horizon=STEPS, log_transformed=False), future, True),
    "ForecastingPipeline": (lambda: ForecastingPipeline(algorithm="arimax", target_column_indices=[0],
                                                        feature_column_indices=[1, 2], prediction_horizon=STEPS,
                                                        log_transform=False),
                            lambda est, rows: est.predict(None, supporting_features=rows), True),
    "ZARNTimeSeriesEstimator": (windowed, future, True),
    "HorizonChain": (lambda: HorizonChain([("forecaster", windowed())], feature_columns=[0, 1, 2],
                                          target_columns=[0], prediction_horizon=STEPS),
                     lambda est, rows: est.predict(forecast_window=2 * STEPS, supporting_features=rows), True),
    "Forecaster": (lambda: Forecaster([("w", windows()), ("r", LinearRegression())], feature_columns=[0, 1, 2],
                                      target_columns=[0], lookback_win=LOOKBACK, pred_win=STEPS,
                                      store_lookback_history=True, look_ahead_columns=[1, 2]), future, True),
    # these two check the rows and forecast from the drivers' past values
    "DriftFanPredictor": (lambda: DriftFanPredictor(target_columns=[0], feature_columns=[0, 1, 2], lookback_win=4,
                                                    pred_win=STEPS), future, False),
    "T2RForecaster": (lambda: T2RForecaster(target_columns=[0], feature_columns=[0, 1, 2], pred_win=STEPS), future,
                      False),
}
READING = [name for name, (_, _, reads) in ENTRIES.items() if reads]


def said(call):
    """call()'s result as floats and the texts of the column-name warnings it gave."""
    with contextlib.redirect_stdout(io.StringIO()), warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        out = call()
    return np.asarray(out, dtype=float), [str(w.message) for w in seen if "feature names" in str(w.message)]


def fitted(name, frame):
    make, predict, _ = ENTRIES[name]
    est = make()
    said(lambda: est.fit(frame) and None)
    return est, predict


@pytest.mark.parametrize("name", READING)
def test_a_future_frame_is_read_by_its_names(name):
    train, rows = hourly()
    est, predict = fitted(name, train)
    want, words = said(lambda: predict(est, rows))
    assert words == []
    for given in (rows[DRIVERS[::-1]], rows.to_numpy(dtype=float)):  # another order; an array, by position
        got, words = said(lambda: predict(est, given))
        np.testing.assert_allclose(got, want)
        assert words == []
    # an array in another order is read by position: another forecast, without a word
    got, words = said(lambda: predict(est, rows[DRIVERS[::-1]].to_numpy(dtype=float)))
    assert words == [] and not np.allclose(got, want)


LAYOUTS = {
    "a wrong name": (lambda rows: rows.rename(columns={"temp": "temperature"}),
                     r"Feature names unseen at fit time:\n- temperature\n"
                     r"Feature names seen at fit time, yet now missing:\n- temp\n",
                     "'temperature', 'weekend'"),
    "a missing name": (lambda rows: rows[["weekend"]], r"Feature names seen at fit time, yet now missing:\n- temp\n",
                       "'weekend'"),
    "an unseen name": (lambda rows: rows.assign(count=1.0), r"Feature names unseen at fit time:\n- count\n",
                       "'temp', 'weekend', 'count'"),
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_a_future_frame_of_other_names_is_refused_naming_both_lists(name, layout):
    train, rows = hourly()
    est, predict = fitted(name, train)
    change, listing, given = LAYOUTS[layout]
    with pytest.raises(ValueError, match=r"(?s)^The feature names should match those that were passed during fit\.\n"
                                         + listing + type(est).__name__ +
                                         r" was fitted with the (exogenous|look-ahead) columns 'temp', 'weekend'; "):
        said(lambda: predict(est, change(rows)))
    with pytest.raises(ValueError, match=rf"(?s)'temp', 'weekend'; supporting_features has {given}\."):
        said(lambda: predict(est, change(rows)))


@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_a_forecaster_fitted_without_names_reads_a_future_frame_by_position_with_a_warning(name):
    train, rows = hourly()
    est, predict = fitted(name, train.to_numpy(dtype=float))
    want, _ = said(lambda: predict(est, rows.to_numpy(dtype=float)))
    swapped = rows.set_axis(DRIVERS[::-1], axis=1)  # labels that say nothing to this fit
    got, words = said(lambda: predict(est, swapped))
    np.testing.assert_allclose(got, want)
    assert words == [f"supporting_features has feature names, but {type(est).__name__} was fitted without feature "
                     "names"]


@pytest.mark.parametrize("dtype", [bool, "boolean", object])
@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_a_bool_driver_is_read_as_0_and_1(name, dtype):
    train, rows = hourly(float)
    est, predict = fitted(name, train)
    want, _ = said(lambda: predict(est, rows))
    train, rows = hourly(dtype)
    est, predict = fitted(name, train)
    for given in (rows, rows.astype(float), rows.to_numpy()):
        got, _ = said(lambda: predict(est, given))
        np.testing.assert_allclose(got, want)


@pytest.mark.parametrize("name", ["ZARNTimeSeriesEstimator", "HorizonChain"])
def test_a_windowed_history_kept_as_objects_is_read_as_numbers(name):
    """A fit before bool columns were read as 0/1 kept a bool column beside numbers (and its
    history, pickled with it) as objects."""
    train, rows = hourly(float)
    est, predict = fitted(name, train)
    want, _ = said(lambda: predict(est, rows))
    windowed_step = est.steps[-1][1] if name == "HorizonChain" else est
    windowed_step.lookback_data_X = windowed_step.lookback_data_X.astype(object)
    got, _ = said(lambda: predict(est, rows))
    np.testing.assert_allclose(got, want)


@pytest.mark.parametrize("value, what", [(np.nan, "NaN"), (np.inf, "an infinite value")])
@pytest.mark.parametrize("name", sorted(ENTRIES))
def test_a_missing_future_value_of_a_frame_is_named_by_its_column(name, value, what):
    """The frame's own column, whatever its place: read by name, the frame's first column
    here is the fit's second."""
    train, rows = hourly(float)
    est, predict = fitted(name, train)
    given = rows[DRIVERS[::-1]].copy()
    given.iloc[3, 1] = value  # temp
    with pytest.raises(ValueError, match=rf"holds {what} at row 3, column 'temp' "):
        said(lambda: predict(est, given))
