"""Anomaly cross-validation: the injection splitters' folds (a clone fitted on the clean X,
the scorer on each corrupted copy and its row labels), index folds as scikit-learn takes
them, and every other cv refused in words."""

import pathlib
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator
from sklearn.ensemble import IsolationForest
from sklearn.exceptions import FitFailedWarning
from sklearn.metrics import roc_auc_score
from sklearn.model_selection import KFold

from velmora.deps.marlo_ts.toolkit.model_selection import zarn_fold_scoring
from velmora.deps.zarn.anomaly_detection import glitch_seeder as gs
from velmora.deps.zarn.anomaly_detection.cv_scores import cross_validate_anomaly
from velmora.deps.zarn.imputation.glitch_seeder import ImputationKFold


@pytest.fixture(scope="module")
def counts():
    """Two columns of a real hourly count series: the count and the count a day before."""
    path = pathlib.Path(__file__).parents[3] / "tolmar" / "data" / "hourly_counts_h158.csv"
    v = pd.read_csv(path)["value"].to_numpy(dtype=float)[:700]
    return np.column_stack([v[24:], v[:-24]])


def auc(est, X, labels):
    """Higher for anomalous rows: the forest's score_samples is higher for normal ones."""
    return roc_auc_score(labels == -1, -est.score_samples(X))


class Spy(BaseEstimator):
    """Records what fit and the scorer are handed."""

    seen = []

    def fit(self, X, y=None):
        self.fitted_on_ = X.copy()
        return self

    def predict(self, X):
        return np.ones(len(X), dtype=int)


def spy_scorer(est, X, labels):
    Spy.seen.append((est.fitted_on_, X, labels))
    return float((labels == -1).mean())


SPLITTERS = [
    (gs.ExtremeOutlier, {}),
    (gs.LocalizedExtremeOutlier, {}),
    (gs.LevelShiftOutlier, {}),
    (gs.DeviationbasedExtremeOutlier, {}),
    (gs.AnomalyKFold, {"anomaly_generator_fun": gs.std_based_outlier}),
    (gs.MCARImputationKFold, {"anomaly_generator_fun": gs.extreme_outlier}),
    (gs.TrendOutlier, {}),
    (gs.SpreadJolt, {}),
    (gs.JitterOutlier, {}),
    (gs.FlatLineOutlier, {}),
]


@pytest.mark.parametrize("routine", [cross_validate_anomaly, zarn_fold_scoring.cross_validate_anomaly],
                         ids=["cv_scores", "zarn_fold_scoring"])
@pytest.mark.parametrize("cls, kw", SPLITTERS, ids=[c.__name__ for c, _ in SPLITTERS])
def test_each_fold_fits_on_the_clean_data_and_scores_its_corrupted_copy(counts, routine, cls, kw):
    before = counts.copy()
    Spy.seen = []
    out = routine(Spy(), counts, cv=cls(n_iteration=3, random_state=5, **kw), scoring=spy_scorer)
    folds = list(cls(n_iteration=3, random_state=5, **kw).split(counts))
    assert len(Spy.seen) == 3 and len(out["test_score"]) == 3
    for (fitted_on, scored, labels), (copy, want_labels), score in zip(Spy.seen, folds, out["test_score"]):
        np.testing.assert_array_equal(fitted_on, counts)
        np.testing.assert_array_equal(scored, copy)
        np.testing.assert_array_equal(labels, want_labels[:, 0])
        assert score == (want_labels == -1).mean() > 0
    assert sorted(out) == ["fit_time", "score_time", "test_score"]
    assert (out["fit_time"] >= 0).all() and (out["score_time"] >= 0).all()
    np.testing.assert_array_equal(counts, before)


@pytest.mark.parametrize("scoring", [auc, "roc_auc"], ids=["callable", "roc_auc"])
def test_an_isolation_forest_finds_extreme_outliers(counts, scoring):
    out = zarn_fold_scoring.cross_validate_anomaly(IsolationForest(random_state=0), counts,
                                                   cv=gs.ExtremeOutlier(n_iteration=2, random_state=0),
                                                   scoring=scoring)
    assert out["test_score"].shape == (2,) and (out["test_score"] > 0.8).all()


def workers_cloudpickle():
    """The cloudpickle that joblib's worker processes pickle with: joblib's own copy up to
    joblib 1.5, the cloudpickle package from 1.6 on (joblib no longer carries one)."""
    try:
        from joblib.externals import cloudpickle
    except ImportError:
        import cloudpickle
    return cloudpickle


def test_several_scorers_estimators_predictions_and_workers(counts):
    cv = gs.TrendOutlier(n_iteration=3, random_state=1)
    scoring = {"auc": auc, "share": lambda est, X, labels: float((labels == -1).mean())}
    out = cross_validate_anomaly(IsolationForest(random_state=0), counts, cv=cv, scoring=scoring,
                                 return_estimator=True, return_prediction=True)
    assert sorted(out) == ["estimator", "fit_time", "prediction", "score_time", "test_auc", "test_share"]
    assert len(out["estimator"]) == 3 and all(hasattr(e, "estimators_") for e in out["estimator"])
    assert [p.shape for p in out["prediction"]] == [(len(counts),)] * 3
    # The worker processes unpickle the scorers: this module is no importable one there (the
    # suite runs from the tests folder), so its functions travel by value, as a script's do.
    cloudpickle = workers_cloudpickle()
    here = sys.modules[__name__]
    cloudpickle.register_pickle_by_value(here)
    try:
        parallel = cross_validate_anomaly(IsolationForest(random_state=0), counts, cv=cv, scoring=scoring, n_jobs=2)
    finally:
        cloudpickle.unregister_pickle_by_value(here)
    np.testing.assert_array_equal(parallel["test_auc"], out["test_auc"])
    np.testing.assert_array_equal(parallel["test_share"], out["test_share"])


