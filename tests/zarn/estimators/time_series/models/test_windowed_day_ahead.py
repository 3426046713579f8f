"""The windowed forecasters as a day-ahead forecaster uses them: a frame whose first column
holds the rows' time stamps beside look-ahead drivers (alone, in a HorizonChain, in
DriftFanPredictor), transformation schemes given values they cannot take, and keywords
that name no parameter."""
import os
import pathlib

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import Ridge
from sklearn.preprocessing import FunctionTransformer

from velmora.deps.zarn.time_series.models.DriftFanPredictor import DriftFanPredictor
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import (
    DifferenceFlattenAutoEnsembler, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler, ZARNTimeSeriesEstimator)
from velmora.zarn.transformers.preprocessing.ts_transformer import DifferenceFlattenX, Flatten, LocalizedFlattenX

ROOT = pathlib.Path(__file__).resolve().parents[5]
QUICK = dict(total_execution_time=0.02, execution_time_per_pipeline=0.01, n_leaders_for_ensemble=1,
             n_estimators_for_pred_interval=2, n_jobs=1)
PRESETS = [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler]


@pytest.fixture(scope="module")
def load():
    """Three weeks of hourly load and temperature, the stamps parsed as datetimes."""
    return pd.read_csv(ROOT / "examples" / "data" / "hourly_load.csv", parse_dates=["timestamp"])


MULTI_OUTPUT = dict(pred_win=12, multistep_prediction_strategy="multioutput")
RECURSIVE = dict(pred_win=1, multistep_prediction_strategy="recursive", multistep_prediction_win=6)


def ridge_on(step_cls, features, targets, look_ahead, horizon=MULTI_OUTPUT, **settings):
    return ZARNTimeSeriesEstimator([("window", step_cls()), ("ridge", Ridge())], features, targets,
                                   look_ahead_fcolumns=look_ahead, lookback_win=24, store_lookback_history=True,
                                   **horizon, **settings)


# ------------------------------------------------------------------ a time column beside drivers
@pytest.mark.parametrize("step_cls, horizon", [(Flatten, MULTI_OUTPUT), (DifferenceFlattenX, MULTI_OUTPUT),
                                               (LocalizedFlattenX, MULTI_OUTPUT), (Flatten, RECURSIVE)])
@pytest.mark.parametrize("time_column", [0, -1])
def test_time_stamps_beside_drivers_forecast_as_the_same_rows_without_them(load, step_cls, horizon, time_column):
    # The stamps are carried, never modelled: every forecast equals that of the frame
    # without them (declared as the time column or left undeclared).
    dated = ridge_on(step_cls, [1, 2], [1], [2], horizon, time_column=time_column).fit(load.iloc[:456])
    plain = ridge_on(step_cls, [0, 1], [0], [1], horizon).fit(load.iloc[:456, 1:])
    future = load[["temperature"]].iloc[456:468]
    rows = load.iloc[400:456]
    pairs = [
        (dated.predict(), plain.predict()),
        (dated.predict(supporting_features=future), plain.predict(supporting_features=future)),
        (dated.predict(supporting_features=future.to_numpy()), plain.predict(supporting_features=future.to_numpy())),
        (dated.predict(rows, supporting_features=future), plain.predict(rows.iloc[:, 1:], supporting_features=future)),
        (dated.predict(rows, prediction_type="sliding_window"),
         plain.predict(rows.iloc[:, 1:], prediction_type="sliding_window")),
    ]
    for got, expected in pairs:
        assert np.allclose(np.asarray(got, dtype=float), np.asarray(expected, dtype=float), equal_nan=True)
    assert dated.score(load.iloc[400:]) == pytest.approx(plain.score(load.iloc[400:, 1:]))
    assert load["timestamp"].dtype.kind == "M"  # the caller's frame keeps its stamps


