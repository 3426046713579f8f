"""ZARNTimeSeriesEstimator and its automatic-ensemble presets: fitting, forecasts and
sliding predictions, transformation schemes, recursive and multi-output multi-step
prediction, bounds, lookback history, exogenous rows, parameters and pickling."""
import pathlib
import pickle
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit

import velmora.zarn.estimators.time_series.models.lagwise_models as lm
from velmora.utils.messages.messages import Messages
from velmora.zarn.estimators.regression.auto_ensemble_regressor import EnsembleRegressor
from velmora.zarn.estimators.time_series.models.lagwise_models import (
    DifferenceFlattenAutoEnsembler, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler, ZARNTimeSeriesEstimator)
from velmora.zarn.transformers.preprocessing.ts_transformer import (
    DifferenceFlatten, DifferenceFlattenX, Flatten, LocalizedFlatten, LocalizedFlattenX)

SCHEMES = [None, "log", "mean_division", "mean_substraction", "mean_division_log", "mean_substraction_log", "sqrt",
           "reciprocal", "anscombe", "fisher"]
QUICK = dict(total_execution_time=0.05, execution_time_per_pipeline=0.02)


def message(message_id, *values):
    return Messages.get_message(*values, message_id=message_id)


def series(n=80, columns=2):
    """A positive, smooth multivariate series (column c: level, trend and a season)."""
    t = np.arange(n, dtype=float)[:, None]
    c = np.arange(columns, dtype=float)[None, :]
    return 10.0 + 3.0 * c + 0.02 * t + np.sin(t / (3.0 + c))


def forecaster(step_cls=Flatten, features=(0, 1), targets=(0, 1), lookback=4, pred_win=1, look_ahead=None, **kw):
    step_kw = dict(feature_col_index=list(features), target_col_index=list(targets), lookback_win=lookback,
                   pred_win=pred_win)
    if look_ahead is not None:
        step_kw["look_ahead_fcol_index"] = list(look_ahead)
    steps = [("window", step_cls(**step_kw)), ("lr", LinearRegression())]
    return ZARNTimeSeriesEstimator(steps, list(features), list(targets), look_ahead_fcolumns=look_ahead,
                                   lookback_win=lookback, pred_win=pred_win, **kw)


@pytest.fixture
def one_cpu(monkeypatch):
    """Recursive windows run in this process (a one-processor host)."""
    monkeypatch.setattr(lm, "cpu_count", lambda: 1)


# ------------------------------------------------------------------ construction and parameters
def test_constructor_defaults_and_fresh_lists():
    a = ZARNTimeSeriesEstimator([("w", Flatten()), ("lr", LinearRegression())], [0], [0])
    b = ZARNTimeSeriesEstimator([("w", Flatten()), ("lr", LinearRegression())], [0], [0])
    assert (a.lookback_win, a.pred_win, a.time_column, a.algorithm, a.multistep_prediction_win) == (5, 1, -1, "_None", 1)
    assert a.cv is None and a.transformer_steps is None and a.is_automate_run is True
    assert not hasattr(a, "estimator")
    a.look_ahead_fcolumns.append(3)
    assert b.look_ahead_fcolumns == []
    assert ZARNTimeSeriesEstimator([("w", Flatten()), ("lr", None)], [0], [0], estimator=None).estimator is None
    assert ZARNTimeSeriesEstimator([("a", 1), ("a", 2), ("b", 3)], [0], [0]).named_steps == {"a": 2, "b": 3}


def test_unfitted_estimator_and_preset_print_and_clone():
    est = forecaster()
    assert est.get_params()["estimator"] is None
    assert "ZARNTimeSeriesEstimator(" in repr(est) and str(est).startswith("ZARNTimeSeriesEstimator(")
    assert clone(est).get_params(deep=False).keys() == est.get_params(deep=False).keys()
    preset = FlattenAutoEnsembler([0, 1], [0, 1], 4, 1, **QUICK)
    copy = clone(preset)
    assert isinstance(copy, FlattenAutoEnsembler) and copy.steps[0][0] == "Flatten"
    assert "FlattenAutoEnsembler(" in repr(preset)


def test_preset_budgets_doubled_for_the_regressor_only_and_not_again_by_clone():
    targets = list(range(20))
    preset = FlattenAutoEnsembler(targets, targets, 2, 100, total_execution_time=2, execution_time_per_pipeline=1)
    regressor = preset.steps[1][1]
    assert (preset.total_execution_time, preset.execution_time_per_pipeline) == (2, 1)
    assert (regressor.total_execution_time, regressor.execution_time_per_pipeline) == (4, 2)
    again = clone(clone(preset))
    assert (again.total_execution_time, again.steps[1][1].total_execution_time) == (2, 4)
    for n_targets, horizon in [(19, 500), (20, 99)]:
        p = FlattenAutoEnsembler(list(range(n_targets)), list(range(n_targets)), 2, horizon)
        assert p.steps[1][1].total_execution_time == 2


@pytest.mark.parametrize("cls, features, targets, look_ahead, expected", [
    (DifferenceFlattenAutoEnsembler, [1, 0], [0, 1], None, DifferenceFlatten),
    (DifferenceFlattenAutoEnsembler, [0, 1, 2], [0, 1], None, DifferenceFlattenX),
    (DifferenceFlattenAutoEnsembler, [0, 1], [0, 2], None, DifferenceFlattenX),
    (DifferenceFlattenAutoEnsembler, [0, 1], [0, 1], [2], DifferenceFlattenX),
    (LocalizedFlattenAutoEnsembler, [0, 1], [0, 1], None, LocalizedFlatten),
    (LocalizedFlattenAutoEnsembler, [0, 1, 2], [0, 1], None, LocalizedFlattenX),
])
def test_preset_window_step(cls, features, targets, look_ahead, expected):
    p = cls(features, targets, 3, 2, look_ahead_fcolumns=look_ahead)
    name, step = p.steps[0]
    assert type(step) is expected and name == expected.__name__.rstrip("X")
    assert p.steps[1][0] == "AutoEnsemble" and isinstance(p.steps[1][1], EnsembleRegressor)
    assert p.name() == cls.__name__


def test_preset_worker_count(monkeypatch):
    monkeypatch.setattr("velmora.zarn.estimators.utils.time_series.cpu_count", lambda: 8)
    assert FlattenAutoEnsembler([0, 1, 2], [0, 1, 2], 3, 2).n_jobs == 6
    assert DifferenceFlattenAutoEnsembler([0, 1, 2], [0, 1, 2], 3, 2).n_jobs == 2


def test_set_params_routes_to_steps_and_attributes():
    est = forecaster()
    values = [1, 2]
    est.set_params(window__lookback_win=3)
    assert est.steps[0][1].lookback_win == 3 and est.lookback_win == 4
    est.set_params(lookback_win=7, new_knob=values)
    assert est.steps[0][1].lookback_win == 7 and est.lookback_win == 7
    values.append(3)
    assert est.new_knob == [1, 2]
    preset = FlattenAutoEnsembler([0], [0], 3, 1, **QUICK)
    assert preset.set_params("ignored", total_execution_time=10) is preset
    assert preset.total_execution_time == 10 and preset.steps[1][1].total_execution_time == 10


@pytest.mark.parametrize("preset_cls", [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler,
                                        LocalizedFlattenAutoEnsembler])
@pytest.mark.parametrize("setting, value", [
    ("n_leaders_for_ensemble", 3), ("total_execution_time", 0.5), ("execution_time_per_pipeline", 0.25),
    ("execution_platform", "single_node_random_search"), ("n_estimators_for_pred_interval", 7),
    ("max_samples_for_pred_interval", 0.5), ("ensemble_type", "stacked"), ("dag_granularity", "tiny")])
def test_preset_settings_reach_the_regressor_however_given(preset_cls, setting, value):
    """A search setting given to set_params, through clone or by a grid's candidates builds the
    regressor the constructor builds with it, without a new step."""
    built = preset_cls([0, 1], [0, 1], 3, 2, **{**QUICK, setting: value}).steps[1][1].get_params(deep=False)
    preset = preset_cls([0, 1], [0, 1], 3, 2, **QUICK)
    regressor = preset.steps[1][1]
    assert preset.set_params(**{setting: value}).steps[1][1] is regressor
    for model in (preset, clone(preset)):
        got = model.steps[1][1].get_params(deep=False)
        assert repr(got) == repr(built) and getattr(model, setting) == value


