"""ForecastingPipeline and the gap-filling interpolator GapBridger."""

import logging

import numpy as np
import pytest
from sklearn.base import clone

from velmora.tolmar.cadence_chain import ForecastingPipeline
from velmora.tolmar.cadence_models import CadenceModel
from velmora.tolmar.gap_bridger import GapBridger


def series(n):
    t = np.arange(n, dtype=float)
    return np.column_stack([50 + 0.3 * t + 5 * np.sin(2 * np.pi * t / 12)])


def test_construction_arguments():
    p = ForecastingPipeline()
    assert p.get_model_params() == {"interpolator_type": "linear", "ts_icol_loc": -1, "ts_ocol_loc": -1,
                                    "debug": False}
    assert (p.prediction_horizon, p.log_transform, p.lookback_win) == (1, True, 1)
    p = ForecastingPipeline([0], algorithm="arima")
    assert list(p.tl_pipeline_args.items()) == [("algorithm", "arima"), ("interpolator_type", "linear"),
                                                 ("ts_icol_loc", [0]), ("ts_ocol_loc", [0]), ("debug", False)]
    assert ForecastingPipeline([0], ts_ocol_loc=[3]).tl_pipeline_args["ts_ocol_loc"] == [0]


def test_fit_predict_with_gap_filling():
    X = series(110)
    X[[5, 6, 40]] = np.nan
    p = ForecastingPipeline(fill_missing_vals=True, algorithm="arima").fit(X[:100])
    assert [name for name, _ in p.steps] == ["interpolator", "forecaster"]
    assert p.steps[0][1] is p._interpolator and p.steps[1][1] is p._estimator and p._estimator.is_fitted_
    out = p.predict(X[100:103], prediction_type="sliding_window", supporting_features=None)
    assert out.shape == (1, 1) and np.array_equal(out, p.predict(X[100:103]))
    assert p.score(X[100:110], None) <= 0


@pytest.mark.parametrize("settings, forecaster", [
    ({"prediction_horizon": 12}, {"prediction_horizon": 12, "log_transformed": True, "lookback_win": 1}),
    ({"log_transform": False, "lookback_win": 4}, {"prediction_horizon": 1, "log_transformed": False,
                                                   "lookback_win": 4}),
    # an extra keyword of the forecaster's own name still decides it
    ({"log_transformed": False}, {"log_transformed": False}),
    ({"log_transform": True, "log_transformed": False}, {"log_transformed": False}),
])
def test_constructor_settings_reach_the_forecaster(settings, forecaster):
    p = ForecastingPipeline(algorithm="arima", **settings)
    assert {k: p.get_params()[k] for k in settings} == settings
    for fitted in (p.fit(series(60)), clone(p).fit(series(60))):
        used = fitted._estimator
        assert {k: getattr(used, k) for k in forecaster} == forecaster
        assert fitted.predict(None).shape == (used.prediction_horizon, 1)


def test_constructor_horizon_is_the_forecast_length():
    p = ForecastingPipeline(algorithm="arima", prediction_horizon=12).fit(series(60))
    assert p.predict(None).shape == (12, 1)
    c = clone(p)
    assert c.get_params() == p.get_params() and c.get_params()["prediction_horizon"] == 12
    assert c.set_params(prediction_horizon=3).prediction_horizon == 3
    assert c.get_params()["prediction_horizon"] == 3 and c.fit(series(60)).predict(None).shape == (3, 1)


def test_old_pipeline_without_the_settings_builds_the_forecaster_as_before():
    p = ForecastingPipeline(algorithm="arima")
    for key in ("prediction_horizon", "log_transform", "lookback_win"):
        del p.__dict__[key]  # the state of a pipeline pickled before they were kept
    assert not {"prediction_horizon", "log_transform", "lookback_win"} & set(p.get_params())
    c = clone(p)
    assert c.get_params() == p.get_params() and "prediction_horizon" not in c.__dict__
    assert p.fit(series(60)).predict(None).shape == (1, 1) and p._estimator.log_transformed is True


