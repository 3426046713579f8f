import copy
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, cross_val_score, cross_validate

from velmora.deps.zarn.model_selection import (
    ADTrainTestSplit,
    ForwardTrialSplit,
    RandomTimeSeriesForecastSplit,
    TimeSeriesADSplit,
    TimeSeriesKFoldSlidingSplit,
    TimeSeriesSlidingSplit,
    TimeSeriesTrainTestSplit,
    TimeSeriesTumblingWindowSplit,
    TrainKFold,
)

N = 40
rng = np.random.default_rng(0)
X = rng.normal(size=(N, 3))
y = X @ np.array([1.0, -2.0, 0.5]) + rng.normal(scale=0.1, size=N)
y_labels = np.zeros(N)
y_labels[30] = 1

# Splitters whose get_n_splits matches the folds they yield on N rows.
SPLITTERS = [
    (TrainKFold(4), 4),
    (TrainKFold(1), 1),
    (TimeSeriesSlidingSplit(training_len=12, test_len=6, time_gap=1, n_splits=5), 5),
    (TimeSeriesKFoldSlidingSplit(4), 4),
    (TimeSeriesTrainTestSplit(8), 1),
    (ForwardTrialSplit(3, 4), 3),
    (TimeSeriesTumblingWindowSplit(3, 6), 3),
    (RandomTimeSeriesForecastSplit(4, 3, random_state=5), 4),
]
IDS = [repr(s) for s, _ in SPLITTERS]


@pytest.mark.parametrize("splitter, n_folds", SPLITTERS, ids=IDS)
def test_cross_validation_uses_the_splitter_folds(splitter, n_folds):
    scores = cross_val_score(Ridge(), X, y, cv=splitter, scoring="neg_mean_absolute_error")
    assert scores.shape == (n_folds,)
    result = cross_validate(Ridge(), X, y, cv=splitter, return_indices=True)
    expected = list(splitter.split(X, y))
    assert [t.tolist() for t in result["indices"]["train"]] == [t.tolist() for t, _ in expected]
    assert [t.tolist() for t in result["indices"]["test"]] == [t.tolist() for _, t in expected]


@pytest.mark.parametrize("splitter, n_folds", SPLITTERS, ids=IDS)
def test_grid_search(splitter, n_folds):
    search = GridSearchCV(Ridge(), {"alpha": [0.1, 10.0]}, cv=splitter, scoring="neg_mean_absolute_error")
    search.fit(X, y)
    assert search.n_splits_ == n_folds
    assert clone(search).cv is not splitter  # a search holding a splitter clones


def test_anomaly_splitter_in_cross_validation():
    splitter = TimeSeriesADSplit(3)
    scores = cross_val_score(DummyRegressor(), X, y_labels, cv=splitter, scoring="neg_mean_absolute_error")
    assert scores.shape == (3,)
    search = GridSearchCV(DummyRegressor(), {"strategy": ["mean", "median"]}, cv=splitter,
                          scoring="neg_mean_absolute_error").fit(X, y_labels)
    assert search.n_splits_ == 3


def test_grid_search_needs_the_true_fold_count_of_the_sliding_splitter():
    # The sliding splitter reports n_splits as given (-1 by default), and a search checks it.
    with pytest.raises(ValueError, match="inconsistent results"):
        GridSearchCV(Ridge(), {"alpha": [1.0]}, cv=TimeSeriesSlidingSplit()).fit(X, y)


ALL = [s for s, _ in SPLITTERS] + [TimeSeriesADSplit(4), ADTrainTestSplit()]


@pytest.mark.parametrize("splitter", ALL, ids=lambda s: type(s).__name__)
def test_clones_and_pickles(splitter, as_lists):
    for copied in (pickle.loads(pickle.dumps(splitter)), clone(splitter, safe=False), copy.deepcopy(splitter)):
        assert type(copied) is type(splitter)
        assert copied is not splitter
        assert vars(copied) == vars(splitter)
        if not isinstance(splitter, ADTrainTestSplit):
            assert repr(copied) == repr(splitter)
            args = (X, y_labels) if isinstance(splitter, TimeSeriesADSplit) else (X,)
            got = as_lists(copied.split(*args))
            assert got == as_lists(splitter.split(*args))


def test_repr_names_the_parameters():
    assert repr(ForwardTrialSplit()) == "ForwardTrialSplit(n_splits=4, prediction_step=5)"
    assert repr(RandomTimeSeriesForecastSplit()) == "RandomTimeSeriesForecastSplit(n_splits=10, pred_win=1, random_state=42)"