def test_preset_set_params_keeps_the_constructor_rules_for_the_regressor():
    # the doubled budgets of very wide, very long forecasts and the worker count follow the new shape
    preset = FlattenAutoEnsembler(list(range(20)), list(range(20)), 3, 1, **QUICK).set_params(pred_win=100)
    assert (preset.steps[1][1].total_execution_time, preset.total_execution_time) == (0.1, 0.05)
    assert FlattenAutoEnsembler([0], [0], 3, 1, n_jobs=1).set_params(n_jobs=np.int64(3)).n_jobs == 1
    # a granularity outside the table is refused as the constructor refuses it, before anything is stored
    preset = DifferenceFlattenAutoEnsembler([0], [0], 3, 1)
    with pytest.raises(Exception, match="The DAG granularity is not supported"):
        preset.set_params(dag_granularity="tinny", n_leaders_for_ensemble=2)
    assert (preset.dag_granularity, preset.steps[1][1].n_leaders_for_ensemble) == ("default", 5)
    # steps of the caller's own take the plain settings as attributes only; a nested key reaches its step
    own = FlattenAutoEnsembler([0], [0], 3, 1).set_params(steps=[("Flatten", Flatten()), ("model", Ridge())])
    assert own.set_params(n_leaders_for_ensemble=2, model__alpha=3.0).steps[1][1].alpha == 3.0
    assert own.n_leaders_for_ensemble == 2 and own.set_params(made_up=1).made_up == 1
    # steps given with a setting in one call: the setting reaches the regressor now held,
    # and neither the steps passed nor those held before are changed
    other, preset = (FlattenAutoEnsembler([0], [0], 3, 1, n_leaders_for_ensemble=k) for k in (2, 1))
    passed, before = other.steps[1][1], preset.steps[1][1]
    preset.set_params(steps=other.steps, n_leaders_for_ensemble=3)
    assert preset.steps[1][1].n_leaders_for_ensemble == 3 and clone(preset).steps[1][1].n_leaders_for_ensemble == 3
    assert (passed.n_leaders_for_ensemble, before.n_leaders_for_ensemble) == (2, 1)


@pytest.mark.parametrize("preset_cls", [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler,
                                        LocalizedFlattenAutoEnsembler])
@pytest.mark.parametrize("one_shot", [iter, lambda c: (p for p in c), lambda c: map(int, c)],
                         ids=["iterator", "generator", "map"])
def test_preset_positions_given_once_as_an_iterator_act_as_the_list(preset_cls, one_shot):
    """Positions given as a one-shot iterable, to the constructor or to set_params, build and
    store what the list builds: read once, not exhausted by the first reading."""
    listed = preset_cls([0, 1], [0, 1], 3, 2, look_ahead_fcolumns=[2], **QUICK)
    made = preset_cls(one_shot([0, 1]), one_shot([0, 1]), 3, 2, look_ahead_fcolumns=one_shot([2]), **QUICK)
    assert repr(made.get_params(deep=True)) == repr(listed.get_params(deep=True))
    reset = preset_cls([0, 1], [0], 3, 2, look_ahead_fcolumns=[2], **QUICK).set_params(target_columns=one_shot([0, 1]))
    assert reset.target_columns == [0, 1] and clone(reset).target_columns == [0, 1]


def test_grid_over_a_preset_setting_compares_different_models():
    X = series(120, 1)
    preset = FlattenAutoEnsembler([0], [0], 4, 1, n_leaders_for_ensemble=1, n_jobs=1,
                                  execution_platform="single_node_random_search", **QUICK)
    assert len(clone(preset).set_params(n_leaders_for_ensemble=3).fit(X).steps[1][1].leaders_) == 3
    grid = GridSearchCV(preset, {"n_leaders_for_ensemble": [1, 3]}, cv=TimeSeriesSplit(2)).fit(X)
    first, second = grid.cv_results_["mean_test_score"]
    assert first != second


# ------------------------------------------------------------------ fit and predict
@pytest.mark.parametrize("targets", [[0], [0, 1]])
@pytest.mark.parametrize("step_cls", [Flatten, DifferenceFlatten, LocalizedFlatten])
def test_forecast_and_sliding_prediction(step_cls, targets):
    X = series()
    est = forecaster(step_cls, features=targets, targets=targets).fit(X)
    f = est.predict(X)
    assert f.shape == (1, len(targets))
    sliding = est.predict(X, prediction_type="Sliding_Window")
    assert sliding.shape == (len(X), len(targets)) and sliding.dtype == object
    assert all(v is None for v in sliding[:4].ravel())
    # A smooth series: the one-step forecast is close to the continuation.
    nxt = series(len(X) + 1)[-1, targets]
    assert np.allclose(f.astype(float)[0], nxt, atol=0.3)
    rows_per_window = 1 if step_cls is Flatten else len(targets)
    assert est.cv.n_test_size == int(0.3 * (len(X) - 4) * rows_per_window)


def test_exogenous_columns_and_look_ahead_rows():
    X = series(columns=3)
    plain = forecaster(Flatten, features=(0, 1, 2), targets=(0,)).fit(X)
    assert plain.is_exogenous_pipeline_ and not plain.is_future_exogenous_pipeline_
    assert plain.predict(X).shape == (1, 1)
    est = forecaster(Flatten, features=(0, 1), targets=(0,), look_ahead=[2], pred_win=2, store_lookback_history=True)
    est.fit(X)
    assert est.is_future_exogenous_pipeline_
    assert est.look_ahead_mean.shape == (2, 1)
    future = np.array([[20.0], [21.0]])
    out = est.predict(X, supporting_features=future)
    assert out.shape == (2, 1)
    assert np.allclose(est.predict(X, supporting_features=np.matrix(future)).astype(float), out.astype(float))
    rows = est._add_exogenous_to_X(X[:3], future)
    assert rows.shape == (5, 3) and np.isnan(rows[3:, :2]).all() and list(rows[3:, 2]) == [20.0, 21.0]
    with pytest.raises(AssertionError, match="number of rows in exogenous cols should match with pred win."):
        est._add_exogenous_to_X(X[:3], future[:1])
    # Future rows that cannot be right are refused, not filled with 0.0 or cut to fit.
    for bad, match in [(np.array([[20.0], [np.nan]]), r"holds NaN at row 1, column 0"),
                       (future[:1], r"must have shape \(2, 1\).*look-ahead column \[2\]; got \(1, 1\)"),
                       (np.ones((2, 2)), r"must have shape \(2, 1\).*got \(2, 2\)")]:
        with pytest.raises(ValueError, match=match):
            est.predict(X, supporting_features=bad)
    assert np.array_equal(est.predict(X, supporting_features=np.r_[future, [[np.nan]]]).astype(float),
                          out.astype(float))  # rows beyond the steps are not read


@pytest.mark.parametrize("features", [(0,), (0, 1, 2)], ids=["target only", "exogenous, none look-ahead"])
def test_future_rows_without_look_ahead_columns_are_refused(features):
    # They would be ignored: the forecast is the same with any rows, however wrong.
    X = series(columns=3)
    est = forecaster(Flatten, features=features, targets=(0,), pred_win=2, store_lookback_history=True).fit(X)
    with pytest.raises(ValueError, match=r"^supporting_features must be None: the forecaster has no look-ahead "
                                         r"column; got shape \(2, 9\)$"):
        est.predict(X, supporting_features=np.full((2, 9), 1e9))
    assert est.predict(X).shape == (2, 1)


