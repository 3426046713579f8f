"""scikit-learn's clone on every estimator class of the package: built with its defaults,
a class clones to an estimator with the same parameters, and a parameter changed by
set_params survives the clone (GridSearchCV and cross_val_score clone what they are given)."""
import math
import os
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from estimator_classes import estimator_classes  # noqa: E402


def _built_with_defaults():
    """The classes that can be built without arguments (the others need data to exist)."""
    out = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for path, cls in estimator_classes():
            try:
                cls()
            except Exception:
                continue
            out.append(pytest.param(cls, id=path))
    return out


CLASSES = _built_with_defaults()


def same(a, b):
    """Parameter equality: estimators by class and parameters, arrays by value, NaN equal."""
    if isinstance(a, BaseEstimator) or isinstance(b, BaseEstimator):
        return type(a) is type(b) and same(a.get_params(deep=False), b.get_params(deep=False))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        return np.array_equal(np.asarray(a), np.asarray(b), equal_nan=np.asarray(a).dtype.kind == "f")
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    try:
        return bool(a == b)
    except Exception:
        return a is b


_NO_CHANGE = object()


def changed(value):
    """Another valid-looking value of the same kind, or _NO_CHANGE."""
    if isinstance(value, (bool, np.bool_)):
        return not value
    if isinstance(value, (int, np.integer)):
        return int(value) + 1
    if isinstance(value, (float, np.floating)) and math.isfinite(value):
        return float(value) / 2 if value else 0.5
    return _NO_CHANGE


def test_the_package_has_estimators_to_clone():
    names = {p.id.rsplit(".", 1)[1] for p in CLASSES}
    assert {"ForecastingPipeline", "BandGuardSmoother", "HWMultiplicative"} <= names


@pytest.mark.parametrize("cls", CLASSES)
def test_clone_keeps_the_parameters(cls):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        est = cls()
        assert same(clone(est).get_params(deep=False), est.get_params(deep=False))
        for name, value in est.get_params(deep=False).items():
            new = changed(value)
            if new is _NO_CHANGE:
                continue
            try:
                cls(**{name: new})  # a value the constructor refuses says nothing about clone
                changed_est = cls().set_params(**{name: new})
            except Exception:
                continue
            copy = clone(changed_est)
            assert same(copy.get_params(deep=False), changed_est.get_params(deep=False)), name
            assert same(copy.get_params(deep=False)[name], changed_est.get_params(deep=False)[name]), name