def test_set_params_reaches_the_forecaster():
    p = ForecastingPipeline()
    p.fit(series(60))
    assert p.predict(None).shape == (1, 1)
    assert p.set_params(algorithm="bats", prediction_horizon=3) is p
    p.fit(series(60))
    assert p._estimator.algorithm == "bats" and p.predict(None).shape == (3, 1)


@pytest.mark.parametrize("params", [{"prediction_horizon": 12}, {"prediction_horizon": 4, "algorithm": "bats"},
                                    {"log_transform": False, "lookback_win": 3}])
def test_set_params_survive_clone(params):
    p = ForecastingPipeline().set_params(**params)
    assert {k: p.get_params()[k] for k in params} == params
    c = clone(p)
    assert c.get_model_params() == p.get_model_params() == {**ForecastingPipeline().get_model_params(), **params}
    assert c.get_params() == p.get_params()
    if "prediction_horizon" in params:
        c.fit(series(60))
        assert c.predict(None).shape == (params["prediction_horizon"], 1)


def test_failed_fit_raises(caplog):
    p = ForecastingPipeline()
    with pytest.raises(Exception, match="Failed to Fit Model"):
        p.fit(series(1))  # one row: too few to size a model
    assert caplog.text.count("Model not Fitted!!,skipping") == 1
    # A row without a value is left out of training, not a failure.
    X = series(30)
    X[3] = np.nan
    assert ForecastingPipeline().fit(X).predict(None).shape == (1, 1)
    with pytest.raises(Exception, match="not fitted"):
        ForecastingPipeline().predict(X)


def test_params_repr_clone_param_dist():
    p = ForecastingPipeline(fill_missing_vals=True, algorithm="arima", optimize_interpolator=True)
    assert "algorithm='arima'" in repr(p)
    c = clone(p)
    assert c.get_params() == p.get_params() and c.tl_pipeline_args == p.tl_pipeline_args
    dist = p.get_param_dist(size=10)
    assert "interpolator_type" in dist and "algorithm" in dist
    assert "interpolator_type" not in ForecastingPipeline().get_param_dist()
    assert logging.getLogger().level == logging.WARNING


@pytest.mark.parametrize("kind, expected", [
    ("prev", [[np.nan, 1.0], [1.0, 1.0], [3.0, 1.0], [3.0, 4.0]]),
    ("next", [[1.0, 1.0], [1.0, 4.0], [3.0, 4.0], [np.nan, 4.0]]),
    ("linear", [[1.0, 1.0], [1.0, 2.0], [3.0, 3.0], [3.0, 4.0]]),
    ("fill", [[9.0, 1.0], [1.0, 9.0], [3.0, 9.0], [9.0, 4.0]]),
])
def test_gap_bridger_kinds(kind, expected):
    X = np.array([[np.nan, 1.0], [1.0, np.nan], [3.0, np.nan], [np.nan, 4.0]])
    if kind == "linear":
        X[0, 0] = 1.0
    g = GapBridger(interpolator_type=kind, imputer_fill_value=9.0, algorithm="ignored")
    assert g.algorithm == "ignored"
    np.testing.assert_array_equal(g.transform(X), np.array(expected))
    assert np.isnan(X[1, 1])  # the input is left as it was


def test_gap_bridger_time_column_default_and_marker():
    X = np.array([[0.0, -999.0], [np.nan, 2.0], [2.0, -999.0]])
    g = GapBridger(interpolator_type="prev", ts_icol_loc=[0], missing_val_identifier=-999.0, default_value=0)
    out = g.fit_transform(X, None)
    assert np.isnan(out[1, 0]) and out[:, 1].tolist() == [0.0, 2.0, 2.0]
    assert GapBridger(interpolator_type="prev").get_params()["interpolator_type"] == "prev"
    with pytest.raises(ValueError, match="interpolator_type"):
        GapBridger(interpolator_type="cubic").transform(X)


@pytest.fixture(scope="module")
def co2_slice():
    co2 = pytest.importorskip("statsmodels.datasets.co2").load_pandas().data["co2"]
    values = co2.iloc[:120].interpolate().to_numpy()
    return values.reshape(-1, 1)


