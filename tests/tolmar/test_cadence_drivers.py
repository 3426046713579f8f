"""CadenceModel with drivers (exogenous columns): what fit says of drivers it cannot use,
rows it leaves out for them, gaps its exogenous kinds take as consecutive rows, and drivers
that hold one value in every training row."""

import logging
import pickle
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from velmora.tolmar.cadence_models import CadenceModel
from velmora.utils.messages.messages import Messages

EXOGENOUS = ["arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"]
LOGGER = "velmora.tolmar.cadence_models"


def hourly_frame(hours=300):
    """Real hourly counts (tests/tolmar/data) with an hourly time column and two drivers: a
    temperature-like daily wave and a Sunday flag."""
    counts = pd.read_csv(Path(__file__).parent / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)[:hours]
    hour = np.arange(hours)
    return pd.DataFrame({"time": pd.date_range("2024-03-04", periods=hours, freq="h"), "count": counts,
                         "temp": 12 + 6 * np.sin(2 * np.pi * (hour - 9) / 24) + 0.3 * np.cos(hour / 5.0),
                         "sunday": (hour // 24 % 7 == 6).astype(float)})


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.WARNING]


@pytest.mark.parametrize("algorithm, algorithm_type", [("hw", "additive"), ("hw", "multiplicative"),
                                                       ("arima", "additive"), ("arma", "additive"),
                                                       ("bats", "additive"), ("autoforecaster", "additive")])
def test_drivers_of_a_kind_that_takes_none_are_named_at_fit(caplog, algorithm, algorithm_type):
    frame = hourly_frame()
    settings = dict(algorithm=algorithm, algorithm_type=algorithm_type, ts_icol_loc=[0], target_column_indices=[1],
                    prediction_horizon=6)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with_drivers = CadenceModel(feature_column_indices=[1, 2, 3], **settings).fit(frame)
    said = Messages.get_message("column 'temp' (position 2), column 'sunday' (position 3)", algorithm,
                                message_id="VELMORA0108W")
    assert said in warnings_of(caplog)
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        alone = CadenceModel(**settings).fit(frame[["time", "count"]])
    assert not any("Driver columns" in w for w in warnings_of(caplog))
    np.testing.assert_array_equal(with_drivers.predict(), alone.predict())


def test_an_exogenous_kind_uses_its_drivers_without_that_warning(caplog):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                     feature_column_indices=[1, 2, 3]).fit(hourly_frame())
    assert not any("Driver columns" in w for w in warnings_of(caplog))


# (rows without a temperature, rows without a count, what the warning says)
NAN_CASES = [
    ([10, 20, 30], [], "3 of 300 rows left out of the training of target column 'count' (position 1) (first at time "
                       "stamp 2024-03-04 10:00:00): 3 where driver column 'temp' (position 2) has no value (NaN)"),
    ([], [12, 13], "2 of 300 rows of target column 'count' (position 1) left out (first at time stamp 2024-03-04 "
                   "12:00:00): 2 without a value (NaN);"),
    ([40, 41], [5], "3 of 300 rows left out of the training of target column 'count' (position 1) (first at time "
                    "stamp 2024-03-04 05:00:00): 1 without a value (NaN) of the target, 2 where driver column 'temp' "
                    "(position 2) has no value (NaN)"),
]


@pytest.mark.parametrize("algorithm", ["arimax", "arimax_dmlr"])
@pytest.mark.parametrize("temp_gaps, count_gaps, said", NAN_CASES)
def test_rows_left_out_for_a_driver_name_the_driver(caplog, algorithm, temp_gaps, count_gaps, said):
    frame = hourly_frame()
    frame.loc[temp_gaps, "temp"] = np.nan
    frame.loc[count_gaps, "count"] = np.nan
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1],
                     feature_column_indices=[1, 2, 3]).fit(frame)
    left_out = [w for w in warnings_of(caplog) if "left out" in w]
    assert len(left_out) == 1 and said in left_out[0], left_out
    if not count_gaps:
        assert "rows of target column" not in left_out[0]


