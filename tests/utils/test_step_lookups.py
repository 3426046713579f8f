"""Where a pipeline asks whether a step or an estimator has an attribute, only an
AttributeError means it has none: any other failure of the lookup (a property that raises)
reaches the caller instead of sending the call down the path for objects without it."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator

from velmora.utils.accuracy_ledger import Accuracy_ledger
from velmora.utils.horizon_chain import HorizonChain
from velmora.zarn.estimators.time_series.models.lagwise_models import ZARNTimeSeriesEstimator


def failing(name, error):
    """A property `name` whose read raises `error` (until a value is set on it)."""

    def get(self):
        if name in self.__dict__.get("_set", {}):
            return self.__dict__["_set"][name]
        raise error

    def put(self, value):
        self.__dict__.setdefault("_set", {})[name] = value

    return property(get, put)


class Step(BaseEstimator):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return np.asarray(X, dtype=float) * 2

    def predict(self, X=None, **kw):
        return np.zeros((1, 1))


def step_with(name, error):
    return type("Broken", (Step,), {name: failing(name, error)})()


def chain_adjusting(error):
    c = HorizonChain([("a", step_with("_adjust_indices", error)), ("f", Step())], feature_columns=[0],
                     target_columns=[0])
    c._adjust_indices(target_columns=[0], feature_columns=[0])
    return c.target_columns


def chain_restored(error):
    broken = type("Restored", (HorizonChain,), {"is_exogenous_pipeline_": failing("is_exogenous_pipeline_", error)})
    state = HorizonChain([("f", Step())], feature_columns=[0], target_columns=[0]).__getstate__()
    state.pop("is_exogenous_pipeline_")
    c = broken.__new__(broken)
    c.__setstate__(state)
    return c.is_exogenous_pipeline_


def windowed_fit_transform(error):
    est = ZARNTimeSeriesEstimator(steps=[("t", step_with("fit_transform", error)), ("f", Step())],
                                  feature_columns=[0], target_columns=[0])
    est.transformer_steps = [est.steps[0][1]]
    Xt, _ = est._data_fit_transform(np.ones((3, 1)))
    return Xt.tolist()


def windowed_adjusting(error):
    est = ZARNTimeSeriesEstimator(steps=[("t", step_with("_adjust_indices", error)), ("f", Step())],
                                  feature_columns=[0], target_columns=[0])
    est.transformer_steps = [est.steps[0][1]]
    est._adjust_indices(target_columns=[1], feature_columns=[1])
    return est.target_columns


def ledger_names(error):
    est = type("Est", (), {"named_steps": failing("named_steps", error), "short_name": "SVM",
                           "is_exogenous_pipeline_": False})()
    return Accuracy_ledger.get_names_from_ozmo_estimator(est)


@pytest.mark.parametrize("site, without", [
    (chain_adjusting, [0]),                           # the step passed over
    (chain_restored, False),                          # the flag inferred as for an older pickle
    (windowed_fit_transform, [[2.0], [2.0], [2.0]]),  # fit, then transform
    (windowed_adjusting, [1]),                        # the step passed over
    (ledger_names, ("SVM", "SVM")),                   # read as an estimator without steps
])
def test_only_an_attribute_error_means_the_attribute_is_absent(site, without):
    assert site(AttributeError("not there yet")) == without
    with pytest.raises(RuntimeError, match="could not be read"):
        site(RuntimeError("could not be read"))