@pytest.mark.parametrize("grid, kept", [
    ({"algorithm": ["arima", "bats"]}, {"target_column_indices": [0], "p_max": 2}),
    ({"p_max": [1, 2]}, {"algorithm": "arima", "target_column_indices": [0]}),
])
def test_grid_search_candidates_keep_the_other_settings(co2_slice, grid, kept):
    from sklearn.model_selection import GridSearchCV, TimeSeriesSplit

    settings = {"algorithm": "arima", "target_column_indices": [0], "p_max": 2}
    search = GridSearchCV(ForecastingPipeline(**settings), grid, cv=TimeSeriesSplit(n_splits=2), error_score="raise")
    search.fit(co2_slice)
    assert len(search.cv_results_["params"]) == 2 and np.all(np.isfinite(search.cv_results_["mean_test_score"]))
    for candidate in search.cv_results_["params"]:  # as the search builds each candidate
        assert clone(search.estimator).set_params(**candidate).get_params() == {**search.estimator.get_params(),
                                                                               **candidate}
    best = search.best_estimator_
    used = best._estimator.get_params()
    for key, value in {**kept, **search.best_params_}.items():
        assert best.get_params()[key] == value and used[key] == value


def test_set_params_updates_and_cross_val_score(co2_slice):
    from sklearn.model_selection import TimeSeriesSplit, cross_val_score

    p = ForecastingPipeline([0], algorithm="arima", p_max=2)
    before = p.get_params()
    assert p.set_params(p_max=1, prediction_horizon=2) is p
    params = p.get_params()
    assert params == {**before, "p_max": 1, "prediction_horizon": 2}
    assert p.get_model_params()["ts_icol_loc"] == [0] and p.get_model_params()["algorithm"] == "arima"
    c = clone(p)
    assert c.get_params() == params
    assert p.fit(np.column_stack([np.arange(120.0), co2_slice[:, 0]])).get_params() == params
    scores = cross_val_score(ForecastingPipeline(algorithm="arima"), co2_slice, cv=TimeSeriesSplit(n_splits=2))
    assert scores.shape == (2,) and np.all(np.isfinite(scores))


@pytest.mark.parametrize("zone", [None, "UTC"])
def test_gap_filling_reads_datetime_time_column(zone):
    pd = pytest.importorskip("pandas")
    when = pd.date_range("2020-01-01", periods=60, freq="D", tz=zone)
    values = 50 + np.sin(np.arange(60) / 3.0)
    values[[5, 6, 30]] = np.nan
    frame = pd.DataFrame({"time": when, "value": values})
    millis = (when.tz_localize(None) if zone else when).to_numpy("datetime64[ms]").astype("int64").astype(float)
    filled = GapBridger(ts_icol_loc=[0]).fit_transform(frame, None)
    assert filled[:, 0].tolist() == millis.tolist() and not np.isnan(filled).any()
    assert np.isnan(frame["value"][5])  # the caller's frame is left as it was
    numeric = np.column_stack([millis, values])
    p = ForecastingPipeline([0], fill_missing_vals=True, algorithm="arima").fit(frame)
    q = ForecastingPipeline([0], fill_missing_vals=True, algorithm="arima").fit(numeric)
    np.testing.assert_allclose(p.predict(frame.iloc[-3:]), q.predict(numeric[-3:]))


def one_column_frame():
    pd = pytest.importorskip("pandas")
    return pd.DataFrame({"y": [np.nan, 1.0, np.nan, 3.0, np.nan]})


def two_d_frame():
    # one float block made from a 2-D array: numpy views it even when asked for a copy
    pd = pytest.importorskip("pandas")
    values = series(40)
    values = np.column_stack([values[:, 0], values[:, 0] / 2.0])
    values[[0, 7, 8, 9, 25, 39], 0] = np.nan
    values[[3, 4, 30], 1] = np.nan
    return pd.DataFrame(values, columns=["a", "b"])


