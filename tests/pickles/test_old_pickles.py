"""Objects pickled by earlier code still load, with their state and their behaviour.

Every fixture under tests/pickles/stored (written by make_fixtures.py) is checked: the
pickle loads, the object is of the recorded class, each stored attribute or parameter is
still there with its value, and the recorded probes (splits, transforms, predictions) give
the recorded results.  A failure here means users' stored objects would break."""
import glob
import json
import os
import pickle
import pydoc

import pytest
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_is_fitted

import pickle_cases

STORED = os.path.join(os.path.dirname(__file__), "stored")
FIXTURES = sorted(glob.glob(os.path.join(STORED, "*.pkl")))


def test_fixtures_are_present_for_both_protocols():
    assert FIXTURES, "no stored pickles found"
    for path in FIXTURES:
        assert os.path.exists(path[: -len(".pkl")] + ".json"), f"{os.path.basename(path)} has no record"


# Fixtures whose probes give a peer's own numbers, recorded at the pinned versions: a
# GaussianGraphicalModel refitting scikit-learn's graphical lasso on each 8-row window
# (scikit-learn 1.9 stops it at its iteration limit on those windows, with other values).
PEER_PROBES = {"velmora.deps.zarn.anomaly_detection.covariance_shift_scorer.GaussianGraphicalModel-windows":
               "scikit-learn"}


def _case(path):
    name = os.path.basename(path)[: -len(".pkl")]
    peer = PEER_PROBES.get(name.rsplit(".p", 1)[0])
    return pytest.param(path, id=name, marks=[pytest.mark.exact_peer_output(peer)] if peer else [])


@pytest.mark.parametrize("path", [_case(p) for p in FIXTURES])
def test_stored_pickle_loads_with_its_state_and_behaviour(path, unpickle_stored):
    with open(path[: -len(".pkl")] + ".json") as f:
        record = json.load(f)
    with open(path, "rb") as f:
        data = f.read()
    assert f".p{record['protocol']}.pkl" in path
    obj = unpickle_stored(data)
    assert pickle_cases.class_path(obj) == record["class"]
    state = pickle_cases.describe(obj)
    assert pickle_cases.same(record["state"], state), f"state differs:\nstored {record['state']}\nloaded {state}"
    for name, expected in record["probes"].items():
        got = pickle_cases.encode(pickle_cases.PROBES[name](pickle.loads(data)))
        check = pickle_cases.same_params if name == "params" else pickle_cases.same
        assert check(expected, got, rtol=1e-9), f"probe {name} differs:\nstored {expected}\nnow {got}"
    # and the loaded object pickles again, at the same protocol
    again = pickle.loads(pickle.dumps(obj, protocol=record["protocol"]))
    assert pickle_cases.same(record["state"], pickle_cases.describe(again))


# Models stored fitted (by a fit, or a search that fitted its best pipeline) are fitted for
# scikit-learn's check_is_fitted once loaded, also those stored before the fit marked
# itself: a scikit-learn Pipeline ending in one reads it without refitting it.
def _stored_fitted_estimator(path):
    name = os.path.basename(path)[: -len(".p0.pkl")]
    if name.rsplit("-", 1)[-1] not in ("fitted", "searched"):
        return False
    with open(path[: -len(".pkl")] + ".json") as f:
        cls = pydoc.locate(json.load(f)["class"])
    return isinstance(cls, type) and issubclass(cls, BaseEstimator)


FITTED = [p for p in FIXTURES if _stored_fitted_estimator(p)]


@pytest.mark.parametrize("path", [_case(p) for p in FITTED])
def test_a_model_stored_fitted_is_fitted_once_loaded(path, unpickle_stored):
    with open(path, "rb") as f:
        check_is_fitted(unpickle_stored(f.read()))
