"""Bagged prediction bounds: PredictiveUncertaintyEstimator."""
import pickle
import subprocess
import sys

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.ensemble import BaggingRegressor
from sklearn.linear_model import LinearRegression

from velmora.utils.messages.messages import Messages
from velmora.zarn.estimators.regression.bagged_bounds import PredictiveUncertaintyEstimator


class Fixed:
    """A fitted base estimator whose prediction for every row is `value` (one value
    per output when a sequence), shaped (m,), (m, 1) or (m, p)."""

    def __init__(self, value, column=False):
        self.value = value
        self.column = column

    def predict(self, X):
        m = len(X)
        v = np.asarray(self.value, dtype=float)
        if v.ndim == 0:
            out = np.full(m, float(v))
            return out.reshape(-1, 1) if self.column else out
        return np.tile(v, (m, 1))


class Given:
    """A fitted base estimator whose prediction is the given array, whatever X is."""

    def __init__(self, prediction):
        self.prediction = prediction

    def predict(self, X):
        return self.prediction


class Bag:
    """A bagging model: its fitted base estimators and a record of fit calls."""

    def __init__(self, *estimators):
        self.estimators_ = list(estimators)
        self.fitted = []

    def fit(self, X, y):
        self.fitted.append((X, y))
        return self


def pooled(values_a, values_b, aggr_type="mean", column=False):
    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [Bag(*[Fixed(v, column) for v in values_a]), Bag(*[Fixed(v, column) for v in values_b])]
    est.aggr_type = aggr_type
    return est


X3 = np.zeros((3, 2))


@pytest.mark.parametrize("aggr_type,expected", [("mean", 7.2), ("median", 3.0)])
def test_predict_pools_every_base_estimator_equally(aggr_type, expected):
    est = pooled([1, 2, 3], [10, 20], aggr_type)
    out = est.predict(X3)
    assert out.shape == (3,)
    np.testing.assert_allclose(out, expected, rtol=0, atol=1e-12)


def test_predict_interval_uses_linear_percentiles():
    out = pooled([1, 2, 3], [10, 20]).predict_interval(X3)
    assert out.shape == (3, 2)
    np.testing.assert_allclose(out, [[1.1, 19.0]] * 3, rtol=0, atol=1e-12)
    np.testing.assert_allclose(pooled([1, 2, 3], [10, 20]).predict_interval(X3, percentile=80)[0],
                               np.percentile([1, 2, 3, 10, 20], [10.0, 90.0]), rtol=0, atol=1e-12)


def test_column_predictions_are_flattened():
    est = pooled([1, 2, 3], [10, 20], column=True)
    assert est.predict(X3).shape == (3,)
    assert est.predict_interval(X3).shape == (3, 2)


def test_two_outputs_are_indexed_by_output_first():
    est = pooled([(1, 100), (2, 200), (3, 300)], [(10, 1000), (20, 2000)])
    assert est.predict(X3).shape == (3, 2)
    np.testing.assert_allclose(est.predict(X3)[0], [7.2, 720.0])
    out = est.predict_interval(X3)
    assert out.shape == (2, 3, 2)
    np.testing.assert_allclose(out[0, 0], [1.1, 19.0], rtol=0, atol=1e-12)
    np.testing.assert_allclose(out[1, 2], [110.0, 1900.0], rtol=0, atol=1e-9)


@pytest.mark.parametrize("aggr_type", ["Mean", None, 1, "median "])
def test_unknown_aggregation_type(aggr_type):
    est = pooled([1, 2, 3], [10, 20], aggr_type)
    with pytest.raises(Exception) as info:
        est.predict(X3)
    assert type(info.value) is Exception
    # the value is inserted as its text, None included
    assert info.value.args == (Messages.get_message(str(aggr_type), message_id="VELMORA0054E"),)
    assert repr(str(aggr_type)) in info.value.args[0]
    assert est.predict_interval(X3).shape == (3, 2)


def test_results_match_numpy_bit_for_bit():
    rng = np.random.default_rng(0)
    values = rng.normal(size=(7, 50))

    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [Bag(*[Given(r) for r in values[:4]]), Bag(*[Given(r) for r in values[4:]])]
    est.aggr_type = "mean"
    np.testing.assert_array_equal(est.predict(X3), np.mean(values, axis=0))
    est.aggr_type = "median"
    np.testing.assert_array_equal(est.predict(X3), np.median(values, axis=0))
    np.testing.assert_array_equal(est.predict_interval(X3, 90),
                                  np.array([np.percentile(values, 5.0, axis=0),
                                            np.percentile(values, 95.0, axis=0)]).T)


