"""T2RForecaster: a linear or differenced trend plus a windowed linear residual model
(one regression per horizon step on the past values of the residual and the exogenous
columns); new data are the rows that follow the training rows."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from velmora.deps.zarn.time_series.models.T2RForecaster import T2RForecaster


def seasonal(n, period=12, seed=0, noise=0.3):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    y = 5.0 + 0.4 * t + 6.0 * np.sin(2 * np.pi * t / period) + rng.normal(0, noise, n)
    exog = rng.normal(0, 1, n)
    return np.column_stack([y, exog])


@pytest.mark.parametrize("trend", ["Linear", "Difference"])
def test_a_straight_line_is_forecast_exactly(trend):
    t = np.arange(40.0)
    X = (3.0 + 2.0 * t)[:, None]
    m = T2RForecaster(trend=trend, lookback_win=2, pred_win=4).fit(X)
    assert m.predict().shape == (4, 1)
    np.testing.assert_allclose(m.predict().ravel(), 3.0 + 2.0 * np.arange(40, 44), atol=1e-8)
    # New rows continue the training rows: forecasts follow the last new row.
    new = (3.0 + 2.0 * np.arange(40, 45.0))[:, None]
    np.testing.assert_allclose(m.predict(X=new).ravel(), 3.0 + 2.0 * np.arange(45, 49), atol=1e-8)
    np.testing.assert_allclose(m.predict_interval(), np.column_stack([m.predict(), m.predict()]), atol=1e-6)


def test_auto_lookback_spans_the_season_and_forecasts_it():
    X = seasonal(240)
    m = T2RForecaster(target_columns=[0], feature_columns=[0, 1], pred_win=6)
    assert m.i_lookback_win == "auto"  # readable before fitting
    m.fit(X[:200])
    assert m.i_lookback_win == 12 and m.lookback_win == "auto"
    err = np.abs(m.predict().ravel() - X[200:206, 0])
    assert err.max() < 2.0


@pytest.mark.parametrize("trend", ["Linear", "Difference"])
def test_sliding_predictions_agree_with_forecasts_from_new_rows(trend):
    X = seasonal(150, seed=3)
    m = T2RForecaster(trend=trend, feature_columns=[0, 1], lookback_win=5, pred_win=3).fit(X[:120])
    new = X[120:130]
    one = m.predict_sliding_window(new)
    multi = m.predict_multi_step_sliding_window(new, 3)
    assert one.shape == (10,) and multi.shape == (10, 3)
    np.testing.assert_allclose(multi[:, 0], one)
    np.testing.assert_allclose(one[0], m.predict()[0, 0])
    for r in (1, 4, 9):
        np.testing.assert_allclose(multi[r], m.predict(X=new[:r]).ravel())
    assert m.predict_multi_step_sliding_window(new, 2).shape == (10, 2)


def test_intervals_surround_the_forecast_and_widen_little_by_little():
    X = seasonal(200, noise=1.0)
    m = T2RForecaster(feature_columns=[0, 1], lookback_win=12, pred_win=4).fit(X[:180])
    bounds = m.predict_interval()
    mean = m.predict().ravel()
    assert bounds.shape == (4, 2)
    assert np.all(bounds[:, 0] < mean) and np.all(mean < bounds[:, 1])
    np.testing.assert_allclose(bounds.mean(axis=1), mean)
    # The target alone: exogenous columns are held at their last training values.
    assert m.predict_interval(X[180:185, 0]).shape == (4, 2)
    np.testing.assert_allclose(m.predict_interval(X[180:185]).mean(axis=1), m.predict(X=X[180:185]).ravel())


def test_exogenous_columns_are_read_through_their_past():
    rng = np.random.default_rng(1)
    n = 300
    e = rng.normal(0, 1, n)
    y = np.zeros(n)
    y[1:] = 3.0 * e[:-1]  # the target is the previous exogenous value
    X = np.column_stack([y, e])
    with_exog = T2RForecaster(feature_columns=[0, 1], lookback_win=1, pred_win=1).fit(X[:250])
    without = T2RForecaster(lookback_win=1, pred_win=1).fit(X[:250])
    truth = X[251:290, 0]
    err_with = np.abs(with_exog.predict_sliding_window(X[250:290])[1:] - truth).max()
    err_without = np.abs(without.predict_sliding_window(X[250:290, :1])[1:] - truth).max()
    assert err_with < 0.2 * err_without


def test_future_rows_are_checked_though_not_read():
    X = np.column_stack([seasonal(120), np.cos(np.arange(120.0))])
    m = T2RForecaster(feature_columns=[0, 1], lookback_win=4, pred_win=3).fit(X)
    assert np.array_equal(m.predict(supporting_features=np.ones((3, 1))), m.predict())
    for rows, match in [(np.ones((2, 1)), r"must have shape \(3, 1\).*got \(2, 1\)"),
                        (np.array([[1.0], [np.nan], [1.0]]), r"holds NaN at row 1, column 0")]:
        with pytest.raises(ValueError, match=match):
            m.predict(supporting_features=rows)


@pytest.mark.parametrize("kw, text", [
    (dict(trend="linear"), "trend must be"),
    (dict(residual="Ridge"), "residual must be"),
    (dict(pred_win=0), "pred_win must be a positive integer"),
    (dict(pred_win=2.0), "pred_win must be a positive integer"),
    (dict(lookback_win=0), "lookback_win must be a positive integer"),
    (dict(lookback_win="AUTO"), "lookback_win must be a positive integer"),
    (dict(target_columns=[0, 1]), "exactly one column"),
    (dict(lookback_win=10, pred_win=12), "too few rows to fit"),
    (dict(trend="Difference", lookback_win=8, pred_win=12), "need at least 21 rows, got 20"),
])
def test_bad_parameters_are_refused_at_fit(kw, text):
    with pytest.raises(ValueError, match=text):
        T2RForecaster(**kw).fit(np.arange(20.0)[:, None])


@pytest.mark.parametrize("integer", [np.int64, np.int32, np.uint8], ids=["int64", "int32", "uint8"])
def test_windows_of_any_integer_type_act_as_ints(integer):
    X = seasonal(150)
    plain = T2RForecaster(lookback_win=12, pred_win=4).fit(X)
    model = T2RForecaster(lookback_win=integer(12), pred_win=integer(4)).fit(X)
    np.testing.assert_array_equal(model.predict(), plain.predict())
    np.testing.assert_array_equal(model.predict_multi_step_sliding_window(X[-20:], integer(3)),
                                  plain.predict_multi_step_sliding_window(X[-20:], 3))


def test_bad_data_and_unfitted_use_are_refused():
    X = seasonal(60)
    with pytest.raises(ValueError, match="NaN or infinite"):
        T2RForecaster().fit(np.where(np.arange(60)[:, None] == 5, np.nan, X))
    with pytest.raises(ValueError, match="too few rows to fit: horizon 12"):
        T2RForecaster().fit(X[:12, :1])
    with pytest.raises(NotFittedError):
        T2RForecaster().predict()
    m = T2RForecaster(lookback_win=3, pred_win=2).fit(X[:, :1])
    with pytest.raises(ValueError, match="exceeds the fitted horizon 2"):
        m.predict_multi_step_sliding_window(X[:5, :1], 3)
    with pytest.raises(ValueError, match="NaN or infinite"):
        m.predict_sliding_window(np.array([[1.0], [np.inf]]))
    assert m.predict_sliding_window(np.empty((0, 1))).shape == (0,)


def test_params_clone_and_pickle_keep_the_model():
    X = seasonal(100)
    m = T2RForecaster(trend="Difference", target_columns=[0], feature_columns=[0, 1], lookback_win=4, pred_win=3)
    assert m.get_params() == dict(trend="Difference", target_columns=[0], feature_columns=[0, 1], residual="Linear",
                                  lookback_win=4, pred_win=3)
    m.fit(X)
    c = clone(m)
    assert c.get_params() == m.get_params() and not hasattr(c, "residual_coef_")
    for protocol in (0, 4):
        back = pickle.loads(pickle.dumps(m, protocol))
        np.testing.assert_array_equal(back.predict(), m.predict())
        np.testing.assert_array_equal(back.predict_sliding_window(X[:7]), m.predict_sliding_window(X[:7]))