@pytest.mark.parametrize("make_frame", [one_column_frame, two_d_frame])
@pytest.mark.parametrize("fill", [
    lambda X: GapBridger().fit_transform(X, None),
    lambda X: GapBridger(interpolator_type="next", default_value=0.0).transform(X),
    lambda X: __import__("velmora.transforms.imputers", fromlist=["previous"]).previous().fit_transform(X),
    lambda X: __import__("velmora.transforms.imputers", fromlist=["fill"]).fill().fit_transform(X),
    lambda X: __import__("velmora.transforms.imputers", fromlist=["next"]).next().transform(X),
    lambda X: ForecastingPipeline(fill_missing_vals=True, algorithm="arima").fit(X),
], ids=["bridger-linear", "bridger-next", "previous", "fill", "next", "pipeline"])
def test_gap_filling_leaves_a_one_block_frame_as_it_was(make_frame, fill):
    frame = make_frame()
    before = frame.copy(deep=True)
    fill(frame)
    assert frame.equals(before) and frame.isna().to_numpy().sum() == before.isna().to_numpy().sum()


def test_previous_fills_a_copy_of_a_one_column_frame():
    from velmora.transforms.imputers import previous

    frame = one_column_frame()
    assert previous().fit_transform(frame).ravel().tolist() == [0.0, 1.0, 1.0, 3.0, 3.0]
    assert frame["y"].isna().tolist() == [True, False, True, False, True]


def test_linear_gap_filling_runs_over_the_time_stamps():
    hours = np.array([0.0, 1.0, 5.0, 6.0])
    X = np.column_stack([hours * 3600.0, [0.0, 1.0, np.nan, 6.0]])
    assert GapBridger(ts_icol_loc=[0]).transform(X)[2, 1] == 5.0
    assert GapBridger(ts_icol_loc=0).transform(X)[2, 1] == 5.0
    assert GapBridger().transform(X[:, 1:])[2, 0] == 3.5  # without a time column: by row


@pytest.mark.parametrize("zone", [None, "UTC", "Europe/Berlin"])
def test_linear_gap_filling_agrees_with_pandas_time_interpolation(zone):
    pd = pytest.importorskip("pandas")
    rng = np.random.default_rng(11)
    # irregular stamps (a few minutes to a day apart) over a daylight-saving change
    steps = rng.integers(5, 24 * 60, size=80)
    when = pd.Timestamp("2024-03-28") + pd.to_timedelta(np.cumsum(steps), unit="min")
    when = when.tz_localize(zone) if zone else when
    y = np.cos(np.arange(80) / 6.0) * 10 + rng.normal(size=80)
    y[[0, 3, 4, 5, 20, 21, 50, 79]] = np.nan
    frame = pd.DataFrame({"time": when, "y": y})
    expected = pd.Series(y, index=when).interpolate(method="time").ffill().bfill().to_numpy()
    out = GapBridger(ts_icol_loc=[0]).fit_transform(frame, None)
    np.testing.assert_allclose(out[:, 1], expected, rtol=1e-12)
    assert np.isnan(frame["y"]).sum() == 8


@pytest.mark.parametrize("make_times", [
    lambda pd: pd.bdate_range("2024-05-06", periods=30),
    lambda pd: pd.bdate_range("2024-05-06", periods=30).tz_localize("America/New_York"),
    lambda pd: pd.date_range("2020-01-01", periods=30, freq="MS"),
    lambda pd: pd.date_range("2020-03-31", periods=30, freq="QE-DEC"),
], ids=["business days", "zoned business days", "months", "quarters"])
def test_linear_gap_filling_counts_the_steps_of_a_calendar(make_times):
    # A straight line in the calendar's steps stays one: no time passes over a weekend,
    # and a month is a step whatever its length, as the forecaster after the filling sees it.
    pd = pytest.importorskip("pandas")
    line = 10 + 2.0 * np.arange(30)
    y = line.copy()
    y[[4, 5, 6, 17, 29]] = np.nan  # a Friday with the Monday and Tuesday after it, and the end
    out = GapBridger(ts_icol_loc=[0]).fit_transform(pd.DataFrame({"t": make_times(pd), "y": y}), None)
    np.testing.assert_allclose(out[:29, 1], line[:29], rtol=1e-12)
    assert out[29, 1] == line[28]  # the nearest observation at the end