@pytest.mark.parametrize("preset", PRESETS)
def test_presets_forecast_from_a_frame_with_stamps_and_drivers(load, preset):
    est = preset([1, 2], [1], 24, 12, time_column=0, look_ahead_fcolumns=[2], store_lookback_history=True,
                 **QUICK).fit(load.iloc[:456])
    future = load[["temperature"]].iloc[456:468]
    for forecast in (est.predict(), est.predict(supporting_features=future),
                     est.predict(load.iloc[400:456], supporting_features=future.to_numpy())):
        assert forecast.shape == (12, 1) and np.isfinite(forecast.astype(float)).all()
    bounds = est.predict_proba(load.iloc[400:456])
    assert np.isfinite(bounds.astype(float)).all()


def test_a_chain_forecasts_a_frame_with_stamps_and_drivers_pass_after_pass(load):
    def chain(features, targets, look_ahead, **settings):
        return HorizonChain([("ridge", ridge_on(Flatten, features, targets, look_ahead, **settings))],
                            feature_columns=features, target_columns=targets, prediction_horizon=12)

    dated = chain([1, 2], [1], [2], time_column=0).fit(load.iloc[:456])
    plain = chain([0, 1], [0], [1]).fit(load.iloc[:456, 1:])
    future = load[["temperature"]].iloc[456:492].to_numpy()
    for window in (12, 36):
        expected = plain.predict(forecast_window=window, supporting_features=future)
        assert np.allclose(dated.predict(forecast_window=window, supporting_features=future), expected)
        assert np.allclose(dated.predict(load.iloc[400:456], forecast_window=window, supporting_features=future),
                           plain.predict(load.iloc[400:456, 1:], forecast_window=window, supporting_features=future))


@pytest.mark.parametrize("store", [True, False])
def test_a_chain_feeds_each_pass_back_into_the_columns_it_was_fitted_on(store):
    # The target is not the first column: a later pass must read the forecasts as the
    # target and the future rows as the driver, as a chain with the columns swapped does.
    frame = pd.read_csv(ROOT / "tests" / "tolmar" / "data" / "hourly_counts_h158.csv")
    counts = frame["value"].to_numpy(float)[:600]
    hour = np.cos(2 * np.pi * frame["hour"].to_numpy(float)[:600] / 24)
    driver_first, target_first = np.column_stack([hour, counts]), np.column_stack([counts, hour])

    def chain(target, driver):
        step = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0, 1], [target],
                                       look_ahead_fcolumns=[driver], lookback_win=24, pred_win=12,
                                       store_lookback_history=store)
        return HorizonChain([("ridge", step)], feature_columns=[0, 1], target_columns=[target], prediction_horizon=12)

    swapped = chain(1, 0).fit(driver_first[:560])
    usual = chain(0, 1).fit(target_first[:560])
    future = hour[560:596].reshape(-1, 1)
    X_swapped = None if store else driver_first[500:560]
    X_usual = None if store else target_first[500:560]
    got = swapped.predict(X_swapped, forecast_window=36, supporting_features=future)
    assert np.allclose(got, usual.predict(X_usual, forecast_window=36, supporting_features=future))


def hourly_counts():
    """The hourly counts, a copy lagged by three hours (a second target or a driver) and the
    hour's cosine (a driver known ahead)."""
    frame = pd.read_csv(ROOT / "tests" / "tolmar" / "data" / "hourly_counts_h158.csv")
    counts = frame["value"].to_numpy(float)[:620]
    return {"counts": counts, "lagged": np.r_[counts[:3], counts[:-3]],
            "hour": np.cos(2 * np.pi * frame["hour"].to_numpy(float)[:620] / 24)}