@pytest.mark.parametrize("look_ahead, said", [
    (None, r"^supporting_features must be None: the forecaster has no look-ahead column; got shape \(2, 1\)$"),
    ([2], r"^supporting_features must be None for sliding-window prediction: it takes the values of the look-ahead "
          r"columns from the rows of X; got shape \(2, 1\)$"),
])
@pytest.mark.parametrize("pred_win", [1, 2])
def test_sliding_prediction_refuses_future_rows_it_would_not_read(look_ahead, said, pred_win):
    # The windows read every value from the rows of X: future rows were dropped without a word.
    X = series(columns=3)
    est = forecaster(Flatten, features=(0, 1), targets=(0,), look_ahead=look_ahead, pred_win=pred_win,
                     store_lookback_history=True).fit(X)
    with pytest.raises(ValueError, match=said):
        est.predict(X, supporting_features=np.ones((2, 1)), prediction_type="sliding_window")
    if pred_win == 1:  # (several steps slide with a multi-step strategy only)
        assert len(est.predict(X, prediction_type="sliding_window")) > 0


def test_prediction_errors():
    X = series()
    est = forecaster().fit(X)
    bad = X.copy()
    bad[3, 0] = np.nan
    with pytest.raises(Exception, match="missing values"):
        est.predict(bad, prediction_type="nonsense")
    with pytest.raises(Exception) as err:
        est.predict(X, prediction_type="Rolling")
    assert str(err.value) == message("VELMORA0046E", "Rolling")
    with pytest.raises(Exception) as err:
        est.predict(X[:3])
    assert str(err.value) == message("VELMORA0047E", "4", "3")
    assert est.predict(X[:4]).shape == (1, 2)


@pytest.mark.parametrize("scheme", SCHEMES)
def test_transformation_schemes_round_trip(scheme):
    X = series() / (100.0 if scheme == "fisher" else 1.0)
    est = forecaster(DifferenceFlatten, data_transformation_scheme=scheme).fit(X)
    f = est.predict(X).astype(float)
    nxt = series(len(X) + 1)[-1] / (100.0 if scheme == "fisher" else 1.0)
    assert np.allclose(f[0], nxt, rtol=0.05)
    # The forward map leaves the caller's array alone and returns a float copy.
    before = X.copy()
    out = est._input_data_transformation(X)
    assert np.array_equal(X, before) and (scheme is None) == (out is X)


def test_auto_scheme_and_unknown_scheme():
    X = series()
    est = forecaster(data_transformation_scheme="auto").fit(X)
    assert est.data_transformation_scheme == "log" and est.algorithm == "_auto"
    Z = X.copy()
    Z[5, 1] = 0.0
    est2 = forecaster(data_transformation_scheme="auto").fit(Z)
    assert est2.data_transformation_scheme is None
    with pytest.raises(Exception) as err:
        forecaster(data_transformation_scheme="Log").fit(X)
    assert str(err.value) == message("VELMORA0042E")


def test_mean_inverse_uses_each_targets_own_mean():
    # Features [2, 0] and targets [0]: the target's mean sits at the position of column 0
    # in mean_clm_index, not at position 0.
    X = np.column_stack([np.full(30, 100.0), np.zeros(30), np.full(30, 2.0)])
    est = forecaster(Flatten, features=(2, 0), targets=(0,), data_transformation_scheme="mean_substraction")
    est._input_data_transformation(X)
    assert set(est.mean_clm_index) == {0, 2}
    back = est._output_data_transformation(np.zeros((3, 1)))
    assert np.allclose(back, 100.0)
    two = forecaster(features=(0, 1), targets=(1, 0), data_transformation_scheme="mean_division")
    two._input_data_transformation(np.column_stack([np.full(5, 4.0), np.full(5, 8.0)]))
    assert np.allclose(two._output_data_transformation(np.ones((2, 4))), [[8, 4, 8, 4], [8, 4, 8, 4]])


def test_multi_output_multi_step():
    X = series()
    est = forecaster(DifferenceFlatten, pred_win=3, multistep_prediction_strategy="multioutput",
                     multistep_prediction_win=3).fit(X)
    f = est.predict(X).astype(float)
    assert f.shape == (3, 2)
    assert np.allclose(f, series(len(X) + 3)[-3:], atol=0.5)
    sliding = est.predict(X, prediction_type="sliding_window")
    assert sliding.shape == ((len(X) - 4 - 3 + 1) * 3, 2)
    # Rows of one window: steps in order, the targets within a step in target order.
    assert np.allclose(sliding[:3].astype(float), X[4:7], atol=0.5)


def test_recursive_multi_step_forecast_and_sliding(one_cpu):
    X = series()
    est = forecaster(features=(0, 1), targets=(0, 1), multistep_prediction_strategy="recursive",
                     multistep_prediction_win=3).fit(X)
    f = est.predict(X).astype(float)
    assert f.shape == (3, 2) and np.allclose(f, series(len(X) + 3)[-3:], atol=0.5)
    # One window of L rows: the same three steps.
    assert np.allclose(est.predit_recursive_multi_step(X[-4:]).astype(float), f)
    out = est.predict_multi_step_sliding_window(X[:10])
    assert out.shape == ((10 - 4 - 3 + 1) * 3, 2)
    assert est.is_recursive_multi_step_sliding is False
    assert np.allclose(out[-3:].astype(float), est.predit_recursive_multi_step(X[3:7]).astype(float))


def test_recursive_sliding_clears_its_flag_when_a_window_fails(one_cpu, monkeypatch):
    X = series()
    est = forecaster(multistep_prediction_strategy="recursive", multistep_prediction_win=3).fit(X)

    def boom(_X):
        raise RuntimeError("window failed")

    est.predit_recursive_multi_step = boom
    with pytest.raises(RuntimeError, match="window failed"):
        est.predict_multi_step_sliding_window(X[:10])
    assert est.is_recursive_multi_step_sliding is False
    del est.predit_recursive_multi_step
    assert est.predict(X).shape == (3, 2)


def test_recursive_sliding_never_asks_joblib_for_zero_workers(monkeypatch):
    seen = []

    class Recorder:
        def __init__(self, n_jobs):
            seen.append(n_jobs)

        def __call__(self, tasks):
            return [fn(*args, **kw) for fn, args, kw in tasks]

    monkeypatch.setattr(lm, "cpu_count", lambda: 1)
    monkeypatch.setattr(lm, "Parallel", Recorder)
    est = forecaster(multistep_prediction_strategy="recursive", multistep_prediction_win=2).fit(series())
    est.predict_multi_step_sliding_window(series()[:8])
    assert seen == [1]


def test_recursive_checks():
    X = series()
    est = forecaster(multistep_prediction_strategy="recursive", multistep_prediction_win=2).fit(X)
    with pytest.raises(Exception) as err:
        est.predit_recursive_multi_step(X[:3])
    assert str(err.value) == message("VELMORA0048E", "4", "3")
    with pytest.raises(Exception) as err:
        forecaster(multistep_prediction_strategy="Recursive").fit(X).predict_multi_step_sliding_window(X)
    assert str(err.value) == message("VELMORA0051E")
    exo = forecaster(features=(1, 0), targets=(0, 1), multistep_prediction_strategy="recursive",
                     multistep_prediction_win=2).fit(X)
    with pytest.raises(Exception) as err:
        exo.predit_recursive_multi_step(X[:4])
    assert str(err.value) == message("VELMORA0050E")


def test_score_compares_on_one_scale():
    X = series()
    plain = forecaster(DifferenceFlatten).fit(X)
    logged = forecaster(DifferenceFlatten, data_transformation_scheme="log").fit(X)
    # A good fit scores near 0 on both: predictions and targets share the regressor's scale.
    assert plain.score(X) > -0.05 and logged.score(X) > -0.05
    weighted = plain.score(X, sample_weight=np.ones((len(X) - 4) * 2))
    assert weighted == pytest.approx(plain.score(X))


# ------------------------------------------------------------------ history, bounds
def test_lookback_history_is_a_copy():
    X = series()
    est = forecaster(store_lookback_history=True).fit(X)
    before = est.predict()
    X[-1] += 1000.0
    assert not np.shares_memory(est.lookback_data_X, X)
    assert np.array_equal(est.predict(), before)
    assert est.predict(X[-2:] - 1000.0 * (np.arange(2) == 1)[:, None]).shape == (1, 2)
    with pytest.raises(Exception) as err:
        est.predict(np.ones((2, 3)))
    assert str(err.value).startswith(message("VELMORA0055E", "x").split("(")[0])
    short = forecaster(lookback=10, store_lookback_history=True)
    short._store_lookback_history_X(X[:3])
    assert short.lookback_data_X.shape == (3, 2)
    with pytest.raises(Exception) as err:
        forecaster()._add_lookback_history_to_X(X)
    assert str(err.value) == message("VELMORA0045E")