def test_pipeline_fills_gaps_by_time():
    pd = pytest.importorskip("pandas")
    t = np.arange(120, dtype=float)
    t[60:] += 30.0  # half an outage: the later rows sit further apart in time
    values = 20 + 0.5 * t + 3 * np.sin(t / 4.0)
    values[[10, 11, 59, 60, 61]] = np.nan
    X = np.column_stack([t, values])
    by_time = pd.Series(values, index=pd.to_datetime(t, unit="D")).interpolate(method="time").to_numpy()
    filled = np.column_stack([t, by_time])
    p = ForecastingPipeline([0], fill_missing_vals=True, algorithm="arima").fit(X)
    q = ForecastingPipeline([0], algorithm="arima").fit(filled)
    assert p._estimator.is_fitted_ and q._estimator.is_fitted_
    np.testing.assert_allclose(p.predict(filled[-3:]), q.predict(filled[-3:]))
    assert np.isnan(X[[10, 11, 59, 60, 61], 1]).all()


@pytest.mark.parametrize("times, match", [
    ([0.0, 2.0, 1.0, 3.0], "goes back in time at row at time 1"),  # the row stamped 1
    ([0.0, np.nan, 2.0, 3.0], "no time stamp in row 1"),
])
def test_linear_gap_filling_refuses_times_it_cannot_interpolate_over(times, match):
    X = np.column_stack([times, [1.0, np.nan, 3.0, 4.0]])
    with pytest.raises(ValueError, match=match):
        GapBridger(ts_icol_loc=[0]).transform(X)
    # the kinds that do not interpolate take the rows as they come
    assert GapBridger(interpolator_type="prev", ts_icol_loc=[0]).transform(X)[1, 1] == 1.0


def test_future_exogenous_rows_reach_the_forecaster():
    t = np.arange(120, dtype=float)
    driver = np.sin(t / 5.0) + 3
    X = np.column_stack([10 + 2 * driver + 0.01 * t, driver])
    p = ForecastingPipeline(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1],
                            prediction_horizon=4, log_transform=False).fit(X[:110])
    future = X[110:114, 1:]
    np.testing.assert_array_equal(p.predict(None, supporting_features=future),
                                  p._estimator.predict(supporting_features=future))
    assert not np.array_equal(p.predict(None, supporting_features=future), p.predict(None))
    with pytest.raises(ValueError, match=r"supporting_features holds NaN at row 2"):
        p.predict(None, supporting_features=np.where(np.arange(4)[:, None] == 2, np.nan, future))


@pytest.mark.parametrize("zone", [None, "Europe/Paris"])
def test_a_date_column_among_the_values_is_refused(zone):
    # GapBridger filled it as numbers and handed back milliseconds since 1970; the
    # pipeline's forecaster forecast them.
    pd = pytest.importorskip("pandas")
    days = pd.date_range("2022-01-01", periods=60, freq="D", tz=zone)
    frame = pd.DataFrame({"when": days, "level": series(60)[:, 0]})
    said = r"^column 'when' \(position 0\) holds dates, which (GapBridger|CadenceModel) would model as numbers " \
           r".*: give it as the time column, ts_icol_loc=\[0\]"
    for call in (lambda: GapBridger().fit(frame).transform(frame),
                 lambda: ForecastingPipeline(algorithm="arima").fit(frame),
                 lambda: ForecastingPipeline(algorithm="arima", fill_missing_vals=True).fit(frame)):
        with pytest.raises(ValueError, match=said):
            call()
    filled = GapBridger(ts_icol_loc=[0]).fit(frame).transform(frame)
    assert np.array_equal(filled[:, 1], frame["level"].to_numpy())
    assert ForecastingPipeline([0], algorithm="arima").fit(frame).predict(None).shape == (1, 1)


