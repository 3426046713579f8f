"""ForecastSweep: the automatic regression search that keeps the single best pipeline."""
import numpy as np
import pytest
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression
from sklearn.utils.estimator_checks import check_estimator
from sklearn.linear_model import Ridge

from velmora.zarn.estimators.regression import EnsembleRegressor
from velmora.zarn.joint_optimizers.auto import ForecastSweep
from velmora.zarn.joint_optimizers.auto.forecast_sweep import ForecastSweep as FromModule


def data(n=100):
    rng = np.random.default_rng(3)
    X = rng.normal(size=(n, 3))
    return X, X @ np.array([1.0, -2.0, 0.5]) + 0.1 * rng.normal(size=n)


def test_keeps_the_best_pipeline_only():
    assert ForecastSweep is FromModule
    X, y = data()
    est = ForecastSweep(stages=[[("dummy", DummyRegressor()), ("linearregression", LinearRegression())]]).fit(X, y)
    assert est.leader_names_ == ["linearregression"]
    assert len(est.leaderboard_) == 2
    np.testing.assert_allclose(est.predict(X), est.leaders_[0].predict(X))
    bounds = est.predict_proba(X[:4])
    assert bounds.shape == (4, 2) and np.all(bounds[:, 0] <= bounds[:, 1])


def test_is_not_an_ensemble_regressor():
    # The windowed forecaster asks for bounds only from an EnsembleRegressor final step.
    assert not isinstance(ForecastSweep(), EnsembleRegressor)


@pytest.mark.parametrize("method", ["predict", "predict_proba"])
def test_prediction_needs_rows(method):
    X, y = data()
    est = ForecastSweep(stages=[[("linearregression", LinearRegression())]]).fit(X, y)
    with pytest.raises(ValueError, match="X is None"):
        getattr(est, method)(None)


def test_scikit_learn_estimator_checks():
    check_estimator(ForecastSweep(stages=[[("ridge", Ridge())]], n_estimators_for_pred_interval=2),
                    expected_failed_checks={
                        "check_regressors_no_decision_function": "predict_proba gives prediction bounds"})