@pytest.fixture(scope="module")
def fitted_preset():
    return FlattenAutoEnsembler([0, 1], [0, 1], 4, 1, n_estimators_for_pred_interval=5, **QUICK).fit(series())


def test_preset_forecast_and_bounds(fitted_preset):
    X = series()
    f = fitted_preset.predict(X).astype(float)
    assert f.shape == (1, 2) and np.allclose(f[0], series(len(X) + 1)[-1], atol=0.5)
    bounds = fitted_preset.predict_proba(X[-4:])
    assert bounds.shape == (2, 1, 2) and (bounds[..., 0] <= bounds[..., 1]).all()
    with pytest.raises(Exception) as err:
        forecaster().fit(X).predict_proba(X[:0])
    assert str(err.value) == message("VELMORA0053E")


@pytest.mark.parametrize("scheme", ["reciprocal", "log"])
def test_bounds_ordered_under_every_scheme(scheme):
    X = series()
    est = FlattenAutoEnsembler([0], [0], 4, 1, data_transformation_scheme=scheme, n_estimators_for_pred_interval=5,
                               **QUICK).fit(X)
    bounds = est.predict_proba(X[-6:])
    assert (bounds[..., 0] <= bounds[..., 1]).all()


def test_recursive_bounds_and_counter_removed_on_failure(fitted_preset, one_cpu):
    X = series()
    est = pickle.loads(pickle.dumps(fitted_preset))
    est.set_params(multistep_prediction_strategy="recursive", multistep_prediction_win=3)
    bounds = est.predict_proba(X[-4:])
    assert bounds.shape == (6, 1, 2) and not hasattr(est, "recursive_cnt")
    est.estimator.predict_proba = None
    with pytest.raises(Exception) as err:
        est.predict_proba(X[-4:])
    assert str(err.value) == message("VELMORA0052E") and err.value.__context__ is not None
    assert not hasattr(est, "recursive_cnt")


def yearly_sunspots():
    sm = pytest.importorskip("statsmodels.api")
    return sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy().reshape(-1, 1)


@pytest.fixture(scope="module", params=[FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler,
                                        LocalizedFlattenAutoEnsembler])
def six_years_ahead(request):
    """A preset forecasting 6 years of sunspots from 12, with bagged bounds."""
    return request.param([0], [0], 12, 6, n_estimators_for_pred_interval=5, n_jobs=1,
                         **QUICK).fit(yearly_sunspots()[:250])


@pytest.mark.parametrize("rows", [12, 13, 40])
def test_bounds_of_the_rows_predict_forecasts_from_are_those_of_its_forecast(six_years_ahead, rows):
    """With pred_win above multistep_prediction_win the bounds of the last lookback rows
    came back as an empty (6, 0, 2) array."""
    X = yearly_sunspots()[280 - rows:280]
    forecast = six_years_ahead.predict(X).astype(float)[:, 0]
    bounds = six_years_ahead.predict_proba(X)
    assert bounds.shape == (6, rows - 12 + 1, 2)
    last = bounds[:, -1, :]
    assert np.isfinite(last).all() and (last[:, 0] <= forecast + 1e-9).all() and (forecast <= last[:, 1] + 1e-9).all()
    np.testing.assert_allclose(six_years_ahead.predict_proba(X[-12:])[:, -1, :], last)


def test_bounds_of_too_few_rows_or_of_rows_with_nan_are_refused_as_predict_refuses_them(six_years_ahead):
    """Too few rows gave an empty array, a NaN the catch-all "could not be computed"."""
    spots = yearly_sunspots()
    for X in (spots[270:280], spots[:0]):
        with pytest.raises(Exception) as forecast:
            six_years_ahead.predict(X)
        with pytest.raises(Exception) as bounds:
            six_years_ahead.predict_proba(X)
        assert str(bounds.value) == str(forecast.value) == message("VELMORA0047E", "12", str(len(X)))
    X = spots[260:280].copy()
    X[7, 0] = np.nan
    with pytest.raises(Exception) as forecast:
        six_years_ahead.predict(X)
    with pytest.raises(Exception) as bounds:
        six_years_ahead.predict_proba(X)
    assert str(bounds.value) == str(forecast.value) and "column 0, row 7" in str(bounds.value)
    assert np.isnan(X[7, 0])  # the caller's rows are left as they were


def test_bounds_without_X_are_those_of_the_kept_history():
    spots = yearly_sunspots()
    est = FlattenAutoEnsembler([0], [0], 12, 6, n_estimators_for_pred_interval=5, n_jobs=1,
                               store_lookback_history=True, **QUICK).fit(spots[:250])
    np.testing.assert_array_equal(est.predict_proba(None), est.predict_proba(spots[238:250]))
    est.set_params(store_lookback_history=False)
    with pytest.raises(ValueError, match="keeps no lookback history"):
        est.predict_proba(None)


def counts_with_hour_of_day():
    """Real hourly counts (tests/tolmar/data) beside their hour of the day, known ahead."""
    pd = pytest.importorskip("pandas")
    path = __import__("pathlib").Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"
    table = pd.read_csv(path)
    return np.column_stack([table["value"].to_numpy(float), (table["hour"].to_numpy() % 24).astype(float)])


def enclose(bounds, forecast):
    return bool((bounds[:, 0] <= forecast + 1e-9).all() and (forecast <= bounds[:, 1] + 1e-9).all())


@pytest.mark.parametrize("preset", [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler,
                                    LocalizedFlattenAutoEnsembler])
@pytest.mark.parametrize("settings", [dict(pred_win=6), dict(pred_win=6, store_lookback_history=True),
                                      dict(pred_win=1, multistep_prediction_strategy="recursive",
                                           multistep_prediction_win=6)])
def test_bounds_with_look_ahead_columns_are_those_of_the_forecast(preset, settings):
    """The horizon rows of the bounds held 0.0 in the look-ahead column (hour 0 all along), where
    the forecast reads the kept means or those of the window: at most origins the bounds left out
    predict's forecast."""
    X = counts_with_hour_of_day()
    est = preset([0, 1], [0], 24, look_ahead_fcolumns=[1], n_estimators_for_pred_interval=5, n_jobs=1,
                 **settings, **QUICK).fit(X[:480])
    longer = not est.multistep_prediction_strategy  # recursive bounds take one window
    for origin in range(500, 720, 40):
        rows = X[origin - (40 if longer else 24):origin]
        forecast = est.predict(rows).astype(float)[:, 0]
        bounds = est.predict_proba(rows)
        assert bounds.shape[:2] == ((6, 17) if longer else (6, 1)), origin
        assert enclose(bounds[:, -1, :], forecast), origin
        if longer:
            np.testing.assert_allclose(est.predict_proba(rows[-24:])[:, -1, :], bounds[:, -1, :])
    if est.store_lookback_history:
        assert enclose(est.predict_proba(None)[:, -1, :], est.predict().astype(float)[:, 0])


def one_step_loop(one, rows, hours, bounds=False):
    """A loop of one-step forecasts (or of their bounds), each forecast fed back beside its own
    hour: the recursive forecast every step of which reads its own look-ahead value."""
    out = []
    for hour in hours:
        point = one.predict(rows, supporting_features=[[hour]]).astype(float)[0, 0]
        out.append(one.predict_proba(rows)[-1, -1] if bounds else point)
        rows = np.vstack([rows[1:], [point, hour]])
    return np.array(out)


def stepwise(est):
    one = __import__("copy").copy(est)
    one.multistep_prediction_win = 1
    return one