# columns of X, the one step's targets and look-ahead columns and the chain's roles (None: not
# given); the same forecaster on the columns laid out as a chain given its roles reads them
CHAINS_OF_ONE_STEP = {
    "no roles, one target": ((["counts"], [0], [], None), (["counts"], [0], [])),
    "no roles, two targets, the second first": ((["counts", "lagged"], [1, 0], [], None),
                                                (["lagged", "counts"], [0, 1], [])),
    "no roles, a driver known ahead": ((["hour", "counts"], [1], [0], None), (["counts", "hour"], [0], [1])),
    "the step's targets in another order": ((["counts", "lagged"], [1, 0], [], ([0, 1], [0, 1])),
                                            (["lagged", "counts"], [0, 1], [])),
    "the step's drivers in another order": ((["counts", "hour", "lagged"], [0], [2, 1], ([0, 1, 2], [0])),
                                            (["counts", "lagged", "hour"], [0], [1, 2])),
}


@pytest.mark.parametrize("store", [True, False])
@pytest.mark.parametrize("case", sorted(CHAINS_OF_ONE_STEP))
def test_a_chain_of_one_step_feeds_each_pass_back_as_the_step_reads_the_columns(case, store):
    # A window longer than a pass forecasts as the same step on columns in the usual order
    # does (one column per target, in the step's order, and each future row read as the
    # step reads it in the first pass), whether the chain was given no roles (target_columns
    # and feature_columns None) or the step's in another order.
    series = hourly_counts()

    def chain(columns, targets, look_ahead, roles=None):
        X = np.column_stack([series[name] for name in columns])
        step = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], list(range(len(columns))),
                                       targets, look_ahead_fcolumns=look_ahead, lookback_win=24, pred_win=12,
                                       store_lookback_history=store)
        given = {} if roles is None else {"feature_columns": roles[0], "target_columns": roles[1]}
        fitted = HorizonChain([("ridge", step)], prediction_horizon=12, **given).fit(X[:560])
        future = {"supporting_features": np.column_stack([series[columns[c]][560:596] for c in look_ahead])
                  } if look_ahead else {}
        return fitted.predict(None if store else X[500:560], forecast_window=36, **future)

    given, usual = CHAINS_OF_ONE_STEP[case]
    expected = chain(*usual, roles=(list(range(len(usual[0]))), usual[1]))
    got = chain(*given)
    assert got.shape == (36, len(given[1]))
    assert np.allclose(got, expected)


# steps that stand before the forecaster and hand it X's columns where they were
STEPS_BEFORE = {
    "one": lambda: [("same", FunctionTransformer())],
    "two": lambda: [("same", FunctionTransformer()), ("again", FunctionTransformer())],
}


@pytest.mark.parametrize("store", [True, False])
@pytest.mark.parametrize("before", sorted(STEPS_BEFORE))
def test_a_chain_with_steps_before_the_forecaster_feeds_each_pass_back_as_it_reads_the_columns(load, before, store):
    # The forecaster reads its drivers in another order than the chain lists them: every
    # pass after the first must take the future rows as the forecaster reads them in the
    # first, as the same chain on the columns in the forecaster's order does.
    hour = np.cos(2 * np.pi * load["timestamp"].dt.hour.to_numpy(float) / 24)
    series = {"load": load["load"].to_numpy(float), "temperature": load["temperature"].to_numpy(float),
              "hour": hour}

    def forecast(columns, look_ahead):
        X = np.column_stack([series[name] for name in columns])
        step = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0, 1, 2], [0],
                                       look_ahead_fcolumns=look_ahead, lookback_win=24, pred_win=12,
                                       store_lookback_history=store)
        chain = HorizonChain(STEPS_BEFORE[before]() + [("forecaster", step)], feature_columns=[0, 1, 2],
                             target_columns=[0], prediction_horizon=12).fit(X[:420])
        future = np.column_stack([series[columns[c]][420:456] for c in look_ahead])
        return chain.predict(None if store else X[360:420], forecast_window=36, supporting_features=future)

    expected = forecast(["load", "temperature", "hour"], [1, 2])
    got = forecast(["load", "hour", "temperature"], [2, 1])
    assert got.shape == (36, 1)
    assert np.allclose(got, expected)


