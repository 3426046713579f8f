import inspect

import numpy as np
import pytest

from velmora.deps.marlo_ts.toolkit.model_selection import zarn_fold_scoring as fs
from velmora.deps.zarn.anomaly_detection.algorithms import HotellingT2

NAMES = ["estimator", "X", "y", "groups", "scoring", "cv", "n_jobs", "verbose", "fit_params", "pre_dispatch",
         "return_train_score", "return_estimator", "return_prediction", "error_score"]


def test_every_setting_reaches_the_routine_by_keyword(monkeypatch):
    calls = []
    result = object()

    def routine(*args, **kwargs):
        calls.append((args, kwargs))
        return result

    monkeypatch.setattr(fs, "cross_validate_score", routine)
    assert fs.cross_validate_anomaly(None, None) is result
    assert calls[-1] == ((), dict(zip(NAMES, [None, None, None, None, None, None, None, 0, None, "2*n_jobs",
                                              False, False, False, "raise-deprecating"])))
    values = list(range(14))
    fs.cross_validate_anomaly(*values)
    assert list(calls[-1][1]) == NAMES and list(calls[-1][1].values()) == values
    assert list(inspect.signature(fs.cross_validate_anomaly).parameters) == NAMES
    with pytest.raises(TypeError):
        fs.cross_validate_anomaly(1, 2, X=3)


def test_the_routine_cross_validates_an_anomaly_model():
    X = np.random.default_rng(0).normal(size=(40, 2))
    out = fs.cross_validate_anomaly(HotellingT2(), X, cv=4, return_prediction=True,
                                    scoring=lambda est, X, y=None: float(np.mean(est.anomaly_score(X))))
    assert len(out["test_score"]) == 4 and [len(p) for p in out["prediction"]] == [10] * 4
    assert "estimator" not in out
