"""Nearest-neighbour distance scorer and local-outlier-factor scorer."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import NearestNeighbors

from velmora.deps.zarn.anomaly_detection.algorithms.density_ratio_scorer import DensityRatioScorerAnomalyModel
from velmora.deps.zarn.anomaly_detection.algorithms.proximity_scorer import ProximityScorerAnomalyModel

SCORERS = [ProximityScorerAnomalyModel, DensityRatioScorerAnomalyModel]


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    train = rng.normal(size=(120, 3))
    test = rng.normal(size=(60, 3))
    test[[7, 33]] += 7.0  # injected anomalies
    return train, test


@pytest.mark.parametrize("cls", SCORERS)
def test_injected_rows_score_highest_and_are_labelled(cls, data):
    train, test = data
    model = cls().fit(train)
    scores = model.anomaly_score(test)
    assert scores.shape == (60,)
    assert set(np.argsort(-scores)[:2]) == {7, 33}
    labels = model.predict(test)
    assert labels.dtype == np.float64 and set(np.unique(labels)) <= {1.0, -1.0}
    assert labels[7] == labels[33] == -1.0
    np.testing.assert_array_equal(model.decision_function(test), scores)


def test_proximity_scores_are_log_mean_neighbour_distances(data):
    train, test = data
    model = ProximityScorerAnomalyModel(n_neighbors=4).fit(train)
    dist, _ = NearestNeighbors(n_neighbors=4).fit(train).kneighbors(test)
    np.testing.assert_allclose(model.anomaly_score(test), np.log(dist.mean(axis=1)))
    self_out = NearestNeighbors(n_neighbors=5).fit(train).kneighbors(train)[0][:, 1:]
    np.testing.assert_allclose(model.train_score_, np.log(self_out.mean(axis=1)))
    assert model.train_mean_ == pytest.approx(model.train_score_.mean())
    assert model.train_std_ == pytest.approx(model.train_score_.std())
    assert model.get_training_error() is model.train_score_


def test_efficient_mode_merges_batch_neighbours(data):
    train, test = data
    batch = test[:5]
    model = ProximityScorerAnomalyModel(n_neighbors=10, mode="efficient").fit(train)
    tr = NearestNeighbors(n_neighbors=10).fit(train).kneighbors(batch)[0]
    bt = NearestNeighbors(n_neighbors=4).fit(batch).kneighbors(batch, n_neighbors=5)[0][:, 1:]
    expected = np.log(np.sort(np.hstack([tr, bt]), axis=1)[:, :10].mean(axis=1))
    np.testing.assert_allclose(model.anomaly_score(batch), expected)
    plain = ProximityScorerAnomalyModel(n_neighbors=10).fit(train)
    np.testing.assert_allclose(model.anomaly_score(batch[:1]), plain.anomaly_score(batch[:1]))


def test_fit_needs_more_rows_than_neighbours():
    rng = np.random.default_rng(0)
    ProximityScorerAnomalyModel().fit(rng.normal(size=(11, 2)))
    # the message speaks of the n_neighbors the user set, not of the query's one more
    with pytest.raises(ValueError, match=r"^n_neighbors = 10 needs more than 10 training rows .*got 10$"):
        ProximityScorerAnomalyModel().fit(rng.normal(size=(10, 2)))
    with pytest.raises(ValueError, match="n_neighbors = 3 needs more than 3 training rows"):
        ProximityScorerAnomalyModel(n_neighbors=3).fit(rng.normal(size=(2, 2)))
    with pytest.raises(ValueError, match="n_neighbors must be a positive integer, got 0"):
        ProximityScorerAnomalyModel(n_neighbors=0).fit(rng.normal(size=(20, 2)))


def test_unknown_mode_is_refused():
    with pytest.raises(ValueError, match=r"mode must be 'default' or 'efficient', got 'bogus'"):
        ProximityScorerAnomalyModel(mode="bogus")
    model = ProximityScorerAnomalyModel()
    with pytest.raises(ValueError, match="got 'Efficient'"):
        model.set_params(mode="Efficient")
    assert model.mode == "default"
    model.mode = "fast"  # set behind the protocol's back: refused at fit
    with pytest.raises(ValueError, match="got 'fast'"):
        model.fit(np.zeros((20, 2)))


def test_algorithms_package_exports_both_scorers():
    from velmora.deps.zarn.anomaly_detection import algorithms

    assert algorithms.ProximityScorerAnomalyModel is ProximityScorerAnomalyModel
    assert algorithms.DensityRatioScorerAnomalyModel is DensityRatioScorerAnomalyModel
    assert {"ProximityScorerAnomalyModel", "DensityRatioScorerAnomalyModel"} <= set(algorithms.__all__)


def test_duplicate_of_training_rows_gets_lowest_score_and_is_never_flagged():
    # Tight cluster: typical neighbour distances are far below 1, so scores are negative;
    # a score of 0 for an exact duplicate would be the highest of all.
    rng = np.random.default_rng(1)
    train = rng.normal(scale=0.01, size=(50, 2))
    train[1] = train[0]
    model = ProximityScorerAnomalyModel(n_neighbors=1, anomaly_threshold=0.5).fit(train)
    test = np.vstack([train[0], rng.normal(scale=0.01, size=(20, 2))])
    scores = model.anomaly_score(test)
    assert np.isfinite(scores).all()
    assert scores[0] == min(scores.min(), model.train_score_.min())
    assert model.predict(test)[0] == 1.0


def test_zscore_rule_threshold_is_inclusive():
    model = ProximityScorerAnomalyModel(n_neighbors=1).fit(np.arange(12.0).reshape(-1, 1) ** 1.5)
    s = model.anomaly_score(np.array([[3.3]]))[0]
    model.set_params(anomaly_threshold=abs((s - model.train_mean_) / model.train_std_))
    assert model.predict(np.array([[3.3]]))[0] == -1.0


@pytest.mark.parametrize("cls, params", [
    (ProximityScorerAnomalyModel, {"n_neighbors": 5, "anomaly_threshold": 3.0, "mode": "efficient"}),
    (DensityRatioScorerAnomalyModel, {"n_neighbors": 5, "anomaly_threshold": 3.0}),
])
def test_set_params_sets_every_parameter_and_refuses_unknown_keys(cls, params):
    model = cls()
    assert model.set_params(**params) is model
    assert model.get_params() == params
    assert model.model_.n_neighbors == 5 if cls is ProximityScorerAnomalyModel else model.model.n_neighbors == 5
    with pytest.raises(ValueError, match="Invalid parameter 'bogus'"):
        model.set_params(bogus=1, n_neighbors=7)
    assert model.n_neighbors == 5  # nothing changed by the refused call


def test_density_set_params_keeps_the_model_object():
    model = DensityRatioScorerAnomalyModel()
    lof = model.model
    model.set_params(n_neighbors=5)
    assert model.model is lof and lof.n_neighbors == 5 and lof.novelty


@pytest.mark.parametrize("cls", SCORERS)
def test_not_fitted_and_failed_fit_raise_not_fitted(cls, data):
    train, test = data
    with pytest.raises(NotFittedError):
        cls().predict(test)
    model = cls().fit(train)
    with pytest.raises(ValueError):
        model.fit(np.full((30, 3), np.nan))
    for method in (model.predict, model.anomaly_score, model.decision_function):
        with pytest.raises(NotFittedError):
            method(test)


def test_density_guards_on_missing_model(data):
    train, test = data
    model = DensityRatioScorerAnomalyModel()
    model.model = None
    with pytest.raises(RuntimeError, match="You must have classifier for training!"):
        model.fit(train)
    with pytest.raises(RuntimeError, match="You must have trained model!"):
        model.predict(test)
    with pytest.raises(RuntimeError, match="You must have classifier."):
        model.anomaly_score(test)


def test_density_scores_are_negated_decision_values(data):
    train, test = data
    model = DensityRatioScorerAnomalyModel().fit(train)
    np.testing.assert_array_equal(model.anomaly_score(test), -model.model.decision_function(test))
    # that is the local outlier factor less scikit-learn's offset of 1.5, as the docstrings say
    np.testing.assert_allclose(model.anomaly_score(test), -model.model.score_samples(test) - 1.5)
    for text in (DensityRatioScorerAnomalyModel.__doc__, DensityRatioScorerAnomalyModel.anomaly_score.__doc__):
        assert "minus 1.5" in text


@pytest.mark.parametrize("cls", SCORERS)
def test_pickle_and_clone(cls, data):
    train, test = data
    model = cls(n_neighbors=6).fit(train)
    loaded = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(loaded.anomaly_score(test), model.anomaly_score(test))
    np.testing.assert_array_equal(loaded.predict(test), model.predict(test))
    assert clone(model).get_params() == model.get_params()


def test_new_neighbour_count_needs_a_new_fit(data):
    train, test = data
    model = ProximityScorerAnomalyModel().fit(train)
    model.set_params(n_neighbors=5)
    with pytest.raises(NotFittedError):
        model.anomaly_score(test)
    assert model.fit(train).model_.n_neighbors == 5 and model.anomaly_score(test).shape == (60,)


def test_grid_search_fits_the_parameters_it_reports(data):
    from sklearn.model_selection import GridSearchCV

    train, test = data
    X = np.vstack([train, test])
    y = np.ones(len(X))
    y[[120 + 7, 120 + 33]] = -1.0
    seen = []

    class Recording(ProximityScorerAnomalyModel):
        def fit(self, X, y=None):
            seen.append((self.n_neighbors, self.mode))
            return super().fit(X, y)

    grid = {"n_neighbors": [3, 5], "mode": ["default", "efficient"]}
    search = GridSearchCV(Recording(), grid, cv=2).fit(X, y)
    assert set(seen) == {(3, "default"), (3, "efficient"), (5, "default"), (5, "efficient")}
    assert search.best_estimator_.get_params() == {**search.best_params_, "anomaly_threshold": 2.0}


@pytest.mark.parametrize("cls", SCORERS)
@pytest.mark.parametrize("k", [np.array(6), np.array(6, dtype=np.uint8), np.int16(6)], ids=repr)
def test_a_neighbour_count_of_numpy_s_is_read_as_the_number_it_holds(cls, k, data):
    train, test = data
    want = cls(n_neighbors=6).fit(train).decision_function(test)
    model = cls(n_neighbors=k).fit(train)
    np.testing.assert_array_equal(model.decision_function(test), want)
    assert model.get_params()["n_neighbors"] is k  # kept as given, for clone
    np.testing.assert_array_equal(clone(model).set_params(n_neighbors=k).fit(train).decision_function(test), want)