def test_drift_fan_predictor_forecasts_from_rows_with_stamps(load):
    dated = DriftFanPredictor(time_column=0, feature_columns=[1, 2], target_columns=[1], lookback_win=24,
                              pred_win=12).fit(load.iloc[:456])
    plain = DriftFanPredictor(feature_columns=[0, 1], target_columns=[0], lookback_win=24,
                              pred_win=12).fit(load.iloc[:456, 1:])
    rows, future = load.iloc[400:456], load[["temperature"]].iloc[456:468].to_numpy()
    assert np.allclose(dated.predict(rows), plain.predict(rows.iloc[:, 1:]))
    assert np.allclose(dated.predict(rows, supporting_features=future),
                       plain.predict(rows.iloc[:, 1:], supporting_features=future))


@pytest.mark.parametrize("build", [
    lambda: ridge_on(Flatten, [0, 1, 2], [1], [2]),
    lambda: DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[1], lookback_win=24, pred_win=12),
], ids=["windowed", "drift-fan"])
def test_stamps_in_a_column_the_forecaster_reads_are_refused_by_name(load, build):
    est = build()
    with pytest.raises(ValueError, match=rf"column 'timestamp' \(position 0\) holds dates, which "
                                         rf"{type(est).__name__} would model as numbers"):
        est.fit(load)


def stamped_counts():
    """The hourly counts beside their stamps (first column) and the hour's cosine."""
    series = hourly_counts()
    stamps = pd.Timestamp("2026-03-02") + pd.to_timedelta(np.arange(len(series["counts"])), unit="h")
    return pd.DataFrame({"at": stamps, "counts": series["counts"], "hour": series["hour"]})


# time columns of other kinds than date-times: each carried as the stamps are
STAMP_KINDS = {
    "periods": lambda at: at.dt.to_period("h"),
    "time spans": lambda at: at - at.iloc[0],
    "period objects": lambda at: at.dt.to_period("h").astype(object),
}
# the forecasters and chains that carry a time column, each forecasting from rows 480:540
STAMP_DOORS = {
    "forecaster from rows": lambda frame: ridge_on(Flatten, [1, 2], [1], [2], time_column=0).fit(
        frame.iloc[:540]).predict(frame.iloc[480:540], supporting_features=frame[["hour"]].iloc[540:552]),
    "forecaster from its history": lambda frame: ridge_on(Flatten, [1, 2], [1], [2], time_column=0).fit(
        frame.iloc[:540]).predict(),
    "drift fan predictor": lambda frame: DriftFanPredictor(
        time_column=0, feature_columns=[1, 2], target_columns=[1], lookback_win=24, pred_win=12).fit(
        frame.iloc[:520]).predict(frame.iloc[480:540]),
    "chain without X": lambda frame: HorizonChain(
        [("ridge", ridge_on(Flatten, [1, 2], [1], [2], time_column=0))], feature_columns=[1, 2], target_columns=[1],
        prediction_horizon=12).fit(frame.iloc[:540]).predict(forecast_window=24),
    "chain from rows": lambda frame: HorizonChain(
        [("ridge", ridge_on(Flatten, [1, 2], [1], [2], time_column=0))], feature_columns=[1, 2], target_columns=[1],
        prediction_horizon=12).fit(frame.iloc[:540]).predict(frame.iloc[480:540], forecast_window=24),
}


@pytest.mark.parametrize("door", sorted(STAMP_DOORS))
@pytest.mark.parametrize("kind", sorted(STAMP_KINDS))
def test_time_columns_of_periods_spans_and_missing_stamps_are_carried_as_stamps(kind, door):
    frame = stamped_counts()
    expected = STAMP_DOORS[door](frame)
    got = STAMP_DOORS[door](frame.assign(at=STAMP_KINDS[kind](frame["at"])))
    assert np.allclose(np.asarray(got, float), np.asarray(expected, float))


