"""Sparse precision model with shrinkage fallback; covariate reconstruction model."""
import logging
import pickle
import warnings

import numpy as np
import pytest
from sklearn.covariance import GraphicalLasso
from sklearn.exceptions import NotFittedError

import velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild as rebuild_module
import velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit as spf_module
from velmora.deps.zarn.anomaly_detection.algorithms import SparsePrecisionFit as Reexported
from velmora.deps.zarn.anomaly_detection.algorithms.covariate_rebuild import covariate_rebuild
from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit


@pytest.fixture(scope="module")
def X():
    rng = np.random.default_rng(5)
    cov = np.array([[1.0, 0.6, 0.0], [0.6, 1.0, 0.4], [0.0, 0.4, 1.0]])
    return rng.multivariate_normal(np.zeros(3), cov, size=200)


def test_equals_graphical_lasso_and_is_reexported(X):
    assert Reexported is SparsePrecisionFit
    ours = SparsePrecisionFit(alpha=0.2)
    assert ours.fit(X) is ours
    ref = GraphicalLasso(alpha=0.2).fit(X)
    np.testing.assert_allclose(ours.precision_, ref.precision_)
    np.testing.assert_allclose(ours.covariance_, ref.covariance_)
    with pytest.raises(TypeError):
        ours.fit(X, None)


class FailingSolver:
    """graphical_lasso that fails numerically for the first `failures` shrinkages."""

    def __init__(self, failures):
        self.failures, self.shrinkages = failures, []

    def shrunk(self, emp_cov, shrinkage):
        self.shrinkages.append(shrinkage)
        return emp_cov

    def solve(self, cov, alpha, return_n_iter):
        if len(self.shrinkages) <= self.failures:
            raise FloatingPointError("not positive definite")
        return cov * 2.0, np.linalg.inv(cov), 7


def fail_base(monkeypatch):
    def base_fit(self, X):
        self.location_ = np.zeros(X.shape[1])
        raise FloatingPointError("solver failed")

    monkeypatch.setattr(GraphicalLasso, "fit", base_fit)


def test_fallback_shrinks_until_the_solver_succeeds(monkeypatch, X):
    fail_base(monkeypatch)
    solver = FailingSolver(failures=2)
    monkeypatch.setattr(spf_module, "shrunk_covariance", solver.shrunk)
    monkeypatch.setattr(spf_module, "graphical_lasso", solver.solve)
    model = SparsePrecisionFit().fit(X)
    assert solver.shrinkages == [0.1, 0.1 + 0.1, 0.1 + 0.1 + 0.1]  # accumulated, not 0.3
    emp = np.cov(X.T, bias=True)
    np.testing.assert_allclose(model.covariance_, emp * 2.0)
    assert model.n_iter_ == 7


def test_every_failed_try_raises_and_drops_an_earlier_estimate(monkeypatch, X):
    model = SparsePrecisionFit().fit(X)
    assert hasattr(model, "precision_")
    fail_base(monkeypatch)
    solver = FailingSolver(failures=10)
    monkeypatch.setattr(spf_module, "shrunk_covariance", solver.shrunk)
    monkeypatch.setattr(spf_module, "graphical_lasso", solver.solve)
    with pytest.raises(Exception, match="Error while training SparsePrecisionFit") as info:
        model.fit(X)
    assert isinstance(info.value.__context__, FloatingPointError)
    assert len(solver.shrinkages) == 10
    assert not hasattr(model, "precision_") and not hasattr(model, "covariance_")


def test_other_base_failures_are_logged_and_replaced(caplog, X):
    caplog.set_level(logging.ERROR, logger=spf_module.LOGGER.name)
    model = SparsePrecisionFit().fit(X)
    with pytest.raises(Exception, match="^Error while training SparsePrecisionFit$") as info:
        model.fit(np.array([[1.0, np.nan], [2.0, 3.0]]))
    assert isinstance(info.value.__context__, ValueError)
    records = [r for r in caplog.records if r.name == spf_module.LOGGER.name]
    assert len(records) == 1 and records[0].exc_info is not None
    assert not hasattr(model, "precision_") and not hasattr(model, "location_")


def test_one_column_is_refused_before_the_solver_runs(caplog, X):
    """It was logged with a traceback and replaced by a bare Exception."""
    caplog.set_level(logging.ERROR, logger=spf_module.LOGGER.name)
    model = SparsePrecisionFit().fit(X)
    with pytest.raises(ValueError, match="^SparsePrecisionFit: a graph needs at least two columns, got 1"):
        model.fit(X[:, :1])
    assert not caplog.records
    assert not hasattr(model, "precision_")


@pytest.fixture(scope="module")
def related():
    rng = np.random.default_rng(2)
    a = rng.uniform(-1, 1, size=300)
    b = rng.uniform(-1, 1, size=300)
    X = np.column_stack([a, rng.normal(size=300), b, a + b, np.zeros(300), a - b])
    return X