def test_new_rows_left_out_of_a_refit_name_the_columns_holding_nan(caplog):
    frame = hourly_frame()
    model = CadenceModel(algorithm="hw", ts_icol_loc=[0], target_column_indices=[1]).fit(frame.iloc[:250, :2])
    new = frame.iloc[250:, :2].copy()
    new.iloc[3, 1] = np.nan
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        model.fit(new)
    assert any("they hold NaN (in column 'count' (position 1))" in w for w in warnings_of(caplog))


# (hours cut from the file, time stamps as dates, what the warning says of the first gap)
GAP_CASES = [
    ([range(150, 186)], True, ("36", "1:00:00", "2024-03-10 06:00:00", "")),
    ([range(150, 186), range(250, 253)], True, ("36", "1:00:00", "2024-03-10 06:00:00", " (the first of 2 gaps, 39 "
                                                                                         "steps in all)")),
    ([range(100, 101)], False, ("1", "3600000", str(pd.Timestamp("2024-03-08 04:00").value // 10**6), "")),
]


@pytest.mark.parametrize("algorithm", EXOGENOUS)
@pytest.mark.parametrize("cut, dated, first_gap", GAP_CASES)
def test_a_gap_the_exogenous_kinds_take_as_consecutive_rows_is_named(caplog, algorithm, cut, dated, first_gap):
    frame = hourly_frame()
    if not dated:
        frame["time"] = frame["time"].dt.as_unit("ms").astype("int64")  # milliseconds as numbers
    frame = frame.drop(index=[h for hours in cut for h in hours])
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        CadenceModel(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1],
                     feature_column_indices=[1, 2, 3]).fit(frame)
    assert Messages.get_message(*first_gap, algorithm, message_id="VELMORA0109W") in warnings_of(caplog)


@pytest.mark.parametrize("frame", [
    pytest.param(hourly_frame(), id="hours"),
    pytest.param(pd.DataFrame({"day": pd.bdate_range("2024-01-01", periods=120), "y": np.arange(120.0) % 9,
                               "x": np.sin(np.arange(120.0))}), id="business days"),
])
def test_rows_without_a_gap_give_no_gap_warning(caplog, frame):
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                     feature_column_indices=list(range(1, frame.shape[1]))).fit(frame)
    assert not any("time stamps skip" in w for w in warnings_of(caplog))


def test_a_business_day_absent_is_a_gap_of_one_business_day(caplog):
    days = pd.DataFrame({"day": pd.bdate_range("2024-01-01", periods=120), "y": np.arange(120.0) % 9,
                         "x": np.sin(np.arange(120.0))}).drop(index=[50])
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                     feature_column_indices=[1, 2]).fit(days)
    absent = str(pd.bdate_range("2024-01-01", periods=120)[50].date())
    said = Messages.get_message("1", "1 business day(s)", absent, "", "arimax", message_id="VELMORA0109W")
    assert said in warnings_of(caplog)


@pytest.mark.parametrize("algorithm", EXOGENOUS)
def test_a_driver_holding_one_value_is_left_out_and_its_future_values_change_nothing(caplog, algorithm):
    frame = hourly_frame()
    frame["tariff"] = 20.0
    settings = dict(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3,
                    log_transformed=False)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        model = CadenceModel(feature_column_indices=[1, 2, 4], **settings).fit(frame.iloc[:280])
    said = Messages.get_message("column 'tariff' (position 4), 20.0 in every row", message_id="VELMORA0110W")
    assert said in warnings_of(caplog)
    temps = frame["temp"].to_numpy()[280:283, None]
    forecasts = [model.predict(supporting_features=np.column_stack([temps, np.full(3, v)])) for v in (20, 21, 30)]
    for other in forecasts[1:]:
        np.testing.assert_array_equal(other, forecasts[0])
    without = CadenceModel(feature_column_indices=[1, 2], **settings).fit(frame.iloc[:280, :3])
    np.testing.assert_allclose(forecasts[0], without.predict(supporting_features=temps), rtol=1e-12)
    restored = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(restored.predict(supporting_features=np.column_stack([temps, np.full(3, 30.0)])),
                                  forecasts[0])


