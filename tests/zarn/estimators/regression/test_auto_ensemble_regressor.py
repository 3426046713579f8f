"""EnsembleRegressor: the automatic ensemble behind the windowed forecasters' final step
(search of a DAG on a time-ordered holdout, voting or stacked leaders, bagged bounds)."""
import logging
import pickle
import time

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import BaggingRegressor, GradientBoostingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.multioutput import MultiOutputRegressor
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.utils.estimator_checks import check_estimator
from sklearn.utils.validation import check_is_fitted

import velmora.zarn.estimators.regression.auto_ensemble_regressor as aer
from velmora.zarn.estimators.regression import EnsembleRegressor
from velmora.zarn.joint_optimizers.auto import ForecastSweep

LOGGER_NAME = aer.__name__


def linear_data(n=120, features=4, outputs=None, seed=0, noise=0.05):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, features))
    coef = rng.normal(size=(features,) if outputs is None else (features, outputs))
    return X, X @ coef + noise * rng.normal(size=(n,) if outputs is None else (n, outputs))


def small(**kw):
    """An ensemble over a quick DAG, for the tests that are not about the DAG."""
    kw.setdefault("stages", [[("linearregression", LinearRegression()), ("ridge", Ridge()), ("dummy", DummyRegressor())]])
    kw.setdefault("n_estimators_for_pred_interval", 6)
    return EnsembleRegressor(**kw)


class Recorder(RegressorMixin, BaseEstimator):
    """Linear regression that remembers the first column of every X it is fitted on."""

    seen = []

    def __init__(self, delay=0.0, fail=False):
        self.delay = delay
        self.fail = fail

    def fit(self, X, y):
        if self.fail:
            raise ValueError("this regressor always fails")
        time.sleep(self.delay)
        Recorder.seen.append(np.asarray(X)[:, 0].copy())
        self.model_ = LinearRegression().fit(X, y)
        return self

    def predict(self, X):
        return self.model_.predict(X)


# ------------------------------------------------------------ the calls the forecasters make


@pytest.mark.parametrize(
    "cls, options",
    [
        # The keywords of the regressor preparation: "AutoEnsemble" ...
        (EnsembleRegressor, dict(total_execution_time=2, execution_time_per_pipeline=1,
                                 execution_platform="spark_node_random_search", n_leaders_for_ensemble=2,
                                 n_estimators_for_pred_interval=5, max_samples_for_pred_interval=1.0,
                                 ensemble_type="voting")),
        # ... and "AutoRegressor"; both with and without stages ("default" passes none).
        (ForecastSweep, dict(total_execution_time=2, execution_time_per_pipeline=1,
                             execution_platform="spark_node_random_search")),
    ],
)
@pytest.mark.parametrize("with_stages", [True, False])
def test_keywords_of_the_regressor_preparation_build_a_working_estimator(cls, options, with_stages):
    if with_stages:
        options = dict(options, stages=[[("skipscaling", "passthrough"), ("standardscaler", StandardScaler())],
                                        [("linearregression", LinearRegression())]])
    est = cls(**options)
    assert isinstance(est, BaseEstimator)
    for key, value in options.items():
        assert est.get_params()[key] is value
    X, y = linear_data()
    assert est.fit(X, y) is est
    assert est.predict(X[:5]).shape == (5,)
    assert np.allclose(est.predict(X[:5]), y[:5], atol=0.3)


def test_bounds_read_as_the_windowed_forecaster_reads_them():
    # The forecaster transposes the result and takes index 0 as lower, 1 as upper.
    X, y = linear_data()
    est = small().fit(X, y)
    p = est.predict_proba(X[:7]).T
    lower, upper = p[0], p[1]
    assert lower.shape == upper.shape == (7,)
    assert np.all(lower <= est.predict(X[:7])) and np.all(est.predict(X[:7]) <= upper)

    X, Y = linear_data(outputs=3)
    est = small().fit(X, Y)
    p = est.predict_proba(X[:7]).T
    assert p.shape == (2, 7, 3)  # lower and upper: one row per window, one column per output
    assert np.all(p[0] <= est.predict(X[:7])) and np.all(est.predict(X[:7]) <= p[1])


@pytest.mark.parametrize(
    "y_shape, predict_shape, bounds_shape",
    [((120,), (9,), (9, 2)), ((120, 1), (9, 1), (9, 2)), ((120, 3), (9, 3), (3, 9, 2))],
)
def test_output_shapes_follow_y(y_shape, predict_shape, bounds_shape):
    X, Y = linear_data(outputs=3)
    y = Y[:, 0] if len(y_shape) == 1 else Y[:, : y_shape[1]]
    est = small().fit(X, y)
    assert est.predict(X[:9]).shape == predict_shape
    assert est.predict_proba(X[:9]).shape == bounds_shape
    assert est.predict(X[:0]).shape == (0,) + predict_shape[1:]
    assert est.predict_proba(X[:0]).shape == bounds_shape[:-2] + (0, 2)