@pytest.mark.parametrize("build", [
    lambda: ridge_on(Flatten, [0, 1, 2], [1], [2]),
    lambda: DriftFanPredictor(feature_columns=[0, 1, 2], target_columns=[1], lookback_win=24, pred_win=12),
], ids=["forecaster", "drift fan predictor"])
@pytest.mark.parametrize("kind, said", [("periods", "holds dates"), ("time spans", "holds time spans")])
def test_periods_and_time_spans_among_the_columns_modelled_are_refused_by_name(build, kind, said):
    frame = stamped_counts()
    with pytest.raises(ValueError, match=rf"column 'at' \(position 0\) {said}, which"):
        build().fit(frame.assign(at=STAMP_KINDS[kind](frame["at"])).iloc[:500])


@pytest.mark.parametrize("door", sorted(STAMP_DOORS))
@pytest.mark.parametrize("kind", ["dates", "time spans"])
def test_a_missing_stamp_in_the_time_column_is_refused_at_fit_by_name(kind, door):
    # predict takes no NaN in its rows: a missing stamp that fit took would refuse the very
    # rows fit was given.
    frame = stamped_counts()
    at = frame["at"] if kind == "dates" else frame["at"] - frame["at"].iloc[0]
    with pytest.raises(ValueError, match=r"column 'at' \(position 0\) holds a missing stamp at row 300 "
                                         r"\(2 in all\): the time column"):
        STAMP_DOORS[door](frame.assign(at=at.where(~frame.index.isin([300, 510]))))


@pytest.mark.parametrize("window_step, hint", [
    (Flatten(), " (feature_columns=None: the window step reads every column of X)"),
    (Flatten(feature_col_index=[0, 1, 2]), ""),
], ids=["every column", "the step's own columns"])
def test_stamps_the_window_step_reads_with_feature_columns_none_are_refused_by_name(window_step, hint):
    est = ZARNTimeSeriesEstimator([("window", window_step), ("ridge", Ridge())], None, [1], look_ahead_fcolumns=[2],
                                  time_column=0, lookback_win=24, pred_win=12)
    with pytest.raises(ValueError) as refused:
        est.fit(stamped_counts())
    assert str(refused.value).startswith(f"column 'at' (position 0) holds dates, which ZARNTimeSeriesEstimator{hint} "
                                         "would model as numbers")


def test_stamps_beside_the_columns_of_a_window_step_of_its_own_are_carried():
    # feature_columns=None, the window step reading columns of its own: the stamps it does
    # not read travel as numbers, as with feature_columns given.
    frame = stamped_counts()
    future = frame[["hour"]].iloc[560:572]

    def forecast(step_columns, data):
        step = Flatten(feature_col_index=step_columns)
        est = ZARNTimeSeriesEstimator([("window", step), ("ridge", Ridge())], None, [step_columns[0]],
                                      look_ahead_fcolumns=[step_columns[1]], lookback_win=24, pred_win=12,
                                      store_lookback_history=True).fit(data.iloc[:560])
        return est.predict(supporting_features=future), est.predict(data.iloc[500:560], supporting_features=future)

    for got, expected in zip(forecast([1, 2], frame), forecast([0, 1], frame.iloc[:, 1:])):
        assert np.allclose(got, expected)


# ------------------------------------------------------------------ schemes and their values
def centred(load):
    """Load minus its mean: a price-like series around zero."""
    out = load.copy()
    out["load"] = out["load"] - out["load"].mean()
    return out


SHIFTED = {"sqrt": centred, "anscombe": centred, "fisher": lambda f: f,
           "reciprocal": lambda f: f.assign(load=f["load"] - f["load"].iloc[30] - 1)}
REFUSED = {"sqrt": lambda v: v < 0, "anscombe": lambda v: v < -0.375, "fisher": lambda v: np.abs(v) > 1,
           "reciprocal": lambda v: v == -1}