def test_every_driver_holding_one_value_leaves_the_model_without_drivers(caplog):
    frame = hourly_frame()
    frame["tariff"], frame["zone"] = 20.0, 3.0
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        model = CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=2,
                             feature_column_indices=[1, 4, 5], log_transformed=False).fit(frame)
    assert Messages.get_message("column 'tariff' (position 4), 20.0 in every row; column 'zone' (position 5), 3.0 "
                                "in every row", message_id="VELMORA0110W") in warnings_of(caplog)
    a = model.predict(supporting_features=[[20.0, 3.0], [20.0, 3.0]])
    np.testing.assert_array_equal(model.predict(supporting_features=[[25.0, -1.0], [99.0, 7.0]]), a)
    assert np.isfinite(a).all()


def test_a_forecaster_saved_before_drivers_were_left_out_reads_every_driver():
    frame = hourly_frame()
    model = CadenceModel(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1], prediction_horizon=3,
                         feature_column_indices=[1, 2, 3], log_transformed=False).fit(frame.iloc[:280])
    state = model.__getstate__()
    del state["unused_drivers_"]  # as forecasters saved before it was kept
    old = CadenceModel.__new__(CadenceModel)
    old.__setstate__(pickle.loads(pickle.dumps(state)))
    future = frame[["temp", "sunday"]].to_numpy()[280:283]
    np.testing.assert_array_equal(old.predict(supporting_features=future), model.predict(supporting_features=future))


# (column, rows, value, the feature columns, what the warning says): values the engine refuses, in a driver or the
# target
REFUSED_CASES = {
    "inf-driver": ("temp", [30], np.inf, [1, 2, 3],
                   "1 of 300 rows left out of the training of target column 'count' (position 1) (first at time stamp "
                   "2024-03-05 06:00:00): 1 where driver column 'temp' (position 2) is infinite or beyond ±1e+140"),
    "huge-driver": ("sunday", [40, 41], -1e300, [1, 2, 3],
                    "2 of 300 rows left out of the training of target column 'count' (position 1) (first at time "
                    "stamp 2024-03-05 16:00:00): 2 where driver column 'sunday' (position 3) is infinite or beyond "
                    "±1e+140"),
    "inf-target": ("count", [50], np.inf, [1, 2, 3],
                   "1 of 300 rows of target column 'count' (position 1) left out (first at time stamp 2024-03-06 "
                   "02:00:00): 1 refused by the engine (the value at time stamp 2024-03-06 02:00:00 is inf)"),
    "inf-target-no-drivers": ("count", [50], np.inf, -1,
                              "1 of 300 rows of target column 'count' (position 1) left out (first at time stamp "
                              "2024-03-06 02:00:00): 1 refused by the engine (the value at time stamp 2024-03-06 "
                              "02:00:00 is inf)"),
}


@pytest.mark.parametrize("algorithm", ["arimax", "arimax_palr"])
@pytest.mark.parametrize("case", sorted(REFUSED_CASES))
def test_rows_holding_a_value_the_engine_refuses_are_left_out_naming_the_column(caplog, algorithm, case):
    column, rows, value, features, said = REFUSED_CASES[case]
    frame = hourly_frame()
    frame.loc[rows, column] = value
    settings = dict(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=features,
                    prediction_horizon=6)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        model = CadenceModel(**settings).fit(frame)
    left_out = [w for w in warnings_of(caplog) if "left out" in w]
    assert len(left_out) == 1 and said in left_out[0], left_out
    future = None if features == -1 else hourly_frame(306).iloc[300:, 2:]
    without = CadenceModel(**settings).fit(frame.drop(index=rows))
    np.testing.assert_array_equal(model.predict(supporting_features=future),
                                  without.predict(supporting_features=future))