def test_a_frame_is_scored_as_a_frame_of_its_columns(counts):
    frame = pd.DataFrame(counts, columns=["count", "day_before"], index=pd.RangeIndex(100, 100 + len(counts)))
    Spy.seen = []
    cross_validate_anomaly(Spy(), frame, cv=gs.SpreadJolt(n_iteration=2, random_state=3), scoring=spy_scorer)
    for fitted_on, scored, _ in Spy.seen:
        assert fitted_on is not frame and fitted_on.equals(frame)
        assert isinstance(scored, pd.DataFrame) and list(scored.columns) == ["count", "day_before"]
        assert scored.index.equals(frame.index)


class Failing(Spy):
    def fit(self, X, y=None):
        raise ArithmeticError("no fit today")


def test_a_failing_fold_raises_or_gets_error_score(counts):
    cv = gs.ExtremeOutlier(n_iteration=2, random_state=0)
    with pytest.raises(ArithmeticError, match="no fit today"):
        cross_validate_anomaly(Failing(), counts, cv=cv, scoring=spy_scorer)
    with pytest.warns(FitFailedWarning, match="no fit today"):
        out = cross_validate_anomaly(Failing(), counts, cv=cv, scoring=spy_scorer, error_score=np.nan)
    assert np.isnan(out["test_score"]).all() and len(out["test_score"]) == 2


@pytest.mark.parametrize("kw, error, text", [
    ({"return_train_score": True}, ValueError, "return_train_score has no meaning with ExtremeOutlier"),
    ({"scoring": None}, TypeError, "cross_validate_anomaly needs a scoring for IsolationForest"),
    ({"scoring": auc, "error_score": "ignore"}, ValueError, "error_score must be the text 'raise' or a number"),
])
def test_settings_that_mean_nothing_for_injected_folds_are_refused(counts, kw, error, text):
    with pytest.raises(error, match=text):
        cross_validate_anomaly(IsolationForest(), counts, cv=gs.ExtremeOutlier(n_iteration=2, random_state=0), **kw)


def test_index_folds_are_scored_as_before(counts):
    X = counts[:200]
    out = cross_validate_anomaly(IsolationForest(random_state=0), X, cv=KFold(4), return_prediction=True,
                                 scoring=lambda est, X, y=None: float(np.mean(est.score_samples(X))))
    assert len(out["test_score"]) == 4 and [len(p) for p in out["prediction"]] == [50] * 4
    folds = list(KFold(3).split(X))
    again = cross_validate_anomaly(IsolationForest(random_state=0), X, cv=folds,
                                   scoring=lambda est, X, y=None: float(np.mean(est.score_samples(X))))
    assert len(again["test_score"]) == 3


class CopiesAndLabels:
    """A splitter of someone else's that yields what the injection splitters yield."""

    def split(self, X, y=None, groups=None):
        yield X.copy(), np.ones((len(X), 1))

    def get_n_splits(self, X=None, y=None, groups=None):
        return 1


@pytest.mark.parametrize("cv, what", [
    (ImputationKFold(n_iteration=2, random_state=0, return_index=True), "a pair of list and ndarray"),
    (ImputationKFold(n_iteration=2, random_state=0), "a single ndarray"),
    (CopiesAndLabels(), "a pair of ndarray and ndarray"),
    ([("a", "b")], "a pair of str and str"),
])
def test_other_folds_are_refused_in_words(counts, cv, what):
    with pytest.raises(ValueError) as ei:
        cross_validate_anomaly(IsolationForest(), counts, cv=cv, scoring=auc)
    text = str(ei.value)
    assert f"fold 0 of {type(cv).__name__ if not isinstance(cv, list) else '['}" in text
    assert what in text and "not a pair of one-dimensional arrays of row positions" in text
    assert "ExtremeOutlier" in text and "No valid specification" not in text


def test_an_injector_that_gives_no_pair_is_named(counts):
    cv = gs.ExtremeOutlier(n_iteration=1, anomaly_generator_fun=lambda X, loc, factor, seed: X)
    with pytest.raises(ValueError, match=r"fold 0 of ExtremeOutlier is a single ndarray, not the pair \(corrupted copy"):
        cross_validate_anomaly(IsolationForest(), counts, cv=cv, scoring=auc)


@pytest.mark.parametrize("error_score", [True, np.True_, False, np.False_, "ignore", None])
@pytest.mark.parametrize("cv", [lambda: gs.ExtremeOutlier(n_iteration=2, random_state=0), lambda: KFold(3)],
                         ids=["injected", "index"])
def test_an_error_score_that_is_no_number_is_refused_alike(counts, cv, error_score):
    with pytest.raises(ValueError, match=r"^error_score must be the text 'raise' or a number, got "):
        cross_validate_anomaly(IsolationForest(), counts[:120], cv=cv(), scoring=auc, error_score=error_score)


@pytest.mark.parametrize("cv", [[], (), lambda: iter([]), lambda: (f for f in [])], ids=["[]", "()", "iter", "gen"])
def test_a_cv_without_folds_is_refused_in_words(counts, cv):
    with pytest.raises(ValueError, match=r"^cross_validate_anomaly: cv .* gives no fold to score\. "
                                         r"cross_validate_anomaly takes as cv None"):
        cross_validate_anomaly(IsolationForest(), counts[:120], cv=cv() if callable(cv) else cv, scoring=auc)