def recursive_on_hours(steps, **settings):
    from sklearn.linear_model import Ridge
    step = Flatten(feature_col_index=[0, 1], target_col_index=[0], lookback_win=24, look_ahead_fcol_index=[1])
    return ZARNTimeSeriesEstimator([("window", step), ("ridge", Ridge())], [0, 1], [0], lookback_win=24,
                                   look_ahead_fcolumns=[1], multistep_prediction_strategy="recursive",
                                   multistep_prediction_win=steps, **settings)


@pytest.mark.parametrize("kept", [False, True])
def test_recursive_forecast_reads_each_steps_look_ahead_values(kept):
    """Only the first recursive step read the look-ahead values: the later ones read hour 0 (in
    their horizon row and in the rows fed back) and the caller's rows 2.. were cut without a word,
    up to 228 counts off the loop of one-step forecasts."""
    X = counts_with_hour_of_day()
    est = recursive_on_hours(6, store_lookback_history=kept).fit(X[:480])
    one = stepwise(est)
    for origin in (480, 500, 530):
        rows, hours = X[origin - 24:origin], X[origin:origin + 6, 1]
        given = est.predict(rows, supporting_features=hours.reshape(-1, 1)).astype(float)[:, 0]
        np.testing.assert_allclose(given, one_step_loop(one, rows, hours), rtol=1e-12, err_msg=str(origin))
        # more rows than steps: the first ones, as a forecast of one window reads them
        longer = est.predict(rows, supporting_features=X[origin:origin + 9, [1]]).astype(float)[:, 0]
        np.testing.assert_array_equal(longer, given)
        # none given: every step reads the kept means, else those of the last window
        mean = est.look_ahead_mean[0, 0] if kept else rows[:, 1].mean()
        np.testing.assert_allclose(est.predict(rows).astype(float)[:, 0], one_step_loop(one, rows, [mean] * 6),
                                   rtol=1e-12, err_msg=str(origin))
    if kept:
        np.testing.assert_allclose(est.predict().astype(float)[:, 0],
                                   one_step_loop(one, X[456:480], [est.look_ahead_mean[0, 0]] * 6), rtol=1e-12)


@pytest.mark.parametrize("n, said", [(1, "1 row"), (5, "5 rows"), (0, "0 rows")])
def test_recursive_forecast_refuses_fewer_future_rows_than_steps(n, said):
    X = counts_with_hour_of_day()
    est = recursive_on_hours(6).fit(X[:480])
    with pytest.raises(ValueError, match=f"supporting_features has {said} but the recursive forecast takes "
                                         r"multistep_prediction_win=6 steps"):
        est.predict(X[456:480], supporting_features=X[480:480 + n, [1]])


@pytest.mark.parametrize("features, look_ahead, unfed", [([0, 1], None, [1]), ([0, 1, 2], [1], [2]),
                                                         (None, None, [1, 2]), (None, [1], [2])])
def test_recursive_forecast_refuses_input_columns_it_cannot_feed_back(features, look_ahead, unfed):
    """A recursive forecast feeds back the targets and each step's look-ahead values; a driver that
    is neither (yesterday's count here) read 0 from the second step on, and the forecast came back
    without a word. Refused at fit, before a preset's search, naming the columns the window step
    reads (feature_columns=None: every column of X), and by predict and the bounds after set_params."""
    hours = counts_with_hour_of_day()
    X = np.column_stack([hours[24:], hours[:-24, 0]])
    settings = dict(look_ahead_fcolumns=look_ahead, multistep_prediction_strategy="recursive")
    said = re.escape(f"feature columns {unfed}")
    est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], features, [0], lookback_win=24,
                                  multistep_prediction_win=6, **settings)
    with pytest.raises(ValueError, match=said):
        est.fit(X[:480])
    preset = FlattenAutoEnsembler(features, [0], 24, 1, n_jobs=1, multistep_prediction_win=6,
                                  n_estimators_for_pred_interval=3, **settings, **QUICK)
    with pytest.raises(ValueError, match=said):
        preset.fit(X[:480])
    assert not hasattr(preset.steps[1][1], "leaderboard_"), "the search ran before the refusal"
    # one step feeds nothing back: it reads every column as given
    est.set_params(multistep_prediction_win=1).fit(X[:480])
    assert est.predict(X[456:480]).shape == (1, 1)
    preset.set_params(multistep_prediction_win=1).fit(X[:480])
    for model in (est, preset):
        model.set_params(multistep_prediction_win=6)
    for call in (est.predict, preset.predict, preset.predict_proba):
        with pytest.raises(ValueError, match=said):
            call(X[456:480])


@pytest.mark.parametrize("step_settings, features, said", [
    (dict(feature_col_index=[0, 1]), None,
     "feature columns [1] (feature_columns=None: the window step 'window' reads its own feature_col_index) are"),
    (dict(feature_columns=[0, 2]), None,
     "feature columns [2] (feature_columns=None: the window step 'window' reads its own feature_columns) are"),
    ({}, None, "feature columns [1, 2] (feature_columns=None: the window step reads every column of X) are"),
    ({}, [0, 2], "feature columns [2] are neither"),
])
def test_an_unfed_column_refusal_says_where_the_window_step_takes_its_columns(step_settings, features, said):
    """With feature_columns=None a window step of its own columns reads those, not every column
    of X: the refusal said it read every column."""
    hours = counts_with_hour_of_day()
    X = np.column_stack([hours[24:], hours[:-24, 0]])
    est = ZARNTimeSeriesEstimator([("window", Flatten(**step_settings)), ("ridge", Ridge())], features, [0],
                                  lookback_win=24, multistep_prediction_strategy="recursive",
                                  multistep_prediction_win=6)
    with pytest.raises(ValueError, match=re.escape(said)):
        est.fit(X[:480])


@pytest.mark.parametrize("given, plain", [
    (dict(features=None, targets=[0, -1]), dict(features=None, targets=[0, 1])),
    (dict(features=[1], targets=[-1]), dict(features=[1], targets=[1])),
    (dict(features=[-2, 1], targets=[0], look_ahead=[-1]), dict(features=[0, 1], targets=[0], look_ahead=[1])),
    (dict(features=None, targets=[0, 1], rows_as_lists=True), dict(features=None, targets=[0, 1])),
])
def test_recursive_forecast_takes_columns_it_feeds_back_however_they_are_given(given, plain):
    """The unfed-column rule reads a position counted from the end as the column it names, and
    takes rows given as lists: such a forecaster fits and forecasts as the one with plain
    positions (a target at -1 was refused as an unfed column, rows as lists failed on 'shape')."""
    hours = counts_with_hour_of_day()
    X = hours[:400]

    def make(features, targets, look_ahead=None, rows_as_lists=False):
        est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], features, targets,
                                      look_ahead_fcolumns=look_ahead, lookback_win=24,
                                      multistep_prediction_strategy="recursive", multistep_prediction_win=4)
        return est.fit(X.tolist() if rows_as_lists else X)

    expected = make(**plain).predict(X[-24:]).astype(float)
    est = make(**given)
    np.testing.assert_array_equal(est.predict(X[-24:]).astype(float), expected)
    # the same rule after a set_params on the fitted model
    est.set_params(multistep_prediction_win=1).set_params(multistep_prediction_win=4)
    np.testing.assert_array_equal(est.predict(X[-24:]).astype(float), expected)


def test_recursive_bounds_are_those_of_each_steps_forecast():
    """The recursive bounds read each step's look-ahead values as predict's steps do: the bounds of
    the loop of one-step forecasts, which they enclose."""
    X = counts_with_hour_of_day()
    est = FlattenAutoEnsembler([0, 1], [0], 24, 1, look_ahead_fcolumns=[1], multistep_prediction_strategy="recursive",
                               multistep_prediction_win=6, n_estimators_for_pred_interval=5, n_jobs=1,
                               store_lookback_history=True, **QUICK).fit(X[:480])
    one, hours = stepwise(est), [est.look_ahead_mean[0, 0]] * 6
    for origin in (500, 560):
        rows = X[origin - 24:origin]
        forecast = est.predict(rows).astype(float)[:, 0]
        np.testing.assert_allclose(forecast, one_step_loop(one, rows, hours), rtol=1e-12)
        bounds = est.predict_proba(rows)
        np.testing.assert_allclose(bounds[:, -1, :], one_step_loop(one, rows, hours, bounds=True), rtol=1e-12)
        assert enclose(bounds[:, -1, :], forecast), origin
        # rows before the last window: one window per row from lookback_win on, as the direct
        # forecaster gives them, each the bounds of the recursive forecast from that window
        # (it was one window whatever X held: numpy's concatenation error before that)
        longer = est.predict_proba(X[origin - 40:origin])
        assert longer.shape == (6, 17, 2)
        np.testing.assert_array_equal(longer[:, -1, :], bounds[:, -1, :])
        for w in (0, 9):
            np.testing.assert_array_equal(longer[:, w, :],
                                          est.predict_proba(X[origin - 40 + w:origin - 16 + w])[:, 0, :])