@pytest.mark.parametrize("fill_missing_vals", [False, True])
def test_new_rows_given_to_an_exogenous_pipeline_move_its_forecast(fill_missing_vals):
    # Its forecaster read the rows for their drivers alone and forecast from the first fit.
    sm = pytest.importorskip("statsmodels.api")
    table = np.log(sm.datasets.macrodata.load_pandas().data[["realgdp", "realcons", "realinv"]].to_numpy())
    settings = dict(algorithm="arimax", target_column_indices=[0], feature_column_indices=[1, 2],
                    prediction_horizon=8, log_transform=False, fill_missing_vals=fill_missing_vals)
    future = table[195:203, 1:]
    whole = ForecastingPipeline(**settings).fit(table[:195]).predict(None, supporting_features=future)
    early = ForecastingPipeline(**settings).fit(table[:150])
    np.testing.assert_allclose(early.predict(table[150:195], supporting_features=future), whole, rtol=1e-9)
    assert np.abs(whole[:, 0] - table[195:203, 0]).max() < 0.05


def hourly_counts(n):
    from pathlib import Path

    pd = pytest.importorskip("pandas")
    return pd.read_csv(Path(__file__).parent / "data" / "hourly_counts_h158.csv")["value"].to_numpy(float)[:n]


@pytest.mark.parametrize("marker", ["pd.NA", "None", "NaT"])
@pytest.mark.parametrize("reader", ["GapBridger", "pipeline", "CadenceModel"])
def test_an_object_column_of_numbers_and_missing_markers_is_numbers_with_gaps(reader, marker):
    # pandas keeps numbers beside pd.NA as objects; they were read as datetimes (the
    # numbers as nanoseconds since 1970, so 0 ms) and forecast as zeros.
    pd = pytest.importorskip("pandas")
    counts = hourly_counts(200)
    gaps = [20, 21, 90]
    missing = {"pd.NA": pd.NA, "None": None, "NaT": pd.NaT}[marker]
    objects = pd.DataFrame({"count": pd.Series([missing if i in gaps else v for i, v in enumerate(counts)],
                                               dtype=object)})
    assert objects["count"].dtype == object
    floats = pd.DataFrame({"count": np.where(np.isin(np.arange(200), gaps), np.nan, counts)})
    kept = objects.copy()
    run = {"GapBridger": lambda X: GapBridger().fit_transform(X),
           "pipeline": lambda X: ForecastingPipeline(algorithm="hw", fill_missing_vals=True, prediction_horizon=6)
           .fit(X).predict(None),
           "CadenceModel": lambda X: CadenceModel(algorithm="hw", prediction_horizon=6).fit(X).predict()}[reader]
    got = run(objects)
    np.testing.assert_array_equal(got, run(floats))
    assert np.all(got > 1)
    pd.testing.assert_frame_equal(objects, kept)  # the caller's frame as it was


def hourly_load(n):
    from pathlib import Path

    pd = pytest.importorskip("pandas")
    path = Path(__file__).parents[2] / "examples" / "data" / "hourly_load.csv"
    return pd.read_csv(path)["load"].to_numpy(float)[:n]


@pytest.mark.parametrize("scalar", [np.float32, np.float16, np.longdouble])
@pytest.mark.parametrize("reader", ["GapBridger", "pipeline", "CadenceModel"])
def test_numpy_numbers_of_every_width_beside_missing_markers_are_those_numbers(reader, scalar):
    # numpy's float32 and float16 cells of an object column are numbers as float64 ones
    # are: they were read as datetimes and forecast as zeros.
    pd = pytest.importorskip("pandas")
    load = hourly_load(240)
    gaps = [7, 8, 130]
    cells = [pd.NA if i in gaps else scalar(v) for i, v in enumerate(load)]
    objects = pd.DataFrame({"load": pd.Series(cells, dtype=object)})
    floats = pd.DataFrame({"load": [np.nan if i in gaps else float(c) for i, c in enumerate(cells)]})
    kept = objects.copy()
    run = {"GapBridger": lambda X: GapBridger().fit_transform(X),
           "pipeline": lambda X: ForecastingPipeline(algorithm="hw", fill_missing_vals=True, prediction_horizon=4)
           .fit(X).predict(None),
           "CadenceModel": lambda X: CadenceModel(algorithm="hw", samples_per_season=24, prediction_horizon=4)
           .fit(X).predict()}[reader]
    got = run(objects)
    np.testing.assert_array_equal(got, run(floats))
    assert np.all(np.abs(np.asarray(got, float)) > 1)
    pd.testing.assert_frame_equal(objects, kept)  # the caller's frame as it was