@pytest.mark.parametrize("scheme, said", [
    ("sqrt", "cannot take negative values (their square root is NaN)"),
    ("anscombe", "cannot take values below -0.375"),
    ("fisher", "cannot take values beyond -1 to 1 (it clips them"),
    ("reciprocal", "cannot take the value -1 (1 / (x + 1) is infinite there)"),
])
@pytest.mark.parametrize("build", [
    lambda scheme: ridge_on(Flatten, [1, 2], [1], [2], time_column=0, data_transformation_scheme=scheme),
    lambda scheme: FlattenAutoEnsembler([1, 2], [1], 24, 12, time_column=0, look_ahead_fcolumns=[2],
                                        data_transformation_scheme=scheme, **QUICK),
], ids=["ridge", "preset"])
def test_a_scheme_refuses_at_fit_the_first_value_it_cannot_take(load, scheme, said, build):
    frame = SHIFTED[scheme](load)
    first = int(np.flatnonzero(REFUSED[scheme](frame["load"].to_numpy()))[0])
    in_all = int(REFUSED[scheme](frame[["load", "temperature"]].to_numpy()).sum())  # the columns transformed
    with pytest.raises(ValueError) as refused:
        build(scheme).fit(frame)
    text = str(refused.value)
    assert f"data_transformation_scheme='{scheme}' {said}" in text
    assert (f"column 'load' (position 1) at row {frame['timestamp'].iloc[first]} holds "
            f"{float(frame['load'].iloc[first])!r}") in text
    assert (f"({in_all} such values in all)" in text) == (in_all > 1)


def test_a_scheme_refuses_new_rows_it_cannot_take_at_predict(load):
    est = ridge_on(Flatten, [1, 2], [1], [2], time_column=0, data_transformation_scheme="sqrt").fit(load.iloc[:456])
    rows = load.iloc[400:456].copy()
    rows.loc[rows.index[-3], "temperature"] = -2.5
    future = load[["temperature"]].iloc[456:468]
    with pytest.raises(ValueError, match=r"'sqrt' cannot take negative values .* column 'temperature' \(position 2\) "
                                         r"at row 2026-01-19 21:00:00 holds -2.5: give a scheme"):
        est.predict(rows, supporting_features=future)
    colder = future.to_numpy() - 6.0  # the forecast's own look-ahead values
    first = int(np.flatnonzero(colder[:, 0] < 0)[0])
    with pytest.raises(ValueError, match=rf"supporting_features \(look-ahead column 2\) at row {first} of the future "
                                         rf"rows holds {float(colder[first, 0])!r}"):
        est.predict(load.iloc[400:456], supporting_features=colder)


@pytest.mark.parametrize("door", [
    lambda est, rows: est.predict(rows, supporting_features=np.ones((12, 1))),
    lambda est, rows: est.predict(rows, prediction_type="sliding_window"),
    lambda est, rows: est.score(rows),
], ids=["predict", "sliding window", "score"])
def test_every_door_of_new_rows_refuses_values_the_scheme_cannot_take(door):
    frame = stamped_counts()
    frame["hour"] += 1.0  # the driver where a square root is taken
    est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [1, 2], [1], look_ahead_fcolumns=[2],
                                  time_column=0, lookback_win=24, pred_win=12, data_transformation_scheme="sqrt",
                                  multistep_prediction_strategy="multioutput").fit(frame.iloc[:500])
    rows = frame.iloc[500:].assign(counts=frame["counts"].iloc[500:] - 150)  # below zero at night
    first = int(np.flatnonzero(rows["counts"].to_numpy() < 0)[0])
    with pytest.raises(ValueError, match=rf"'sqrt' cannot take negative values .* column 'counts' \(position 1\) at "
                                         rf"row {rows['at'].iloc[first]} holds"):
        door(est, rows)


def load_and_hour(load):
    """The load, the temperature and the hour's cosine (a driver known ahead), as numbers."""
    hour = np.cos(2 * np.pi * load["timestamp"].dt.hour.to_numpy(float) / 24)
    return np.column_stack([load["load"].to_numpy(float), load["temperature"].to_numpy(float), hour])