def test_recursive_and_direct_bounds_have_one_window_per_row():
    """The recursive forecaster's bounds have the direct forecaster's shape (steps, windows, 2),
    the last window's enclosing predict(X)'s forecast (they were (steps, 1, 2) whatever X held)."""
    y = pytest.importorskip("statsmodels.datasets.sunspots").load_pandas().data["SUNACTIVITY"].to_numpy(float)
    Y = y.reshape(-1, 1)
    settings = dict(n_jobs=1, n_estimators_for_pred_interval=3, **QUICK)
    recursive = FlattenAutoEnsembler([0], [0], 12, 1, multistep_prediction_strategy="recursive",
                                     multistep_prediction_win=4, **settings).fit(Y[:250])
    direct = FlattenAutoEnsembler([0], [0], 12, 4, **settings).fit(Y[:250])
    rows = Y[250:270]
    for model in (recursive, direct):
        bounds = model.predict_proba(rows)
        assert bounds.shape == (4, 9, 2), type(model)
        assert enclose(bounds[:, -1, :], model.predict(rows).astype(float)[:, 0])


# ------------------------------------------------------------------ persistence and search
def test_pickle_round_trip_and_older_pickle_without_look_ahead_columns():
    X = series()
    est = forecaster(store_lookback_history=True).fit(X)
    back = pickle.loads(pickle.dumps(est))
    assert np.array_equal(back.predict(X).astype(float), est.predict(X).astype(float))
    del est.look_ahead_fcolumns  # as pickled before the attribute existed
    old = pickle.loads(pickle.dumps(est, protocol=0))
    assert old.look_ahead_fcolumns is None
    assert np.allclose(old.predict(X).astype(float), back.predict(X).astype(float))
    state = dict(vars(back), look_ahead_fcolumns=[])
    fresh = ZARNTimeSeriesEstimator.__new__(ZARNTimeSeriesEstimator)
    fresh.__setstate__(state)
    assert fresh.look_ahead_fcolumns == []


def test_grid_search_over_lookback_win():
    X = series(120)
    search = GridSearchCV(forecaster(), {"lookback_win": [2, 4, 6]}, cv=TimeSeriesSplit(3))
    search.fit(X)
    assert search.best_params_["lookback_win"] in (2, 4, 6)
    best = search.best_estimator_
    assert best.steps[0][1].lookback_win == best.lookback_win
    assert best.predict(X).shape == (1, 2)


def test_column_bookkeeping():
    est = forecaster()
    assert est._reset_fc_cols_and_lookback([0, 1, 2], [0], [3, -1, 2], 1) == ([0, 2], [3, 2], [1])
    with pytest.raises(AssertionError, match="feature col should not be part of target col."):
        est._reset_fc_cols_and_lookback([0, 1], [0], [-1, 2], 1)
    est.fit(series())
    est._adjust_indices(target_columns=[1, 0], feature_columns=[1, 0])
    assert est.steps[0][1].target_col_index == [1, 0]
    exo = forecaster(features=(0, 1), targets=(0,))
    with pytest.raises(RuntimeError, match="Should not call adjust_indices on an exogenous pipeline"):
        exo._adjust_indices(target_columns=[0], feature_columns=[0])


def test_encoder_and_regrouping():
    est = forecaster(LocalizedFlatten, multivariate_column_encoding=True).fit(series())
    enc = est._multi_variate_col_encoder(np.zeros((5, 1)))
    assert enc[:, 1:].tolist() == [[1, 0], [0, 1], [1, 0], [0, 1], [0, 0]]
    assert est.predict(series()).shape == (1, 2)
    assert est._transformer_helper(np.array([[1, 2], [3, 4], [5, 6], [7, 8], [9, 9]])).tolist() == [
        [1, 3, 2, 4], [5, 7, 6, 8]]


def test_recursive_sliding_in_joblib_worker_processes(monkeypatch):
    # Worker processes get pickled copies of the forecaster with the flag already set.
    monkeypatch.setattr(lm, "cpu_count", lambda: 3)
    X = series()
    est = forecaster(multistep_prediction_strategy="recursive", multistep_prediction_win=2).fit(X)
    parallel = est.predict_multi_step_sliding_window(X[:9])
    monkeypatch.setattr(lm, "cpu_count", lambda: 1)
    assert np.allclose(parallel.astype(float), est.predict_multi_step_sliding_window(X[:9]).astype(float))


def test_preset_beats_seasonal_naive_on_bundled_co2():
    co2 = pytest.importorskip("statsmodels.datasets.co2")
    y = co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()
    origin, season = len(y) - 12, 12
    est = FlattenAutoEnsembler([0], [0], 24, season, multistep_prediction_strategy="multioutput",
                               multistep_prediction_win=season, store_lookback_history=True, **QUICK)
    forecast = est.fit(y[:origin, None]).predict().astype(float).ravel()
    actual, naive = y[origin:], y[origin - season:origin]

    def smape(f):
        return np.mean(200.0 * np.abs(f - actual) / (np.abs(f) + np.abs(actual)))

    assert forecast.shape == (season,)
    assert smape(forecast) < smape(naive)


def test_one_shot_padding_and_zero_horizon():
    X = series()
    est = forecaster().fit(X)
    out = est._predict(X[:10], num_predictions=2)
    assert out.shape == (10, 2) and all(v is None for v in out[:8].ravel())
    assert np.array_equal(est._predict(X[:10], num_predictions=-1), est._predict(X[:10], num_predictions=0))
    # Infinite predictions come back as NaN.
    est.estimator.predict = lambda Xt: np.full((len(Xt), 2), np.inf)
    assert np.isnan(est.predict(X).astype(float)).all()
    zero = forecaster().fit(X)
    zero.pred_win = 0
    with pytest.raises(Exception) as err:
        zero.predict(X, prediction_type="sliding_window")
    assert str(err.value) == message("VELMORA0046E", "sliding_window")


# ------------------------------------------------------------------ frames, missing history, windows that do not fit
@pytest.mark.parametrize("scheme", [None, "log"])
def test_frames_are_read_by_column_position(scheme):
    pd = pytest.importorskip("pandas")
    X = series(80, 3)
    frame = pd.DataFrame(X, columns=["a", "b", "c"])
    kw = dict(features=(0, 2), targets=(0, 2), data_transformation_scheme=scheme)
    by_frame, by_array = forecaster(**kw).fit(frame), forecaster(**kw).fit(X)
    np.testing.assert_allclose(by_frame.predict(frame.iloc[-10:]).astype(float),
                               by_array.predict(X[-10:]).astype(float))
    assert by_frame.score(frame) == pytest.approx(by_array.score(X))


def test_forecast_without_x_needs_the_stored_history():
    X = series()
    with pytest.raises(ValueError, match="X is None, but this ZARNTimeSeriesEstimator keeps no lookback history.*"
                                         "store_lookback_history=True"):
        forecaster().fit(X).predict()
    assert forecaster(store_lookback_history=True).fit(X).predict().shape == (1, 2)


