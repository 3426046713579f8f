"""Steps of the pipeline forecaster: XYScaler (fit, then transform(X, y); inverse on
predictions), the DualTransformer base, TSColumnTransformer (new columns after the old
ones) and the state-space marker, as the forecaster calls them."""
import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from velmora.deps.zarn.preprocessing.transformer import DualTransformer, XYScaler
from velmora.deps.zarn.preprocessing.ts_column_transformer import TSColumnTransformer
from velmora.deps.zarn.preprocessing.ts_transformer import TargetTransformer
from velmora.deps.zarn.time_series.models.base import StateSpaceEstimator


@pytest.fixture
def frame():
    rng = np.random.default_rng(5)
    values = rng.normal(loc=[10.0, -3.0, 100.0], scale=[2.0, 0.5, 20.0], size=(40, 3))
    stamps = np.array(["t%02d" % k for k in range(40)], dtype=object)
    return values, np.column_stack([stamps, values.astype(object)])


def test_xyscaler_scales_roles_keeps_other_columns_and_inverts(frame):
    values, X = frame
    s = XYScaler(feature_columns=[1, 2], target_columns=[3])
    assert s.fit(X, None) is s and not hasattr(s, "fit_transform")
    Xt, yt = s.transform(X, None)
    assert yt is None and Xt.dtype == object and list(Xt[:, 0]) == list(X[:, 0])
    scaled = Xt[:, 1:].astype(float)
    np.testing.assert_allclose(scaled.mean(axis=0), 0.0, atol=1e-12)
    np.testing.assert_allclose(scaled.std(axis=0), 1.0)
    np.testing.assert_array_equal(X[:, 1:].astype(float), values)  # the caller's array is untouched
    # Predictions of the one target column come back on its scale, whatever their shape.
    pred = scaled[:, 2]
    np.testing.assert_allclose(s.inverse_transform(pred), values[:, 2])
    np.testing.assert_allclose(s.inverse_transform(pred.reshape(-1, 4)), values[:, 2].reshape(-1, 4))


def test_xyscaler_inverse_reads_runs_of_targets_and_scales_y(frame):
    values, _ = frame
    s = XYScaler(feature_columns=[0], target_columns=[2, 1]).fit(values, values[:, :1])
    Xt, yt = s.transform(values, values[:, :1])
    np.testing.assert_allclose(yt, Xt[:, :1])
    # Two steps of the two targets side by side: (t2, t1, t2, t1).
    pred = np.column_stack([Xt[:, 2], Xt[:, 1], Xt[:, 2], Xt[:, 1]])
    back = s.inverse_transform(pred)
    np.testing.assert_allclose(back, np.column_stack([values[:, 2], values[:, 1]] * 2))
    with pytest.raises(ValueError, match="not a multiple of the 2 target columns"):
        s.inverse_transform(np.zeros(3))


def test_xyscaler_edges():
    X = np.column_stack([np.ones(5), [1.0, np.nan, 3.0, 4.0, 5.0]])
    s = XYScaler().fit(X)
    Xt, _ = s.transform(X)
    np.testing.assert_array_equal(Xt[:, 0], 0.0)  # a constant column keeps scale 1
    assert np.isnan(Xt[1, 1]) and np.isfinite(Xt[[0, 2, 3, 4], 1]).all()
    with pytest.raises(NotFittedError):
        XYScaler().transform(X)
    with pytest.raises(ValueError, match="fitted without y"):
        s.transform(X, np.ones(5))


def test_dual_and_target_bases_leave_the_inverse_to_subclasses():
    for base in (DualTransformer, TargetTransformer):
        with pytest.raises(NotImplementedError):
            base().inverse_transform(np.zeros(2))
    assert issubclass(XYScaler, DualTransformer) and not issubclass(XYScaler, TargetTransformer)


def test_column_transformer_appends_new_columns_after_the_old_ones(frame):
    values, X = frame
    ct = TSColumnTransformer(transformers=[("sq", FunctionTransformer(np.square), [1]),
                                           ("std", StandardScaler(), [2, 3])])
    out = ct.fit_transform(X, None)
    assert not isinstance(out, tuple) and out.shape == (40, 7)
    assert list(out[:, 0]) == list(X[:, 0])
    np.testing.assert_allclose(out[:, 4].astype(float), values[:, 0] ** 2)
    np.testing.assert_allclose(out[:, 5:].astype(float), StandardScaler().fit_transform(values[:, 1:]))
    assert ct.transformers[1][1] is not ct.transformers_[1][1]  # fitted clones, the given ones untouched
    np.testing.assert_array_equal(ct.transform(X)[:, :4], X)
    assert TSColumnTransformer().fit_transform(values).shape == values.shape


def test_state_space_marker_combines_with_estimators():
    class Model(BaseEstimator, StateSpaceEstimator):
        def __init__(self, order=1):
            self.order = order

    m = Model(order=3)
    assert isinstance(m, StateSpaceEstimator) and clone(m).get_params() == {"order": 3}


@pytest.mark.parametrize("make", [
    lambda: XYScaler(feature_columns=[0], target_columns=[1], with_std=False),
    lambda: TSColumnTransformer(transformers=[("s", StandardScaler(), [0])]),
    lambda: DualTransformer(),
    lambda: StateSpaceEstimator(),
])
def test_clone_params_pickle(frame, make):
    est = make()
    if hasattr(est, "get_params"):
        assert clone(est).get_params().keys() == est.get_params().keys()
    if hasattr(est, "fit"):
        est.fit(frame[0])
    restored = pickle.loads(pickle.dumps(est))
    assert type(restored) is type(est)
    if hasattr(est, "transform"):
        a, b = est.transform(frame[0]), restored.transform(frame[0])
        np.testing.assert_array_equal(np.asarray(a[0] if isinstance(a, tuple) else a, dtype=float),
                                      np.asarray(b[0] if isinstance(b, tuple) else b, dtype=float))