# the feature, target and look-ahead columns [0, 1, 2], [0] and [2] of three, spelt otherwise
SPELLINGS = {
    "ranges": lambda: (range(3), range(1), range(2, 3)),
    "from the end": lambda: ([0, 1, -1], [-3], [-1]),
    "feature_columns None": lambda: (None, [0], [2]),
    "iterators": lambda: (iter([0, 1, 2]), iter([0]), iter([2])),
}


@pytest.mark.parametrize("scheme", ["log", "mean_substraction", "mean_division_log", None])
@pytest.mark.parametrize("spelling", sorted(SPELLINGS))
def test_every_spelling_of_the_columns_forecasts_as_their_list(load, spelling, scheme):
    # Every check and the scheme's own work read the same columns: a range, a position from
    # the end, feature_columns=None (the window step reads every column) and an iterator
    # forecast as the list of positions they stand for.
    X = load_and_hour(load)
    future = X[456:468, 2:]

    def forecast(features, targets, look_ahead):
        est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], features, targets,
                                      look_ahead_fcolumns=look_ahead, lookback_win=24, pred_win=12,
                                      data_transformation_scheme=scheme, store_lookback_history=True)
        fitted = clone(est).fit(X[:456])
        return fitted.predict(supporting_features=future), fitted.predict(X[400:456], supporting_features=future)

    for got, expected in zip(forecast(*SPELLINGS[spelling]()), forecast([0, 1, 2], [0], [2])):
        assert np.allclose(got, expected)


def test_columns_given_as_iterators_are_read_once_by_the_constructor_and_set_params():
    est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], iter([0, 1]), iter([0]),
                                  look_ahead_fcolumns=iter([1]))
    assert (est.feature_columns, est.target_columns, est.look_ahead_fcolumns) == ([0, 1], [0], [1])
    assert clone(est).get_params()["feature_columns"] == [0, 1]
    est.set_params(feature_columns=iter([1, 0]), target_columns=(c for c in [0]))
    assert (est.feature_columns, est.target_columns) == ([1, 0], [0])
    preset = FlattenAutoEnsembler(iter([0, 1]), iter([0]), 24, 12, look_ahead_fcolumns=iter([1]), **QUICK)
    assert (preset.feature_columns, preset.target_columns, preset.look_ahead_fcolumns) == ([0, 1], [0], [1])


@pytest.mark.parametrize("window_step, targets, exogenous", [
    (Flatten(), [0], True),  # the step reads every column of X
    (Flatten(feature_col_index=[0]), [0], False),
    (Flatten(feature_col_index=[0, 2]), [0], True),
])
def test_feature_columns_none_tells_whether_the_forecaster_is_exogenous(window_step, targets, exogenous):
    est = ZARNTimeSeriesEstimator([("window", window_step), ("ridge", Ridge())], None, targets)
    assert est.is_exogenous_pipeline_ is exogenous
    assert est.is_future_exogenous_pipeline_ is False


def below_zero_at(X, row, column):
    out = X.copy()
    out[row, column] = -4.0
    return out


# the columns spelt otherwise, and where a value the square root cannot take comes in
@pytest.mark.parametrize("features, targets, look_ahead, door, said", [
    (range(3), range(1), [], lambda est, X: est.fit(below_zero_at(X, 300, 0)), "column 0 at row 300 holds -4.0"),
    (None, [0], [], lambda est, X: est.fit(below_zero_at(X, 300, 0)), "column 0 at row 300 holds -4.0"),
    (range(3), [0], [-1], lambda est, X: est.fit(X[:456]).predict(supporting_features=-np.ones((12, 1))),
     "supporting_features (look-ahead column -1) at row 0 of the future rows holds -1.0"),
    (None, [0], [2], lambda est, X: est.fit(X[:456]).predict(supporting_features=-np.ones((12, 1))),
     "supporting_features (look-ahead column 2) at row 0 of the future rows holds -1.0"),
], ids=["ranges at fit", "feature_columns None at fit", "look-ahead -1 at predict",
        "feature_columns None at predict"])
