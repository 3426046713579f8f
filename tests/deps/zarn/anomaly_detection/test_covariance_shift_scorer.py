"""GaussianGraphicalModel: fit, conditional scores, sliding-window distance scores, grading."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn import preprocessing
from sklearn.base import clone
from sklearn.covariance import GraphicalLasso
from sklearn.exceptions import NotFittedError

import velmora.deps.zarn.anomaly_detection.covariance_shift_scorer as module
from velmora.deps.zarn.anomaly_detection.algorithms.sparse_precision_fit import SparsePrecisionFit
from velmora.deps.zarn.anomaly_detection.covariance_shift_scorer import GaussianGraphicalModel

METRICS = ["KL_Divergence", "Stochastic_Proximity_Scorers", "KL_Divergence_Dist", "Frobenius_Norm", "Likelihood",
           "Spectral", "Mahalanobis_Distance"]
COV = np.array([[1.0, 0.8, 0.0, 0.0], [0.8, 1.0, 0.3, 0.0], [0.0, 0.3, 1.0, 0.5], [0.0, 0.0, 0.5, 1.0]])


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(0)
    train = rng.multivariate_normal(np.zeros(4), COV, size=300)
    test = rng.multivariate_normal(np.zeros(4), COV, size=160)
    return train, test


def test_precision_agrees_with_graphical_lasso(data):
    train, _ = data
    model = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.3)).fit(train)
    ref = GraphicalLasso(alpha=0.3).fit(preprocessing.scale(train))
    np.testing.assert_allclose(model.model_train.precision_, ref.precision_, rtol=1e-6, atol=1e-9)
    raw = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.3), scale=False).fit(train)
    np.testing.assert_allclose(raw.model_train.precision_, GraphicalLasso(alpha=0.3).fit(train).precision_,
                               rtol=1e-6, atol=1e-9)
    assert model.mean_train is not model.location_
    np.testing.assert_array_equal(model.mean_train, train.mean(axis=0))
    np.testing.assert_allclose(model.train_sample_cov_, np.cov(train.T))


def test_conditional_scores_flag_broken_relations(data):
    train, test = data
    test = test.copy()
    test[[20, 120], 1] += 5.0
    model = GaussianGraphicalModel(sliding_window_size=0).fit(train)
    scores = model.predict(test)
    assert scores.shape == (160, 4) and scores.dtype == np.float64
    assert set(np.argsort(-scores.max(axis=1))[:2]) == {20, 120}
    assert model.scores is not scores or scores is model.scores


def test_conditional_score_formula(data):
    train, test = data
    model = GaussianGraphicalModel(sliding_window_size=0, scale=False).fit(train)
    P = model.model_train.precision_
    x = test[:5]
    expected = 0.5 * np.log(2 * np.pi / np.diag(P)) + 0.5 * (x @ P) * (x @ P.T) / np.diag(P) ** 2
    got = model.anomaly_score(x)
    np.testing.assert_allclose(got, expected)
    assert got is model.scores
    row = test[:3].copy()
    row[1, 2] = np.nan
    out = model.anomaly_score(row)
    assert np.isnan(out[1]).all() and np.isfinite(out[[0, 2]]).all()
    one = GaussianGraphicalModel(base_learner=Empirical(), sliding_window_size=0, scale=False).fit(train[:, :1])
    p = one.model_train.precision_[0, 0]
    assert one.anomaly_score(np.array([[1.5]]))[0, 0] == pytest.approx(0.5 * np.log(2 * np.pi / p) + 0.5 * 1.5 ** 2)
    assert one.train_sample_cov_.shape == ()


@pytest.mark.parametrize("metric", METRICS)
def test_sliding_window_scores_every_metric(metric, data):
    train, test = data
    model = GaussianGraphicalModel(distance_metric=metric, sliding_window_size=20).fit(train)
    scores = model.predict(test)
    assert scores.shape == (160, 4)
    assert np.isnan(scores[:19]).all() and np.isfinite(scores[19:]).all()
    if metric not in ("KL_Divergence", "Stochastic_Proximity_Scorers"):
        np.testing.assert_array_equal(scores[19:], np.repeat(scores[19:, :1], 4, axis=1))


def test_sliding_window_scores_rise_on_a_changed_relation(data):
    train, test = data
    test = test.copy()
    rng = np.random.default_rng(9)
    test[80:120] = rng.normal(size=(40, 4)) * 2.0
    model = GaussianGraphicalModel(sliding_window_size=30).fit(train)
    row_scores = np.nanmean(model.predict(test), axis=1)
    assert np.nanmean(row_scores[90:130]) > 2 * np.nanmean(row_scores[29:70])


def test_sliding_window_edges(data, capsys):
    train, test = data
    model = GaussianGraphicalModel(sliding_window_size=1).fit(train)
    assert np.isnan(model.predict(test[:30])).all()  # every window below the cutoff
    model.set_params(sliding_window_size=31)
    with pytest.raises(Exception, match="Sliding Window should be less than the number of samples"):
        model.predict(test[:30])
    model.set_params(sliding_window_size=30.9)
    out = model.attribute_wise_anomaly_score(test[:30])
    assert np.isnan(out[:29]).all() and np.isfinite(out[29]).all()
    holes = test[:40].copy()
    holes[5:20, 0] = np.nan
    model.set_params(sliding_window_size=30, sliding_window_data_cutoff=16)
    out = model.attribute_wise_anomaly_score(holes)
    assert np.isnan(out[29:35]).all() and np.isfinite(out[35:]).all()  # windows 0-5 keep 15 rows
    model.set_params(distance_metric="kl_divergence")
    with pytest.raises(NotImplementedError, match="This distance metric is not implemented"):
        model.predict(test[:40])


class Empirical:
    def fit(self, X):
        self.covariance_ = np.atleast_2d(np.cov(X.T))
        self.precision_ = np.linalg.inv(self.covariance_)
        return self


class Flaky:
    """A base learner that fails on data with a large first value, prints nothing else."""

    def fit(self, X):
        if X[0, 0] > 1.0:
            raise ValueError("window refused")
        self.covariance_ = np.cov(X.T)
        self.precision_ = np.linalg.inv(self.covariance_)
        return self


def test_failing_windows_are_printed_and_skipped(data, capsys):
    train, test = data
    model = GaussianGraphicalModel(base_learner=Flaky(), sliding_window_size=20, scale=False,
                                   distance_metric="Frobenius_Norm").fit(train[train[:, 0] < 1.0])
    out = model.predict(test)
    failing = [w for w in range(len(test) - 19) if test[w, 0] > 1.0]
    assert capsys.readouterr().out.count("window refused") == len(failing)
    assert np.isnan(out[[w + 19 for w in failing]]).all()


class NoEstimate:
    def fit(self, X):
        return self


def test_fit_failures(data, capsys):
    train, test = data
    with pytest.raises(RuntimeError, match="You must have base learner for training!"):
        GaussianGraphicalModel(base_learner=None).fit(train)
    model = GaussianGraphicalModel(sliding_window_size=0).fit(train)
    with pytest.raises(Exception, match=r"^Error while fitting covariance instance\. The base learner's fit failed: "
                                        r"ValueError: singular$") as info:
        GaussianGraphicalModel(base_learner=Failing()).fit(train)
    assert capsys.readouterr().out == "singular\n"  # the learner's own complaint, printed
    assert isinstance(info.value.__cause__, ValueError)
    with pytest.raises(Exception, match=r"^Error while fitting covariance instance\. "):
        model.fit(np.full((20, 4), np.inf))
    with pytest.raises(NotFittedError, match="^This GaussianGraphicalModel instance is not fitted yet$"):
        model.predict(test)
    with pytest.raises(Exception, match="Error while fitting covariance instance. The base learner gave no precision_"):
        GaussianGraphicalModel(base_learner=NoEstimate()).fit(train)


class Failing:
    def fit(self, X):
        raise ValueError("singular")


def with_inf(train, value):
    out = train.copy()
    out[5, 3] = value
    return out


@pytest.mark.parametrize(
    "make,cause",
    [
        (lambda t: t[:1], "A covariance needs at least 2 rows of training data; got 1"),
        (lambda t: with_inf(t, np.inf), "The training data hold inf (first at row 5, column 3): a Gaussian graphical "
                                        "model is fitted on finite values; drop or replace them first"),
        (lambda t: with_inf(t, -np.inf), "The training data hold -inf (first at row 5, column 3)"),
        (lambda t: t[:, 0], "The training data must be 2-D, rows by columns; got an array of shape (300,) (give one "
                            "attribute as a column: X.reshape(-1, 1))"),
    ],
    ids=["one row", "inf", "-inf", "1-D"],
)
def test_unfittable_data_names_its_cause(data, capsys, make, cause):
    train, test = data
    model = GaussianGraphicalModel(sliding_window_size=0).fit(train)
    with pytest.raises(Exception) as info:
        model.fit(make(train))
    text = str(info.value)
    assert type(info.value) is Exception and text.startswith("Error while fitting covariance instance. " + cause)
    assert isinstance(info.value.__cause__, ValueError) and str(info.value.__cause__) in text
    assert capsys.readouterr() == ("", "")  # no traceback or learner complaint printed
    with pytest.raises(NotFittedError):
        model.predict(test)


@pytest.mark.parametrize("make_input", [
    lambda rows: pd.DataFrame(rows, columns=list("abcd")),
    lambda rows: pd.DataFrame({name: rows[:, i] for i, name in enumerate("abcd")}),  # column by column
    lambda rows: pd.DataFrame(np.asfortranarray(rows), columns=list("abcd")),
    np.asfortranarray,
], ids=["rows", "columns", "column-ordered", "column-ordered-array"])
def test_inputs_and_scale_identity(data, make_input):
    # the values may come in column order (pandas 3 gives a frame's so): the rows are the same
    train, test = data
    frame = make_input(train)
    a = GaussianGraphicalModel(sliding_window_size=0).fit(frame).predict(test.tolist())
    b = GaussianGraphicalModel(sliding_window_size=0).fit(train).predict(test)
    np.testing.assert_array_equal(a, b)
    listed = GaussianGraphicalModel(sliding_window_size=0).fit(train.tolist())  # a list of rows is its array
    np.testing.assert_array_equal(listed.predict(test), b)
    one = GaussianGraphicalModel(sliding_window_size=0, scale=1).fit(train)
    raw = GaussianGraphicalModel(sliding_window_size=0, scale=False).fit(train)
    np.testing.assert_array_equal(one.model_train.precision_, raw.model_train.precision_)


def test_set_params_routes_and_refuses():
    a, b = GaussianGraphicalModel(), GaussianGraphicalModel()
    assert set(a.get_params(deep=False)) == {"base_learner", "distance_metric", "sliding_window_size",
                                             "sliding_window_data_cutoff", "scale"}
    assert a.get_params(deep=False)["base_learner"].get_params()["alpha"] == 0.5
    assert a.base_learner is b.base_learner
    old = a.base_learner.alpha
    try:
        a.set_params(base_learner__alpha=0.1)
        assert b.base_learner.alpha == 0.1 and GaussianGraphicalModel().base_learner.alpha == 0.1
    finally:
        a.set_params(base_learner__alpha=old)
    own = GaussianGraphicalModel(base_learner=SparsePrecisionFit())
    own.set_params(sliding_window_size=0, distance_metric="Spectral", scale=False, base_learner__max_iter=7)
    assert (own.sliding_window_size, own.distance_metric, own.scale, own.base_learner.max_iter) == (
        0, "Spectral", False, 7)
    with pytest.raises(ValueError, match="Invalid parameter 'window'"):
        own.set_params(window=3, scale=True)
    assert own.scale is False
    with pytest.raises(AttributeError):
        GaussianGraphicalModel(base_learner=None).set_params(base_learner__alpha=0.2)


def test_grading(data):
    train, test = data
    test = test.copy()
    test[[10, 40, 90, 130], 1] += 6.0
    labels = np.ones(160)
    labels[[10, 40, 90, 130]] = -1
    model = GaussianGraphicalModel(sliding_window_size=0).fit(train)
    with pytest.raises(Exception, match="You need to call set_scoring to initialize anomaly scorer."):
        model.score(test, labels)
    assert model.get_best_thresholds() is None
    assert model.set_scoring() is None
    ev = model.anomaly_scorer
    assert (ev.scoring_method, ev.scoring_metric, ev.scoring_topk_param, ev.score_validation) == (
        "average", "anomaly_f1", 5, 0.5)
    assert model.score(test, labels) == 1.0
    assert model.get_best_thresholds() is not None
    model.set_scoring("topk", "roc_auc", 2, 0.5)
    assert model.score(test, labels) == pytest.approx(1.0)
    with pytest.raises(NotFittedError):
        GaussianGraphicalModel().score(test, labels)


def test_pickle_and_clone(data):
    train, test = data
    model = GaussianGraphicalModel(base_learner=SparsePrecisionFit(alpha=0.4), sliding_window_size=25).fit(train)
    loaded = pickle.loads(pickle.dumps(model))
    np.testing.assert_array_equal(loaded.predict(test), model.predict(test))
    fresh = clone(model)
    assert fresh.model_train is None and fresh.base_learner.alpha == 0.4
    assert module.dmu.__name__ == "velmora.deps.zarn.utils.distance_metric_utils"


@pytest.mark.parametrize("values", [
    np.random.default_rng(4).normal(size=(40, 5)) * [1.0, 10.0, 1e-3, 1e6, 1.0] + [0.0, 5.0, 1e8, -3.0, 7.0],
    np.column_stack([np.full(20, 3.0), np.arange(20.0), np.full(20, 1e-300)]),
])
def test_windows_standardise_as_preprocessing_scale(values, monkeypatch):
    seen = []

    class Recorder:
        def fit(self, X):
            seen.append(X.copy())
            self.covariance_ = np.eye(X.shape[1])
            self.precision_ = np.eye(X.shape[1])
            return self

    model = GaussianGraphicalModel(base_learner=Recorder(), sliding_window_size=len(values),
                                   distance_metric="Frobenius_Norm").fit(values)
    seen.clear()
    model.predict(values)
    np.testing.assert_allclose(seen[0], preprocessing.scale(values), rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("scale", [True, False])
def test_nan_in_the_training_data_is_named_before_the_learner_runs(data, capsys, scale):
    train, test = data
    model = GaussianGraphicalModel(sliding_window_size=0, scale=scale).fit(train)
    holed = train.copy()
    holed[7, 2] = np.nan
    with pytest.raises(ValueError, match=r"^the input holds NaN \(first at row 7, column 2\)"):
        model.fit(pd.DataFrame(holed))
    assert capsys.readouterr().out == ""  # no traceback printed on the way
    with pytest.raises(NotFittedError):
        model.predict(test)


def one_column_learners():
    from velmora.deps.marlo_ts.blocks.anomaly_detection import GraphPgscps as BlockGraphPgscps
    from velmora.deps.zarn.anomaly_detection.algorithms._detectors import GraphPgscps

    return [SparsePrecisionFit(), GraphicalLasso(), GraphPgscps(), BlockGraphPgscps()]


@pytest.mark.parametrize("learner", one_column_learners(), ids=lambda l: type(l).__module__ + "." + type(l).__name__)
def test_a_graph_learner_on_one_column_is_refused_before_it_runs(data, capsys, caplog, learner):
    """The learner's own failure was printed and wrapped in a bare Exception."""
    train, test = data
    model = GaussianGraphicalModel(base_learner=learner, sliding_window_size=0).fit(train)
    with pytest.raises(ValueError, match=r"^GaussianGraphicalModel: a graph needs at least two columns, got 1"):
        model.fit(train[:, :1])
    assert capsys.readouterr() == ("", "") and not caplog.records
    with pytest.raises(NotFittedError):
        model.predict(test)


def test_a_learner_of_one_variance_still_takes_one_column(data):
    from sklearn.covariance import EmpiricalCovariance

    train, _ = data
    scores = GaussianGraphicalModel(base_learner=EmpiricalCovariance(), sliding_window_size=0, scale=False).fit(
        train[:, :1]).predict(train[:3, :1])
    p = 1 / np.var(train[:, 0])
    np.testing.assert_allclose(scores[:, 0], 0.5 * np.log(2 * np.pi / p) + 0.5 * train[:3, 0] ** 2)