def macro_quarters():
    """Quarterly log real GDP with consumption and investment as drivers (statsmodels'
    macrodata), under a column of quarter-start dates."""
    import statsmodels.api as sm

    macro = sm.datasets.macrodata.load_pandas().data
    logs = np.log(macro[["realgdp", "realcons", "realinv"]]).reset_index(drop=True)
    logs.insert(0, "quarter", pd.period_range("1959Q1", periods=len(logs), freq="Q").to_timestamp())
    return logs


@pytest.mark.parametrize("algorithm", EXOGENOUS)
@pytest.mark.parametrize("dated", [True, False], ids=["time column", "no time column"])
def test_new_rows_move_the_exogenous_kinds_as_a_fit_on_all_rows_does(algorithm, dated):
    frame = macro_quarters() if dated else macro_quarters().drop(columns="quarter")
    columns = dict(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[2, 3]) if dated else dict(
        target_column_indices=[0], feature_column_indices=[1, 2])
    settings = dict(algorithm=algorithm, prediction_horizon=8, log_transformed=False, **columns)
    future = frame.iloc[195:203, -2:]
    whole = CadenceModel(**settings).fit(frame.iloc[:195])
    expected = whole.predict(supporting_features=future)

    fitted = CadenceModel(**settings).fit(frame.iloc[:150])
    before, last = fitted.predict(supporting_features=future), fitted.get_last_updated()
    # New rows given to predict go into copies: the forecast starts after them.
    np.testing.assert_allclose(fitted.predict(frame.iloc[150:195], supporting_features=future), expected, rtol=1e-9)
    assert fitted.get_last_updated() == last  # the fitted models stay where they were
    np.testing.assert_array_equal(fitted.predict(supporting_features=future), before)
    # A second fit goes on from the models: it equals the fit on all rows.
    fitted.fit(frame.iloc[150:195])
    assert fitted.get_last_updated() == whole.get_last_updated()
    np.testing.assert_allclose(fitted.predict(supporting_features=future), expected, rtol=1e-9)
    # Without future rows every step reads the drivers of the last row given.
    np.testing.assert_allclose(fitted.predict(), whole.predict(), rtol=1e-9)
    assert np.abs(expected[:, 0] - frame.iloc[195:203, -3]).max() < 0.05


@pytest.mark.parametrize("algorithm", ["arimax", "arimax_dmlr"])
def test_new_rows_of_an_exogenous_kind_going_back_in_time_are_refused_and_rows_seen_skipped(capsys, algorithm):
    frame = macro_quarters()
    settings = dict(algorithm=algorithm, ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[2, 3],
                    prediction_horizon=4, log_transformed=False)
    fitted = CadenceModel(**settings).fit(frame.iloc[:150])
    with pytest.raises(ValueError, match="the rows must be in time order"):
        fitted.predict(frame.iloc[150:170].iloc[::-1])
    with pytest.raises(ValueError, match="the rows must be in time order"):
        fitted.fit(frame.iloc[150:170].iloc[::-1])
    assert fitted.get_last_updated() == frame["quarter"].iloc[149].value // 10**6
    # Rows already seen are skipped (with the lines the other kinds print), the rest taken.
    capsys.readouterr()
    fitted.fit(frame.iloc[140:170])
    assert "Skipping Update model, current timestamp is older than previous one." in capsys.readouterr().out
    assert fitted.get_last_updated() == frame["quarter"].iloc[169].value // 10**6
    np.testing.assert_allclose(fitted.predict(), CadenceModel(**settings).fit(frame.iloc[:170]).predict(), rtol=1e-9)