def test_the_scheme_check_reads_the_columns_however_they_are_spelt(load, features, targets, look_ahead, door, said):
    X = load_and_hour(load)
    X[:, 1:] = np.abs(X[:, 1:]) + 1.0  # only the value placed below zero is refused
    est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], features, targets,
                                  look_ahead_fcolumns=look_ahead, lookback_win=24, pred_win=12,
                                  data_transformation_scheme="sqrt", store_lookback_history=True)
    with pytest.raises(ValueError) as refused:
        door(est, X)
    assert "data_transformation_scheme='sqrt' cannot take negative values" in str(refused.value)
    assert said in str(refused.value)


@pytest.mark.parametrize("scheme", ["log", "mean_substraction", "mean_division", "mean_substraction_log", None])
def test_schemes_that_take_every_value_forecast_negative_series(load, scheme):
    est = ridge_on(Flatten, [1, 2], [1], [2], time_column=0, data_transformation_scheme=scheme).fit(centred(load))
    assert np.isfinite(est.predict().astype(float)).all()


# ------------------------------------------------------------------ keywords no parameter takes
@pytest.mark.parametrize("cls", PRESETS)
@pytest.mark.parametrize("keyword, value, nearest", [
    ("totl_execution_time", 0.01, "total_execution_time"),
    ("lookback_window", 48, "lookback_win"),
    ("random_state", 7, None),
    ("steps", [], None),
])
def test_presets_refuse_a_keyword_no_parameter_takes(cls, keyword, value, nearest):
    with pytest.raises(TypeError) as refused:
        cls([0], [0], 24, 24, **{keyword: value})
    text = str(refused.value)
    assert text.startswith(f"{cls.__name__} got the keyword '{keyword}', which no parameter takes")
    assert ("did you mean" in text) == (nearest is not None)
    if nearest:
        assert f"(did you mean '{nearest}'?)" in text
    assert "it takes feature_columns, target_columns, lookback_win, pred_win" in text


# Keywords as os.fsdecode and os.listdir make them of bytes that are not UTF-8, and a lone
# surrogate: no parameter takes them, and they are refused as any other such keyword.
@pytest.mark.parametrize("make", [
    lambda **kw: FlattenAutoEnsembler([0], [0], 24, 24, **kw),
    lambda **kw: ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0], [0], **kw),
], ids=["preset", "forecaster"])
@pytest.mark.parametrize("keyword", [os.fsdecode(b"lookback_w\xefn"), os.fsdecode(b"Schl\xfcssel"), "scale\ud800"])
def test_a_keyword_that_is_no_utf8_text_is_refused_as_any_unknown_keyword(make, keyword):
    with pytest.raises(TypeError) as refused:
        make(**{keyword: 1})
    text = str(refused.value)
    assert f" got the keyword {keyword!r}, which no parameter takes" in text
    assert "; it takes " in text and "feature_columns, target_columns" in text


def test_the_forecaster_refuses_a_misspelt_keyword_and_copies_keep_the_estimator():
    steps = [("window", Flatten()), ("ridge", Ridge())]
    with pytest.raises(TypeError, match=r"'lookbak_win', which no parameter takes \(did you mean 'lookback_win'\?\)"):
        ZARNTimeSeriesEstimator(steps, [0], [0], lookbak_win=48)
    given = ZARNTimeSeriesEstimator(steps, [0], [0], estimator=Ridge(alpha=3.0))
    assert clone(given).estimator.alpha == 3.0
    for cls in PRESETS:
        copy = clone(cls([0], [0], 24, 24, total_execution_time=0.5))
        assert copy.total_execution_time == 0.5 and copy.get_params()["estimator"] is None
        assert clone(cls([0], [0], 24, 24, estimator=Ridge())).estimator.__class__ is Ridge