def test_two_output_band_matches_numpy_and_bad_percentiles_are_numpys_error():
    rng = np.random.default_rng(2)
    values = rng.normal(size=(6, 4, 3))

    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [Bag(*[Given(b) for b in values])]
    expected = np.array([np.percentile(values, 2.5, axis=0), np.percentile(values, 97.5, axis=0)]).transpose()
    np.testing.assert_array_equal(est.predict_interval(X3), expected)
    with pytest.raises(ValueError):
        est.predict_interval(X3, percentile=300)


def test_fit_refits_every_bagging_model_and_returns_the_estimator():
    est = pooled([1], [2])
    y = np.arange(3.0)
    assert est.fit(X3, y) is est
    for bag in est.bagging_models:
        assert len(bag.fitted) == 1 and bag.fitted[0][0] is X3 and bag.fitted[0][1] is y


def test_with_scikit_learn_bagging():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(80, 3))
    y = X @ [1.0, -2.0, 0.5] + rng.normal(0, 0.1, 80)
    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=4, random_state=0),
                          BaggingRegressor(LinearRegression(), n_estimators=3, random_state=1)]
    est.aggr_type = "mean"
    est.fit(X, y)
    preds = np.array([e.predict(X) for b in est.bagging_models for e in b.estimators_])
    np.testing.assert_allclose(est.predict(X), preds.mean(axis=0), rtol=1e-12)
    band = est.predict_interval(X)
    assert np.all(band[:, 0] <= band[:, 1])
    assert 0.9 < est.score(X, y) <= 1.0


def test_estimator_protocol():
    est = PredictiveUncertaintyEstimator()
    assert isinstance(est, BaseEstimator) and isinstance(est, RegressorMixin)
    assert PredictiveUncertaintyEstimator.__bases__ == (BaseEstimator, RegressorMixin)
    assert PredictiveUncertaintyEstimator.__doc__ == "A Predictive Uncertainty regressor."
    assert est.get_params() == {}
    est.aggr_type = "mean"
    assert not hasattr(clone(est), "aggr_type")
    copy = pickle.loads(pickle.dumps(est))
    assert type(copy) is PredictiveUncertaintyEstimator and copy.aggr_type == "mean"


def test_import_silences_deprecation_and_future_warnings():
    code = (
        "import warnings\n"
        "import velmora.zarn.estimators.regression.bagged_bounds\n"
        "f = warnings.filters\n"
        "print(f[0][0], f[0][2].__name__, f[0][1], f[0][3], f[1][0], f[1][2].__name__)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=None).stdout.split()
    assert out == ["ignore", "FutureWarning", "None", "None", "ignore", "DeprecationWarning"]


def sunspot_band_estimator():
    """Bagged linear autoregressions of yearly sunspot numbers (statsmodels' data set):
    rows of the 6 previous years, the year itself as target."""
    sm = pytest.importorskip("statsmodels.api")
    spots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    lags = np.column_stack([spots[i:len(spots) - 6 + i] for i in range(6)])
    est = PredictiveUncertaintyEstimator()
    est.bagging_models = [BaggingRegressor(LinearRegression(), n_estimators=7, random_state=3)]
    est.fit(lags[:250], spots[6:256])
    return est, lags[250:]


@pytest.mark.parametrize("percentile, error", [(-5, ValueError), (100.5, ValueError), (float("nan"), ValueError),
                                               (1e9, ValueError), ("95", TypeError), (None, TypeError),
                                               ([95], TypeError)])
def test_percentiles_outside_0_to_100_or_not_numbers_are_refused_naming_percentile(percentile, error):
    est, held = sunspot_band_estimator()
    with pytest.raises(error, match=r"^percentile must be"):
        est.predict_interval(held, percentile=percentile)


@pytest.mark.parametrize("percentile", [0, 0.0, 50, np.float32(80), np.int64(95), 100])
def test_percentiles_from_0_to_100_give_ordered_bands_that_widen_with_the_level(percentile):
    est, held = sunspot_band_estimator()
    band = est.predict_interval(held, percentile=percentile)
    assert band.shape == (len(held), 2) and (band[:, 0] <= band[:, 1]).all()
    assert (np.diff(band, axis=1)[:, 0] <= np.diff(est.predict_interval(held, 100), axis=1)[:, 0] + 1e-12).all()