def quiet_fit(model, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return model.fit(X)


def test_rebuild_models_each_target_from_the_others(related):
    model = quiet_fit(covariate_rebuild(target_columns=[2, 0, 5]), related)
    assert model.target_columns == [2, 0, 5]
    assert set(model.graph) == {2, 0, 5}
    regressor, fitted = model.graph[0]
    assert fitted is regressor and regressor.n_features_in_ == 2
    test = related[:40].copy()
    test[[3, 17], 0] += 4.0  # break the relation a - b, a + b
    scores = model.predict(test)
    assert scores.shape == (40,)
    assert set(np.argsort(-scores)[:2]) == {3, 17}
    np.testing.assert_array_equal(model.anomaly_score(test), scores)
    # The score is the row-wise mean squared reconstruction error.
    rebuilt = np.column_stack([model.graph[c][0].predict(test[:, [x for x in [2, 0, 5] if x != c]])
                               for c in [2, 0, 5]])
    np.testing.assert_allclose(scores, ((test[:, [2, 0, 5]] - rebuilt) ** 2).mean(axis=1))


def test_rebuild_failures(related, monkeypatch):
    with pytest.raises(NotFittedError):
        covariate_rebuild(target_columns=[0, 2]).predict(related)
    model = quiet_fit(covariate_rebuild(target_columns=[0, 2]), related)
    with pytest.raises(ValueError, match=r"^covariate_rebuild: target_columns holds column position 2, but X has 2 "
                                         r"columns"):
        quiet_fit(model, related[:, :2])  # column 2 is missing (numpy's IndexError named neither)
    with pytest.raises(NotFittedError):
        model.predict(related)


@pytest.fixture
def seeded():
    """The regressors are unseeded (they draw from numpy's global generator): seeded here."""
    state = np.random.get_state()
    np.random.seed(11)
    yield
    np.random.set_state(state)


@pytest.fixture(scope="module")
def growth():
    """macrodata's twelve series as quarterly growth: log differences, plain ones for rates."""
    import statsmodels.api as sm

    data = sm.datasets.macrodata.load_pandas().data.drop(columns=["year", "quarter"])
    rates = ["tbilrate", "unemp", "infl", "realint"]
    return np.log(data.drop(columns=rates)).diff().join(data[rates].diff()).dropna().to_numpy(float)


def test_rebuild_without_target_columns_rebuilds_every_column(growth, seeded):
    # covariate_rebuild() with its defaults raised "'NoneType' object is not iterable".
    # the error is in the data's units: the series are standardised first, as a user would
    z = (growth - growth[:150].mean(axis=0)) / growth[:150].std(axis=0)
    model = quiet_fit(covariate_rebuild(), z[:150])
    assert model.target_columns is None and model.get_params() == {"feature_columns": None, "target_columns": None}
    assert list(model.graph) == list(range(12)) and model.n_features_in_ == 12
    assert model.graph[4][0].n_features_in_ == 11  # each column from the other eleven
    test = z[150:].copy()
    test[[7, 30], 0] += 10  # real GDP growth off its relation with the rest
    scores = model.predict(test)
    rebuilt = np.column_stack([model.graph[c][0].predict(np.delete(test, c, axis=1)) for c in range(12)])
    np.testing.assert_allclose(scores, ((test - rebuilt) ** 2).mean(axis=1))
    assert set(np.argsort(-scores)[:2]) == {7, 30}
    np.testing.assert_array_equal(model.anomaly_score(test), scores)


@pytest.mark.parametrize("targets", [(0, 2, 5), range(0, 6, 2), np.array([0, 2, 5])],
                         ids=["tuple", "range", "array"])
def test_rebuild_takes_any_sequence_of_positions(related, targets):
    model = quiet_fit(covariate_rebuild(target_columns=targets), related)
    assert [int(c) for c in model.graph] == [int(c) for c in targets]
    assert model.predict(related).shape == (300,)
    assert model.target_columns is targets


@pytest.mark.parametrize("targets,X_columns,message", [
    (3, 6, "covariate_rebuild: target_columns takes a list of column positions of X, or None to rebuild every "
           "column; got 3"),
    ([0, 1.5], 6, "covariate_rebuild: target_columns takes a list of column positions of X, or None to rebuild every "
                  "column; got [0, 1.5]"),
    ([2], 6, "covariate_rebuild rebuilds each target column from the other target columns, so it needs at least two; "
             "target_columns is [2]"),
    (None, 1, "covariate_rebuild rebuilds each target column from the other target columns, so it needs at least "
              "two; X has 1 column (target_columns is None)"),
    ([0, 7], 6, "covariate_rebuild: target_columns holds column position 7, but X has 6 columns"),
], ids=["number", "fraction", "one target", "one column", "past the columns"])
def test_rebuild_refuses_targets_it_cannot_read(related, targets, X_columns, message):
    model = covariate_rebuild(target_columns=targets)
    with pytest.raises(ValueError) as info:
        quiet_fit(model, related[:, :X_columns])
    assert str(info.value).startswith(message)
    assert not hasattr(model, "graph")


def test_rebuild_pickles(related):
    model = quiet_fit(covariate_rebuild(feature_columns=[1], target_columns=[0, 2, 3]), related)
    loaded = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(loaded.predict(related), model.predict(related))
    assert loaded.get_params() == {"feature_columns": [1], "target_columns": [0, 2, 3]}


def test_rebuild_hands_each_regressor_its_target_as_a_vector(related, monkeypatch):
    # Each target went to the regressor as a column, and scikit-learn warned
    # (DataConversionWarning) at every fit: 72 times in one run of the anomaly runner.
    from sklearn.exceptions import ConvergenceWarning, DataConversionWarning

    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        warnings.simplefilter("ignore", ConvergenceWarning)
        model = covariate_rebuild(target_columns=[2, 0, 5]).fit(related)
    assert not [w for w in seen if issubclass(w.category, DataConversionWarning)]
    # the pair handed over keeps its shape: the column, as the model's own method gets it
    given = []
    real = covariate_rebuild._covariate_model
    monkeypatch.setattr(covariate_rebuild, "_covariate_model",
                        lambda self, src, tgt: given.append(np.shape(tgt)) or real(self, src, tgt))
    quiet_fit(covariate_rebuild(target_columns=[0, 2]), related)
    assert given == [(300, 1), (300, 1)]
    assert model.predict(related).shape == (300,)