@pytest.mark.parametrize("build", [
    lambda: forecaster(Flatten, features=(0, 1), targets=(0,), look_ahead=[2], pred_win=2),
    lambda: FlattenAutoEnsembler([0, 1, 2], [0], 4, 2, look_ahead_fcolumns=[2], n_jobs=1, **QUICK),
])
def test_look_ahead_forecast_from_given_rows_without_stored_history(build):
    # Future look-ahead values not given: the means of the lookback rows given, the same
    # forecast as with those means given explicitly.
    X = series(columns=3)
    est = build().fit(X)
    recent = X[-10:]
    means = np.repeat(recent[-4:, [2]].mean(axis=0, keepdims=True), 2, axis=0)
    out = est.predict(recent)
    assert out.shape == (2, 1)
    np.testing.assert_allclose(out.astype(float), est.predict(recent, supporting_features=means).astype(float))


@pytest.mark.parametrize("build, n, text", [
    (lambda: forecaster(pred_win=0), 80, r"pred_win must be at least 1 .*got 0"),
    (lambda: forecaster(lookback=8, pred_win=4), 10,
     r"X has 10 rows: too few to make one training window \(lookback_win 8 rows of inputs followed by pred_win 4"),
    (lambda: FlattenAutoEnsembler([0], [0], 300, 4, n_jobs=1, **QUICK), 203, r"X has 203 rows: too few"),
    (lambda: FlattenAutoEnsembler([0], [0], 8, 0, n_jobs=1, **QUICK), 100, r"pred_win must be at least 1"),
])
def test_windows_that_do_not_fit_are_explained(build, n, text):
    est = build()
    X = series(n, len(est.feature_columns))
    with pytest.raises(ValueError, match=text):
        est.fit(X)


def hourly_frame(hours=300):
    """Real hourly counts (tests/tolmar/data) with a temperature-like driver, two hours of it
    missing."""
    pd = pytest.importorskip("pandas")
    path = __import__("pathlib").Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"
    counts = pd.read_csv(path)["value"].to_numpy(float)[:hours]
    hour = np.arange(hours)
    frame = pd.DataFrame({"count": counts, "temp": 12 + 6 * np.sin(2 * np.pi * (hour - 9) / 24)},
                         index=pd.date_range("2024-03-04", periods=hours, freq="h"))
    frame.iloc[[50, 51], 1] = np.nan
    return frame


FRAME_NAN = ("FlattenAutoEnsembler: X holds NaN in column 'temp' (position 1), row 2024-03-06 02:00:00 (2 values in all "
             "are NaN or infinite)")


@pytest.mark.parametrize("table, chained, said", [
    ("frame", False, FRAME_NAN),
    ("frame", True, FRAME_NAN),
    ("array", False, "FlattenAutoEnsembler: X holds NaN in column 1, row 50 (2 values in all are NaN or infinite)"),
])
def test_nan_in_a_driver_at_fit_is_named_once_by_its_column_and_row(table, chained, said):
    """Every pipeline that takes no NaN failed with scikit-learn's "Input X contains NaN" and was
    left out, naming no column or row, while the fit went on."""
    X = hourly_frame()
    if table == "array":
        X = X.to_numpy()
    model = FlattenAutoEnsembler([0, 1], [0], 24, 6, n_leaders_for_ensemble=1, n_estimators_for_pred_interval=2,
                                 n_jobs=1, **QUICK)
    if chained:
        from velmora.utils.horizon_chain import HorizonChain
        model = HorizonChain([("ensembler", model)], feature_columns=[0, 1], target_columns=[0], prediction_horizon=6)
    with pytest.warns(UserWarning, match=re.escape(said)) as caught:
        model.fit(X)
    assert sum("holds NaN" in str(w.message) for w in caught) == 1


# ------------------------------------------------------------------ the window step and the forecaster's settings
@pytest.fixture(scope="module")
def co2_monthly():
    """Monthly mean CO2 at Mauna Loa (bundled with statsmodels) and two calendar columns."""
    co2 = pytest.importorskip("statsmodels.datasets.co2")
    y = co2.load_pandas().data["co2"].resample("MS").mean().ffill()
    angle = 2 * np.pi * y.index.month.to_numpy() / 12
    return np.column_stack([y.to_numpy(), np.sin(angle), np.cos(angle)])


def hourly_counts(hours=400):
    """Real hourly counts (tests/tolmar/data) with a daily driver beside them."""
    pd = pytest.importorskip("pandas")
    path = __import__("pathlib").Path(__file__).parents[4] / "tolmar" / "data" / "hourly_counts_h158.csv"
    counts = pd.read_csv(path)["value"].to_numpy(float)[:hours]
    hour = np.arange(hours)
    return np.column_stack([counts, np.sin(2 * np.pi * hour / 24), np.cos(2 * np.pi * hour / 24)])


def ridge_on(step, **settings):
    from sklearn.linear_model import Ridge
    return ZARNTimeSeriesEstimator([("window", step), ("ridge", Ridge())], **settings)


def step_given(cls, settings):
    """A window step given every setting of the forecaster, as the presets build theirs."""
    kw = dict(feature_col_index=settings["feature_columns"], target_col_index=settings["target_columns"],
              lookback_win=settings["lookback_win"], pred_win=settings.get("pred_win", 1))
    if "look_ahead_fcol_index" in cls().get_params():
        kw["look_ahead_fcol_index"] = settings.get("look_ahead_fcolumns", [])
    return cls(**kw)


@pytest.mark.parametrize("build, settings", [
    (lambda: Flatten(), dict(feature_columns=[0], target_columns=[0], lookback_win=24)),
    (lambda: Flatten(lookback_win=12, pred_win=1),
     dict(feature_columns=[0, 1, 2], target_columns=[0], look_ahead_fcolumns=[1, 2], lookback_win=12)),
    (lambda: LocalizedFlatten(), dict(feature_columns=[0], target_columns=[0], lookback_win=24, pred_win=6)),
    (lambda: DifferenceFlattenX(lookback_win=12),
     dict(feature_columns=[0, 1, 2], target_columns=[0], look_ahead_fcolumns=[1, 2], lookback_win=12, pred_win=3)),
], ids=["lookback", "column roles", "localized horizon", "difference, look-ahead"])
def test_window_step_takes_the_settings_it_leaves_unset(co2_monthly, build, settings):
    train, origin = co2_monthly[:480], 480
    step = build()
    built = ridge_on(step, **settings).fit(train)
    given = ridge_on(step_given(type(step), settings), **settings).fit(train)
    horizon = settings.get("pred_win", 1)
    future = co2_monthly[origin:origin + horizon, 1:] if settings.get("look_ahead_fcolumns") else None
    forecast = built.predict(train, supporting_features=future).astype(float)
    np.testing.assert_allclose(forecast, given.predict(train, supporting_features=future).astype(float))
    # the forecast of the model get_params reports: about the level of the series, not of a calendar column
    assert forecast.shape == (horizon, 1)
    assert np.abs(forecast[:, 0] - co2_monthly[origin:origin + horizon, 0]).max() < 3  # ppm
    assert step.lookback_win == settings["lookback_win"] and step.pred_win == horizon
    assert clone(built).steps[0][1].lookback_win == settings["lookback_win"]


def test_window_step_given_matching_settings_is_left_as_it_is(co2_monthly):
    step = Flatten(feature_col_index=[2, 0, 1], target_col_index=[0], lookback_win=12, look_ahead_fcol_index=[2, 1])
    est = ridge_on(step, feature_columns=[0, 1, 2], target_columns=[0], look_ahead_fcolumns=[1, 2], lookback_win=12)
    est.fit(co2_monthly[:480])
    assert (step.feature_col_index, step.look_ahead_fcol_index, step.feature_columns) == ([2, 0, 1], [2, 1], None)


