"""The iterative imputer that keeps its fitted sequence as plain records."""
import pickle

import numpy as np
import pytest
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer

from velmora.zarn.imputers.cyclic_gapfiller import CyclicGapfiller


@pytest.fixture
def data():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(40, 3))
    X[:, 2] = X[:, 0] + X[:, 1]
    X[rng.random(X.shape) < 0.15] = np.nan
    X2 = rng.normal(size=(10, 3))
    X2[[1, 4], [0, 2]] = np.nan
    return X, X2


def records_state(imp):
    return [(r["feat_idx"], tuple(r["neighbor_feat_idx"]), id(r["estimator"])) for r in imp.new_imputation_sequence_]


def test_fit_keeps_plain_records_only(data):
    X, _ = data
    imp = CyclicGapfiller(random_state=0).fit(X)
    assert imp.imputation_sequence_ == []
    assert imp.new_imputation_sequence_
    for record in imp.new_imputation_sequence_:
        assert type(record) is dict
        assert list(record) == ["feat_idx", "neighbor_feat_idx", "estimator"]
    ref = IterativeImputer(random_state=0).fit(X)
    assert len(imp.new_imputation_sequence_) == len(ref.imputation_sequence_)


def test_transform_matches_parent_and_keeps_state(data):
    X, X2 = data
    imp = CyclicGapfiller(random_state=0).fit(X)
    state = records_state(imp)
    ref = IterativeImputer(random_state=0).fit(X)
    np.testing.assert_array_equal(imp.transform(X2), ref.transform(X2))
    assert records_state(imp) == state and imp.imputation_sequence_ == []
    imp.transform(X2)
    assert records_state(imp) == state
    # fit_transform then transform == fit then transform
    other = CyclicGapfiller(random_state=0)
    np.testing.assert_array_equal(other.fit_transform(X), ref.transform(X))
    np.testing.assert_array_equal(other.transform(X2), ref.transform(X2))


def test_pickle_round_trip(data):
    X, X2 = data
    imp = CyclicGapfiller(random_state=0).fit(X)
    again = pickle.loads(pickle.dumps(imp))
    np.testing.assert_array_equal(again.transform(X2), imp.transform(X2))


def test_no_steps_and_refit(data):
    X, X2 = data
    imp = CyclicGapfiller(max_iter=0).fit(X)
    assert imp.new_imputation_sequence_ == []
    np.testing.assert_array_equal(imp.transform(X2), IterativeImputer(max_iter=0).fit(X).transform(X2))
    imp = CyclicGapfiller(random_state=0).fit(X)
    first = [r["estimator"] for r in imp.new_imputation_sequence_]  # kept alive: ids stay unique
    imp.fit(X[::-1])
    assert not {id(e) for e in first} & {id(r["estimator"]) for r in imp.new_imputation_sequence_}


def test_errors(data):
    X, X2 = data
    with pytest.raises(AttributeError):
        CyclicGapfiller().transform(X2)
    imp = CyclicGapfiller(random_state=0).fit(X)
    with pytest.raises(ValueError):
        imp.transform(np.zeros((3, 5)))
    # a failed transform leaves the imputer as it was: its records kept, no triplets
    assert imp.imputation_sequence_ == [] and imp.new_imputation_sequence_
    np.testing.assert_array_equal(imp.transform(X2), CyclicGapfiller(random_state=0).fit(X).transform(X2))