def test_bounds_are_percentiles_of_the_bagged_predictions_widened_to_the_point():
    X, Y = linear_data(outputs=2, noise=1.0)
    est = small(n_leaders_for_ensemble=2, n_estimators_for_pred_interval=7).fit(X, Y)
    # The seven bagged copies are dealt out to the two leaders: 4 and 3.
    assert [len(b.estimators_) for b in est.interval_models_] == [4, 3]
    assert all(isinstance(b, BaggingRegressor) for b in est.interval_models_)
    pool = np.array([m.predict(X[:, f]) for b in est.interval_models_
                     for m, f in zip(b.estimators_, b.estimators_features_)])
    point = est.predict(X)
    for percentile in (95, 50, 100):
        low = np.minimum(np.percentile(pool, (100 - percentile) / 2, axis=0), point)
        high = np.maximum(np.percentile(pool, 100 - (100 - percentile) / 2, axis=0), point)
        got = est.predict_interval(X, percentile=percentile)
        np.testing.assert_allclose(got[..., 0], low.T, rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(got[..., 1], high.T, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(est.predict_proba(X), est.predict_interval(X, 95))


# ------------------------------------------------------------ the search


def test_the_best_pipelines_on_the_newest_rows_lead():
    X, y = linear_data()
    est = small(n_leaders_for_ensemble=2).fit(X, y)
    assert set(est.leader_names_) == {"linearregression", "ridge"}
    scores = [score for _, score, _ in est.leaderboard_]
    assert scores == sorted(scores) and len(scores) == 3
    assert est.leaderboard_[-1][0] == "dummy"
    assert est.holdout_size_ == 24  # the newest fifth of 120 rows


def test_candidates_learn_from_the_older_rows_and_leaders_from_every_row():
    Recorder.seen = []
    X, y = linear_data(n=50)
    X[:, 0] = np.arange(50)  # the first column tells the row
    est = EnsembleRegressor(stages=[[("recorder", Recorder())]], n_estimators_for_pred_interval=0).fit(X, y)
    evaluation, refit = Recorder.seen
    np.testing.assert_array_equal(evaluation, np.arange(40))
    np.testing.assert_array_equal(refit, np.arange(50))
    assert est.holdout_size_ == 10


def test_the_paths_of_the_dag_become_pipelines():
    X, y = linear_data()
    stages = [[("skipscaling", "passthrough"), ("standardscaler", StandardScaler())],
              [("linearregression", LinearRegression()), ("dummy", DummyRegressor())]]
    est = EnsembleRegressor(stages=stages, n_leaders_for_ensemble=4).fit(X, y)
    assert sorted(name for name, _, _ in est.leaderboard_) == [
        "skipscaling -> dummy", "skipscaling -> linearregression",
        "standardscaler -> dummy", "standardscaler -> linearregression"]
    assert all(isinstance(p, Pipeline) for p in est.leaders_)
    assert [name for name, _ in est.leaders_[0].steps][0] in ("skipscaling", "standardscaler")
    # The DAG's own estimators are shared objects: they stay unfitted.
    for stage in stages:
        for _, step in stage:
            if step != "passthrough":
                with pytest.raises(NotFittedError):
                    check_is_fitted(step)


def test_single_output_regressors_are_wrapped_for_several_outputs():
    X, Y = linear_data(n=80, outputs=3)
    est = EnsembleRegressor(stages=[[("gbr", GradientBoostingRegressor(n_estimators=20, random_state=0))]],
                            n_estimators_for_pred_interval=2).fit(X, Y)
    assert isinstance(est.leaders_[0].steps[-1][1], MultiOutputRegressor)
    assert est.predict(X[:4]).shape == (4, 3)
    assert est.predict_proba(X[:4]).shape == (3, 4, 2)


def test_total_budget_stops_the_search_after_the_first_pipeline():
    X, y = linear_data(n=40)
    stages = [[("slow%d" % i, Recorder(delay=0.3)) for i in range(4)]]
    est = EnsembleRegressor(stages=stages, total_execution_time=0.1 / 60, n_estimators_for_pred_interval=0)
    est.fit(X, y)
    assert len(est.leaderboard_) == 1  # 0.1 s budget: no second pipeline starts


def test_pipelines_over_the_per_pipeline_budget_do_not_lead_unless_all_are():
    X, y = linear_data(n=60, noise=0.01)
    # Wide margins (1 s against 0.5 s): a busy machine must not make the quick one overrun.
    stages = [[("slow_good", Recorder(delay=1.0)), ("fast_poor", DummyRegressor())]]
    est = EnsembleRegressor(stages=stages, execution_time_per_pipeline=0.5 / 60, n_estimators_for_pred_interval=0)
    assert est.fit(X, y).leader_names_ == ["fast_poor"]
    est = EnsembleRegressor(stages=[stages[0][:1]], execution_time_per_pipeline=0.5 / 60,
                            n_estimators_for_pred_interval=0)
    assert est.fit(X, y).leader_names_ == ["slow_good"]


def test_a_failing_pipeline_is_left_out_with_a_warning(caplog):
    X, y = linear_data()
    stages = [[("broken", Recorder(fail=True)), ("linearregression", LinearRegression())]]
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        est = EnsembleRegressor(stages=stages, n_leaders_for_ensemble=2).fit(X, y)
    assert est.leader_names_ == ["linearregression"]
    assert any("broken failed and is left out: ValueError: this regressor always fails" in r.getMessage()
               for r in caplog.records)


def test_when_every_pipeline_fails_the_first_failure_is_raised():
    X, y = linear_data()
    with pytest.raises(ValueError, match="always fails"):
        EnsembleRegressor(stages=[[("a", Recorder(fail=True)), ("b", Recorder(fail=True))]]).fit(X, y)


def test_stacked_leaders_get_non_negative_weights():
    X, Y = linear_data(outputs=2)
    est = small(n_leaders_for_ensemble=2, ensemble_type="stacked").fit(X, Y)
    assert est.ensemble_type_ == "stacked"
    assert est.weights_.shape == (2, 2) and np.all(est.weights_ >= 0)
    assert est.intercepts_.shape == (2,)
    leaders = np.array([m.predict(X[:5]) for m in est.leaders_])
    np.testing.assert_allclose(est.predict(X[:5]),
                               np.einsum("lnk,lk->nk", leaders, est.weights_) + est.intercepts_, rtol=1e-12)


def test_stacking_falls_back_to_voting_without_enough_holdout_rows():
    X, y = linear_data(n=12)  # a holdout of 2 rows for 3 leaders
    est = small(n_leaders_for_ensemble=3, ensemble_type="stacked").fit(X, y)
    assert est.ensemble_type_ == "voting"
    np.testing.assert_allclose(est.predict(X), np.mean([m.predict(X) for m in est.leaders_], axis=0))


@pytest.mark.parametrize("n", [1, 2])
def test_too_few_rows_for_a_holdout_keep_the_first_pipelines_that_fit(n):
    X, y = linear_data(n=n)
    est = small(n_leaders_for_ensemble=2).fit(X, y)
    assert est.holdout_size_ == 0 and len(est.leaders_) == 2
    assert all(score is None for _, score, _ in est.leaderboard_)
    assert np.all(np.isfinite(est.predict(X)))


def test_without_stages_the_default_dag_is_searched_and_said(caplog):
    X, y = linear_data()
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        est = EnsembleRegressor(n_leaders_for_ensemble=8, n_estimators_for_pred_interval=0).fit(X, y)
    assert sorted(name for name, _, _ in est.leaderboard_) == sorted(
        f"{scaling} -> {regressor}" for scaling in ("skipscaling", "standardscaler")
        for regressor in ("linearregression", "ridge", "kneighborsregressor", "extratreesregressor"))
    assert "EnsembleRegressor: no stages given; the default DAG is searched" in caplog.messages


def test_the_platform_is_reported_once_per_process(caplog, monkeypatch):
    monkeypatch.setattr(aer, "_REPORTED_PLATFORMS", set())
    X, y = linear_data()
    with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
        small(execution_platform="spark_node_random_search").fit(X, y)
        small(execution_platform="spark_node_random_search").fit(X, y)
    lines = [r.getMessage() for r in caplog.records if "locally" in r.getMessage()]
    assert lines == ["EnsembleRegressor runs its search locally in this process "
                     "(execution_platform='spark_node_random_search')"]


@pytest.mark.parametrize(
    "options, message",
    [
        (dict(total_execution_time=0), "total_execution_time must be a positive number of minutes"),
        (dict(execution_time_per_pipeline="1"), "execution_time_per_pipeline must be a positive number"),
        (dict(n_leaders_for_ensemble=0), "n_leaders_for_ensemble must be an integer of at least 1"),
        (dict(n_leaders_for_ensemble=2.0), "n_leaders_for_ensemble must be an integer"),
        (dict(n_estimators_for_pred_interval=-1), "n_estimators_for_pred_interval must be an integer of at least 0"),
        (dict(max_samples_for_pred_interval=1.5), "max_samples_for_pred_interval must be a row count"),
        (dict(ensemble_type="Voting"), "ensemble_type must be 'voting' or 'stacked'"),
        (dict(stages=[]), "stages must be a list of stages"),
        (dict(stages=[[]]), "stages must be a list of stages"),
        (dict(stages=[[LinearRegression()]]), "stages must be a list of stages"),
    ],
)
def test_settings_are_checked_before_the_search(options, message):
    X, y = linear_data()
    with pytest.raises(ValueError, match=message):
        EnsembleRegressor(**options).fit(X, y)


def test_prediction_errors():
    X, y = linear_data()
    with pytest.raises(NotFittedError):
        small().predict(X)
    est = small(n_estimators_for_pred_interval=0).fit(X, y)
    with pytest.raises(ValueError, match="X has 3 features, but EnsembleRegressor is expecting 4"):
        est.predict(X[:, :3])
    with pytest.raises(ValueError, match="no bagged models for prediction bounds"):
        est.predict_proba(X)
    with pytest.raises(ValueError, match="percentile must be a number in"):
        small().fit(X, y).predict_interval(X, percentile=0)
    with pytest.raises(ValueError, match="y contains NaN"):
        small().fit(X, np.where(np.arange(len(y)) == 3, np.nan, y))


# ------------------------------------------------------------ estimator protocol


@pytest.mark.parametrize("cls", [EnsembleRegressor, ForecastSweep])
def test_clone_get_params_and_pickle(cls):
    X, Y = linear_data(outputs=2)
    est = cls(stages=[[("linearregression", LinearRegression()), ("ridge", Ridge())]], total_execution_time=0.5,
              n_estimators_for_pred_interval=3)
    params = est.get_params()
    assert params["total_execution_time"] == 0.5 and params["execution_platform"] == "spark_node_random_search"
    copy = clone(est)
    assert copy.get_params()["stages"][0][0][0] == "linearregression"
    assert copy.get_params()["stages"][0][0][1] is not params["stages"][0][0][1]
    est.fit(X, Y)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        back = pickle.loads(pickle.dumps(est, protocol=protocol))
        np.testing.assert_array_equal(back.predict(X), est.predict(X))
        np.testing.assert_array_equal(back.predict_proba(X), est.predict_proba(X))
    with pytest.raises(NotFittedError):
        clone(est).predict(X)
    assert est.set_params(n_estimators_for_pred_interval=4) is est


def test_scikit_learn_estimator_checks():
    est = EnsembleRegressor(stages=[[("ridge", Ridge())]], n_estimators_for_pred_interval=2)
    check_estimator(est, expected_failed_checks={
        "check_regressors_no_decision_function": "predict_proba gives the prediction bounds the forecasters use"})


# ------------------------------------------------------------ end to end with the window steps


@pytest.mark.parametrize("targets", [1, 2])
def test_flatten_and_ensemble_forecast_a_seasonal_series(targets):
    from velmora.zarn.transformers.preprocessing.ts_transformer import Flatten

    lookback, horizon, period = 24, 6, 12
    t = np.arange(260)
    clean = np.stack([10 + 0.02 * t + 3 * np.sin(2 * np.pi * t / period),
                      5 - 2 * np.cos(2 * np.pi * t / period)], axis=1)[:, :targets]
    series = clean + 0.1 * np.random.default_rng(0).normal(size=clean.shape)
    train = series[:240]
    columns = list(range(targets))
    flat = Flatten(feature_col_index=columns, target_col_index=columns, lookback_win=lookback, pred_win=horizon,
                   look_ahead_fcol_index=[])
    Xt, yt = flat.fit_transform(train)
    est = EnsembleRegressor(n_leaders_for_ensemble=3, n_estimators_for_pred_interval=9).fit(Xt, yt)

    # The last window of the training rows and placeholder rows for the horizon: one window.
    Xf, _ = flat.transform(np.vstack([train[-lookback:], np.zeros((horizon, targets))]))
    forecast = est.predict(Xf)
    assert forecast.shape == (1, horizon * targets)
    forecast = forecast.reshape(horizon, targets)  # target t of step j at j * T + t
    assert np.all(np.isfinite(forecast))
    assert np.max(np.abs(forecast - clean[240:240 + horizon])) < 0.5  # amplitudes of 2 and 3

    bounds = est.predict_proba(Xf)
    assert bounds.shape == (horizon * targets, 1, 2)
    lower, upper = bounds.T  # as the windowed forecaster reads them: (windows, outputs) each
    assert np.all(lower <= est.predict(Xf)) and np.all(est.predict(Xf) <= upper)