@pytest.mark.parametrize("build, settings, said", [
    (lambda: Flatten(lookback_win=24), dict(feature_columns=[0], target_columns=[0]),
     "lookback_win: this ZARNTimeSeriesEstimator has 5 but its window step 'window' (Flatten) has lookback_win=24"),
    (lambda: Flatten(pred_win=6), dict(feature_columns=[0], target_columns=[0], lookback_win=24),
     "pred_win: this ZARNTimeSeriesEstimator has 1 but its window step 'window' (Flatten) has pred_win=6"),
    (lambda: Flatten(target_col_index=[1]), dict(feature_columns=[0, 1], target_columns=[0], lookback_win=24),
     "target_columns: this ZARNTimeSeriesEstimator has [0] but its window step 'window' (Flatten) has "
     "target_col_index=[1]"),
    (lambda: LocalizedFlatten(target_columns=[1, 0]), dict(feature_columns=[0, 1], target_columns=[0, 1]),
     "target_columns: this ZARNTimeSeriesEstimator has [0, 1] but its window step 'window' (LocalizedFlatten) has "
     "target_columns=[1, 0]"),
    (lambda: Flatten(feature_columns=[0, 1, 2]), dict(feature_columns=[0], target_columns=[0], lookback_win=24),
     "feature_columns: this ZARNTimeSeriesEstimator has [0] but its window step 'window' (Flatten) has "
     "feature_columns=[0, 1, 2]"),
    (lambda: Flatten(look_ahead_fcol_index=[2]),
     dict(feature_columns=[0, 1, 2], target_columns=[0], look_ahead_fcolumns=[1, 2]),
     "look_ahead_fcolumns: this ZARNTimeSeriesEstimator has [1, 2] but its window step 'window' (Flatten) has "
     "look_ahead_fcol_index=[2]"),
    (lambda: DifferenceFlatten(), dict(feature_columns=[0, 1, 2], target_columns=[0], look_ahead_fcolumns=[1, 2]),
     "look_ahead_fcolumns is [1, 2], but its window step 'window' (DifferenceFlatten) takes no look-ahead columns"),
])
def test_window_step_holding_other_settings_is_refused_at_fit(build, settings, said):
    X = hourly_counts()
    step = build()
    before = step.get_params()
    with pytest.raises(ValueError) as refused:
        ridge_on(step, **settings).fit(X)
    assert said in str(refused.value)
    assert step.get_params() == before  # nothing given to it


def test_set_params_gives_the_window_step_every_shared_setting():
    X = hourly_counts()
    est = ridge_on(Flatten(), feature_columns=[0], target_columns=[0], lookback_win=24).fit(X)
    est.set_params(pred_win=6, feature_columns=[0, 1, 2], look_ahead_fcolumns=[1, 2])
    step = est.steps[0][1]
    assert (step.pred_win, step.feature_col_index, step.look_ahead_fcol_index) == (6, [0, 1, 2], [1, 2])
    assert est.fit(X).predict(X, supporting_features=X[:6, 1:]).shape == (6, 1)
    preset = FlattenAutoEnsembler([0], [0], 24, 1, **QUICK).set_params(pred_win=12, target_columns=[0])
    assert (preset.steps[0][1].pred_win, preset.steps[0][1].target_col_index) == (12, [0])
    # An attribute changed by hand reaches no step: the refit says so instead of fitting another model.
    est.pred_win = 3
    with pytest.raises(ValueError, match=r"pred_win: this ZARNTimeSeriesEstimator has 3 but .* has pred_win=6; .*"
                                         r"set_params, which gives it to both"):
        est.fit(X)


# ------------------------------------------------------------------ forecasts of multistep_prediction_win steps
@pytest.mark.parametrize("strategy, pred_win, steps", [
    ("recursive", 12, 24), ("multioutput", 12, 24), ("multioutput", 6, 12), (None, 1, 12), (None, 6, 12),
    ("recursive", 2, 0),
])
def test_forecast_past_the_horizon_is_refused_naming_the_settings(co2_monthly, strategy, pred_win, steps):
    est = ridge_on(Flatten(), feature_columns=[0], target_columns=[0], lookback_win=24, pred_win=pred_win,
                   multistep_prediction_strategy=strategy, multistep_prediction_win=steps,
                   store_lookback_history=True).fit(co2_monthly[:480, :1])
    with pytest.raises(ValueError) as refused:
        est.predict()
    said = str(refused.value)
    assert f"multistep_prediction_win={steps}" in said
    if steps > 0:
        assert f"pred_win={pred_win}" in said and f"multistep_prediction_strategy={strategy!r}" in said


@pytest.mark.parametrize("strategy", [None, "multioutput", "recursive"])
def test_forecast_within_the_horizon_gives_the_steps_asked_for(co2_monthly, strategy):
    settings = dict(feature_columns=[0], target_columns=[0], lookback_win=24, pred_win=12,
                    multistep_prediction_strategy=strategy, store_lookback_history=True)
    train = co2_monthly[:480, :1]
    whole = ridge_on(Flatten(), **settings).fit(train).predict().astype(float)
    six = ridge_on(Flatten(), multistep_prediction_win=6, **settings).fit(train).predict().astype(float)
    assert whole.shape == (12, 1) and six.shape == (6, 1)
    np.testing.assert_allclose(six, whole[:6])
    assert np.abs(six[:, 0] - co2_monthly[480:486, 0]).max() < 3


@pytest.mark.parametrize("strategy, pred_win, steps, said", [
    ("recursive", 12, 24, r"multistep_prediction_win=24 asks for 24 steps, but multistep_prediction_strategy='recursive' "
                          r".* needs pred_win=1 \(this forecaster has pred_win=12\)"),
    ("multioutput", 6, 12, r"multistep_prediction_win=12 asks for 12 steps, but a window forecasts pred_win=6 steps at "
                           r"once and multistep_prediction_strategy='multioutput' does not feed forecasts back"),
])
def test_preset_forecasts_and_bounds_past_the_horizon_are_refused(co2_monthly, strategy, pred_win, steps, said):
    preset = FlattenAutoEnsembler([0], [0], 24, pred_win, multistep_prediction_strategy=strategy,
                                  multistep_prediction_win=steps, store_lookback_history=True, n_jobs=1, **QUICK)
    train = co2_monthly[:480, :1]
    preset.fit(train)
    for call in (preset.predict, lambda: preset.predict_proba(train[-24:])):
        with pytest.raises(ValueError, match=said):
            call()


def test_lookback_without_any_input_column_is_refused_by_its_name():
    with pytest.raises(ValueError, match=r"lookback_win must be at least 1: with lookback_win 0 and no look-ahead "
                                         r"column the training windows have no input column"):
        forecaster(lookback=0).fit(hourly_counts()[:, :2])


@pytest.mark.parametrize("strategy, steps", [(None, 1), ("recursive", 3)])
def test_forecasts_without_target_columns_are_refused_in_words(strategy, steps):
    """target_columns=None fits (the window step reads every column as a target) but a forecast
    is laid out one column per target: it was refused in Python's words about len() of None."""
    X = counts_with_hour_of_day()
    est = ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0, 1], None, lookback_win=24,
                                  multistep_prediction_strategy=strategy, multistep_prediction_win=steps).fit(X[:480])
    for kind in (None, "sliding_window"):
        with pytest.raises(ValueError, match=r"target_columns is None: .*target_columns=\[0\]"):
            est.predict(X[400:480], prediction_type=kind)


@pytest.mark.parametrize("as_rows", [lambda a: a.tolist(), lambda a: tuple(map(tuple, a))], ids=["list", "tuple"])
@pytest.mark.parametrize("horizon", [dict(pred_win=6), dict(pred_win=1, multistep_prediction_strategy="recursive",
                                                          multistep_prediction_win=6, look_ahead_fcolumns=[1])])
def test_rows_given_as_a_list_keep_their_lookback_history(as_rows, horizon):
    # The kept history is the latest rows of the list, as of the array it lays out.
    frame = pd.read_csv(pathlib.Path(__file__).resolve().parents[5] / "examples" / "data" / "hourly_load.csv")
    X = frame[["load", "temperature"]].to_numpy(float)[:300]

    def fitted(rows):
        return ZARNTimeSeriesEstimator([("window", Flatten()), ("ridge", Ridge())], [0, 1], [0], lookback_win=24,
                                       store_lookback_history=True, **horizon).fit(rows)

    from_list, from_array = fitted(as_rows(X)), fitted(X)
    assert np.array_equal(from_list.lookback_data_X, from_array.lookback_data_X)
    assert np.allclose(from_list.predict().astype(float), from_array.predict().astype(float))
    assert np.allclose(from_list.predict(as_rows(X[-30:])).astype(float), from_array.predict(X[-30:]).astype(float))
